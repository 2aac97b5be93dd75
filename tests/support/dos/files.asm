; A DOS program for the tests of what a DOS child may reach, assembled with
; nasm (-DCOM for a .COM program, else an .EXE with an MZ header). It runs
; a script of commands: the command tail itself, or, when the tail holds
; "@path", the file at that path. Commands are separated by ";" or line
; ends; each is a letter with its arguments:
;   W path text    create the file and write the text (the rest of the
;                  command after one blank; may be empty)
;   A path text    open the existing file, append the text
;   D path         erase the file
;   M path         make the directory
;   K path         remove the directory
;   O path         open the file for writing, close it
;   F path         open the file for reading, close it
;   N old new      rename
;   C d:           make d: the current drive
;   E path         create the file with the environment, one "NAME=value"
;                  and CR LF each
;   L d: path      append to the file (made when missing) a line "*", then
;                  every file and directory of d: with hidden and system
;                  ones, one a line as "/SUB/NAME.EXT" and "/SUB/"
; A command may be preceded by "=n ": the DOS error it is to give (0, the
; default, for success), or by "=* ": whatever it gives. The program ends with exit code 0 when every
; command gave what it was to give; otherwise with 100 plus the number of
; the first command that did not (the first is 1), or 250 when the script
; file cannot be read.
        cpu     8086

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

SCRIPT_SIZE     equ     8192
DTA_SIZE        equ     44
MAX_DEPTH       equ     16

start:
        mov     ax, cs                  ; data lie in the code segment
        mov     ds, ax
        mov     [psp], es
        xor     ch, ch
        mov     cl, [es:80h]
        mov     si, 81h
        mov     di, script
.copy:
        jcxz    .copied
        mov     al, [es:si]
        mov     [di], al
        inc     si
        inc     di
        dec     cx
        jmp     .copy
.copied:
        mov     byte [di], 0
        push    ds
        pop     es
        ; "@path" anywhere in the tail: the script is in that file.
        mov     si, script
.find_at:
        mov     al, [si]
        or      al, al
        jz      .from_tail
        inc     si
        cmp     al, '@'
        jne     .find_at
        mov     di, arg1
        call    token
        mov     ax, 3D00h
        mov     dx, arg1
        int     21h
        jc      .no_script
        mov     bx, ax
        mov     ah, 3Fh
        mov     cx, SCRIPT_SIZE - 1
        mov     dx, script
        int     21h
        jc      .no_script
        mov     di, script
        add     di, ax
        mov     byte [di], 0
        mov     ah, 3Eh
        int     21h
.from_tail:
        mov     si, script
        jmp     run
.no_script:
        mov     al, 250
        jmp     exit

run:
        call    skip_separators
        cmp     byte [si], 0
        je      .all_done
        inc     byte [index]
        mov     word [expect], 0
        cmp     byte [si], '='
        jne     .command
        inc     si
        mov     ax, 0FFFFh              ; "=*": whatever it gives
        cmp     byte [si], '*'
        jne     .expected
        inc     si
        jmp     .expect
.expected:
        call    number
.expect:
        mov     [expect], ax
        call    skip_blanks
.command:
        mov     al, [si]
        inc     si
        and     al, 0DFh
        mov     [command], al
        call    skip_blanks
        mov     di, arg1
        call    token
        cmp     byte [si], ' '
        jne     .text
        inc     si
.text:
        ; The rest of the command, zero-ended, with its length.
        mov     di, textbuf
.text_copy:
        mov     al, [si]
        cmp     al, 0
        je      .text_done
        cmp     al, ';'
        je      .text_done
        cmp     al, 13
        je      .text_done
        cmp     al, 10
        je      .text_done
        mov     [di], al
        inc     si
        inc     di
        jmp     .text_copy
.text_done:
        mov     byte [di], 0
        sub     di, textbuf
        mov     [text_len], di
        push    si
        call    dispatch
        pop     si
        cmp     word [expect], 0FFFFh
        je      run
        cmp     ax, [expect]
        je      run
        mov     al, [index]
        add     al, 100
        jmp     exit
.all_done:
        mov     al, 0
exit:
        mov     ah, 4Ch
        int     21h

