#!/usr/bin/python3
"""Assembles small programs with fenk and runs them in the unicorn x86
emulator; checks what they print or leave in registers.

usage: emulate.py FENK SOURCE_DIR"""
import os
import subprocess
import sys
import tempfile

from unicorn import Uc, UC_ARCH_X86, UC_MODE_16, UC_MODE_32, UC_HOOK_INTR
from unicorn.x86_const import (UC_X86_REG_AH, UC_X86_REG_AL, UC_X86_REG_DS, UC_X86_REG_DX,
                               UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_ESP,
                               UC_X86_REG_SS, UC_X86_REG_SP, UC_X86_REG_CS, UC_X86_REG_ES,
                               UC_X86_REG_IP)

FENK, SRC = sys.argv[1], sys.argv[2]
failures = []


def assemble(source, name):
    d = tempfile.mkdtemp(prefix="fenk-emu-")
    path = os.path.join(d, name + ".asm")
    with open(path, "w") as f:
        f.write(source)
    out = os.path.join(d, name + ".bin")
    p = subprocess.run([FENK, "-f", "bin", path, "-o", out], capture_output=True, text=True)
    if p.returncode != 0:
        failures.append(f"{name}: fenk failed ({p.returncode}): {p.stderr}")
        return None
    with open(out, "rb") as f:
        return f.read()


def run_dos_com(image, name):
    """Runs a .COM image at 1000:0100 with int 21h (AH=02h, 09h, 4Ch)."""
    uc = Uc(UC_ARCH_X86, UC_MODE_16)
    seg = 0x1000
    base = seg * 16
    uc.mem_map(0, 0x100000)
    uc.mem_write(base + 0x100, image)
    for r in (UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS):
        uc.reg_write(r, seg)
    uc.reg_write(UC_X86_REG_SP, 0xFFFE)
    out = bytearray()
    status = [None]

    def intr(uc, intno, _):
        ah = uc.reg_read(UC_X86_REG_AH)
        if intno != 0x21:
            status[0] = f"unexpected int {intno:#x}"
            uc.emu_stop()
        elif ah == 0x02:
            out.append(uc.reg_read(UC_X86_REG_DX) & 0xFF)
        elif ah == 0x09:
            p = uc.reg_read(UC_X86_REG_DS) * 16 + uc.reg_read(UC_X86_REG_DX)
            while True:
                c = uc.mem_read(p, 1)[0]
                if c == ord("$"):
                    break
                out.append(c)
                p += 1
        elif ah == 0x4C:
            status[0] = uc.reg_read(UC_X86_REG_AL)
            uc.emu_stop()

    uc.hook_add(UC_HOOK_INTR, intr)
    uc.emu_start(base + 0x100, base + 0x10000, count=1000000)
    return bytes(out), status[0]


def run_boot_sector(image):
    uc = Uc(UC_ARCH_X86, UC_MODE_16)
    uc.mem_map(0, 0x100000)
    uc.mem_write(0x7C00, image)
    uc.reg_write(UC_X86_REG_SP, 0x7000)
    out = bytearray()

    def intr(uc, intno, _):
        if intno == 0x10 and uc.reg_read(UC_X86_REG_AH) == 0x0E:
            out.append(uc.reg_read(UC_X86_REG_AL))

    uc.hook_add(UC_HOOK_INTR, intr)
    # Stops at hlt (unicorn ends emulation there) or after the count.
    try:
        uc.emu_start(0x7C00, 0x7E00, count=100000)
    except Exception:
        pass
    return bytes(out)


def run_flat32(image, org):
    uc = Uc(UC_ARCH_X86, UC_MODE_32)
    uc.mem_map(0, 0x200000)
    uc.mem_write(org, image)
    uc.reg_write(UC_X86_REG_ESP, 0x100000)
    try:
        uc.emu_start(org, org + len(image), count=1000000)
    except Exception as e:
        failures.append(f"flat32: {e}")
    return uc


def check(name, got, want):
    if got != want:
        failures.append(f"{name}: got {got!r}, want {want!r}")


# A DOS program: prints 5! in decimal, using calls, loops, div and the stack.
FACT = r"""
        org 100h
        mov cx, 5
        mov ax, 1
again:  mul cx
        loop again
        call print_dec
        mov dx, crlf
        mov ah, 9
        int 21h
        mov ax, 4C07h
        int 21h

; print AX in decimal
print_dec:
        mov bx, 10
        xor cx, cx
.div:   xor dx, dx
        div bx
        push dx
        inc cx
        test ax, ax
        jnz .div
.out:   pop dx
        add dl, '0'
        mov ah, 2
        int 21h
        loop .out
        ret

crlf    db 13, 10, '$'
"""

# 32-bit flat code: sums a table with scaled-index addressing and macros.
SUM32 = r"""
        bits 32
        org 1000h
%macro addentry 1
        add eax, [table + %1*4]
%endmacro
start:  xor eax, eax
        mov ecx, 4
        lea esi, [table]
.loop:  add eax, [esi + ecx*4 - 4]
        dec ecx
        jnz .loop
        addentry 0
%assign i 1
%rep 3
        addentry i
%assign i i+1
%endrep
        mov ebx, [table + 3*4]
        shl ebx, 2
        hlt
table:  dd 1, 20, 300, 4000
"""

img = assemble(FACT, "fact")
if img is not None:
    out, status = run_dos_com(img, "fact")
    check("fact output", out, b"120\r\n")
    check("fact status", status, 7)

img = assemble(SUM32, "sum32")
if img is not None:
    uc = run_flat32(img, 0x1000)
    check("sum32 eax", uc.reg_read(UC_X86_REG_EAX), 2 * 4321)
    check("sum32 ebx", uc.reg_read(UC_X86_REG_EBX), 16000)

with open(os.path.join(SRC, "examples", "boot.asm")) as f:
    img = assemble(f.read(), "boot")
if img is not None:
    check("boot size", len(img), 512)
    check("boot signature", img[510:], b"\x55\xaa")
    check("boot text", run_boot_sector(img), b"fenk boot sector")

with open(os.path.join(SRC, "examples", "hello.asm")) as f:
    img = assemble(f.read(), "hello")
if img is not None:
    out, status = run_dos_com(img, "hello")
    check("hello output", out, b"Hello, world!\r\n")
    check("hello status", status, 0)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("all emulated programs behaved")
