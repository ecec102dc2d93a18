; A DOS .COM program that prints a greeting.
        org 100h

        mov dx, message         ; DS:DX -> "$"-terminated text
        mov ah, 09h
        int 21h

        mov ax, 4C00h           ; exit with status 0
        int 21h

message db 'Hello, world!', 13, 10, '$'