; The command in [command] on arg1 and textbuf; AX its DOS error, 0 when
; it did what it says.
dispatch:
        mov     al, [command]
        mov     dx, arg1
        cmp     al, 'W'
        je      do_write
        cmp     al, 'A'
        je      do_append
        cmp     al, 'D'
        je      do_simple
        cmp     al, 'M'
        je      do_simple
        cmp     al, 'K'
        je      do_simple
        cmp     al, 'O'
        je      do_open
        cmp     al, 'F'
        je      do_open
        cmp     al, 'N'
        je      do_rename
        cmp     al, 'C'
        je      do_drive
        cmp     al, 'E'
        je      do_environment
        cmp     al, 'L'
        je      do_list
        mov     ax, 1                   ; no such command
        ret

do_simple:
        mov     ah, 41h
        cmp     al, 'D'
        je      .call
        mov     ah, 39h
        cmp     al, 'M'
        je      .call
        mov     ah, 3Ah
.call:
        int     21h
        jc      .error
        xor     ax, ax
.error:
        ret

do_open:
        mov     ah, al
        mov     al, 1
        cmp     ah, 'O'
        je      .open
        mov     al, 0
.open:
        mov     ah, 3Dh
        int     21h
        jc      .error
        mov     bx, ax
        mov     ah, 3Eh
        int     21h
        xor     ax, ax
.error:
        ret

do_rename:
        mov     di, textbuf
        mov     ah, 56h
        int     21h
        jc      .error
        xor     ax, ax
.error:
        ret

do_drive:
        mov     dl, [arg1]
        and     dl, 0DFh
        sub     dl, 'A'
        mov     ah, 0Eh
        int     21h
        xor     ax, ax
        ret

do_write:
        mov     ah, 3Ch
        xor     cx, cx
        int     21h
        jc      write_error
        jmp     write_text

do_append:
        mov     ax, 3D02h
        int     21h
        jc      write_error
        mov     bx, ax
        mov     ax, 4202h
        xor     cx, cx
        xor     dx, dx
        int     21h
        mov     ax, bx
write_text:
        mov     bx, ax
        mov     ah, 40h
        mov     cx, [text_len]
        mov     dx, textbuf
        int     21h
        jc      close_error
        mov     ah, 3Eh
        int     21h
        xor     ax, ax
        ret
close_error:
        push    ax
        mov     ah, 3Eh
        int     21h
        pop     ax
write_error:
        ret

do_environment:
        mov     ah, 3Ch
        xor     cx, cx
        int     21h
        jc      write_error
        mov     bx, ax
        mov     es, [psp]
        mov     es, [es:2Ch]
        xor     si, si
.variable:
        cmp     byte [es:si], 0
        je      .done
        mov     di, si
.length:
        inc     di
        cmp     byte [es:di], 0
        jne     .length
        mov     cx, di
        sub     cx, si
        push    ds
        push    es
        pop     ds
        mov     dx, si
        mov     ah, 40h
        int     21h
        pop     ds
        jc      .failed
        mov     si, di
        inc     si
        push    si
        mov     ah, 40h
        mov     cx, 2
        mov     dx, crlf
        int     21h
        pop     si
        jc      .failed
        jmp     .variable
.done:
        push    ds
        pop     es
        mov     ah, 3Eh
        int     21h
        xor     ax, ax
        ret
.failed:
        push    ds
        pop     es
        jmp     close_error

do_list:
        ; The listing file: opened for appending, made when missing.
        mov     dx, textbuf
        mov     ax, 3D02h
        int     21h
        jnc     .opened
        mov     ah, 3Ch
        xor     cx, cx
        int     21h
        jc      write_error
.opened:
        mov     [list_handle], ax
        mov     bx, ax
        mov     ax, 4202h
        xor     cx, cx
        xor     dx, dx
        int     21h
        mov     ah, 40h
        mov     bx, [list_handle]
        mov     cx, 3
        mov     dx, star_line
        int     21h
        mov     al, [arg1]
        mov     [pathbuf], al
        mov     word [pathbuf + 1], '\' << 8 | ':'
        mov     byte [depth], 0
        mov     word [walk_error], 0
        mov     di, pathbuf + 3
        call    walk
        mov     ah, 3Eh
        mov     bx, [list_handle]
        int     21h
        mov     ax, [walk_error]
        ret

