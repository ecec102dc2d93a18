#!/usr/bin/env python3
"""Cross-check of the instruction template table.

For every template of isa/templates.inc this picks operands that make the
template the one chosen (by the matching rules: first fitting row of the run),
writes the instruction in 16- and 32-bit mode, assembles all of them with
fenk in a few batches, and checks
  1. fenk's bytes against the bytes the template's code string describes, and
  2. the meaning of those bytes with GNU objdump and llvm-mc: the decoded
     instruction must be the one written.
Instructions neither decoder knows are compared with bytes from the
processor manuals (MANUAL_BYTES below).

Usage: decoder_check.py path/to/fenk path/to/source-tree [-v]
"""
import itertools
import os
import re
import subprocess
import sys
import tempfile

FENK = sys.argv[1]
ROOT = sys.argv[2]
VERBOSE = '-v' in sys.argv

# --------------------------------------------------------------------------
# The vocabulary, read from isa/insns.h, registers.inc and templates.cpp.

def read(path):
    with open(os.path.join(ROOT, path)) as f:
        return f.read()

NAMES = {}
insns_h = read('isa/insns.h')
for name, expr in re.findall(r'constexpr (?:OpClass|uint32_t|int) (\w+) = ([^;]+);', insns_h):
    if '(' in expr or '#' in expr:
        continue
    try:
        NAMES[name] = eval(expr.replace('OpClass{0}', '0'), {}, dict(NAMES))
    except NameError:  # counts taken from the generated enums
        continue
for name, val in re.findall(r'\b(Cpu\w+) = (\d+)', insns_h):
    NAMES[name] = int(val)
for name, lvl in re.findall(r'constexpr uint32_t (\w+) = level\((\w+)\);', read('isa/templates.cpp')):
    NAMES[name] = NAMES[lvl] << 24
N = type('N', (), NAMES)

REGS = {}   # name -> (class | Reg, code)
for name, cls, code in re.findall(r'^FENK_REGISTER\((\w+), ([^,]+), (\d+)\)$',
                                 read('isa/registers.inc'), re.M):
    REGS[name.lower()] = (eval(cls, {}, NAMES) | N.Reg, int(code))
assert len(REGS) == 80

# The code steps of a row, in the notation of templates.inc, as
# (step, operand, opcode) triples: operand is the number after `:` (None
# without one), opcode the byte before `+` or the bytes of an opcode run.
STEP_NAMES = {'seg_pop', 'seg_pop386', 'seg_push', 'seg_push386', 'ibs', 'zero', 'ib', 'ibu', 'iw',
              'iwd', 'farseg', 'id', 'iaddr', 'rel8', 'rel16', 'rel', 'rel32', 'iws', 'ids', 'asz',
              'a16', 'a32', 'a_none', 'o16', 'o32', 'o_none', 'norep', 'repe', 'rep', 'reserve',
              'reserve2', 'reserve4', 'short_jcc', 'short_jmp', 'short_mark', 'jump_over', 'wait'}
JUMP_STEPS = {'short_jcc', 'short_jmp', 'short_mark', 'jump_over'}   # the row is a jump candidate

def code_steps(text):
    steps = []
    for w in text.split():
        if re.fullmatch(r'[0-9A-F]{2}', w):
            if steps and steps[-1][0] == 'bytes':
                steps[-1] = ('bytes', None, steps[-1][2] + bytes.fromhex(w))
            else:
                steps.append(('bytes', None, bytes.fromhex(w)))
            continue
        m = re.fullmatch(r'([0-9A-F]{2})\+(cc|r:(\d)|s([wd]):(\d))', w)
        if m and m.group(2) == 'cc':
            steps.append(('+cc', None, int(m.group(1), 16)))
        elif m and m.group(3):
            steps.append(('+r', int(m.group(3)), int(m.group(1), 16)))
        elif m:
            steps.append(('+s' + m.group(4), int(m.group(5)), int(m.group(1), 16)))
        elif re.fullmatch(r'/r:\d,\d', w):
            steps.append(('/r', (int(w[3]), int(w[5])), None))   # (r/m operand, reg operand)
        elif re.fullmatch(r'/\d:\d', w):
            steps.append(('/n', (int(w[3]), int(w[1])), None))   # (r/m operand, digit)
        else:
            name, _, k = w.partition(':')
            assert name in STEP_NAMES, w
            steps.append((name, int(k) if k else None, None))
    return steps

ROWS = []   # (mnemonic, [classes], code steps, flags, run index, class names)
run_pos = {}
for n, op, rest in re.findall(r'^T(\d)\((\w+)(.*)\)$', read('isa/templates.inc'), re.M):
    m = re.match(r'(.*)"([^"]*)", (.*)$', rest)
    classes = [c.strip() for c in m.group(1).split(',') if c.strip()]
    assert len(classes) == int(n), rest
    op = op.lower()
    idx = run_pos.get(op, 0)
    run_pos[op] = idx + 1
    ROWS.append((op, [eval(c, {}, NAMES) for c in classes], code_steps(m.group(2)),
                 eval(m.group(3), {}, NAMES), idx, classes))
RUNS = {}
for r in ROWS:
    RUNS.setdefault(r[0], []).append(r)

SIZE_KW = {N.Size8: 'byte', N.Size16: 'word', N.Size32: 'dword', N.Size64: 'qword', N.Size80: 'tword'}
DIST_KW = {N.Far: 'far', N.Near: 'near', N.Short: 'short'}

