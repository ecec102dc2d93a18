segment code public use16 class=CODE
group dgroup code
extern foo
global bar
bar: call foo
mov ax, seg foo
jmp far foo
