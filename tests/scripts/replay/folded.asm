; Runs of fixed-size lines between labels, local labels that join the label
; before them, labels alone on a line, a label right after a section switch,
; and jumps across the runs that grow over several passes.
bits 32
fwd     equ third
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
; Data that names labels: a table of relocatable items (sized by its items
; alone), differences of labels, and a count that reads labels.
[section .data]
jumps:  dd start.loop, second, third+2, fwd
        dw second.loop, 7, 'ab'
        dd third-second, second+4
        times (third-second) db 0
        db 'x', 0
[section .text]
        jmp jumps
        jz start
