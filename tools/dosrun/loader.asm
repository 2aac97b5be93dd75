; Starts one DOS program exactly as a job file describes it and records how
; it ended. Run from the root of the control drive, which holds JOB.BIN:
;   offset   0  current drive for the program (0 = A:)
;   offset   1  its current directory with drive, "C:\WORK", zero-ended
;   offset  81  the program's path, zero-ended
;   offset 161  the command tail: count byte, text, carriage return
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
