segment big use32 class=DATA
times 0FFF0h db 1
edge: dd edge, after
resb 20
after: dw 1
times 2000 db 2