# --------------------------------------------------------------------------
# Operands

class Op:
    def __init__(self, kind, text, cls, **kw):
        self.kind, self.text, self.cls = kind, text, cls
        self.__dict__.update(kw)

def reg(name):
    return Op('reg', name, REGS[name][0], code=REGS[name][1], name=name)

# Memory forms: 16-bit addressing [bx+si+12h], 32-bit [ebx+ecx*4+12345678h],
# and an absolute offset.
MEM = [('m16', '[bx+si+0x12]'), ('m32', '[ebx+ecx*4+0x12345678]'), ('abs', '[0x1234]')]

def keywords(cls):
    kws = [DIST_KW[b] for b in (N.Far, N.Near, N.Short) if cls & b]
    kws += [SIZE_KW[b] for b in SIZE_KW if cls & b]
    return ' '.join(kws)

def candidates(tc, code_use, bits):
    """Operands whose class may satisfy template class tc."""
    out = []
    if tc & (N.Reg | N.FpuReg) or (tc & N.RegMem and not tc & N.Mem):
        names = [r for r in REGS if (tc & ~REGS[r][0]) == 0 or (tc & ~(REGS[r][0] | N.To)) == 0]
        # prefer registers that are not special in any row
        names.sort(key=lambda r: (REGS[r][0] & (N.Accum | N.Count | N.Data | N.St0) != 0, r))
        for r in names[:2] + [r for r in names[2:] if REGS[r][0] & (N.Accum | N.Count | N.Data | N.St0)][:2]:
            o = reg(r)
            if tc & N.To:
                o = Op('reg', 'to ' + r, o.cls | N.To, code=o.code, name=r)
            out.append(o)
    if tc & N.RegMem and not tc & N.Reg:
        kw = keywords(tc)
        for form, text in MEM:
            cls = N.Mem | N.RegMem | (N.AbsMem if form == 'abs' else 0) | (tc & N.SizeMask)
            out.append(Op('mem', (kw + ' ' + text).strip(), cls, form=form))
            if not tc & N.SizeMask:   # an explicit size the flags may allow
                for b in (N.Size8, N.Size16, N.Size32):
                    out.append(Op('mem', SIZE_KW[b] + ' ' + text, cls | b, form=form))
    if tc & N.Imm:
        kw = keywords(tc)
        use = code_use
        if use == 'wide' and tc & N.Size16:
            use = 'word'
        if use == 'rel':
            vals = [0x10, 0x1000]
        elif use == 'byte':
            vals = [0x12, 1]
        elif use == 'word':
            vals = [0x1234, 5, 1]
        else:
            vals = [0x12345678 if bits == 32 else 0x1234, 5, 1]
        for v in vals:
            for k in ([kw] if kw else ['', 'byte', 'word', 'dword', 'strict']):
                cls = N.Imm | (tc & N.SizeMask)
                if k == 'byte': cls |= N.Size8
                if k == 'word': cls |= N.Size16
                if k == 'dword': cls |= N.Size32
                if k == 'strict': cls |= N.Strict
                if v == 1 and use != 'rel': cls |= N.One
                text = ('$+0x%x' % v) if use == 'rel' else ('0x%x' % v)
                out.append(Op('imm', (k + ' ' + text).strip(), cls, value=v, rel=use == 'rel',
                              strict=k == 'strict'))
    return out

def with_sbyte(o, opt):
    """The class the parser gives the operand at this optimisation level."""
    if o.kind == 'imm' and not o.rel and opt >= 0 and not o.strict and -128 <= o.value <= 127:
        return o.cls | N.SByte
    return o.cls

# --------------------------------------------------------------------------
# Matching (the first row of the run with grade 100 is chosen)

def grade(row, oc, cpu=15):
    _, classes, code, f, _, _ = row
    if len(classes) != len(oc):
        return 0
    for tc, c in zip(classes, oc):
        if (c & (N.To | N.SegOff)) & ~tc:
            return 0
    for tc, c in zip(classes, oc):
        if (tc & ~c) or ((tc & N.SizeMask) and ((tc ^ c) & N.SizeMask)):
            if (tc & ~N.SizeMask & ~c) or (c & N.SizeMask):
                return 0
            return 1
    implied = N.Size8 if f & N.SizeByte else N.Size16 if f & N.SizeWord else N.Size32 if f & N.SizeDword else 0
    size = [0, 0, 0]
    if f & N.SizeTargetMask:
        size[((f & N.SizeTargetMask) >> 5) - 1] = implied
    else:
        size = [implied] * 3
    if f & (N.SameSize | N.SameSizeFirstTwo):
        n = 2 if f & N.SameSizeFirstTwo else len(classes)
        for tc in classes[:n]:
            if tc & N.SizeMask:
                size[:n] = [tc & N.SizeMask] * n
                break
    for i, (tc, c) in enumerate(zip(classes, oc)):
        if not tc & N.SizeMask and (c & ~size[i] & N.SizeMask):
            return 2
    if (f >> 24) & 15 > cpu:
        return 3
    return 99 if code and code[0][0] in JUMP_STEPS else 100

