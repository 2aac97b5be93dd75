; Starts one DOS program exactly as a job file describes it and records how
; it ended. Run from the root of the control drive, which holds JOB.BIN:
;   offset   0  current drive for the program (0 = A:)
;   offset   1  its current directory with drive, "C:\WORK", zero-ended
;   offset  81  the program's path, zero-ended
;   offset 161  the command tail: count byte, text, carriage return
;   offset 290  the host's date and time, for the DOS clock: year (word),
;               day, month, minutes, hours, hundredths, seconds (a byte
;               each), so that no date or time a program set reaches the
;               next one
;   offset 298  the job's number (a double word), which RESULT.BIN repeats
;   offset 303  the diskette drive (1 = A:), 0 for none: while the
;               program runs, whatever would change that drive fails as
;               on a write-protected diskette (DOS error 19 at the open)
;   offset 304  the environment block: "NAME=value" strings, each
;               zero-ended, then one more zero
; Writes RESULT.BIN to the same drive: byte 0 is 1 when the program ran
; (byte 1 its exit code, byte 2 how it ended as function 4Dh tells it,
; byte 3 why the loader ended it, bytes 4-7 the offset and segment of the
; instruction where that happened) or 0 when it could not be started (byte 1
; the DOS error code). Why the loader ended it: 0 it ended by itself,
; 1 divide overflow, 2 invalid opcode, 3 reboot (int 19h), 4 a wait for a
; key, 5 a read from the console, 6 it ran into the interrupt table. Nobody
; types on this PC's keyboard, so a wait for a key would never end.
; Byte 8 is 1 when the program left the PC other than it found it: an
; interrupt vector not given back, or memory kept (the chain of memory
; blocks differs from the one before the program), so that the next program
; would not start on the same clean DOS. Bytes 9-12 repeat the job's number
; from JOB.BIN (zero when JOB.BIN could not be read).
; Run with a command tail ("LOADER W"), it waits instead until the first
; byte of GO.BIN is not zero, sets it back to zero and ends: between two
; jobs of a kept PC, the runner writes the next job and then GO.BIN.
; Also writes SCREEN.BIN: the columns and the rows of the text screen the
; program left, one byte each, then its characters row by row (nothing
; after the two bytes in a graphics mode).
;
; While the program runs, each fourth timer tick calls the emulator's
; handler of unused interrupts (that of 66h at the start), which the
; emulator logs: a heartbeat that stops when the processor no longer takes
; interrupts (a halt or a loop with interrupts off).
        cpu     8086
        org     100h

JOB_SIZE        equ 304 + 2048

HEARTBEAT_TICKS equ 4
SCREEN_MAX      equ 132 * 60
CON_ROWS        equ 25
CON_COLS        equ 80
CON_ROW_BYTES   equ CON_COLS * 2
CON_WORDS       equ CON_ROWS * CON_COLS
; Scrolls of the kept screen between two paints of the real one.
CON_PAINT_SCROLLS equ 24
%if SCREEN_MAX > 2 * CON_WORDS * 2
SCREEN_AREA     equ SCREEN_MAX
%else
SCREEN_AREA     equ 2 * CON_WORDS * 2
%endif

