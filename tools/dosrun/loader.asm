; Starts one DOS program exactly as a job file describes it and records how
; it ended. Run from the root of the control drive, which holds JOB.BIN:
;   offset   0  current drive for the program (0 = A:)
;   offset   1  its current directory with drive, "C:\WORK", zero-ended
;   offset  81  the program's path, zero-ended
;   offset 161  the command tail: count byte, text, carriage return
;   offset 303  the diskette drive (1 = A:), 0 for none: while the
;               program runs, whatever would change that drive fails as
;               on a write-protected diskette (DOS error 19 at the open)
;   offset 304  the environment block: "NAME=value" strings, each
;               zero-ended, then one more zero
; Writes RESULT.BIN to the same drive: byte 0 is 1 when the program ran
; (byte 1 its exit code, byte 2 how it ended) or 0 when it could not be
; started (byte 1 the DOS error code).
        cpu     8086
        org     100h

JOB_SIZE        equ 304 + 2048

start:
        mov     sp, stack_top
        ; Keep only this program's own memory, so the child gets the rest.
        mov     bx, (image_end - $$ + 100h + 15) / 16
        mov     ah, 4Ah
        int     21h

        mov     ah, 19h                 ; the control drive, for RESULT.BIN
        int     21h
        add     al, 'A'
        mov     [result_name], al

        mov     ax, 3D00h
        mov     dx, job_name
        int     21h
        jc      no_job
        mov     bx, ax
        mov     ah, 3Fh
        mov     cx, JOB_SIZE
        mov     dx, job
        int     21h
        jc      no_job
        mov     ah, 3Eh
        int     21h

        mov     dl, [job]
        mov     ah, 0Eh
        int     21h
        mov     dx, job + 1
        mov     ah, 3Bh
        int     21h

        ; The two FCBs from the tail, the second where the first stopped.
        mov     si, job + 162
        mov     di, fcb1
        mov     ax, 2901h
        int     21h
        mov     di, fcb2
        mov     ax, 2901h
        int     21h

        mov     ax, cs
        mov     bx, (job + 304 - $$ + 100h) / 16
        add     ax, bx
        mov     [exec_env], ax
        mov     [exec_tail + 2], cs
        mov     [exec_fcb1 + 2], cs
        mov     [exec_fcb2 + 2], cs

        ; The diskette's guard, for as long as the program runs.
        mov     al, [job + 303]
        mov     [protect], al
        mov     ax, 3521h
        int     21h
        mov     [old21], bx
        mov     [old21 + 2], es
        mov     ax, 3513h
        int     21h
        mov     [old13], bx
        mov     [old13 + 2], es
        push    ds
        pop     es
        mov     ax, 2521h
        mov     dx, guard21
        int     21h
        mov     ax, 2513h
        mov     dx, guard13
        int     21h

        mov     [saved_sp], sp
        mov     ax, 4B00h
        mov     dx, job + 81
        mov     bx, exec_block
        int     21h
        ; EXEC keeps no register but CS and IP.
        mov     bx, cs
        cli
        mov     ss, bx
        mov     sp, [cs:saved_sp]
        sti
        mov     ds, bx
        mov     es, bx
        pushf
        push    ax
        push    dx
        push    ds
        lds     dx, [cs:old21]
        mov     ax, 2521h
        int     21h
        lds     dx, [cs:old13]
        mov     ax, 2513h
        int     21h
        pop     ds
        pop     dx
        pop     ax
        popf
        jc      not_started

        mov     ah, 4Dh
        int     21h
        mov     byte [result], 1
        mov     [result + 1], ax
        jmp     write_result

not_started:
        mov     byte [result], 0
        mov     [result + 1], al
        jmp     write_result

no_job:
        mov     byte [result], 0
        mov     byte [result + 1], 2

write_result:
        mov     ah, 3Ch
        xor     cx, cx
        mov     dx, result_name
        int     21h
        jc      done
        mov     bx, ax
        mov     ah, 40h
        mov     cx, 3
        mov     dx, result
        int     21h
        mov     ah, 3Eh
        int     21h
done:
        mov     ax, 4C00h
        int     21h

;--- The diskette's guard -------------------------------------------------

