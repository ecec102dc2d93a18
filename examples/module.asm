; An OMF object module for a DOS linker: a small-model routine that prints a
; "$"-terminated string through DOS, callable from other modules.
        segment code public use16 class=CODE
        segment data public use16 class=DATA
        group dgroup data

        extern greeting          ; defined in another module
        global print_string

        segment code
print_string:                   ; DS:DX -> text
        push ax
        mov ah, 09h
        int 21h
        pop ax
        ret

        global print_greeting
print_greeting:
        push ds
        mov ax, dgroup
        mov ds, ax
        mov dx, greeting
        call print_string
        pop ds
        retf

        segment data
count   dw 0
