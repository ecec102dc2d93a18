; An ABSOLUTE block, a structure-like layout and a forward EQU on segment:offset.
[absolute 0]
rec_a:  resw 1
rec_b:  resb 3
rec_len:
[section .text]
        mov ax, rec_len
        jmp go
        times 130 nop
go:     mov bx, [rec_b]
vec     equ 1234h:5678h
        jmp vec
        dw rec_len, go
