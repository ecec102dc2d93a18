; with debug records
segment code
start:
  nop
words: dw 1, 2, 3
bytes: db 1, 2
dwords: dd 1.5
  %include "defs.inc"
segment data use32
big: resb 10
tail: dq 1
