#!/usr/bin/python3
# Runs a linked 16-bit image in the unicorn emulator with a few DOS services:
#   run16.py image load_segment cs ip ss sp
# int 21h AH=02h (character in DL) and AH=09h ("$"-terminated text at DS:DX)
# write to standard output; AH=4Ch ends the run with AL as the exit status.
import sys

from unicorn import Uc, UC_ARCH_X86, UC_MODE_16, UC_HOOK_INTR
from unicorn.x86_const import (UC_X86_REG_AX, UC_X86_REG_DX, UC_X86_REG_DS, UC_X86_REG_CS,
                               UC_X86_REG_IP, UC_X86_REG_SS, UC_X86_REG_SP, UC_X86_REG_ES)


def main():
    image = open(sys.argv[1], "rb").read()
    load, cs, ip, ss, sp = (int(a, 0) for a in sys.argv[2:7])
    uc = Uc(UC_ARCH_X86, UC_MODE_16)
    uc.mem_map(0, 0x110000)
    uc.mem_write(load * 16, image)
    status = {"code": None}
    out = []

    def on_interrupt(emu, intno, _):
        ax = emu.reg_read(UC_X86_REG_AX)
        ah = ax >> 8
        if intno != 0x21:
            status["code"] = 200 + intno % 50
            emu.emu_stop()
        elif ah == 0x02:
            out.append(emu.reg_read(UC_X86_REG_DX) & 0xFF)
        elif ah == 0x09:
            addr = emu.reg_read(UC_X86_REG_DS) * 16 + emu.reg_read(UC_X86_REG_DX)
            for _ in range(4096):
                c = emu.mem_read(addr, 1)[0]
                if c == ord("$"):
                    break
                out.append(c)
                addr += 1
        elif ah == 0x4C:
            status["code"] = ax & 0xFF
            emu.emu_stop()
        else:
            status["code"] = 199
            emu.emu_stop()

    uc.hook_add(UC_HOOK_INTR, on_interrupt)
    for reg, value in ((UC_X86_REG_CS, cs), (UC_X86_REG_SS, ss), (UC_X86_REG_SP, sp),
                       (UC_X86_REG_DS, load - 0x10), (UC_X86_REG_ES, load - 0x10)):
        uc.reg_write(reg, value)
    uc.reg_write(UC_X86_REG_IP, ip)
    try:
        uc.emu_start(cs * 16 + ip, 0xFFFFFFFF, timeout=2000000, count=100000)
    except Exception as e:  # a fault in the program under test
        sys.stdout.write("fault: %s\n" % e)
        return 198
    sys.stdout.write(bytes(out).decode("latin-1"))
    return 197 if status["code"] is None else status["code"]


if __name__ == "__main__":
    sys.exit(main())
