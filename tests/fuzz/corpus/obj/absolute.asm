segment bios absolute=40h
ticks: resw 1
segment code
  mov ax, seg ticks
  mov es, ax
  mov ax, [es:ticks]
  mov dx, ticks
absolute 100h
here: resb 4
segment code
  dw here
