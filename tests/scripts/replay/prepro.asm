; The preprocessor reads labels and "$": every pass must read the source
; again, since the lines it gives can change from pass to pass.
%macro body 1
        jmp %1
        times 200 nop
%endmacro
start:  body target
mid:
%rep 3
        jnz start
%endrep
%if mid - start > 10
        db 1
%endif
%assign here $ - start
%if here > 214
        times 50 nop
%endif
        dw here
target: ret
