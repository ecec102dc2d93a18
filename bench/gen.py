#!/usr/bin/env python3
"""Generates a large, realistic assembly source twice: in fenk's syntax and
as the same instruction stream in GNU as Intel syntax.

usage: gen.py LINES OUT_PREFIX [--macros]
writes OUT_PREFIX.asm (fenk) and OUT_PREFIX.s (GNU as)."""
import random
import sys

REG32 = ["eax", "ebx", "ecx", "edx", "esi", "edi", "ebp"]
REG16 = ["ax", "bx", "cx", "dx", "si", "di", "bp"]
REG8 = ["al", "bl", "cl", "dl", "ah", "bh", "ch", "dh"]
BASE16 = ["bx+si", "bx+di", "bp+si", "bp+di", "si", "di", "bx"]
ALU = ["add", "sub", "and", "or", "xor", "cmp", "adc", "sbb"]
JCC = ["je", "jne", "jb", "jae", "jl", "jge", "jbe", "ja", "js", "jns"]


def mem32(r):
    base = r.choice(REG32)
    idx = r.choice([x for x in REG32 if x != "esp"])
    scale = r.choice([1, 2, 4, 8])
    disp = r.choice([0, 4, -8, 0x40, 0x1234, -0x300])
    form = r.randrange(5)
    if form == 0:
        return f"[{base}]"
    if form == 1:
        return f"[{base}{disp:+d}]"
    if form == 2:
        return f"[{base}+{idx}*{scale}]"
    if form == 3:
        return f"[{base}+{idx}*{scale}{disp:+d}]"
    return f"[{idx}*{scale}{disp:+d}]"


def mem16(r):
    b = r.choice(BASE16)
    disp = r.choice([0, 2, -4, 0x20, 0x400])
    return f"[{b}]" if disp == 0 and b != "bp" else f"[{b}{disp:+d}]"


class Gen:
    def __init__(self, seed, macros):
        self.r = random.Random(seed)
        self.macros = macros
        self.fenk = []
        self.gas = []
        self.label = 0
        self.force_label = None  # lines left before the next label must come

    def both(self, f, g=None):
        self.fenk.append(f)
        self.gas.append(g if g is not None else f)

    def insn32(self):
        r = self.r
        k = r.randrange(14)
        a, b = r.choice(REG32), r.choice(REG32)
        if k == 0:
            self.both(f"        mov {a}, {b}")
        elif k == 1:
            m = mem32(r)
            self.both(f"        mov {a}, {m}", f"        mov {a}, dword ptr {m}")
        elif k == 2:
            m = mem32(r)
            op = r.choice(ALU)
            self.both(f"        {op} {m}, {a}", f"        {op} dword ptr {m}, {a}")
        elif k == 3:
            op = r.choice(ALU)
            v = r.choice([1, 5, 100, 0x1000, -3, 0x12345678])
            self.both(f"        {op} {a}, {v}")
        elif k == 4:
            m = mem32(r)
            v = r.choice([7, 300])
            self.both(f"        mov dword {m}, {v}", f"        mov dword ptr {m}, {v}")
        elif k == 5:
            self.both(f"        lea {a}, {mem32(r)}")
        elif k == 6:
            self.both(f"        push {a}")
        elif k == 7:
            self.both(f"        pop {a}")
        elif k == 8:
            m = mem32(r)
            self.both(f"        movzx {a}, byte {m}", f"        movzx {a}, byte ptr {m}")
        elif k == 9:
            self.both(f"        shl {a}, {r.randrange(1, 31)}")
        elif k == 10:
            self.both(f"        imul {a}, {b}, {r.choice([3, 1000])}")
        elif k == 11:
            self.both(f"        test {r.choice(REG8)}, {r.choice(REG8)}")
        elif k == 12:
            self.both(f"        inc {a}")
        else:
            self.both(f"        xchg {a}, {b}")

    def insn16(self):
        r = self.r
        k = r.randrange(6)
        a, b = r.choice(REG16), r.choice(REG16)
        if k == 0:
            m = mem16(r)
            self.both(f"        mov {a}, {m}", f"        mov {a}, word ptr {m}")
        elif k == 1:
            m = mem16(r)
            op = r.choice(ALU)
            self.both(f"        {op} {m}, {a}", f"        {op} word ptr {m}, {a}")
        elif k == 2:
            self.both(f"        mov {a}, {r.choice([1, 0x1234])}")
        elif k == 3:
            self.both(f"        add {a}, {b}")
        elif k == 4:
            self.both(f"        push {a}")
        else:
            self.both(f"        dec {a}")

    def jump(self):
        r = self.r
        # Backward to a recent label or forward to the next one.
        # Forward conditional jumps are short unless optimised, so they only
        # go to the next label, which is always close.
        if self.label > 0 and r.random() < 0.5:
            target = r.randrange(max(0, self.label - 20), self.label)
        else:
            target = self.label
            if self.force_label is None:
                self.force_label = 8
        op = r.choice(JCC + ["jmp"])
        self.both(f"        {op} L{target}")

    def data(self):
        r = self.r
        k = r.randrange(3)
        if k == 0:
            vals = ", ".join(str(r.randrange(256)) for _ in range(8))
            self.both(f"        db {vals}", f"        .byte {vals}")
        elif k == 1:
            vals = ", ".join(str(r.randrange(1 << 31)) for _ in range(4))
            self.both(f"        dd {vals}", f"        .long {vals}")
        else:
            self.both("        db 'benchmark text', 0", '        .ascii "benchmark text"\n        .byte 0')

    def macro_header(self):
        self.fenk += ["%macro addmem 3", "        mov %1, [%2+%3*4]", "        add %1, %3", "%endmacro",
                      "%define SCALE 4"]
        self.gas += [".macro addmem r, b, i", "        mov \\r, dword ptr [\\b+\\i*4]",
                     "        add \\r, \\i", ".endm"]

    def generate(self, lines):
        self.both("        bits 32", "        .intel_syntax noprefix\n        .code32")
        if self.macros:
            self.macro_header()
        mode32 = True
        count = 0
        while count < lines:
            r = self.r
            if count % 5000 == 4999:
                mode32 = not mode32
                self.both("        bits 32" if mode32 else "        bits 16",
                          "        .code32" if mode32 else "        .code16")
            if self.force_label is not None:
                self.force_label -= 1
            if r.random() < 0.12 or self.force_label == 0:
                self.force_label = None
                self.both(f"L{self.label}:")
                self.label += 1
            x = r.random()
            if self.macros and x < 0.3:
                a, b, c = r.sample([x for x in REG32 if x != "esp"], 3)
                self.both(f"        addmem {a}, {b}, {c}")
            elif x < 0.12:
                self.jump()
            elif x < 0.16:
                self.data()
            elif mode32:
                self.insn32()
            else:
                self.insn16()
            count += 1
        for i in range(self.label, self.label + 3):
            self.both(f"L{i}:")
        self.both("        ret")


def main():
    lines = int(sys.argv[1])
    prefix = sys.argv[2]
    g = Gen(1234, "--macros" in sys.argv)
    g.generate(lines)
    with open(prefix + ".asm", "w") as f:
        f.write("\n".join(g.fenk) + "\n")
    with open(prefix + ".s", "w") as f:
        f.write("\n".join(g.gas) + "\n")


if __name__ == "__main__":
    main()
