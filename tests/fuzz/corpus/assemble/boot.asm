; A boot sector that writes a message through the BIOS and halts.
        bits 16
        org 7C00h

start:  xor ax, ax
        mov ds, ax
        mov si, text
        cld
.next:  lodsb
        test al, al
        jz .done
        mov ah, 0Eh             ; teletype output
        mov bx, 7
        int 10h
        jmp .next
.done:  cli
        hlt
        jmp .done

text    db 'fenk boot sector', 0

        times 510-($-$$) db 0
        dw 0AA55h
