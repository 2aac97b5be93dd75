; A small DOS program for the tests of DOS children, assembled with nasm:
;   -DCOM          a .COM program (else an .EXE with an MZ header)
;   -DSEEN         appends "<command tail>|<label>|<first file>" and CR LF
;                  to %ORBBASE%\SEEN.TXT, the label being that of the drive
;                  named "/X:" in the tail (found with the label attribute),
;                  the first file the first file of its root (find first
;                  with hidden, system and read-only files) as attributes,
;                  time and date in hex and its name: "21 52A8 1AC1 A.TXT"
;   -DREWRITE      rewrites %ORBBASE%\<name>.DTA, <name> from "/F<name>" in
;                  the tail, the DOS way: the old records and one more
;                  ("SEEN", that label) into <name>.$$$, the old file
;                  erased, the new one renamed
;                  (and erases <name>.BAK there, when there is one)
;   -DEXITCODE=n   ends with exit code n (default 0)
;   -DFOREVER      does its work, then never ends
        cpu     8086
%ifndef EXITCODE
%define EXITCODE 0
%endif

%ifdef COM
        org     100h
%else
section header start=0 vstart=0
        db      'MZ'
        dw      (32 + body_end - start) % 512
        dw      (32 + body_end - start + 511) / 512
        dw      0                       ; relocations
        dw      2                       ; header paragraphs
        dw      1000h, 1000h            ; extra paragraphs: min, max
        dw      0, 0FFFEh               ; SS, SP
        dw      0, 0, 0                 ; checksum, IP, CS
        dw      1Ch, 0                  ; relocation table, overlay
        times   32 - ($ - $$) db 0
section body follows=header vstart=0
%endif

BUFFER  equ     2000h                   ; the database, at most 32 KB
RECORD  equ     101

start:
        mov     ax, cs                  ; data lie in the code segment
        mov     ds, ax
        ; The command tail, from the PSP.
        xor     ch, ch
        mov     cl, [es:80h]
        mov     [tail_len], cx
        mov     si, 81h
        mov     di, tail
        jcxz    .tail_done
.tail_copy:
        mov     al, [es:si]
        mov     [di], al
        inc     si
        inc     di
        loop    .tail_copy
.tail_done:
        ; ORBBASE, from the environment.
        mov     es, [es:2Ch]
        xor     si, si
.next_var:
        cmp     byte [es:si], 0
        je      .env_done
        mov     di, orbkey
        mov     bx, si
.compare:
        mov     al, [di]
        or      al, al
        jz      .found
        cmp     al, [es:bx]
        jne     .skip
        inc     di
        inc     bx
        jmp     .compare
.skip:
        mov     al, [es:si]
        inc     si
        or      al, al
        jnz     .skip
        jmp     .next_var
.found:
        mov     di, base
.copy_base:
        mov     al, [es:bx]
        mov     [di], al
        inc     bx
        inc     di
        or      al, al
        jnz     .copy_base
.env_done:
        push    ds
        pop     es

        ; The drive "/X:" and the name "/F..." of the tail.
        mov     si, tail
        mov     cx, [tail_len]
.scan:
        jcxz    .scan_done
        cmp     byte [si], '/'
        jne     .scan_next
        cmp     cx, 3
        jb      .check_f
        cmp     byte [si + 2], ':'
        jne     .check_f
        mov     al, [si + 1]
        mov     [pattern], al
        mov     byte [have_drive], 1
        jmp     .scan_next
.check_f:
        mov     al, [si + 1]
        and     al, 0DFh
        cmp     al, 'F'
        jne     .scan_next
        push    si
        push    cx
        add     si, 2
        sub     cx, 2
        mov     di, dbname
.copy_name:
        jcxz    .name_done
        mov     al, [si]
        cmp     al, ' '
        je      .name_done
        mov     [di], al
        inc     si
        inc     di
        dec     cx
        jmp     .copy_name
.name_done:
        mov     byte [di], 0
        pop     cx
        pop     si
.scan_next:
        inc     si
        dec     cx
        jmp     .scan
.scan_done:

        ; The volume label: find first with the label attribute.
        mov     ah, 1Ah
        mov     dx, dta
        int     21h
        mov     dx, pattern
        cmp     byte [have_drive], 0
        jne     .find
        add     dx, 3                   ; "*.*" on the current drive
.find:
        mov     ah, 4Eh
        mov     cx, 8
        int     21h
.found_one:
        jc      .label_done
        test    byte [dta + 21], 8
        jnz     .take_label
        mov     ah, 4Fh
        int     21h
        jmp     .found_one
.take_label:
        mov     si, dta + 30
        mov     di, label
.label_copy:
        mov     al, [si]
        inc     si
        or      al, al
        jz      .label_end
        cmp     al, '.'
        je      .label_copy
        mov     [di], al
        inc     di
        cmp     di, label + 11
        jb      .label_copy
.label_end:
        sub     di, label
        mov     [label_len], di
.label_done:

%ifdef SEEN
        mov     si, seen_name
        mov     di, path1
        call    make_path
        mov     ax, 3D02h
        mov     dx, path1
        int     21h
        jnc     .opened
        mov     ah, 3Ch
        xor     cx, cx
        int     21h
        jc      fail
