; A warning in every sizing pass, and an orphan label.
[warning +orphan-labels]
        jmp end
        times 200 nop
alone
        db
end:    ret