def choose(op, ops, bits, opt, cpu=15):
    oc = [with_sbyte(o, opt) for o in ops]
    for row in RUNS[op]:
        g = grade(row, oc, cpu)
        if g == 99:
            length = len(encode(row, ops, bits, opt, 0))
            rel = ops[0].value - length
            if -128 <= rel <= 127:
                g = 100
        if g == 100:
            return row
    return None

# --------------------------------------------------------------------------
# The bytes a code string describes

COND = {'nz': 5, 'g': 15}

def ea(o, bits, r):
    if o.kind == 'reg':
        return bytes([0xC0 | r << 3 | o.code])
    if o.form == 'm16':
        return bytes([0x40 | r << 3, 0x12])
    if o.form == 'm32':
        return bytes([0x84 | r << 3, 0x8B, 0x78, 0x56, 0x34, 0x12])
    if bits == 16:
        return bytes([0x06 | r << 3, 0x34, 0x12])
    return bytes([0x05 | r << 3, 0x34, 0x12, 0, 0])

def fits_sbyte(o, opt, width):
    v = o.value
    if width == 16:
        v = ((v & 0xFFFF) ^ 0x8000) - 0x8000
    return opt >= 0 and not o.strict and not o.rel and -128 <= v <= 127

SEG_OPCODES = {'seg_pop': {'cs': 0x0F, 'ds': 0x1F, 'es': 0x07, 'ss': 0x17},
               'seg_push': {'cs': 0x0E, 'ds': 0x1E, 'es': 0x06, 'ss': 0x16},
               'seg_pop386': {'fs': 0xA1, 'gs': 0xA9}, 'seg_push386': {'fs': 0xA0, 'gs': 0xA8}}
NO_BYTES = {'a_none', 'o_none', 'norep', 'repe', 'short_jcc', 'short_jmp', 'short_mark'}

