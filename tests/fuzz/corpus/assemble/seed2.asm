%macro m 2
  mov %1, %2
%endmacro
%define X(a) a+1
m ax, X(3)
%rep 3
nop
%endrep
%if 1 > 2
db 1
%elif __LINE__
db 2
%endif