; The interrupts the loader takes while the program runs (over the
; diskette's guard): number, where the vector it passes on to is kept, the
; loader's handler.
%macro  hooked  3
        db      %1
        dw      %2, %3
%endmacro

start:
        mov     sp, stack_top
        cmp     byte [80h], 0
        je      .job
        jmp     wait_for_job
.job:
        ; Keep only this program's own memory, so the child gets the rest.
        mov     bx, (memory_end - $$ + 100h + 15) / 16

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
        ; The job's number goes into the result, so that the runner can
        ; tell this job's result from any other.
        mov     ax, [job + 298]
        mov     [result + 9], ax
        mov     ax, [job + 300]
        mov     [result + 11], ax

        mov     dl, [job]
        mov     ah, 0Eh
        int     21h
        mov     dx, job + 1
        mov     ah, 3Bh
        int     21h

        mov     cx, [job + 290]
        mov     dx, [job + 292]
        mov     ah, 2Bh
        int     21h
        mov     cx, [job + 294]
        mov     dx, [job + 296]
        mov     ah, 2Dh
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

        call    take_state
        mov     [state_before], ax
        mov     [state_before + 2], dx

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
        ; The emulator's handler of an unused interrupt, for the heartbeat.
        mov     ax, 3566h
        int     21h
        mov     [heartbeat], bx
        mov     [heartbeat + 2], es
        push    cs
        pop     es
        call    clear_screen
        call    take_vectors
        call    empty_keyboard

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
        call    con_end
        pushf
        call    give_vectors_back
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
        call    take_state
        cmp     ax, [state_before]
        jne     .changed
        cmp     dx, [state_before + 2]
        je      .same
.changed:
        mov     byte [result + 8], 1
.same:
        call    write_screen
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
        mov     cx, RESULT_SIZE
        mov     dx, result
        int     21h
        mov     ah, 3Eh
        int     21h
done:
        mov     ax, 4C00h
        int     21h

;--- Between jobs --------------------------------------------------------

wait_for_job:
        mov     ax, 3D02h
        mov     dx, go_name
        int     21h
        jc      .idle
        mov     bx, ax
        mov     ah, 3Fh
        mov     cx, 1
        mov     dx, go_flag
        int     21h
        cmp     byte [go_flag], 0
        jne     .go
        mov     ah, 3Eh
        int     21h
.idle:
        sti
        hlt
        jmp     wait_for_job
.go:
        mov     ax, 4200h
        xor     cx, cx
        xor     dx, dx
        int     21h
        mov     byte [go_flag], 0
        mov     ah, 40h
        mov     cx, 1
        mov     dx, go_flag
        int     21h
        mov     ah, 3Eh
        int     21h
        mov     ax, 4C00h
        int     21h

; A sum of the interrupt table and of the chain of memory blocks (each
; block's kind, owner and size), in DX:AX: the same before and after a
; program that left nothing behind.
take_state:
        push    ds
        push    es
        push    si
        push    di
        push    cx
        push    bx
        cld
        xor     di, di
        xor     ax, ax
        mov     ds, ax
        xor     si, si
        mov     cx, 22h * 2
        call    .sum
        ; Not the vectors DOS sets from the ended program's own record
        ; (terminate, Ctrl-C, critical error): they point into the loader.
        add     si, 3 * 4
        mov     cx, (100h - 25h) * 2
        call    .sum
        mov     ah, 52h
        int     21h
        mov     dx, [es:bx - 2]         ; the segment of the first block
        xor     si, si
        mov     cx, 4096                ; at most this many blocks
.block:
        mov     es, dx
        mov     al, [es:0]
        xor     ah, ah
        add     si, ax
        add     si, [es:1]
        rol     si, 1
        add     si, [es:3]
        rol     si, 1
        cmp     al, 'M'
        jne     .chained
        add     dx, [es:3]
        inc     dx
        loop    .block
.chained:
        mov     ax, di
        mov     dx, si
        pop     bx
        pop     cx
        pop     di
        pop     si
        pop     es
        pop     ds
        ret
.sum:
        lodsw
        add     di, ax
        rol     di, 1
        loop    .sum
        ret

;--- How the program ends ------------------------------------------------

; Sets the loader's handlers, keeping the old vectors.
take_vectors:
        mov     si, hooks
.next:
        mov     al, [si]
        mov     ah, 35h
        int     21h
        mov     di, [si + 1]
        mov     [di], bx
        mov     [di + 2], es
        mov     dx, [si + 3]
        mov     ah, 25h
        int     21h
        add     si, 5
        cmp     si, hooks_end
        jb      .next
        push    cs
        pop     es
        ret

; Puts the old vectors back.
give_vectors_back:
        mov     si, hooks
.next:
        mov     al, [si]
        mov     di, [si + 1]
        push    ds
        lds     dx, [di]
        mov     ah, 25h
        int     21h
        pop     ds
        add     si, 5
        cmp     si, hooks_end
        jb      .next
        ret

; SCREEN.BIN from the text screen of the active page.
write_screen:
        cld
        mov     ah, 0Fh
        int     10h
        and     al, 7Fh
        mov     [screen_cols], ah
        mov     byte [screen_rows], 0
        xor     cx, cx
        mov     dx, 0B000h
        cmp     al, 7
        je      .text
        mov     dx, 0B800h
        cmp     al, 3
        ja      .save
.text:
        push    ds
        mov     bx, 40h
        mov     ds, bx
        mov     bl, [84h]               ; rows less one (0 on old BIOSes)
        mov     si, [4Eh]               ; the active page's offset
        pop     ds
        inc     bl
        cmp     bl, 2
        jae     .rows
        mov     bl, 25
.rows:
        mov     [screen_rows], bl
        mov     al, ah
        mul     bl
        cmp     ax, SCREEN_MAX
        jbe     .sized
        mov     ax, SCREEN_MAX
.sized:
        mov     cx, ax
        jcxz    .save
        mov     di, screen_chars
        push    ds
        mov     ds, dx
.copy:
        lodsw
        stosb
        loop    .copy
        pop     ds
        mov     cx, di
        sub     cx, screen_chars
.save:
        add     cx, 2
        push    cx
        mov     al, [result_name]
        mov     [screen_name], al
        mov     ah, 3Ch
        xor     cx, cx
        mov     dx, screen_name
        int     21h
        pop     cx
        jc      .done
        mov     bx, ax
        mov     ah, 40h
        mov     dx, screen_cols
        int     21h
        mov     ah, 3Eh
        int     21h
.done:
        ret

; The program is ended here, as DOS ends it: the cause and the address of
; the instruction (the interrupt's return address on the stack) are kept.
; Called with the cause in AL, the stack as the interrupt left it.
end_program:
        mov     [cs:result + 3], al
        mov     bp, sp
        mov     ax, [bp]
        mov     [cs:result + 4], ax
        mov     ax, [bp + 2]
        mov     [cs:result + 6], ax
        sti
        mov     ax, 4CFFh
        int     21h

on_divide:
        push    cs
        pop     ds
        mov     ah, 40h
        mov     bx, 2
        mov     cx, divide_text_end - divide_text
        mov     dx, divide_text
        int     21h
        mov     al, 1
        jmp     end_program

on_invalid_opcode:
        ; Raised from the interrupt table itself: a jump to 0.
        mov     al, 2
        push    bp
        mov     bp, sp
        cmp     word [bp + 4], 50h      ; the interrupted CS
        jae     .coded
        push    bx
        push    cx
        mov     bx, [bp + 4]
        mov     cl, 4
        shl     bx, cl
        add     bx, [bp + 2]            ; and IP
        jc      .outside
        cmp     bx, 500h
        jae     .outside
        mov     al, 6
.outside:
        pop     cx
        pop     bx
.coded:
        pop     bp
        jmp     end_program

on_reboot:
        mov     al, 3
        jmp     end_program

on_keyboard:
        cmp     ah, 00h
        je      .wait
        cmp     ah, 10h
        je      .wait
        cmp     ah, 20h
        jne     .pass
.wait:
        ; A key already typed ends the wait at once; otherwise none will come.
        push    ax
        inc     ah
        pushf
        call    far [cs:next_16]
        pop     ax
        jnz     .pass
        mov     al, 4
        jmp     end_program
.pass:
        jmp     far [cs:next_16]

on_dos:
        cmp     ah, 0Ch
        jne     .function
        cmp     al, 01h
        je      .console
        cmp     al, 07h
        je      .console
        cmp     al, 08h
        je      .console
        cmp     al, 0Ah
        je      .console
        jmp     .pass
.function:
        cmp     ah, 01h
        je      .console
        cmp     ah, 07h
        je      .console
        cmp     ah, 08h
        je      .console
        cmp     ah, 0Ah
        je      .console
        cmp     ah, 3Fh
        jne     .pass
        ; A read from a handle: only one that is the console's input.
        push    ax
        push    dx
        mov     ax, 4400h
        pushf
        call    far [cs:next_21]
        jc      .not_console
        and     dl, 81h
        cmp     dl, 81h
        jne     .not_console
        pop     dx
        pop     ax
        jmp     .console
.not_console:
        pop     dx
        pop     ax
        jmp     .pass
.console:
        push    ax
        mov     ah, 0Bh
        pushf
        call    far [cs:next_21]
        or      al, al
        pop     ax
        jnz     .pass
        mov     al, 5
        jmp     end_program
.pass:
        jmp     far [cs:next_21]

on_timer:
        pushf
        call    far [cs:next_08]
        push    ax
        push    bx
        push    bp
        dec     byte [cs:ticks]
        jnz     .checked
        mov     byte [cs:ticks], HEARTBEAT_TICKS
        pushf
        call    far [cs:heartbeat]
.checked:
        ; Code running in the interrupt table or the BIOS data: a jump to 0.
        mov     bp, sp
        mov     ax, [bp + 8]            ; the interrupted CS
        cmp     ax, 50h
        jae     .fine
        mov     bx, [bp + 6]            ; and IP
        push    cx
        mov     cl, 4
        shl     ax, cl
        pop     cx
        add     ax, bx
        jc      .fine
        cmp     ax, 500h
        jae     .fine
        pop     bp
        pop     bx
        pop     ax
        mov     al, 6
        jmp     end_program
.fine:
        pop     bp
        pop     bx
        pop     ax
        iret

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
screen_name     db      'A:\SCREEN.BIN', 0
divide_text     db      13, 10, 'Divide overflow', 13, 10
divide_text_end:
go_name         db      'GO.BIN', 0
go_flag         db      0
state_before    dd      0
RESULT_SIZE     equ     13
result          times RESULT_SIZE db 0
saved_sp        dw      0
ticks           db      HEARTBEAT_TICKS
heartbeat       dd      0
next_00          dd      0
next_06          dd      0
next_08          dd      0
next_16          dd      0
next_19          dd      0
next_21          dd      0
; Where the divide vector points, at offset 06CDh, so that the interrupt
; table's first two bytes read "int 6" (CD 06): a jump to 0000:0000 runs
; into the invalid-opcode handler at once, whatever follows in the table.
; (The code before it must end below that offset.)
        times   06CDh - ($ - $$ + 100h) db 0
divide_entry:
        jmp     on_divide
hooks:
        hooked  00h, next_00, divide_entry
        hooked  06h, next_06, on_invalid_opcode
        hooked  08h, next_08, on_timer
        hooked  16h, next_16, on_keyboard
        hooked  19h, next_19, on_reboot
        hooked  21h, next_21, con_dos
        hooked  10h, next_10, con_video
        hooked  29h, next_29, con_fast
hooks_end:
exec_block:
exec_env        dw      0
exec_tail       dw      job + 161, 0
exec_fcb1       dw      fcb1, 0
exec_fcb2       dw      fcb2, 0
fcb1            times 37 db 0
fcb2            times 37 db 0

; No key left in the BIOS keyboard buffer by a program before: nobody
; types on this PC, so the program finds none waiting, as on a fresh PC.
empty_keyboard:
        push    ds
        push    ax
        mov     ax, 40h
        mov     ds, ax
        cli
        mov     ax, [1Ah]               ; the buffer's head
        mov     [1Ch], ax               ; is its tail
        sti
        pop     ax
        pop     ds
        ret

; The program starts on a blank screen, the cursor at its top left, as
; after the shell's CLS. Done here through the BIOS rather than by a CLS in
; the job's batch file: the shell's CLS, on a loaded host, now and then
; stopped the emulator itself inside its console device.
clear_screen:
        push    ds
        push    ax
        push    bx
        push    cx
        push    dx
        mov     ax, 40h
        mov     ds, ax
        mov     ax, 0600h               ; the whole window, blank
        mov     bh, 07h
        xor     cx, cx
        mov     dx, 0FFFFh              ; the BIOS keeps it to the screen
        int     10h
        mov     ah, 02h
        mov     bh, [62h]               ; the page shown
        xor     dx, dx
        int     10h
        pop     dx
        pop     cx
        pop     bx
        pop     ax
        pop     ds
        ret

;--- The program's console output --------------------------------------
; Every line the program writes at the bottom of the screen would make the
; emulator scroll its video memory, slowly. So what it writes to the
; console through DOS (functions 02h, 06h, 09h, 40h to a console handle),
; int 29h or the BIOS teletype (int 10h, 0Eh) goes into a kept copy of the
; 80x25 text screen here (a ring of rows: a scroll moves no byte), as the
; BIOS would put it there: printable characters (20h-FFh) written over
; the cell's character, CR, LF, a wrap after the last column, a scroll at
; the bottom that brings a blank row with the attribute under the cursor.
; The BIOS cursor in the BIOS data area follows at once. The copy is read
; from the real screen when output would scroll it, and kept while output
; goes on coming this way. The real screen is painted from the copy every
; CON_PAINT_SCROLLS scrolls, before any other int 10h call, before any
; output that is left to DOS or the BIOS (another control character,
; another video mode, a redirected handle) and when the program ends.
; Before each paint the real screen is
; compared with what was painted last: should the program have written
; video memory itself in between, what it wrote there is kept over the
; copy, and from then on all its output is left to DOS and the BIOS.

vscreen         equ     screen_chars
painted         equ     screen_chars + CON_WORDS * 2

con_on          db      1       ; the copy may be used (this program's run)
con_valid       db      0       ; the copy holds the screen
con_dirty       db      0       ; the copy holds what is not painted yet
con_pass        db      0       ; output being left to DOS or the BIOS
con_top         db      0       ; the row of the copy shown at the top
con_row         db      0
con_col         db      0
con_scrolls     db      0
con_at          dw      0
con_lines       dw      0       ; line feeds in the output at hand
con_gain        db      0       ; scrolls since the copy was read
con_misses      db      0       ; copies read and given up for nothing
con_seg         dw      0B800h
next_10         dd      0
next_29         dd      0

con_dos:
        cmp     byte [cs:con_on], 0
        je      .dos
        cmp     ah, 02h
        je      .char
        cmp     ah, 06h
        je      .direct
        cmp     ah, 09h
        je      .string
        cmp     ah, 40h
        je      .write
.dos:
        jmp     on_dos
.direct:
        cmp     dl, 0FFh
        je      .dos
.char:
        push    ax
        mov     al, dl
        call    con_takes
        jc      .char_left
        call    con_lines_of
        call    con_ready
        jc      .char_left
        call    con_put
        pop     ax
        mov     al, dl
        call    con_done
        iret
.char_left:
        pop     ax
        jmp     .left
.string:
        sti
        push    si
        push    cx
        push    ax
        mov     si, dx
        xor     cx, cx                  ; the length up to the "$"
        mov     word [cs:con_lines], 0
.scan:
        mov     al, [si]
        cmp     al, '$'
        je      .found
        cmp     al, 20h
        jae     .taken
        call    con_takes
        jc      .string_left
        call    con_count
.taken:
        inc     si
        inc     cx
        jnz     .scan
        jmp     .string_left
.found:
        call    con_ready
        jc      .string_left
        mov     si, dx
        jcxz    .put_done
        call    con_run
.put_done:
        pop     ax
        pop     cx
        pop     si
        mov     al, '$'
        call    con_done
        iret
.string_left:
        pop     ax
        pop     cx
        pop     si
        jmp     .left
.write:
        cmp     bx, 2
        ja      .dos
        jcxz    .dos
        push    ax
        push    dx
        mov     ax, 4400h
        pushf
        call    far [cs:next_21]
        jnc     .info
        xor     dl, dl
.info:
        and     dl, 82h                 ; a device, the console's output
        cmp     dl, 82h
        pop     dx
        pop     ax
        jne     .dos
        sti
        push    si
        push    cx
        push    ax
        mov     si, dx
        mov     word [cs:con_lines], 0
.check:
        mov     al, [si]
        cmp     al, 20h
        jae     .fits
        call    con_takes
        jc      .string_left
        call    con_count
.fits:
        inc     si
        loop    .check
        call    con_ready
        jc      .string_left
        pop     ax
        pop     cx
        push    cx
        push    ax
        mov     si, dx
        call    con_run
        pop     ax
        pop     cx
        pop     si
        mov     ax, cx
        call    con_done
        push    bp
        mov     bp, sp
        and     word [bp + 6], 0FFFEh   ; no error
        pop     bp
        iret
.left:
        ; Output the copy does not take: the copy painted first (should it
        ; hold the screen), then the output left to DOS.
        call    con_give_up
        inc     byte [cs:con_pass]
        pushf
        call    far [cs:next_21]
        dec     byte [cs:con_pass]
        retf    2

; con_lines: 1 for a line feed in AL, else 0.
con_lines_of:
        mov     word [cs:con_lines], 0
; con_lines counts a line feed in AL.
con_count:
        cmp     al, 0Ah
        jne     .done
        inc     word [cs:con_lines]
.done:
        ret

; int 29h: the character in AL.
con_fast:
        cmp     byte [cs:con_on], 0
        je      .pass
        call    con_takes
        jc      .bios
        call    con_lines_of
        call    con_ready
        jc      .bios
        call    con_put
        call    con_done
        iret
.bios:
        call    con_give_up
.pass:
        jmp     far [cs:next_29]

; int 10h: the teletype's printable characters, CR and LF go into the
; copy; any other call finds the screen painted. A call that only sets or
; reads the cursor or reads the screen keeps the copy.
con_video:
        cmp     byte [cs:con_on], 0
        je      .bios
        cmp     ah, 0Eh
        jne     .other
        call    con_takes
        jc      .other
        call    con_lines_of
        call    con_ready
        jc      .other
        call    con_put
        call    con_done
        iret
.other:
        call    con_flush
        cmp     ah, 02h
        je      .cursor
        cmp     ah, 03h
        je      .bios
        cmp     ah, 08h
        je      .bios
        cmp     ah, 0Fh
        je      .bios
.changed:
        call    con_drop
.bios:
        jmp     far [cs:next_10]
.cursor:
        or      bh, bh
        jnz     .bios
        cmp     dh, CON_ROWS
        jae     .changed
        cmp     dl, CON_COLS
        jae     .changed
        mov     [cs:con_row], dh
        mov     [cs:con_col], dl
        call    con_locate
        jmp     .bios

; Whether the copy takes the character in AL: CF clear when it does.
con_takes:
        cmp     al, 20h
        jae     .yes
        cmp     al, 0Dh
        je      .yes
        cmp     al, 0Ah
        je      .yes
        stc
        ret
.yes:
        clc
        ret

; CF clear when the copy can take output now (read from the real screen
; when it does not hold it yet).
con_ready:
        cmp     byte [cs:con_pass], 0
        jne     .no
        cmp     byte [cs:con_on], 0
        je      .no
        cmp     byte [cs:con_valid], 0
        je      .worth
        clc
        ret
.worth:
        ; Only output that scrolls the screen costs the emulator much: the
        ; copy is read from the screen for that only.
        push    ax
        push    ds
        mov     ax, 40h
        mov     ds, ax
        mov     al, CON_ROWS - 1
        sub     al, [51h]               ; rows below page 0's cursor
        pop     ds
        jb      .not_worth
        xor     ah, ah
        cmp     [cs:con_lines], ax
        pop     ax
        jbe     .no
        jmp     con_load
.not_worth:
        pop     ax
.no:
        stc
        ret

; The copy from the real screen, when that is an 80x25 text screen on
; page 0; CF set when it is not.
con_load:
        push    ax
        push    bx
        push    cx
        push    si
        push    di
        push    ds
        push    es
        mov     ax, 40h
        mov     ds, ax
        mov     bx, 0B000h
        mov     al, [49h]
        cmp     al, 7
        je      .mode
        mov     bx, 0B800h
        cmp     al, 2
        je      .mode
        cmp     al, 3
        jne     .no
.mode:
        cmp     word [4Ah], CON_COLS
        jne     .no
        cmp     byte [84h], CON_ROWS - 1
        jne     .no
        cmp     byte [62h], 0
        jne     .no
        cmp     word [4Eh], 0
        jne     .no
        mov     ax, [50h]               ; page 0's cursor: column, row
        cmp     al, CON_COLS
        jae     .no
        cmp     ah, CON_ROWS
        jae     .no
        mov     [cs:con_col], al
        mov     [cs:con_row], ah
        mov     [cs:con_seg], bx
        cld
        mov     ds, bx
        xor     si, si
        push    cs
        pop     es
        mov     di, painted
        mov     cx, CON_WORDS
        rep     movsw
        push    cs
        pop     ds
        mov     si, painted
        mov     di, vscreen
        mov     cx, CON_WORDS
        rep     movsw
        mov     byte [con_top], 0
        mov     byte [con_gain], 0
        call    con_locate
        mov     byte [con_scrolls], 0
        mov     byte [con_dirty], 0
        mov     byte [con_valid], 1
        clc
        jmp     .done
.no:
        stc
.done:
        pop     es
        pop     ds
        pop     di
        pop     si
        pop     cx
        pop     bx
        pop     ax
        ret

; BX: the start in the copy of the screen's row AL.
con_row_at:
        push    ax
        add     al, [cs:con_top]
        cmp     al, CON_ROWS
        jb      .in
        sub     al, CON_ROWS
.in:
        mov     ah, CON_ROW_BYTES
        mul     ah
        add     ax, vscreen
        mov     bx, ax
        pop     ax
        ret

; One character into the copy, as the BIOS teletype puts it (AL: a
; printable character, CR or LF). con_at is the cursor's cell in the copy.
con_put:
        cmp     al, 20h
        jb      .control
        push    bx
        mov     bx, [cs:con_at]
        mov     [cs:bx], al
        pop     bx
        add     word [cs:con_at], 2
        inc     byte [cs:con_col]
        cmp     byte [cs:con_col], CON_COLS
        jae     .wrap
        ret
.control:
        cmp     al, 0Dh
        jne     .line
        mov     byte [cs:con_col], 0
        jmp     con_locate
.wrap:
        mov     byte [cs:con_col], 0
.line:
        cmp     byte [cs:con_row], CON_ROWS - 1
        jae     .scroll
        inc     byte [cs:con_row]
        jmp     con_locate
.scroll:
        ; The new bottom row: blanks with the attribute under the cursor.
        push    ax
        push    bx
        push    cx
        call    con_locate
        mov     bx, [cs:con_at]
        mov     ah, [cs:bx + 1]
        inc     byte [cs:con_top]
        cmp     byte [cs:con_top], CON_ROWS
        jb      .top
        mov     byte [cs:con_top], 0
.top:
        push    ax
        mov     al, CON_ROWS - 1
        call    con_row_at
        pop     ax
        mov     al, ' '
        mov     cx, CON_COLS
.blank:
        mov     [cs:bx], ax
        add     bx, 2
        loop    .blank
        inc     byte [cs:con_scrolls]
        cmp     byte [cs:con_gain], 0FFh
        je      .counted
        inc     byte [cs:con_gain]
.counted:
        call    con_locate
        pop     cx
        pop     bx
        pop     ax
        ret

; The CX characters at DS:SI into the copy (each one it takes): a
; printable character before the last column straight into its cell, any
; other through con_put.
con_run:
        push    ax
        push    bx
        push    cx
        push    si
        cld
        mov     bx, [cs:con_at]
        mov     ah, [cs:con_col]
.next:
        lodsb
        cmp     al, 20h
        jb      .other
        cmp     ah, CON_COLS - 1
        jae     .other
        mov     [cs:bx], al
        add     bx, 2
        inc     ah
        loop    .next
        jmp     .done
.other:
        mov     [cs:con_at], bx
        mov     [cs:con_col], ah
        call    con_put
        mov     bx, [cs:con_at]
        mov     ah, [cs:con_col]
        loop    .next
.done:
        mov     [cs:con_at], bx
        mov     [cs:con_col], ah
        pop     si
        pop     cx
        pop     bx
        pop     ax
        ret

; con_at: the cursor's cell in the copy.
con_locate:
        push    ax
        push    bx
        mov     al, [cs:con_row]
        call    con_row_at
        mov     al, [cs:con_col]
        xor     ah, ah
        shl     ax, 1
        add     bx, ax
        mov     [cs:con_at], bx
        pop     bx
        pop     ax
        ret

; After output into the copy: the BIOS cursor where the copy's is; a paint
; after CON_PAINT_SCROLLS scrolls.
con_done:
        push    ax
        push    ds
        mov     byte [cs:con_dirty], 1
        mov     ax, 40h
        mov     ds, ax
        mov     al, [cs:con_col]
        mov     ah, [cs:con_row]
        mov     [50h], ax
        pop     ds
        pop     ax
        cmp     byte [cs:con_scrolls], CON_PAINT_SCROLLS
        jb      .done
        call    con_flush
.done:
        ret

; Output left to DOS or the BIOS: the screen painted first, the copy read
; afresh next time.
con_give_up:
        call    con_flush
; The copy no longer holds the screen. A program whose copies keep being
; given up before they saved a scroll or two (output through DOS mixed with
; other calls of the BIOS, say) has its output left to DOS and the BIOS.
con_drop:
        cmp     byte [cs:con_valid], 0
        je      .done
        mov     byte [cs:con_valid], 0
        cmp     byte [cs:con_gain], 2
        jae     .done
        inc     byte [cs:con_misses]
        cmp     byte [cs:con_misses], 4
        jb      .done
        mov     byte [cs:con_on], 0
.done:
        ret

; The program has ended: its last screen painted; the flags kept.
con_end:
        pushf
        call    con_flush
        mov     byte [cs:con_on], 0
        popf
        ret

; Paints the real screen from the copy, when it holds what is not painted
; yet (see above for what the program wrote there itself).
con_flush:
        cmp     byte [cs:con_valid], 0
        je      .none
        cmp     byte [cs:con_dirty], 0
        jne     .paint
.none:
        ret
.paint:
        push    ax
        push    bx
        push    cx
        push    dx
        push    si
        push    di
        push    ds
        push    es
        cld
        push    cs
        pop     ds
        mov     es, [con_seg]
        mov     si, painted
        xor     di, di
        mov     cx, CON_WORDS
        repe    cmpsw
        je      .same
        ; Cells the program wrote itself keep what it wrote.
        xor     di, di
        xor     al, al
.row:
        call    con_row_at
        mov     cx, CON_COLS
.cell:
        mov     dx, [es:di]
        cmp     dx, [di + painted]
        je      .kept
        mov     [bx], dx
.kept:
        add     bx, 2
        add     di, 2
        loop    .cell
        inc     al
        cmp     al, CON_ROWS
        jb      .row
        mov     byte [con_on], 0
.same:
        ; The screen as it is now, row by row, then onto the real one.
        push    ds
        pop     es
        mov     di, painted
        xor     al, al
.copy:
        call    con_row_at
        mov     si, bx
        mov     cx, CON_COLS
        rep     movsw
        inc     al
        cmp     al, CON_ROWS
        jb      .copy
        mov     es, [con_seg]
        xor     di, di
        mov     si, painted
        mov     cx, CON_WORDS
        rep     movsw
        mov     ah, 02h
        xor     bh, bh
        mov     dh, [con_row]
        mov     dl, [con_col]
        pushf
        call    far [next_10]
        mov     byte [con_dirty], 0
        mov     byte [con_scrolls], 0
        pop     es
        pop     ds
        pop     di
        pop     si
        pop     dx
        pop     cx
        pop     bx
        pop     ax
        ret


        align   16
job             times JOB_SIZE db 0
                times 512 db 0
stack_top:
image_end:
screen_cols     equ     image_end
screen_rows     equ     image_end + 1
screen_chars    equ     image_end + 2
; While the program runs, the same room holds the kept screen and the
; screen as last painted (see con_dos).
memory_end      equ     screen_chars + SCREEN_AREA

