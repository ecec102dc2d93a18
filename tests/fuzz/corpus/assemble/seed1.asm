bits 32
mov eax, [ebx+esi*4+8]
lea edi, [eax+ecx*2]
jmp short $+2
db "abc", 0
dd 1.5, -2.5e10
dq 3.0
dt 1e300