.opened:
        mov     bx, ax
        mov     ax, 4202h
        xor     cx, cx
        xor     dx, dx
        int     21h
        mov     dx, tail
        mov     cx, [tail_len]
        call    write
        mov     dx, bar
        mov     cx, 1
        call    write
        mov     dx, label
        mov     cx, [label_len]
        call    write
        mov     dx, bar
        mov     cx, 1
        call    write
        push    bx
        mov     ah, 4Eh
        mov     cx, 7
        mov     dx, pattern
        cmp     byte [have_drive], 0
        jne     .find_file
        add     dx, 3
.find_file:
        int     21h
        pop     bx
        jc      .no_file
        mov     di, line
        mov     al, [dta + 21]
        call    hex2
        mov     al, ' '
        stosb
        mov     ax, [dta + 22]
        call    hex4
        mov     al, ' '
        stosb
        mov     ax, [dta + 24]
        call    hex4
        mov     al, ' '
        stosb
        mov     si, dta + 30
.name_copy:
        lodsb
        or      al, al
        jz      .name_end
        stosb
        jmp     .name_copy
.name_end:
        mov     cx, di
        mov     dx, line
        sub     cx, dx
        call    write
.no_file:
        mov     dx, crlf
        mov     cx, 2
        call    write
        mov     ah, 3Eh
        int     21h
%endif

%ifdef REWRITE
        mov     si, dbname
        mov     di, suffix_name
        call    copy_z
        mov     si, dta_ext
        call    copy_z
        mov     si, suffix_name
        mov     di, path1
        call    make_path
        mov     di, suffix_name
        mov     si, dbname
        call    copy_z
        mov     si, tmp_ext
        call    copy_z
        mov     si, suffix_name
        mov     di, path2
        call    make_path

        xor     ax, ax
        mov     [db_len], ax
        mov     ax, 3D00h
        mov     dx, path1
        int     21h
        jc      .no_old
        mov     bx, ax
        mov     ah, 3Fh
        mov     cx, 8000h
        mov     dx, BUFFER
        int     21h
        jc      fail
        mov     [db_len], ax
        mov     ah, 3Eh
        int     21h
.no_old:
        mov     di, BUFFER
        add     di, [db_len]
        mov     cx, RECORD
        xor     al, al
        push    di
        rep     stosb
        pop     di
        mov     byte [di], 4
        mov     word [di + 1], 'SE'
        mov     word [di + 3], 'EN'
        mov     cx, [label_len]
        mov     [di + 27], cl
        mov     si, label
        add     di, 28
        rep     movsb

        mov     ah, 3Ch
        xor     cx, cx
        mov     dx, path2
        int     21h
        jc      fail
        mov     bx, ax
        mov     dx, BUFFER
        mov     cx, [db_len]
        add     cx, RECORD
        call    write
        mov     ah, 3Eh
        int     21h
        jc      fail
        mov     ah, 41h
        mov     dx, path1
        int     21h
        mov     ah, 56h
        mov     dx, path2
        mov     di, path1
        int     21h
        jc      fail
        mov     di, suffix_name
        mov     si, dbname
        call    copy_z
        mov     si, bak_ext
        call    copy_z
        mov     si, suffix_name
        mov     di, path2
        call    make_path
        mov     ah, 41h
        mov     dx, path2
        int     21h
%endif

%ifdef FOREVER
forever:
        jmp     forever
%endif

        mov     ax, 4C00h + EXITCODE
        int     21h

fail:
        mov     ax, 4C63h               ; exit code 99: something was refused
        int     21h

; Writes CX bytes at DS:DX to handle BX; a short or failed write ends the
; program with exit code 99.
write:
        mov     ah, 40h
        push    cx
        int     21h
        pop     cx
        jc      fail
        cmp     ax, cx
        jne     fail
        ret

; AX, then AL, as hexadecimal digits at DI.
hex4:
        push    ax
        mov     al, ah
        call    hex2
        pop     ax
hex2:
        push    ax
        mov     cl, 4
        shr     al, cl
        call    nibble
        pop     ax
        and     al, 0Fh
nibble:
        add     al, '0'
        cmp     al, '9'
        jbe     .digit
        add     al, 7
.digit:
        stosb
        ret

; DI := ORBBASE, a backslash unless it is empty or ends in one or in a
; colon, and the zero-ended name at SI.
make_path:
        push    si
        mov     si, base
        call    copy_z
        pop     si
        cmp     di, path1
        je      copy_z
        cmp     di, path2
        je      copy_z
        mov     al, [di - 1]
        cmp     al, '\'
        je      copy_z
        cmp     al, ':'
        je      copy_z
        mov     byte [di], '\'
        inc     di
        ; falls through
; Copies the zero-ended text at SI to DI; DI ends on the copied zero.
copy_z:
        mov     al, [si]
        mov     [di], al
        or      al, al
        jz      .end
        inc     si
        inc     di
        jmp     copy_z
.end:
        ret

orbkey          db      'ORBBASE=', 0
seen_name       db      'SEEN.TXT', 0
dta_ext         db      '.DTA', 0
tmp_ext         db      '.$$$', 0
bak_ext         db      '.BAK', 0
pattern         db      'C:\*.*', 0
bar             db      '|'
crlf            db      13, 10
have_drive      db      0
tail_len        dw      0
label_len       dw      0
db_len          dw      0
base            times 80 db 0
dbname          times 16 db 0
suffix_name     times 16 db 0
path1           times 100 db 0
path2           times 100 db 0
label           times 12 db 0
tail            times 130 db 0
dta             times 64 db 0
line            times 40 db 0
body_end:
