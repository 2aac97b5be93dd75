; A small DOS program (.COM) for the tests of what one DOS child could
; leave to the next, assembled with nasm. It writes PROBE.BIN in its
; current directory:
;   0  word  how many files it could open (its handle table raised to 255)
;   2  word  the largest free memory block, in paragraphs
;   4  word  a sum of the interrupt table (without 22h-24h, which DOS sets
;            for every program)
;   6  byte  1 when \LEFT.TXT exists on the current drive
;   7  byte  1 when A:\FIRST.TXT exists
;   8  its environment block (256 bytes)
;   264 word  the DOS date's year, then a byte each: month, day, hour, minute
;   270 byte  1 when a key is waiting (int 16h, 01h)
; then does what the first letter of its command tail says, and ends:
;   R  stays resident (int 21h, 31h)
;   O  leaves 20 files open
;   H  leaves int 1Ch pointing into itself
;   M  keeps a memory block, marked as DOS's own
;   W  writes \LEFT.TXT on the current drive
;   D  sets the DOS date to 1990-01-01 and the time to 01:02:03
;   K  leaves a key in the keyboard buffer (int 16h, 05h)
        cpu     8086
        org     100h
PROBE_SIZE      equ     8 + 256 + 7

start:
        mov     sp, 1000h
        mov     ah, 4Ah                 ; 4 KB are enough
        mov     bx, 100h
        int     21h
        mov     ah, 48h
        mov     bx, 0FFFFh
        int     21h
        mov     [probe + 2], bx
        call    vector_sum
        mov     [probe + 4], ax
        mov     ax, 4300h
        mov     dx, left_name
        int     21h
        jc      .no_left
        mov     byte [probe + 6], 1
.no_left:
        mov     ax, 4300h
        mov     dx, first_name
        int     21h
        jc      .no_first
        mov     byte [probe + 7], 1
.no_first:
        push    ds
        mov     ds, [2Ch]
        xor     si, si
        mov     di, probe + 8
        mov     cx, 256
        cld
        rep     movsb
        pop     ds
        mov     ah, 2Ah
        int     21h
        mov     [probe + 264], cx
        xchg    dh, dl
        mov     [probe + 266], dx
        mov     ah, 2Ch
        int     21h
        xchg    ch, cl
        mov     [probe + 268], cx
        mov     ah, 1
        int     16h
        jz      .no_key
        mov     byte [probe + 270], 1
.no_key:
        mov     ah, 67h
        mov     bx, 255
        int     21h
        xor     si, si
.open:
        call    open_nul
        jc      .counted
        inc     si
        cmp     si, 250
        jb      .open
.counted:
        mov     [probe], si
        mov     bx, 5
.close:
        mov     ah, 3Eh
        int     21h
        inc     bx
        cmp     bx, 255
        jb      .close

        mov     ah, 3Ch
        xor     cx, cx
        mov     dx, probe_name
        int     21h
        jc      act
        mov     bx, ax
        mov     ah, 40h
        mov     cx, PROBE_SIZE
        mov     dx, probe
        int     21h
        mov     ah, 3Eh
        int     21h

act:
        mov     si, 81h
.skip:
        lodsb
        cmp     al, ' '
        je      .skip
        and     al, 0DFh
        cmp     al, 'R'
        je      resident
        cmp     al, 'O'
        je      leave_open
        cmp     al, 'H'
        je      hook
        cmp     al, 'M'
        je      keep_memory
        cmp     al, 'K'
        je      leave_key
        cmp     al, 'W'
        je      write_left
        cmp     al, 'D'
        je      set_clock
done:
        mov     ax, 4C00h
        int     21h

resident:
        mov     ax, 3100h
        mov     dx, 100h
        int     21h

leave_open:
        mov     cx, 20
.again:
        call    open_nul
        loop    .again
        jmp     done

hook:
        mov     ax, 251Ch
        mov     dx, just_iret
        int     21h
        jmp     done

leave_key:
        mov     ah, 5
        mov     cx, 2D78h               ; "x"
        int     16h
        jmp     done

keep_memory:
        mov     ah, 48h
        mov     bx, 10h
        int     21h
        jc      done
        dec     ax
        mov     es, ax
        mov     word [es:1], 8
        jmp     done

write_left:
        mov     ah, 3Ch
        xor     cx, cx
        mov     dx, left_name
        int     21h
        jc      done
        mov     bx, ax
        mov     ah, 3Eh
        int     21h
        jmp     done

set_clock:
        mov     ah, 2Bh
        mov     cx, 1990
        mov     dx, 0101h
        int     21h
        mov     ah, 2Dh
        mov     cx, 0102h
        mov     dx, 0300h
        int     21h
        jmp     done

open_nul:
        push    cx
        mov     ax, 3D00h
        mov     dx, nul_name
        int     21h
        pop     cx
        ret

just_iret:
        iret

; As the loader sums the table.
vector_sum:
        push    ds
        xor     di, di
        xor     ax, ax
        mov     ds, ax
        xor     si, si
        cld
        mov     cx, 22h * 2
        call    .sum
        add     si, 3 * 4
        mov     cx, (100h - 25h) * 2
        call    .sum
        mov     ax, di
        pop     ds
        ret
.sum:
        lodsw
        add     di, ax
        rol     di, 1
        loop    .sum
        ret

nul_name        db      'NUL', 0
left_name       db      '\LEFT.TXT', 0
first_name      db      'A:\FIRST.TXT', 0
probe_name      db      'PROBE.BIN', 0
probe           times PROBE_SIZE db 0
