; Runs of fixed-size lines between labels, local labels that join the label
; before them, labels alone on a line, a label right after a section switch,
; and jumps across the runs that grow over several passes.
bits 32
start:
        mov eax, ebx
        add ecx, 4
        db 1, 2, 3
        times 3 nop
.loop:
        xor edx, edx
        inc esi
        jnz .done
        times 110 db 0x90
        dec edi
.done:  jmp start.loop
[section .data]
table:  dd 1, 2, 3
        dw 4
.end:
[section .text]
second:
        mov al, 1
        mov bl, 2
        jz start.done
.loop:  times 60 nop
        jnz .loop
        jmp start
        times 70 nop
        jmp second.loop
[section .data]
more:   db 'abc'
        times 5 db 0
[section .text]
third:  ret
        nop
        nop
