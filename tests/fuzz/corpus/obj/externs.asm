extern print, far_thing:wrt dgroup
common buf 100
common nbuf 100:near
common arr 100:4
global entry
segment text use16
entry:
  call print
  mov ax, [buf]
  mov bx, far_thing
  dw nbuf wrt dgroup, seg arr
group dgroup text