def encode(row, ops, bits, opt, total, cond="nz"):
    out = bytearray()
    def le(v, n):
        return (v & ((1 << (8 * n)) - 1)).to_bytes(n, 'little')
    def wd(o):
        return 2 if o.cls & N.Size16 else 4 if o.cls & N.Size32 else bits // 8
    for step, k, opcode in row[2]:
        o = ops[k] if isinstance(k, int) and k < len(ops) else None
        if step == 'bytes':
            out += opcode
        elif step == 'wait':
            out.append(0x9B)
        elif step in SEG_OPCODES:
            out.append(SEG_OPCODES[step][ops[0].name])
        elif step == '+r':
            out.append(opcode + o.code)
        elif step in ('ibs', 'ib', 'ibu'):
            out += le(o.value, 1)
        elif step == 'zero':
            out.append(0)
        elif step == 'iw':
            out += le(o.value, 2)
        elif step == 'iwd':
            out += le(o.value, wd(o))
        elif step == 'id':
            out += le(o.value, 4)
        elif step == 'iaddr':
            out += le(0x1234, bits // 8)
        elif step == 'rel8':
            out += le(o.value - total, 1)
        elif step in ('rel16', 'rel', 'rel32'):
            out += le(o.value - total, {'rel16': 2, 'rel32': 4}.get(step) or wd(o))
        elif step == '/r':
            out += ea(ops[k[0]], bits, ops[k[1]].code)
        elif step == '/n':
            out += ea(ops[k[0]], bits, k[1])
        elif step == 'iws':
            out += le(o.value, 1 if fits_sbyte(o, opt, 16) else 2)
        elif step == 'ids':
            out += le(o.value, 1 if fits_sbyte(o, opt, 32) else 4)
        elif step in ('+sw', '+sd'):
            out.append(opcode | (2 if fits_sbyte(o, opt, 16 if step == '+sw' else 32) else 0))
        elif step == 'asz':
            if o.kind == 'mem' and o.form != 'abs' and (o.form == 'm32') != (bits == 32):
                out.append(0x67)
        elif step in ('a16', 'a32'):
            if (step == 'a16') == (bits == 32):
                out.append(0x67)
        elif step in ('o16', 'o32'):
            if (step == 'o16') == (bits == 32):
                out.append(0x66)
        elif step == '+cc':
            out.append(opcode ^ COND[cond])
        elif step == 'rep':
            out.append(0xF3)
        elif step == 'jump_over':
            out.append(3 if bits == 16 else 5)
        elif step in NO_BYTES:
            pass
        else:
            raise ValueError('code step ' + step)
    return bytes(out)

# --------------------------------------------------------------------------
# Instructions neither decoder knows (or decodes as something else): bytes
# from the processor manuals.

MANUAL_BYTES = [
    # Cyrix 6x86MX extended MMX
    ('paddsiw mm1, mm2', '0f 51 ca'), ('paveb mm1, mm2', '0f 50 ca'), ('pmagw mm1, mm2', '0f 52 ca'),
    ('pmulhriw mm1, mm2', '0f 5d ca'), ('pmulhrwc mm1, mm2', '0f 59 ca'), ('psubsiw mm1, mm2', '0f 55 ca'),
    ('pdistib mm1, [bx+si+0x12]', '0f 54 48 12'), ('pmachriw mm1, [bx+si+0x12]', '0f 5e 48 12'),
    ('pmvgezb mm1, [bx+si+0x12]', '0f 5c 48 12'), ('pmvlzb mm1, [bx+si+0x12]', '0f 5b 48 12'),
    ('pmvnzb mm1, [bx+si+0x12]', '0f 5a 48 12'), ('pmvzb mm1, [ebx]', '67 0f 58 0b'),
    # Cyrix system management mode
    ('rsdc es, [bx+si+0x12]', '0f 79 40 12'), ('svdc [bx+si+0x12], ds', '0f 78 58 12'),
    ('rsldt [bx+si+0x12]', '0f 7b 40 12'), ('svldt tword [bx]', '0f 7a 07'),
    ('rsts [bx+si+0x12]', '0f 7d 40 12'), ('svts [bx+si+0x12]', '0f 7c 40 12'),
    ('rdshr ebx', '66 0f 36 c3'), ('wrshr dword [bx]', '66 0f 37 07'), ('smint', '0f 38'), ('smintold', '0f 7e'),
    # undocumented and early forms
    ('umov bl, cl', '0f 10 cb'), ('umov bx, cx', '0f 11 cb'), ('umov ecx, [bx]', '66 0f 13 0f'),
    ('umov [bx+si+0x12], bl', '0f 10 58 12'),
    ('ibts bx, cx', '0f a7 cb'), ('ibts [bx], ecx', '66 0f a7 0f'), ('xbts bx, cx', '0f a6 d9'),
    ('xbts ecx, [bx]', '66 0f a6 0f'), ('cmpxchg486 bl, cl', '0f a6 cb'), ('cmpxchg486 [bx], cx', '0f a7 0f'),
    ('loadall', '0f 07'), ('loadall286', '0f 05'), ('salc', 'd6'), ('pop cs', '0f'), ('smi', 'f1'),
    ('int01', 'f1'), ('icebp', 'f1'), ('jmpe bx', '0f 00 f3'), ('jmpe word [bx]', '0f 00 37'),
    ('jmpe $+0x1000', '0f b8 fc 0f'), ('jmpe dword $+0x1000', '66 0f b8 f9 0f 00 00'),
    ('fsetpm', 'db e4'), ('fneni', 'db e0'), ('fndisi', 'db e1'),
]
MANUAL_TEXTS = {t for t, _ in MANUAL_BYTES}
MANUAL_MNEMONICS = {t.split()[0] for t, _ in MANUAL_BYTES} - {'pop', 'fsetpm', 'fneni', 'fndisi'}

# --------------------------------------------------------------------------
# Decoder output, normalised

ALIAS = {'sal': 'shl', 'loopz': 'loope', 'loopnz': 'loopne', 'int03': 'int3', 'int01': 'int1',
         'icebp': 'int1', 'smi': 'int1', 'retn': 'ret', 'fwait': 'wait', 'xlatb': 'xlat',
         'ljmp': 'jmp', 'lcall': 'call', 'pmulhrwa': 'pmulhrw', 'iretw': 'iret', 'iretd': 'iret',
         'pushaw': 'pusha', 'popaw': 'popa', 'pushad': 'pusha', 'popad': 'popa', 'pushfw': 'pushf',
         'popfw': 'popf', 'pushfd': 'pushf', 'popfd': 'popf', 'cmpxchg486': 'cmpxchg',
         'ud0': 'ud0', 'retw': 'ret', 'retl': 'ret', 'retfw': 'retf', 'lretw': 'retf', 'lret': 'retf',
         'xstore-rng': 'xstore', 'xstorerng': 'xstore', 'fsetpm': 'fsetpm', 'fnsetpm': 'fsetpm',
         'jmpw': 'jmp', 'callw': 'call', 'jmpl': 'jmp', 'calll': 'call', 'calld': 'call', 'jmpd': 'jmp',
         'fcompi': 'fcomip', 'fucompi': 'fucomip', 'pushal': 'pusha', 'popal': 'popa', 'pushd': 'push',
         'pushw': 'push', 'lgdtw': 'lgdt', 'lidtw': 'lidt', 'sgdtw': 'sgdt', 'sidtw': 'sidt',
         'lgdtd': 'lgdt', 'lidtd': 'lidt', 'sgdtd': 'sgdt', 'sidtd': 'sidt', 'lgdtl': 'lgdt',
         'lidtl': 'lidt', 'sgdtl': 'sgdt', 'sidtl': 'sidt', 'fndisi': 'fdisi', 'fneni': 'feni'}
CONDS = {'o': 0, 'no': 1, 'b': 2, 'c': 2, 'nae': 2, 'ae': 3, 'nb': 3, 'nc': 3, 'e': 4, 'z': 4, 'ne': 5,
         'nz': 5, 'be': 6, 'na': 6, 'a': 7, 'nbe': 7, 's': 8, 'ns': 9, 'p': 10, 'pe': 10, 'np': 11,
         'po': 11, 'l': 12, 'nge': 12, 'ge': 13, 'nl': 13, 'le': 14, 'ng': 14, 'g': 15, 'nle': 15}
PREDS = ['eq', 'lt', 'le', 'unord', 'neq', 'nlt', 'nle', 'ord']
STRING = ('movs', 'cmps', 'scas', 'lods', 'stos', 'ins', 'outs')
SIZE_WORDS = {'byte', 'word', 'dword', 'qword', 'tbyte', 'tword', 'xmmword', 'fword', 'mmword',
              'oword', 'ptr', 'far', 'near', 'short', 'strict', 'to', 'xword'}

def mnemonic(m):
    m = ALIAS.get(m, m)
    for stem in ('j', 'set', 'cmov'):
        if m.startswith(stem) and m[len(stem):] in CONDS and m not in ('jmp',):
            return stem + '%d' % CONDS[m[len(stem):]]
    for s in STRING:
        if m.startswith(s) and m[len(s):] in ('', 'b', 'w', 'd'):
            return s
    return m

def number(t):
    t = t.strip()
    neg = t.startswith('-')
    t = t.lstrip('+-')
    v = int(t, 16) if t.startswith('0x') else int(t[:-1], 16) if t.endswith('h') else int(t)
    return -v if neg else v

def operand(t):
    t = t.strip().lower()
    words = t.replace('[', ' [').split()
    seg = None
    while words and words[0] in SIZE_WORDS:
        words.pop(0)
    t = ''.join(words)
    m = re.match(r'^(cs|ds|es|ss|fs|gs):(.*)$', t)
    if m and not m.group(2).startswith('['):
        t = '[' + m.group(2) + ']'
    elif m:
        t = m.group(2)
    t = re.sub(r'^st\((\d)\)$', r'st\1', t)
    if t == 'st':
        t = 'st0'
    if t.startswith('['):
        regs, disp = [], 0
        for sign, term in re.findall(r'([+-]?)([^+-]+)', t[1:-1]):
            if re.match(r'^[a-z]{2,3}$', term) and term in REGS:
                regs.append((term, 1))
            elif '*' in term:
                a, b = term.split('*')
                r, s = (a, b) if a in REGS else (b, a)
                regs.append((r, int(s)))
            else:
                disp += -number(term) if sign == '-' else number(term)
        return ('mem', tuple(sorted(regs)), disp & 0xFFFFFFFF)
    if t in REGS:
        return ('reg', t)
    if ':' in t:
        a, b = t.split(':')
        return ('far', number(a), number(b))
    try:
        return ('imm', number(t))
    except ValueError:
        return ('?', t)

def split_ops(s):
    out, depth, cur = [], 0, ''
    for ch in s:
        if ch == ',' and depth == 0:
            out.append(cur); cur = ''
            continue
        depth += ch == '['
        depth -= ch == ']'
        cur += ch
    if cur.strip():
        out.append(cur)
    return out

# Rows whose 32-bit register operand is encoded like the 16-bit one.
WIDTH_FREE = {'mov', 'lar', 'lsl', 'pinsrw', 'str', 'sldt', 'smsw'}

def gpr16(o):
    if o[0] == 'reg' and len(o[1]) == 3 and o[1][0] == 'e' and o[1] in REGS:
        return ('reg', o[1][1:])
    return o

PREFIX_WORDS = {'addr32', 'addr16', 'data16', 'data32', 'rep', 'repz', 'repe', 'repnz', 'repne',
                'lock', 'cs', 'ds', 'es', 'ss', 'fs', 'gs', 'bnd', 'notrack', 'wait', 'fwait'}

def parse_decoded(text):
    """(mnemonic, [operands]) of one decoded instruction text."""
    text = re.sub(r'\(\d+ only\)', ' ', text.split('#')[0]).strip().lower()
    words = text.split(None, 1)
    if not words:
        return None
    m, rest = words[0], words[1] if len(words) > 1 else ''
    while m in PREFIX_WORDS and rest:
        w = rest.split(None, 1)
        m, rest = w[0], w[1] if len(w) > 1 else ''
    return m, rest

def same(item, dec_m, dec_ops_text, decoder, length):
    want_m, want_ops = item['mnem'], item['ops']
    if dec_m in ('(bad)', '.byte', 'invalid') or dec_m.startswith('(bad'):
        return None
    got_m = mnemonic(dec_m)
    if got_m == 'cmpps' or got_m == 'cmppd' or got_m == 'cmpss' or got_m == 'cmpsd':
        pass
    if mnemonic(want_m) != got_m:
        # cmpps x, y, n decoded under its predicate name
        m = re.match(r'^cmp(eq|lt|le|unord|neq|nlt|nle|ord)(ps|pd|ss|sd)$', got_m)
        if not (m and mnemonic(want_m) == 'cmp' + m.group(2)):
            return False
        want_ops = want_ops[:2]
        dec_ops_text = ','.join(split_ops(dec_ops_text)[:2])
    if got_m in STRING or not want_ops:
        return True
    got = [operand(t) for t in split_ops(dec_ops_text)]
    want = [o for o in want_ops]
    # relative targets: objdump prints the address, llvm the displacement
    def norm(o, g):
        if o[0] == 'rel' and g[0] == 'imm':
            v = g[1]
            if decoder == 'llvm':
                v += length
            else:
                v -= item['addr']
            mask = 0xFFFF if item['bits'] == 16 and not item.get('rel32') else 0xFFFFFFFF
            return ('imm', v & mask), ('imm', o[1] & mask)
        if o[0] == 'imm' and g[0] == 'imm':
            return ('imm', g[1] & 0xFF if o[2] == 1 else g[1] & 0xFFFF if o[2] == 2 else g[1] & 0xFFFFFFFF), ('imm', o[1])
        return g, o[:2] if o[0] == 'imm' else o
    if want_m in ('xchg', 'test'):
        want, got = sorted(want, key=str), sorted(got, key=str)
    if item['loopreg']:
        want = want[:1]
    if want_m == 'imul' and len(want) == 2 and want[1][0] == 'imm':
        want = [want[0], want[0], want[1]]
    if len(got) == len(want) - 1 and want and want[-1][:2] == ('imm', 1):
        want = want[:-1]
    if len(got) == len(want) - 1 and want and want[-1] == ('reg', 'st0'):
        want = want[:-1]
    if want_m in WIDTH_FREE:
        want = [gpr16(o) for o in want]
        got = [gpr16(o) for o in got]
    # x87: an implied st0 may be shown or left out
    if len(got) == len(want) - 1 and want and want[0] == ('reg', 'st0'):
        want = want[1:]
    if len(got) == len(want) + 1 and got and got[0] == ('reg', 'st0'):
        got = got[1:]
    if len(got) == len(want) + 1 and got and got[-1] == ('reg', 'st0'):
        got = got[:-1]
    if len(want) == 1 and want[0][0] == 'far' and len(got) == 2 and got[0][0] == got[1][0] == 'imm':
        got = [('far', got[0][1], got[1][1])]
    if len(got) != len(want):
        return False
    for o, g in zip(want, got):
        g2, o2 = norm(o, g)
        if g2 != o2:
            return False
    return True

# --------------------------------------------------------------------------
# Generating the instances

def code_use(row, k):
    """How the code string uses operand k: 'rel', 'byte', 'word' or 'wide'."""
    use = 'wide'
    for step, operand, _ in row[2]:
        if operand != k:
            continue
        if step.startswith('rel'): use = 'rel'
        elif step in ('ibs', 'ib', 'ibu'): use = 'byte'
        elif step in ('iw', 'iws', '+sw'): use = 'word'
    return use

def written(op, ops, cond):
    name = op + cond if op in ('j', 'set', 'cmov') else op
    return name, ', '.join(o.text for o in ops)

def expect_ops(ops, bits):
    out = []
    for o in ops:
        if o.kind == 'reg':
            out.append(('reg', o.name))
        elif o.kind == 'mem':
            if o.form == 'm16':
                out.append(('mem', (('bx', 1), ('si', 1)), 0x12))
            elif o.form == 'm32':
                out.append(('mem', (('ebx', 1), ('ecx', 4)), 0x12345678))
            else:
                out.append(('mem', (), 0x1234))
        elif o.rel:
            out.append(('rel', o.value))
        else:
            w = 1 if o.cls & N.Size8 else 2 if o.cls & N.Size16 else 4
            out.append(('imm', o.value, w))
    return out

SKIP = {'equ', 'resb'}   # no code

def instances():
    items, unreached = [], []
    for row in ROWS:
        op, classes = row[0], row[1]
        if op in SKIP or (op == 'pop' and row[5] == ['cs']):
            continue   # pop cs runs only on an 8086: checked against MANUAL_BYTES
        for bits in (16, 32):
            found = None
            segoff = classes and classes[0] & N.SegOff
            if any(c & N.Far and c & N.Imm for c in classes):
                continue   # far immediates need a relocatable segment
            if segoff:
                pos = [[Op('imm', '0x1234:0x5678', classes[0] | N.SegOff, value=0x1234, rel=False, strict=False)],
                       [Op('imm', '', N.Imm, value=0x5678, rel=False, strict=False)]]
            else:
                pos = [candidates(tc, code_use(row, k), bits) for k, tc in enumerate(classes)]
            # all levels first; rows behind a higher-level form need their own level
            for cpu, opt in ((15, -1), (15, 1), ((row[3] >> 24) & 15, -1)):
                for ops in itertools.islice(itertools.product(*pos), 4000):
                    ops = list(ops)
                    if choose(op, ops, bits, opt, cpu) is row:
                        found = (ops, opt, cpu)
                        break
                if found:
                    break
            if not found:
                unreached.append((op, row[4] + 1, bits))
                continue
            ops, opt, cpu = found
            cond = 'nz' if bits == 16 else 'g'
            name, text = written(op, ops, cond)
            if segoff:
                text = '0x1234:0x5678'
                if classes[0] & N.SizeMask:
                    text = SIZE_KW[classes[0] & N.SizeMask] + ' ' + text
            total = len(encode(row, ops, bits, opt, 0, cond))
            expected = encode(row, ops, bits, opt, total, cond)
            eo = expect_ops(ops, bits) if not segoff else [('far', 0x1234, 0x5678)]
            items.append(dict(row=row, bits=bits, opt=opt, cpu=cpu, opsobj=ops, mnem=name if op not in ('j', 'set', 'cmov') else name,
                              text=(name + ' ' + text).strip(), bytes=expected, ops=eo,
                              loopreg=op.startswith('loop') and len(ops) == 2 or op in ('jcxz', 'jecxz'),
                              rel32=any(o.kind == 'imm' and o.rel and (o.cls & N.Size32 or bits == 32) for o in ops)))
    # The waiting x87 forms with a segment prefix: FWAIT first, then the
    # prefix, directly before the instruction it modifies.
    for it in list(items):
        code = it['row'][2]
        if code[0][0] == 'wait' and any(o.kind == 'mem' for o in it['opsobj']):
            items.append(dict(it, text='es ' + it['text'], bytes=b'\x9b\x26' + it['bytes'][1:]))
    return items, unreached

# --------------------------------------------------------------------------
# Running the tools

SLOT = 16
CPU_NAMES = {0: '8086', 1: '186', 2: '286', 3: '386', 4: '486', 5: 'pentium', 6: 'ppro',
             7: 'katmai', 8: 'willamette', 9: 'prescott', 15: 'ia64'}

def assemble(items, bits, opt, work):
    src = ['bits %d' % bits]
    lines = {}
    for k, it in enumerate(items):
        lines['\n'.join(src).count('\n') + 2 + (it['cpu'] != 15)] = k
        if it['cpu'] != 15:
            src[-1] += '\ncpu %s' % CPU_NAMES[it['cpu']]
        src.append('L%d: %s' % (k, it['text']))
        src.append('times %d-($-L%d) db 0x90' % (SLOT, k) + ('\ncpu ia64' if it['cpu'] != 15 else ''))
    path = os.path.join(work, 'b%d_%d.asm' % (bits, opt + 1))
    with open(path, 'w') as f:
        f.write('\n'.join(src) + '\n')
    out = path[:-4] + '.bin'
    args = [FENK] + (['-O1'] if opt >= 0 else []) + [path, '-o', out]
    r = subprocess.run(args, capture_output=True, text=True)
    return r, out, lines

MARK_RE = re.compile(r'mov\s+edi,\s*(0x5a5a[0-9a-f]{4}|\d+)$')

def marker(k):
    # nops to resynchronise after bytes a decoder does not know, then mov edi, 0x5a5a0000+k
    return b'\x90' * 8 + b'\x66\xbf' + (0x5A5A0000 + k).to_bytes(4, 'little')

def marker_id(text):
    m = MARK_RE.search(text.strip())
    if not m:
        return None
    v = number(m.group(1))
    return v - 0x5A5A0000 if 0x5A5A0000 <= v < 0x5A5B0000 else None

def group(lines, count):
    """Decoded lines between the markers, by blob."""
    groups = [None] * count
    cur = []
    for line in lines:
        k = marker_id(line)
        if k is None:
            cur.append(line)
            continue
        if 0 <= k < count:
            while len(cur) > 1 and cur[-1].split()[0] == 'nop':
                cur.pop()
            groups[k] = cur
        cur = []
    return [g if g is not None else ['(bad) marker lost'] for g in groups]

def decode(blobs, bits, work):
    """Decoded texts for each blob, per decoder: {'objdump': [...], 'llvm': [...]}"""
    data, addrs = b'', []
    for k, b in enumerate(blobs):
        addrs.append(len(data))
        data += b + (marker(k) if bits == 16 else marker(k).replace(b'\x66', b'', 1))
    path = os.path.join(work, 'd%d.bin' % bits)
    with open(path, 'wb') as f:
        f.write(data)
    res = {}
    od = subprocess.run(['objdump', '-D', '-b', 'binary', '-m', 'i8086' if bits == 16 else 'i386',
                         '-M', 'intel', '--insn-width=16', path], capture_output=True, text=True).stdout
    lines = []
    for line in od.splitlines():
        m = re.match(r'^\s*([0-9a-f]+):\t([0-9a-f ]+)\t(.*)$', line)
        if m:
            lines.append(m.group(3))
    res['objdump'] = group(lines, len(blobs))
    triple = 'i386-unknown-unknown-code16' if bits == 16 else 'i386'
    text = ' '.join('0x%02x' % x for x in data)
    lm = subprocess.run(['llvm-mc', '--disassemble', '-triple=' + triple, '-output-asm-variant=1'],
                        input=text, capture_output=True, text=True)
    lines = [l.strip() for l in lm.stdout.splitlines() if l.strip() and not l.strip().startswith('.')]
    groups = group(lines, len(blobs))
    # llvm skips bytes it cannot decode and only warns: mark those blobs
    for m in re.finditer(r'<stdin>:1:(\d+): warning', lm.stderr):
        pos = (int(m.group(1)) - 1) // 5
        for k in range(len(addrs) - 1, -1, -1):
            if addrs[k] <= pos:
                if pos < addrs[k] + len(blobs[k]):
                    groups[k] = ['(bad)']
                break
    res['llvm'] = groups
    return res, addrs

def main():
    items, unreached = instances()
    failures, notes = [], []
    checked_bytes = decoded = manual = 0
    with tempfile.TemporaryDirectory() as work:
        for bits in (16, 32):
            for opt in (-1, 1):
                batch = [it for it in items if it['bits'] == bits and it['opt'] == opt]
                if not batch:
                    continue
                r, out, lines = assemble(batch, bits, opt, work)
                bad_lines = set()
                for line in r.stderr.splitlines():
                    m = re.search(r':(\d+): (error|warning)', line)
                    k = lines.get(int(m.group(1))) if m else None
                    if k is not None:
                        bad_lines.add(k)
                        failures.append('%s (bits %d): fenk: %s' % (batch[k]['text'], bits, line))
                if bad_lines:
                    batch = [it for k, it in enumerate(batch) if k not in bad_lines]
                    r, out, lines = assemble(batch, bits, opt, work)
                if r.returncode != 0:
                    failures.append('fenk failed on batch bits %d: %s' % (bits, r.stderr[:500]))
                    continue
                with open(out, 'rb') as f:
                    image = f.read()
                blobs = []
                for k, it in enumerate(batch):
                    slot = image[k * SLOT:(k + 1) * SLOT]
                    want = it['bytes']
                    checked_bytes += 1
                    if slot != want + b'\x90' * (SLOT - len(want)):
                        failures.append('%s (bits %d, %s): fenk %s, code string %s' % (
                            it['text'], bits, 'O1' if opt >= 0 else 'O-', slot.hex(' '), want.hex(' ')))
                    blobs.append(slot[:len(want)])
                res, addrs = decode(blobs, bits, work)
                for k, it in enumerate(batch):
                    it['addr'] = addrs[k]
                    if it['row'][0] in MANUAL_MNEMONICS or it['text'] in MANUAL_TEXTS:
                        continue   # checked against MANUAL_BYTES below
                    verdicts = {}
                    for dec in ('objdump', 'llvm'):
                        lines = res[dec][k] if k < len(res[dec]) else ['(bad)']
                        # the waiting x87 forms and the jump over a near jmp decode as two
                        if len(lines) == 2 and parse_decoded(lines[0])[0] in ('wait', 'fwait'):
                            lines = lines[1:]
                            it = dict(it, mnem=re.sub(r'^f(?!n)', 'fn', it['mnem']))
                        if len(lines) == 2 and it['row'][0] == 'j' and b'\xe9' in blobs[k]:
                            verdicts[dec] = True
                            continue
                        if len(lines) != 1:
                            verdicts[dec] = None if any('(bad)' in l for l in lines) else False
                            continue
                        m, rest = parse_decoded(lines[0])
                        verdicts[dec] = same(it, m, rest, dec, len(blobs[k]))
                    it['verdicts'] = verdicts
                    if True in verdicts.values() and False in verdicts.values():
                        notes.append('%s (bits %d): %s; objdump: %s; llvm: %s' % (
                            it['text'], bits, blobs[k].hex(' '), ' / '.join(res['objdump'][k]),
                            ' / '.join(res['llvm'][k])))
                    if True not in verdicts.values():
                        failures.append('%s (bits %d): %s; objdump: %s; llvm: %s' % (
                            it['text'], bits, blobs[k].hex(' '),
                            ' / '.join(res['objdump'][k]) if k < len(res['objdump']) else '-',
                            ' / '.join(res['llvm'][k]) if k < len(res['llvm']) else '-'))
                    else:
                        decoded += 1
        # processor levels: below an instruction's level every line is refused
        levels = 0
        for level in sorted(set(CPU_NAMES) - {0}):
            below = max(l for l in CPU_NAMES if l < level)
            sample = [it for it in items if it['bits'] == 16 and it['cpu'] == 15 and
                      (it['row'][3] >> 24) & 15 == level and not (it['row'][2] and it['row'][2][0][0] in JUMP_STEPS) and
                      choose(it['row'][0], it['opsobj'], 16, it['opt'], below) is None]
            src = os.path.join(work, 'level%d.asm' % level)
            with open(src, 'w') as f:
                f.write('bits 16\ncpu %s\n' % CPU_NAMES[below] + ''.join(it['text'] + '\n' for it in sample))
            r = subprocess.run([FENK] + (['-O1'] if any(it['opt'] >= 0 for it in sample) else []) +
                               [src, '-o', src[:-4] + '.bin'], capture_output=True, text=True)
            refused = {int(m.group(1)) for m in re.finditer(
                r':(\d+): error: no instruction for this cpu level', r.stderr)}
            for k, it in enumerate(sample):
                levels += 1
                if k + 3 not in refused:
                    failures.append('%s accepted at cpu %s' % (it['text'], CPU_NAMES[below]))
            if r.returncode != 1 or len(r.stderr.splitlines()) != len(sample):
                failures.append('cpu %s: status %d, %d messages for %d lines' % (
                    CPU_NAMES[below], r.returncode, len(r.stderr.splitlines()), len(sample)))
        # instructions neither decoder knows: bytes from the manuals
        texts = [t for t, _ in MANUAL_BYTES]
        src = os.path.join(work, 'manual.asm')
        with open(src, 'w') as f:
            f.write('bits 16\n' + ''.join('L%d: %s\ntimes %d-($-L%d) db 0x90\n' % (k, t, SLOT, k)
                                         for k, t in enumerate(texts)))
        r = subprocess.run([FENK, src, '-o', src[:-4] + '.bin'], capture_output=True, text=True)
        if r.returncode != 0:
            failures.append('fenk failed on the manual table: ' + r.stderr[:800])
        else:
            image = open(src[:-4] + '.bin', 'rb').read()
            for k, (t, h) in enumerate(MANUAL_BYTES):
                want = bytes.fromhex(h)
                manual += 1
                if image[k * SLOT:(k + 1) * SLOT] != want + b'\x90' * (SLOT - len(want)):
                    failures.append('%s: fenk %s, manual %s' % (t, image[k * SLOT:(k + 1) * SLOT].hex(' '), h))
    if VERBOSE:
        for n in notes:
            print('one decoder disagrees: ' + n)
    for op, n, bits in unreached:
        if VERBOSE:
            print('not reachable with generated operands: %s #%d (bits %d)' % (op, n, bits))
    print('templates: %d, instances: %d (bytes checked %d, decoded %d, one decoder disagreeing %d), '
          'manual byte checks %d, refused below their level %d, rows not reachable %d' % (
        len(ROWS), len(items), checked_bytes, decoded, len(notes), manual, levels, len(unreached)))
    for f in failures:
        print('FAIL ' + f)
    return 1 if failures else 0

if __name__ == '__main__':
    sys.exit(main())
