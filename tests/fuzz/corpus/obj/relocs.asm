segment a
x: dw x, y, seg y
   dd y
   jmp y
   call far y
segment b
y: db 0
   times 1100 db 3
   dw x
