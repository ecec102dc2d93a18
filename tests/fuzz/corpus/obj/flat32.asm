bits 32
segment text use32 flat class=CODE
global _main
extern _puts
_main:
  push dword msg
  call _puts
  add esp, 4
  ret
segment data use32 flat class=DATA
msg: db "hello", 0
tab: dd _main, msg, _puts
