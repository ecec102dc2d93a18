; The final pass made from the record: fixed lines between labels keep their
; bytes, reservations and values; the lines that must be encoded again in the
; final pass (a jump to an absolute address, a warning of the final pass, a
; long TIMES, incbin of a large file) are Line steps; the output format warns
; about some calls at the lines that made them, also in an included file and
; after %line; the run ends where the source ends.
%ifidn __OUTPUT_FORMAT__, bin
        org 0x100
%endif
start:  mov ax, 5
        add bx, 0x1234
        db 1, 2, 3
        dw 0x1234, 0x5678
        resb 3
        jmp 0x100
        call 0x180
        mov al, 300
.loop:  dec cx
        jnz .loop
        times 300 db 0x90
        times 4 db 'ab'
        incbin "final.bin"
        incbin "final.bin", 2, 3
%include "final.inc"
        jmp near_end
%line 40+1 elsewhere.asm
        resw 2
        db 9
section .data
msg:    db 'text', 0
        dd 1.5, start
        resd 1
section .bss
buf:    resb 16
        db 7
        dw 8, 9
section .text
near_end:
        mov si, msg
        mov di, buf
        jmp start
; the end