; Int 21h: the functions that would create, change, rename or erase
; something on the diskette drive fail with error 19 (write-protected);
; everything else goes on to DOS.
guard21:
        cmp     byte [cs:protect], 0
        je      .dos
        cmp     ah, 3Ch                 ; create
        je      .path
        cmp     ah, 3Dh                 ; open: for writing only
        je      .open
        cmp     ah, 41h                 ; erase
        je      .path
        cmp     ah, 43h                 ; attributes: setting only
        je      .attributes
        cmp     ah, 56h                 ; rename: either name
        je      .rename
        cmp     ah, 39h                 ; make directory
        je      .path
        cmp     ah, 3Ah                 ; remove directory
        je      .path
        cmp     ah, 5Ah                 ; create a unique file
        je      .path
        cmp     ah, 5Bh                 ; create a new file
        je      .path
        cmp     ah, 6Ch                 ; extended open or create
        je      .extended
        cmp     ah, 13h                 ; FCB erase
        je      .fcb
        cmp     ah, 16h                 ; FCB create
        je      .fcb
        cmp     ah, 17h                 ; FCB rename
        je      .fcb
.dos:
        jmp     far [cs:old21]
.open:
        test    al, 7
        jz      .dos
        jmp     .path
.attributes:
        cmp     al, 1
        jne     .dos
.path:
        push    si
        mov     si, dx
        call    on_diskette
        pop     si
        jc      .refuse
        jmp     .dos
.rename:
        push    si
        mov     si, dx
        call    on_diskette
        jc      .refuse_si
        push    ds
        push    es
        pop     ds
        mov     si, di
        call    on_diskette
        pop     ds
        pop     si
        jc      .refuse
        jmp     .dos
.extended:
        test    bl, 7                   ; opened for writing
        jnz     .extended_path
        test    dl, 0F0h                ; created when missing
        jnz     .extended_path
        test    dl, 02h                 ; replaced when there
        jz      .dos
.extended_path:
        push    si
        call    on_diskette
        pop     si
        jc      .refuse
        jmp     .dos
.refuse_si:
        pop     si
.refuse:
        mov     ax, 19
        push    bp
        mov     bp, sp
        or      word [bp + 6], 1        ; carry in the caller's flags
        pop     bp
        iret
.fcb:
        push    ax
        push    si
        mov     si, dx
        mov     al, [si]
        cmp     al, 0FFh                ; an extended FCB: the drive at 7
        jne     .fcb_drive
        mov     al, [si + 7]
.fcb_drive:
        or      al, al
        jnz     .fcb_compare
        mov     ah, 19h
        pushf
        call    far [cs:old21]
        inc     al
.fcb_compare:
        cmp     al, [cs:protect]
        pop     si
        pop     ax
        jne     .dos
        mov     al, 0FFh
        iret

; Carry set when the ASCIIZ path at DS:SI lies on the diskette drive (its
; own drive letter, or none on the current drive). Keeps every register.
on_diskette:
        push    ax
        mov     al, [si]
        cmp     byte [si + 1], ':'
        jne     .current
        and     al, 0DFh
        sub     al, 'A' - 1
        jmp     .compare
.current:
        mov     ah, 19h
        pushf
        call    far [cs:old21]
        inc     al
.compare:
        cmp     al, [cs:protect]
        pop     ax
        je      .yes
        clc
        ret
.yes:
        stc
        ret

; Int 13h: writing or formatting the diskette's own BIOS drive fails with
; "write-protected" (03h).
guard13:
        cmp     byte [cs:protect], 2
        ja      .bios
        cmp     byte [cs:protect], 0
        je      .bios
        push    ax
        mov     al, [cs:protect]
        dec     al
        cmp     dl, al
        pop     ax
        jne     .bios
        cmp     ah, 03h                 ; write sectors
        je      .refuse
        cmp     ah, 05h                 ; format a track
        je      .refuse
        cmp     ah, 0Bh                 ; write long
        jne     .bios
.refuse:
        mov     ax, 0300h
        push    bp
        mov     bp, sp
        or      word [bp + 6], 1
        pop     bp
        iret
.bios:
        jmp     far [cs:old13]

protect         db      0
old21           dd      0
old13           dd      0
job_name        db      'JOB.BIN', 0
result_name     db      'A:\RESULT.BIN', 0
result          db      0, 0, 0
saved_sp        dw      0
exec_block:
exec_env        dw      0
exec_tail       dw      job + 161, 0
exec_fcb1       dw      fcb1, 0
exec_fcb2       dw      fcb2, 0
fcb1            times 37 db 0
fcb2            times 37 db 0

        align   16
job             times JOB_SIZE db 0
                times 512 db 0
stack_top:
image_end:
