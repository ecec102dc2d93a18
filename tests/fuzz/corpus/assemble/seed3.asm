section .data align=16
x: dw 1
section .text
org 0x100
mov ax, x
call far [bx+si]
times 4 db 0
struc s
.a resw 1
endstruc
resb s_size
