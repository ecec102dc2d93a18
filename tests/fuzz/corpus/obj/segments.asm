segment code public class=CODE align=16
..start:
  mov ax, seg msg
  mov ds, ax
  mov dx, msg
  call far farproc
  jmp far [fptr]
segment code2 class=CODE
farproc: retf
segment data class=DATA
msg: db 'Hi$'
fptr: dw farproc, seg farproc
group dgroup data
segment stack stack class=STACK
  resb 64
