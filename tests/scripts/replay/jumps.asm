; Jumps that need several optimisation passes, local labels, a TIMES that
; reads "$", an alignment, EQUs before and after their labels, sections.
bits 16
org 0x100
size equ last-first
first:
        jmp far_away
.back:  jz .next
        times 120 nop
.next:  jnz first.back
        mov ax, size
        mov bx, later
later equ far_away+2
        times 100 db 0x90
        jmp .near
.near:  loop .near
        align 16
        db 'text', 0
        times 30 - ($ - .near) nop
far_away:
        call first
        jc first
        resb 8
[section .data]
msg:    db 'hi', 0
ptr:    dw msg, far_away
[section .text]
last:   jmp msg
        bits 32
        jmp dword first
        push byte 5
        push 300
        mov eax, [ptr]
