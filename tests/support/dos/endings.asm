; A small DOS program (.COM) for the tests of how DOS children end,
; assembled with nasm. It prints "started" and CR LF, then:
;   -DLINES=n      prints n numbered lines ("line 00001" ...)
;   -DWAIT=n       waits n timer ticks (of 55 ms)
;   -DDIVIDE       divides by zero
;   -DBADOP        runs an invalid opcode
;   -DREBOOT       calls int 19h
;   -DHALT         halts with interrupts off
;   -DKEYWAIT      waits for a key (int 16h)
;   -DCONREAD      reads a character from the console (int 21h, 01h)
;   -DJUMPZERO     jumps to 0000:0000
;   -DRESIDENT     stays resident (int 21h, 31h) with exit code 7
; and ends with exit code EXITCODE (default 0).
        cpu     386
        org     100h
%ifndef EXITCODE
%define EXITCODE 0
%endif

start:
        mov     dx, started
        mov     ah, 9
        int     21h
%ifdef LINES
        mov     cx, LINES
        mov     bx, 1
.line:
        push    cx
        mov     ax, bx
        mov     di, number + 4
        mov     cx, 5
.digit:
        xor     dx, dx
        mov     si, 10
        div     si
        add     dl, '0'
        mov     [di], dl
        dec     di
        loop    .digit
        mov     dx, line
        mov     ah, 9
        int     21h
        inc     bx
        pop     cx
        loop    .line
%endif
%ifdef WAIT
        xor     ah, ah
        int     1Ah
        mov     bx, dx
.wait:
        xor     ah, ah
        int     1Ah
        mov     ax, dx
        sub     ax, bx
        cmp     ax, WAIT
        jb      .wait
%endif
%ifdef DIVIDE
        xor     bx, bx
        mov     ax, 1
        div     bl
%endif
%ifdef BADOP
        db      0Fh, 0FFh
%endif
%ifdef REBOOT
        int     19h
%endif
%ifdef HALT
        cli
        hlt
%endif
%ifdef KEYWAIT
        xor     ah, ah
        int     16h
%endif
%ifdef CONREAD
        mov     ah, 1
        int     21h
%endif
%ifdef JUMPZERO
        jmp     0:0
%endif
%ifdef RESIDENT
        mov     dx, 20h
        mov     ax, 3107h
        int     21h
%endif
        mov     ax, 4C00h + EXITCODE
        int     21h

started db      'started', 13, 10, '$'
line    db      'line '
number  db      '00000', 13, 10, '$'