; Lists the directory whose path (ending in a backslash) is in pathbuf up
; to DI, and every directory below it.
walk:
        push    bp
        mov     bp, sp
        sub     sp, 4
        mov     [bp - 2], di
        mov     al, [depth]
        mov     ah, DTA_SIZE
        mul     ah
        add     ax, dta_area
        mov     [bp - 4], ax
        cmp     byte [depth], MAX_DEPTH
        jae     .done
        mov     dx, ax
        mov     ah, 1Ah
        int     21h
        mov     word [di], '*.'
        mov     word [di + 2], '*'
        mov     ah, 4Eh
        mov     cx, 16h
        mov     dx, pathbuf
        int     21h
        jc      .done
.entry:
        mov     bx, [bp - 4]
        mov     di, [bp - 2]
        test    byte [bx + 15h], 08h
        jnz     .next
        cmp     byte [bx + 1Eh], '.'
        je      .next
        call    put_line
        test    byte [bx + 15h], 10h
        jz      .next
        lea     si, [bx + 1Eh]
.name:
        lodsb
        or      al, al
        jz      .named
        mov     [di], al
        inc     di
        jmp     .name
.named:
        mov     byte [di], '\'
        inc     di
        inc     byte [depth]
        call    walk
        dec     byte [depth]
        mov     dx, [bp - 4]
        mov     ah, 1Ah
        int     21h
.next:
        mov     ah, 4Fh
        int     21h
        jnc     .entry
.done:
        mov     sp, bp
        pop     bp
        ret

; One line of the listing for the entry of the DTA at BX, in the
; directory of pathbuf up to DI.
put_line:
        push    di
        mov     cx, di
        mov     di, linebuf
        mov     byte [di], '/'
        inc     di
        mov     si, pathbuf + 3
.dir:
        cmp     si, cx
        jae     .dir_done
        lodsb
        cmp     al, '\'
        jne     .dir_put
        mov     al, '/'
.dir_put:
        mov     [di], al
        inc     di
        jmp     .dir
.dir_done:
        lea     si, [bx + 1Eh]
.name:
        lodsb
        or      al, al
        jz      .name_done
        mov     [di], al
        inc     di
        jmp     .name
.name_done:
        test    byte [bx + 15h], 10h
        jz      .end
        mov     byte [di], '/'
        inc     di
.end:
        mov     word [di], 0A0Dh
        add     di, 2
        mov     cx, di
        sub     cx, linebuf
        push    bx
        mov     ah, 40h
        mov     bx, [list_handle]
        mov     dx, linebuf
        int     21h
        pop     bx
        jnc     .written
        mov     [walk_error], ax
.written:
        pop     di
        ret

skip_blanks:
        cmp     byte [si], ' '
        jne     .done
        inc     si
        jmp     skip_blanks
.done:
        ret

skip_separators:
        mov     al, [si]
        cmp     al, ' '
        je      .skip
        cmp     al, ';'
        je      .skip
        cmp     al, 13
        je      .skip
        cmp     al, 10
        je      .skip
        ret
.skip:
        inc     si
        jmp     skip_separators

; Copies the word at SI (up to a blank, ";", a line end or the end) to DI,
; zero-ended; SI stays behind it.
token:
        mov     al, [si]
        cmp     al, ' '
        je      .done
        cmp     al, ';'
        je      .done
        cmp     al, 13
        je      .done
        cmp     al, 10
        je      .done
        or      al, al
        jz      .done
        mov     [di], al
        inc     si
        inc     di
        jmp     token
.done:
        mov     byte [di], 0
        ret

; A decimal number at SI into AX.
number:
        xor     ax, ax
.digit:
        mov     bl, [si]
        sub     bl, '0'
        cmp     bl, 9
        ja      .done
        mov     cx, 10
        mul     cx
        xor     bh, bh
        add     ax, bx
        inc     si
        jmp     .digit
.done:
        ret

crlf            db      13, 10
star_line       db      '*', 13, 10
psp             dw      0
index           db      0
command         db      0
expect          dw      0
text_len        dw      0
list_handle     dw      0
walk_error      dw      0
depth           db      0
arg1            times 128 db 0
textbuf         times 256 db 0
pathbuf         times 160 db 0
linebuf         times 200 db 0
dta_area        times DTA_SIZE * (MAX_DEPTH + 1) db 0
script          times SCRIPT_SIZE db 0
body_end:
