; Macros with local labels, single-line macros and context-local labels.
%define COUNT 4
%macro waitloop 0
%%top:  dec cx
        jnz %%top
        jmp %%out
        times 60 nop
%%out:
%endmacro
%macro frame 0
%push fr
%$loop: jmp %$loop
%pop
%endmacro
main:   waitloop
        waitloop
        frame
        times COUNT nop
        jmp main
