; A DOS program (.COM) for the tests of the screen a DOS child leaves,
; assembled with nasm: it writes to the screen in each way a DOS program
; may, one after the other:
;   30 lines through int 21h 09h (the screen scrolls), a line of 100
;   characters through int 21h 40h on handle 1 (it wraps), a line through
;   int 29h, one through the BIOS teletype (int 10h 0Eh), one with a tab
;   (int 21h 09h), one through int 21h 02h and one through 06h; then
;   "HERE" at row 3, column 10 (int 10h 02h, then 09h), "DIRECT" written
;   into video memory at row 1, and "last" at row 24 (int 10h 02h, 09h).
        cpu     8086
        org     100h

start:
        mov     cx, 30
        mov     bx, 1
.line:
        push    cx
        mov     ax, bx
        mov     cl, 10
        div     cl
        add     ax, '00'
        mov     [number], ax
        mov     dx, line
        mov     ah, 9
        int     21h
        inc     bx
        pop     cx
        loop    .line

        mov     ah, 40h
        mov     bx, 1
        mov     cx, wide_end - wide
        mov     dx, wide
        int     21h

        mov     si, fast
.fast:
        lodsb
        or      al, al
        jz      .bios
        int     29h
        jmp     .fast
.bios:
        mov     si, bios
.teletype:
        lodsb
        or      al, al
        jz      .tab
        mov     ah, 0Eh
        xor     bh, bh
        int     10h
        jmp     .teletype
.tab:
        mov     dx, tab
        mov     ah, 9
        int     21h

        mov     si, chars
.char:
        lodsb
        or      al, al
        jz      .direct
        mov     dl, al
        mov     ah, 2
        int     21h
        jmp     .char
.direct:
        mov     si, direct
.direct_char:
        lodsb
        or      al, al
        jz      .placed
        mov     dl, al
        mov     ah, 6
        int     21h
        jmp     .direct_char
.placed:
        mov     ah, 2
        xor     bh, bh
        mov     dx, 030Ah
        int     10h
        mov     dx, here
        mov     ah, 9
        int     21h

        push    es
        mov     ax, 0B800h
        mov     es, ax
        mov     di, 160
        mov     si, video
        mov     cx, 6
.video:
        lodsb
        stosb
        inc     di
        loop    .video
        pop     es

        mov     ah, 2
        xor     bh, bh
        mov     dx, 1800h
        int     10h
        mov     dx, last
        mov     ah, 9
        int     21h
        mov     ax, 4C00h
        int     21h

line    db      'dos '
number  db      '00', 13, 10, '$'
wide    times 100 db 'w'
        db      13, 10
wide_end:
fast    db      'fast', 13, 10, 0
bios    db      'bios', 13, 10, 0
tab     db      'a', 9, 'b', 13, 10, '$'
chars   db      'two', 13, 10, 0
direct  db      'six', 13, 10, 0
here    db      'HERE$'
video   db      'DIRECT'
last    db      'last$'
