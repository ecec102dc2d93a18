// Name, class and code tables of registers, instructions and conditions.
#include "encoder/insns.h"

namespace fenk {

namespace {

// Turns one hand-written list of x86 registers into three parallel lookup arrays at compile time,
// and holds the fixed arrays of mnemonics, condition suffixes and condition codes beside them. A
// register's number is its row position plus one, so the classes and codes are read at the number
// itself, while the names are read at the number minus one. The order of the register rows is
// checked during compilation; the mnemonic and condition arrays have no such check here and depend
// on being edited with care. Everything is constant data, so lookups need no set-up call and
// change no state.
struct RegisterRow {
  const char* name;
  // A bit mask that must be judged as a whole, because unrelated registers share single bits: cs
  // (0x01081002) and st1 (0x01000000) both carry 0x01000000. Registers with a role of their own
  // get an extra bit, as al, ax and eax share 0x00010000, which bl, bx and ebx lack.
  OpClass op_class;
  // The number the processor uses for the register in an instruction, unique only within one kind:
  // ah, bp is 5 but sp, esp and mm4 are all 4. The class is therefore needed to tell which
  // register a code means.
  int8_t code;
};

// One row per register, in number order (1..80).
constexpr RegisterRow kRegisters[kRegisterCount] = {
    {"ah", 0x00201001, 4},
    {"al", 0x00211001, 0},
    {"ax", 0x00211002, 0},
    {"bh", 0x00201001, 7},
    {"bl", 0x00201001, 3},
    {"bp", 0x00201002, 5},
    {"bx", 0x00201002, 3},
    {"ch", 0x00201001, 5},
    {"cl", 0x00221001, 1},
    {"cr0", 0x08101004, 0},
    {"cr1", 0x08101004, 1},
    {"cr2", 0x08101004, 2},
    {"cr3", 0x08101004, 3},
    {"cr4", 0x08101004, 4},
    {"cr5", 0x08101004, 5},
    {"cr6", 0x08101004, 6},
    {"cr7", 0x08101004, 7},
    {"cs", 0x01081002, 1},
    {"cx", 0x00221002, 1},
    {"dh", 0x00201001, 6},
    {"di", 0x00201002, 7},
    {"dl", 0x00241001, 2},
    {"dr0", 0x10101004, 0},
    {"dr1", 0x10101004, 1},
    {"dr2", 0x10101004, 2},
    {"dr3", 0x10101004, 3},
    {"dr4", 0x10101004, 4},
    {"dr5", 0x10101004, 5},
    {"dr6", 0x10101004, 6},
    {"dr7", 0x10101004, 7},
    {"ds", 0x02081002, 3},
    {"dx", 0x00241002, 2},
    {"eax", 0x00211004, 0},
    {"ebp", 0x00201004, 5},
    {"ebx", 0x00201004, 3},
    {"ecx", 0x00221004, 1},
    {"edi", 0x00201004, 7},
    {"edx", 0x00241004, 2},
    {"es", 0x02081002, 0},
    {"esi", 0x00201004, 6},
    {"esp", 0x00201004, 4},
    {"fs", 0x04081002, 4},
    {"gs", 0x04081002, 5},
    {"mm0", 0x00201008, 0},
    {"mm1", 0x00201008, 1},
    {"mm2", 0x00201008, 2},
    {"mm3", 0x00201008, 3},
    {"mm4", 0x00201008, 4},
    {"mm5", 0x00201008, 5},
    {"mm6", 0x00201008, 6},
    {"mm7", 0x00201008, 7},
    {"segr6", 0x08081002, 6},
    {"segr7", 0x08081002, 7},
    {"si", 0x00201002, 6},
    {"sp", 0x00201002, 4},
    {"ss", 0x02081002, 2},
    {"st0", 0x01000800, 0},
    {"st1", 0x01000000, 1},
    {"st2", 0x01000000, 2},
    {"st3", 0x01000000, 3},
    {"st4", 0x01000000, 4},
    {"st5", 0x01000000, 5},
    {"st6", 0x01000000, 6},
    {"st7", 0x01000000, 7},
    {"tr0", 0x20101004, 0},
    {"tr1", 0x20101004, 1},
    {"tr2", 0x20101004, 2},
    {"tr3", 0x20101004, 3},
    {"tr4", 0x20101004, 4},
    {"tr5", 0x20101004, 5},
    {"tr6", 0x20101004, 6},
    {"tr7", 0x20101004, 7},
    {"xmm0", 0x00201010, 0},
    {"xmm1", 0x00201010, 1},
    {"xmm2", 0x00201010, 2},
    {"xmm3", 0x00201010, 3},
    {"xmm4", 0x00201010, 4},
    {"xmm5", 0x00201010, 5},
    {"xmm6", 0x00201010, 6},
    {"xmm7", 0x00201010, 7},
};

// The rows split by column. The classes and codes have one element more than the names, since they
// keep a slot for register number 0. The empty initialisers give every element a value before the
// constexpr builder fills it.
struct RegisterColumns {
  const char* names[kRegisterCount] = {};
  OpClass classes[kRegisterCount + 1] = {};
  int8_t codes[kRegisterCount + 1] = {};
};

// Copies each row into the three arrays, shifting the class and code up by one. Row 1 (al) gives
// names[1], classes[2] and codes[2], so al is register number 2.
constexpr RegisterColumns make_columns() {
  RegisterColumns c;
  // Number 0 gets a class with no bits, so a test for any class bit fails on it.
  c.classes[0] = 0;
  // Zero would be a real code (al, ax and eax have it), so the empty slot takes a negative value
  // instead.
  c.codes[0] = -1;
  for (int i = 0; i < kRegisterCount; ++i) {
    c.names[i] = kRegisters[i].name;
    c.classes[i + 1] = kRegisters[i].op_class;
    c.codes[i + 1] = kRegisters[i].code;
  }
  return c;
}

// Static storage matters here: the public pointers below point into this object rather than
// copying it.
constexpr RegisterColumns kColumns = make_columns();

// Compares each row with the one before it, which is enough to prove the whole list ordered. A row
// left out would leave a null name at the end, and reading through it would also stop the
// compilation.
constexpr bool names_sorted() {
  for (int i = 1; i < kRegisterCount; ++i) {
    const char* a = kRegisters[i - 1].name;
    const char* b = kRegisters[i].name;
    while (*a && *a == *b) ++a, ++b;
    // The loop stops at the first difference or at the end of the earlier name. A name that is a
    // prefix of the next passes, since its terminator is smaller than any letter; two equal names
    // both stop at the terminator and are rejected, so duplicates fail too.
    if (static_cast<unsigned char>(*a) >= static_cast<unsigned char>(*b)) return false;
  }
  return true;
}
// Adding a register in its alphabetical place renumbers all the rows after it, so anything that
// relies on register numbers has to change with it.
static_assert(names_sorted(), "register rows must be in alphabetical order");

}  // namespace

// Indexed from zero, unlike the two arrays below: register number n is at n - 1.
const char* const* const register_names = kColumns.names;
// Indexed by register number, with 0 allowed and kRegisterCount as the last valid index; nothing
// checks the range.
const OpClass* const register_classes = kColumns.classes;
// Indexed like the classes, giving -1 for number 0.
const int8_t* const register_codes = kColumns.codes;

// The range check makes this the forgiving way to a name: 0, negative numbers and numbers above
// kRegisterCount give null, which the caller must handle before printing.
const char* register_name(int reg) {
  return (reg >= 1 && reg <= kRegisterCount) ? register_names[reg - 1] : nullptr;
}

// A mnemonic's position is its number, so an insertion moves every later one. The names run
// alphabetically except for the last three, cmov, j and set, which are stems completed by a
// condition suffix. Too many names do not compile, but too few silently leave null pointers at the
// end.
const char* const mnemonic_names[kInstructionCount] = {
    "aaa", "aad", "aam", "aas", "adc", "add", "addpd", "addps", "addsd", "addss", "addsubpd",
    "addsubps", "and", "andnpd", "andnps", "andpd", "andps", "arpl", "bound", "bsf", "bsr",
    "bswap", "bt", "btc", "btr", "bts", "call", "cbw", "cdq", "clc", "cld", "clflush", "cli",
    "clts", "cmc", "cmp", "cmpeqpd", "cmpeqps", "cmpeqsd", "cmpeqss", "cmplepd", "cmpleps",
    "cmplesd", "cmpless", "cmpltpd", "cmpltps", "cmpltsd", "cmpltss", "cmpneqpd", "cmpneqps",
    "cmpneqsd", "cmpneqss", "cmpnlepd", "cmpnleps", "cmpnlesd", "cmpnless", "cmpnltpd", "cmpnltps",
    "cmpnltsd", "cmpnltss", "cmpordpd", "cmpordps", "cmpordsd", "cmpordss", "cmppd", "cmpps",
    "cmpsb", "cmpsd", "cmpss", "cmpsw", "cmpunordpd", "cmpunordps", "cmpunordsd", "cmpunordss",
    "cmpxchg", "cmpxchg486", "cmpxchg8b", "comisd", "comiss", "cpuid", "cvtdq2pd", "cvtdq2ps",
    "cvtpd2dq", "cvtpd2pi", "cvtpd2ps", "cvtpi2pd", "cvtpi2ps", "cvtps2dq", "cvtps2pd", "cvtps2pi",
    "cvtsd2si", "cvtsd2ss", "cvtsi2sd", "cvtsi2ss", "cvtss2sd", "cvtss2si", "cvttpd2dq",
    "cvttpd2pi", "cvttps2dq", "cvttps2pi", "cvttsd2si", "cvttss2si", "cwd", "cwde", "daa", "das",
    "db", "dd", "dec", "div", "divpd", "divps", "divsd", "divss", "dq", "dt", "dw", "emms",
    "enter", "equ", "f2xm1", "fabs", "fadd", "faddp", "fbld", "fbstp", "fchs", "fclex", "fcmovb",
    "fcmovbe", "fcmove", "fcmovnb", "fcmovnbe", "fcmovne", "fcmovnu", "fcmovu", "fcom", "fcomi",
    "fcomip", "fcomp", "fcompp", "fcos", "fdecstp", "fdisi", "fdiv", "fdivp", "fdivr", "fdivrp",
    "femms", "feni", "ffree", "ffreep", "fiadd", "ficom", "ficomp", "fidiv", "fidivr", "fild",
    "fimul", "fincstp", "finit", "fist", "fistp", "fisttp", "fisub", "fisubr", "fld", "fld1",
    "fldcw", "fldenv", "fldl2e", "fldl2t", "fldlg2", "fldln2", "fldpi", "fldz", "fmul", "fmulp",
    "fnclex", "fndisi", "fneni", "fninit", "fnop", "fnsave", "fnstcw", "fnstenv", "fnstsw",
    "fpatan", "fprem", "fprem1", "fptan", "frndint", "frstor", "fsave", "fscale", "fsetpm", "fsin",
    "fsincos", "fsqrt", "fst", "fstcw", "fstenv", "fstp", "fstsw", "fsub", "fsubp", "fsubr",
    "fsubrp", "ftst", "fucom", "fucomi", "fucomip", "fucomp", "fucompp", "fwait", "fxam", "fxch",
    "fxrstor", "fxsave", "fxtract", "fyl2x", "fyl2xp1", "haddpd", "haddps", "hlt", "hsubpd",
    "hsubps", "ibts", "icebp", "idiv", "imul", "in", "inc", "incbin", "insb", "insd", "insw",
    "int", "int01", "int03", "int1", "int3", "into", "invd", "invlpg", "iret", "iretd", "iretw",
    "jcxz", "jecxz", "jmp", "jmpe", "lahf", "lar", "lddqu", "ldmxcsr", "lds", "lea", "leave",
    "les", "lfence", "lfs", "lgdt", "lgs", "lidt", "lldt", "lmsw", "loadall", "loadall286",
    "lodsb", "lodsd", "lodsw", "loop", "loope", "loopne", "loopnz", "loopz", "lsl", "lss", "ltr",
    "maskmovdqu", "maskmovq", "maxpd", "maxps", "maxsd", "maxss", "mfence", "minpd", "minps",
    "minsd", "minss", "monitor", "mov", "movapd", "movaps", "movd", "movddup", "movdq2q", "movdqa",
    "movdqu", "movhlps", "movhpd", "movhps", "movlhps", "movlpd", "movlps", "movmskpd", "movmskps",
    "movntdq", "movnti", "movntpd", "movntps", "movntq", "movq", "movq2dq", "movsb", "movsd",
    "movshdup", "movsldup", "movss", "movsw", "movsx", "movupd", "movups", "movzx", "mul", "mulpd",
    "mulps", "mulsd", "mulss", "mwait", "neg", "nop", "not", "or", "orpd", "orps", "out", "outsb",
    "outsd", "outsw", "packssdw", "packsswb", "packuswb", "paddb", "paddd", "paddq", "paddsb",
    "paddsiw", "paddsw", "paddusb", "paddusw", "paddw", "pand", "pandn", "pause", "paveb", "pavgb",
    "pavgusb", "pavgw", "pcmpeqb", "pcmpeqd", "pcmpeqw", "pcmpgtb", "pcmpgtd", "pcmpgtw",
    "pdistib", "pextrw", "pf2id", "pf2iw", "pfacc", "pfadd", "pfcmpeq", "pfcmpge", "pfcmpgt",
    "pfmax", "pfmin", "pfmul", "pfnacc", "pfpnacc", "pfrcp", "pfrcpit1", "pfrcpit2", "pfrsqit1",
    "pfrsqrt", "pfsub", "pfsubr", "pi2fd", "pi2fw", "pinsrw", "pmachriw", "pmaddwd", "pmagw",
    "pmaxsw", "pmaxub", "pminsw", "pminub", "pmovmskb", "pmulhriw", "pmulhrwa", "pmulhrwc",
    "pmulhuw", "pmulhw", "pmullw", "pmuludq", "pmvgezb", "pmvlzb", "pmvnzb", "pmvzb", "pop",
    "popa", "popad", "popaw", "popf", "popfd", "popfw", "por", "prefetch", "prefetchnta",
    "prefetcht0", "prefetcht1", "prefetcht2", "prefetchw", "psadbw", "pshufd", "pshufhw",
    "pshuflw", "pshufw", "pslld", "pslldq", "psllq", "psllw", "psrad", "psraw", "psrld", "psrldq",
    "psrlq", "psrlw", "psubb", "psubd", "psubq", "psubsb", "psubsiw", "psubsw", "psubusb",
    "psubusw", "psubw", "pswapd", "punpckhbw", "punpckhdq", "punpckhqdq", "punpckhwd", "punpcklbw",
    "punpckldq", "punpcklqdq", "punpcklwd", "push", "pusha", "pushad", "pushaw", "pushf", "pushfd",
    "pushfw", "pxor", "rcl", "rcpps", "rcpss", "rcr", "rdmsr", "rdpmc", "rdshr", "rdtsc", "resb",
    "resd", "resq", "rest", "resw", "ret", "retf", "retn", "rol", "ror", "rsdc", "rsldt", "rsm",
    "rsqrtps", "rsqrtss", "rsts", "sahf", "sal", "salc", "sar", "sbb", "scasb", "scasd", "scasw",
    "sfence", "sgdt", "shl", "shld", "shr", "shrd", "shufpd", "shufps", "sidt", "sldt", "smi",
    "smint", "smintold", "smsw", "sqrtpd", "sqrtps", "sqrtsd", "sqrtss", "stc", "std", "sti",
    "stmxcsr", "stosb", "stosd", "stosw", "str", "sub", "subpd", "subps", "subsd", "subss", "svdc",
    "svldt", "svts", "syscall", "sysenter", "sysexit", "sysret", "test", "ucomisd", "ucomiss",
    "ud0", "ud1", "ud2", "umov", "unpckhpd", "unpckhps", "unpcklpd", "unpcklps", "verr", "verw",
    "wait", "wbinvd", "wrmsr", "wrshr", "xadd", "xbts", "xchg", "xlat", "xlatb", "xor", "xorpd",
    "xorps", "xstore", "cmov", "j", "set",
};

// Suffixes in alphabetical order, aliases included: e and z are separate entries for the same
// condition. Each position must match the one in condition_codes.
const char* const condition_names[kConditionCount] = {
    "a",  "ae", "b",   "be", "c",  "e",  "g",  "ge", "l",  "le",  "na", "nae", "nb", "nbe", "nc",
    "ne", "ng", "nge", "nl", "nle", "no", "np", "ns", "nz", "o",  "p",  "pe",  "po", "s",   "z",
};

// The x86 condition number of the suffix at the same position, 0 to 15, which is added to a base
// opcode: e is entry 5 with code 4, so a short je is 70h + 4 = 74h. Aliases repeat a code (b, c
// and nae are all 2), and opposite conditions differ only in the lowest bit, as e is 4 and ne is
// 5.
const uint8_t condition_codes[kConditionCount] = {
    7, 3, 2, 6, 2, 4, 15, 13, 12, 14, 6, 2, 3, 7, 3,
    5, 14, 12, 13, 15, 1, 11, 9, 5, 0, 10, 10, 11, 8, 4,
};

}  // namespace fenk
