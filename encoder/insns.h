// The encoder's static vocabulary: operand classes, registers, instruction
// numbers, condition suffixes, the instruction template record and its flags,
// and the code-string language the templates are written in.
#pragma once
#include <cstdint>

#include "parse/insn.h"

namespace fenk {

// ---------------------------------------------------------------------------
// Operand classes. A template operand class is satisfied by an operand when
// every bit of the template's class is present in the operand's class.

constexpr OpClass Size8 = 0x00000001;
constexpr OpClass Size16 = 0x00000002;
constexpr OpClass Size32 = 0x00000004;
constexpr OpClass Size64 = 0x00000008;  // also carried by MMX registers
constexpr OpClass Size80 = 0x00000010;  // also carried by XMM registers
constexpr OpClass SizeMask = 0x000000FF;
constexpr OpClass Far = 0x00000020;
constexpr OpClass Near = 0x00000040;
constexpr OpClass Short = 0x00000080;
constexpr OpClass To = 0x00000100;
constexpr OpClass SegOff = 0x00000200;  // first half of a seg:off immediate
constexpr OpClass Strict = 0x00000400;
constexpr OpClass St0 = 0x00000800;
constexpr OpClass Reg = 0x00001000;
constexpr OpClass Imm = 0x00002000;
constexpr OpClass Mem = 0x00004000;
constexpr OpClass Accum = 0x00010000;
constexpr OpClass Count = 0x00020000;
constexpr OpClass Data = 0x00040000;
constexpr OpClass SegReg = 0x00080000;
constexpr OpClass SpecialReg = 0x00100000;
constexpr OpClass RegMem = 0x00200000;
constexpr OpClass AbsMem = 0x00400000;
constexpr OpClass One = 0x00800000;
// Subclass bits 24..29: their meaning depends on the register kind.
constexpr OpClass FpuReg = 0x01000000;
constexpr OpClass SegCs = 0x01000000;
constexpr OpClass SegDsEsSs = 0x02000000;
constexpr OpClass SegFsGs = 0x04000000;
constexpr OpClass Seg67 = 0x08000000;
constexpr OpClass CtrlReg = 0x08000000;
constexpr OpClass DebugReg = 0x10000000;
constexpr OpClass TestReg = 0x20000000;
constexpr OpClass SByte = 0x40000000;

// Composite classes used by the template table.
namespace opclass {
constexpr OpClass reg8 = RegMem | Reg | Size8;
constexpr OpClass reg16 = RegMem | Reg | Size16;
constexpr OpClass reg32 = RegMem | Reg | Size32;
constexpr OpClass rm8 = RegMem | Size8;
constexpr OpClass rm16 = RegMem | Size16;
constexpr OpClass rm32 = RegMem | Size32;
constexpr OpClass mem = RegMem | Mem;
constexpr OpClass mem8 = mem | Size8;
constexpr OpClass mem16 = mem | Size16;
constexpr OpClass mem32 = mem | Size32;
constexpr OpClass mem64 = mem | Size64;
constexpr OpClass mem80 = mem | Size80;
constexpr OpClass memoffs = mem | AbsMem;
constexpr OpClass al = Accum | reg8;
constexpr OpClass ax = Accum | reg16;
constexpr OpClass eax = Accum | reg32;
constexpr OpClass cl = Count | reg8;
constexpr OpClass cx = Count | reg16;
constexpr OpClass ecx = Count | reg32;
constexpr OpClass dx = Data | reg16;
constexpr OpClass sreg = SegReg | Reg | Size16;
constexpr OpClass cs = SegCs | sreg;
constexpr OpClass dess = SegDsEsSs | sreg;
constexpr OpClass fsgs = SegFsGs | sreg;
constexpr OpClass seg67 = Seg67 | sreg;
constexpr OpClass creg = CtrlReg | SpecialReg | Reg | Size32;
constexpr OpClass dreg = DebugReg | SpecialReg | Reg | Size32;
constexpr OpClass treg = TestReg | SpecialReg | Reg | Size32;
constexpr OpClass fpureg = FpuReg;
constexpr OpClass st0 = FpuReg | St0;
constexpr OpClass mmxreg = RegMem | Reg | Size64;
constexpr OpClass xmmreg = RegMem | Reg | Size80;
constexpr OpClass imm = Imm;
constexpr OpClass imm8 = Imm | Size8;
constexpr OpClass imm16 = Imm | Size16;
constexpr OpClass imm32 = Imm | Size32;
constexpr OpClass sbyte = SByte | Imm;
constexpr OpClass one = One | Imm;
constexpr OpClass imm_short = Imm | Short;
constexpr OpClass imm_near = Imm | Near;
constexpr OpClass imm_far = Imm | Far;
constexpr OpClass imm_segoff = Imm | SegOff;
}  // namespace opclass

// ---------------------------------------------------------------------------
// Registers, numbered 1..80 in alphabetical order of their names; 0 (in the
// class and code tables) and -1 (in operand fields) mean no register.

enum RegisterNumber : int16_t {
  R_NONE = 0,
  R_AH = 1,
  R_AL = 2,
  R_AX = 3,
  R_BH = 4,
  R_BL = 5,
  R_BP = 6,
  R_BX = 7,
  R_CH = 8,
  R_CL = 9,
  R_CR0 = 10,
  R_CR1 = 11,
  R_CR2 = 12,
  R_CR3 = 13,
  R_CR4 = 14,
  R_CR5 = 15,
  R_CR6 = 16,
  R_CR7 = 17,
  R_CS = 18,
  R_CX = 19,
  R_DH = 20,
  R_DI = 21,
  R_DL = 22,
  R_DR0 = 23,
  R_DR1 = 24,
  R_DR2 = 25,
  R_DR3 = 26,
  R_DR4 = 27,
  R_DR5 = 28,
  R_DR6 = 29,
  R_DR7 = 30,
  R_DS = 31,
  R_DX = 32,
  R_EAX = 33,
  R_EBP = 34,
  R_EBX = 35,
  R_ECX = 36,
  R_EDI = 37,
  R_EDX = 38,
  R_ES = 39,
  R_ESI = 40,
  R_ESP = 41,
  R_FS = 42,
  R_GS = 43,
  R_MM0 = 44,
  R_MM1 = 45,
  R_MM2 = 46,
  R_MM3 = 47,
  R_MM4 = 48,
  R_MM5 = 49,
  R_MM6 = 50,
  R_MM7 = 51,
  R_SEGR6 = 52,
  R_SEGR7 = 53,
  R_SI = 54,
  R_SP = 55,
  R_SS = 56,
  R_ST0 = 57,
  R_ST1 = 58,
  R_ST2 = 59,
  R_ST3 = 60,
  R_ST4 = 61,
  R_ST5 = 62,
  R_ST6 = 63,
  R_ST7 = 64,
  R_TR0 = 65,
  R_TR1 = 66,
  R_TR2 = 67,
  R_TR3 = 68,
  R_TR4 = 69,
  R_TR5 = 70,
  R_TR6 = 71,
  R_TR7 = 72,
  R_XMM0 = 73,
  R_XMM1 = 74,
  R_XMM2 = 75,
  R_XMM3 = 76,
  R_XMM4 = 77,
  R_XMM5 = 78,
  R_XMM6 = 79,
  R_XMM7 = 80,
};

constexpr int kRegisterCount = 80;

// Register names, sorted, lower case: register_names[n - 1] is the name of
// register number n (so the table can be searched as a sorted list of 80).
extern const char* const* const register_names;
// Class (without the Reg bit for x87 registers) and 3-bit encoding, indexed by
// register number 0..80; entry 0 holds 0 and -1.
extern const OpClass* const register_classes;
extern const int8_t* const register_codes;

// Name of register number `reg`, or nullptr outside 1..80.
const char* register_name(int reg);

// ---------------------------------------------------------------------------
// Instruction numbers: the index of the name in mnemonic_names. 0..559 are the
// sorted mnemonics (including the data and reservation pseudo-instructions),
// 560..562 the stems of the conditional instructions.

enum InstructionNumber : int16_t {
  I_NONE = -1,
  I_AAA = 0,
  I_AAD = 1,
  I_AAM = 2,
  I_AAS = 3,
  I_ADC = 4,
  I_ADD = 5,
  I_ADDPD = 6,
  I_ADDPS = 7,
  I_ADDSD = 8,
  I_ADDSS = 9,
  I_ADDSUBPD = 10,
  I_ADDSUBPS = 11,
  I_AND = 12,
  I_ANDNPD = 13,
  I_ANDNPS = 14,
  I_ANDPD = 15,
  I_ANDPS = 16,
  I_ARPL = 17,
  I_BOUND = 18,
  I_BSF = 19,
  I_BSR = 20,
  I_BSWAP = 21,
  I_BT = 22,
  I_BTC = 23,
  I_BTR = 24,
  I_BTS = 25,
  I_CALL = 26,
  I_CBW = 27,
  I_CDQ = 28,
  I_CLC = 29,
  I_CLD = 30,
  I_CLFLUSH = 31,
  I_CLI = 32,
  I_CLTS = 33,
  I_CMC = 34,
  I_CMP = 35,
  I_CMPEQPD = 36,
  I_CMPEQPS = 37,
  I_CMPEQSD = 38,
  I_CMPEQSS = 39,
  I_CMPLEPD = 40,
  I_CMPLEPS = 41,
  I_CMPLESD = 42,
  I_CMPLESS = 43,
  I_CMPLTPD = 44,
  I_CMPLTPS = 45,
  I_CMPLTSD = 46,
  I_CMPLTSS = 47,
  I_CMPNEQPD = 48,
  I_CMPNEQPS = 49,
  I_CMPNEQSD = 50,
  I_CMPNEQSS = 51,
  I_CMPNLEPD = 52,
  I_CMPNLEPS = 53,
  I_CMPNLESD = 54,
  I_CMPNLESS = 55,
  I_CMPNLTPD = 56,
  I_CMPNLTPS = 57,
  I_CMPNLTSD = 58,
  I_CMPNLTSS = 59,
  I_CMPORDPD = 60,
  I_CMPORDPS = 61,
  I_CMPORDSD = 62,
  I_CMPORDSS = 63,
  I_CMPPD = 64,
  I_CMPPS = 65,
  I_CMPSB = 66,
  I_CMPSD = 67,
  I_CMPSS = 68,
  I_CMPSW = 69,
  I_CMPUNORDPD = 70,
  I_CMPUNORDPS = 71,
  I_CMPUNORDSD = 72,
  I_CMPUNORDSS = 73,
  I_CMPXCHG = 74,
  I_CMPXCHG486 = 75,
  I_CMPXCHG8B = 76,
  I_COMISD = 77,
  I_COMISS = 78,
  I_CPUID = 79,
  I_CVTDQ2PD = 80,
  I_CVTDQ2PS = 81,
  I_CVTPD2DQ = 82,
  I_CVTPD2PI = 83,
  I_CVTPD2PS = 84,
  I_CVTPI2PD = 85,
  I_CVTPI2PS = 86,
  I_CVTPS2DQ = 87,
  I_CVTPS2PD = 88,
  I_CVTPS2PI = 89,
  I_CVTSD2SI = 90,
  I_CVTSD2SS = 91,
  I_CVTSI2SD = 92,
  I_CVTSI2SS = 93,
  I_CVTSS2SD = 94,
  I_CVTSS2SI = 95,
  I_CVTTPD2DQ = 96,
  I_CVTTPD2PI = 97,
  I_CVTTPS2DQ = 98,
  I_CVTTPS2PI = 99,
  I_CVTTSD2SI = 100,
  I_CVTTSS2SI = 101,
  I_CWD = 102,
  I_CWDE = 103,
  I_DAA = 104,
  I_DAS = 105,
  I_DB = 106,
  I_DD = 107,
  I_DEC = 108,
  I_DIV = 109,
  I_DIVPD = 110,
  I_DIVPS = 111,
  I_DIVSD = 112,
  I_DIVSS = 113,
  I_DQ = 114,
  I_DT = 115,
  I_DW = 116,
  I_EMMS = 117,
  I_ENTER = 118,
  I_EQU = 119,
  I_F2XM1 = 120,
  I_FABS = 121,
  I_FADD = 122,
  I_FADDP = 123,
  I_FBLD = 124,
  I_FBSTP = 125,
  I_FCHS = 126,
  I_FCLEX = 127,
  I_FCMOVB = 128,
  I_FCMOVBE = 129,
  I_FCMOVE = 130,
  I_FCMOVNB = 131,
  I_FCMOVNBE = 132,
  I_FCMOVNE = 133,
  I_FCMOVNU = 134,
  I_FCMOVU = 135,
  I_FCOM = 136,
  I_FCOMI = 137,
  I_FCOMIP = 138,
  I_FCOMP = 139,
  I_FCOMPP = 140,
  I_FCOS = 141,
  I_FDECSTP = 142,
  I_FDISI = 143,
  I_FDIV = 144,
  I_FDIVP = 145,
  I_FDIVR = 146,
  I_FDIVRP = 147,
  I_FEMMS = 148,
  I_FENI = 149,
  I_FFREE = 150,
  I_FFREEP = 151,
  I_FIADD = 152,
  I_FICOM = 153,
  I_FICOMP = 154,
  I_FIDIV = 155,
  I_FIDIVR = 156,
  I_FILD = 157,
  I_FIMUL = 158,
  I_FINCSTP = 159,
  I_FINIT = 160,
  I_FIST = 161,
  I_FISTP = 162,
  I_FISTTP = 163,
  I_FISUB = 164,
  I_FISUBR = 165,
  I_FLD = 166,
  I_FLD1 = 167,
  I_FLDCW = 168,
  I_FLDENV = 169,
  I_FLDL2E = 170,
  I_FLDL2T = 171,
  I_FLDLG2 = 172,
  I_FLDLN2 = 173,
  I_FLDPI = 174,
  I_FLDZ = 175,
  I_FMUL = 176,
  I_FMULP = 177,
  I_FNCLEX = 178,
  I_FNDISI = 179,
  I_FNENI = 180,
  I_FNINIT = 181,
  I_FNOP = 182,
  I_FNSAVE = 183,
  I_FNSTCW = 184,
  I_FNSTENV = 185,
  I_FNSTSW = 186,
  I_FPATAN = 187,
  I_FPREM = 188,
  I_FPREM1 = 189,
  I_FPTAN = 190,
  I_FRNDINT = 191,
  I_FRSTOR = 192,
  I_FSAVE = 193,
  I_FSCALE = 194,
  I_FSETPM = 195,
  I_FSIN = 196,
  I_FSINCOS = 197,
  I_FSQRT = 198,
  I_FST = 199,
  I_FSTCW = 200,
  I_FSTENV = 201,
  I_FSTP = 202,
  I_FSTSW = 203,
  I_FSUB = 204,
  I_FSUBP = 205,
  I_FSUBR = 206,
  I_FSUBRP = 207,
  I_FTST = 208,
  I_FUCOM = 209,
  I_FUCOMI = 210,
  I_FUCOMIP = 211,
  I_FUCOMP = 212,
  I_FUCOMPP = 213,
  I_FWAIT = 214,
  I_FXAM = 215,
  I_FXCH = 216,
  I_FXRSTOR = 217,
  I_FXSAVE = 218,
  I_FXTRACT = 219,
  I_FYL2X = 220,
  I_FYL2XP1 = 221,
  I_HADDPD = 222,
  I_HADDPS = 223,
  I_HLT = 224,
  I_HSUBPD = 225,
  I_HSUBPS = 226,
  I_IBTS = 227,
  I_ICEBP = 228,
  I_IDIV = 229,
  I_IMUL = 230,
  I_IN = 231,
  I_INC = 232,
  I_INCBIN = 233,
  I_INSB = 234,
  I_INSD = 235,
  I_INSW = 236,
  I_INT = 237,
  I_INT01 = 238,
  I_INT03 = 239,
  I_INT1 = 240,
  I_INT3 = 241,
  I_INTO = 242,
  I_INVD = 243,
  I_INVLPG = 244,
  I_IRET = 245,
  I_IRETD = 246,
  I_IRETW = 247,
  I_JCXZ = 248,
  I_JECXZ = 249,
  I_JMP = 250,
  I_JMPE = 251,
  I_LAHF = 252,
  I_LAR = 253,
  I_LDDQU = 254,
  I_LDMXCSR = 255,
  I_LDS = 256,
  I_LEA = 257,
  I_LEAVE = 258,
  I_LES = 259,
  I_LFENCE = 260,
  I_LFS = 261,
  I_LGDT = 262,
  I_LGS = 263,
  I_LIDT = 264,
  I_LLDT = 265,
  I_LMSW = 266,
  I_LOADALL = 267,
  I_LOADALL286 = 268,
  I_LODSB = 269,
  I_LODSD = 270,
  I_LODSW = 271,
  I_LOOP = 272,
  I_LOOPE = 273,
  I_LOOPNE = 274,
  I_LOOPNZ = 275,
  I_LOOPZ = 276,
  I_LSL = 277,
  I_LSS = 278,
  I_LTR = 279,
  I_MASKMOVDQU = 280,
  I_MASKMOVQ = 281,
  I_MAXPD = 282,
  I_MAXPS = 283,
  I_MAXSD = 284,
  I_MAXSS = 285,
  I_MFENCE = 286,
  I_MINPD = 287,
  I_MINPS = 288,
  I_MINSD = 289,
  I_MINSS = 290,
  I_MONITOR = 291,
  I_MOV = 292,
  I_MOVAPD = 293,
  I_MOVAPS = 294,
  I_MOVD = 295,
  I_MOVDDUP = 296,
  I_MOVDQ2Q = 297,
  I_MOVDQA = 298,
  I_MOVDQU = 299,
  I_MOVHLPS = 300,
  I_MOVHPD = 301,
  I_MOVHPS = 302,
  I_MOVLHPS = 303,
  I_MOVLPD = 304,
  I_MOVLPS = 305,
  I_MOVMSKPD = 306,
  I_MOVMSKPS = 307,
  I_MOVNTDQ = 308,
  I_MOVNTI = 309,
  I_MOVNTPD = 310,
  I_MOVNTPS = 311,
  I_MOVNTQ = 312,
  I_MOVQ = 313,
  I_MOVQ2DQ = 314,
  I_MOVSB = 315,
  I_MOVSD = 316,
  I_MOVSHDUP = 317,
  I_MOVSLDUP = 318,
  I_MOVSS = 319,
  I_MOVSW = 320,
  I_MOVSX = 321,
  I_MOVUPD = 322,
  I_MOVUPS = 323,
  I_MOVZX = 324,
  I_MUL = 325,
  I_MULPD = 326,
  I_MULPS = 327,
  I_MULSD = 328,
  I_MULSS = 329,
  I_MWAIT = 330,
  I_NEG = 331,
  I_NOP = 332,
  I_NOT = 333,
  I_OR = 334,
  I_ORPD = 335,
  I_ORPS = 336,
  I_OUT = 337,
  I_OUTSB = 338,
  I_OUTSD = 339,
  I_OUTSW = 340,
  I_PACKSSDW = 341,
  I_PACKSSWB = 342,
  I_PACKUSWB = 343,
  I_PADDB = 344,
  I_PADDD = 345,
  I_PADDQ = 346,
  I_PADDSB = 347,
  I_PADDSIW = 348,
  I_PADDSW = 349,
  I_PADDUSB = 350,
  I_PADDUSW = 351,
  I_PADDW = 352,
  I_PAND = 353,
  I_PANDN = 354,
  I_PAUSE = 355,
  I_PAVEB = 356,
  I_PAVGB = 357,
  I_PAVGUSB = 358,
  I_PAVGW = 359,
  I_PCMPEQB = 360,
  I_PCMPEQD = 361,
  I_PCMPEQW = 362,
  I_PCMPGTB = 363,
  I_PCMPGTD = 364,
  I_PCMPGTW = 365,
  I_PDISTIB = 366,
  I_PEXTRW = 367,
  I_PF2ID = 368,
  I_PF2IW = 369,
  I_PFACC = 370,
  I_PFADD = 371,
  I_PFCMPEQ = 372,
  I_PFCMPGE = 373,
  I_PFCMPGT = 374,
  I_PFMAX = 375,
  I_PFMIN = 376,
  I_PFMUL = 377,
  I_PFNACC = 378,
  I_PFPNACC = 379,
  I_PFRCP = 380,
  I_PFRCPIT1 = 381,
  I_PFRCPIT2 = 382,
  I_PFRSQIT1 = 383,
  I_PFRSQRT = 384,
  I_PFSUB = 385,
  I_PFSUBR = 386,
  I_PI2FD = 387,
  I_PI2FW = 388,
  I_PINSRW = 389,
  I_PMACHRIW = 390,
  I_PMADDWD = 391,
  I_PMAGW = 392,
  I_PMAXSW = 393,
  I_PMAXUB = 394,
  I_PMINSW = 395,
  I_PMINUB = 396,
  I_PMOVMSKB = 397,
  I_PMULHRIW = 398,
  I_PMULHRWA = 399,
  I_PMULHRWC = 400,
  I_PMULHUW = 401,
  I_PMULHW = 402,
  I_PMULLW = 403,
  I_PMULUDQ = 404,
  I_PMVGEZB = 405,
  I_PMVLZB = 406,
  I_PMVNZB = 407,
  I_PMVZB = 408,
  I_POP = 409,
  I_POPA = 410,
  I_POPAD = 411,
  I_POPAW = 412,
  I_POPF = 413,
  I_POPFD = 414,
  I_POPFW = 415,
  I_POR = 416,
  I_PREFETCH = 417,
  I_PREFETCHNTA = 418,
  I_PREFETCHT0 = 419,
  I_PREFETCHT1 = 420,
  I_PREFETCHT2 = 421,
  I_PREFETCHW = 422,
  I_PSADBW = 423,
  I_PSHUFD = 424,
  I_PSHUFHW = 425,
  I_PSHUFLW = 426,
  I_PSHUFW = 427,
  I_PSLLD = 428,
  I_PSLLDQ = 429,
  I_PSLLQ = 430,
  I_PSLLW = 431,
  I_PSRAD = 432,
  I_PSRAW = 433,
  I_PSRLD = 434,
  I_PSRLDQ = 435,
  I_PSRLQ = 436,
  I_PSRLW = 437,
  I_PSUBB = 438,
  I_PSUBD = 439,
  I_PSUBQ = 440,
  I_PSUBSB = 441,
  I_PSUBSIW = 442,
  I_PSUBSW = 443,
  I_PSUBUSB = 444,
  I_PSUBUSW = 445,
  I_PSUBW = 446,
  I_PSWAPD = 447,
  I_PUNPCKHBW = 448,
  I_PUNPCKHDQ = 449,
  I_PUNPCKHQDQ = 450,
  I_PUNPCKHWD = 451,
  I_PUNPCKLBW = 452,
  I_PUNPCKLDQ = 453,
  I_PUNPCKLQDQ = 454,
  I_PUNPCKLWD = 455,
  I_PUSH = 456,
  I_PUSHA = 457,
  I_PUSHAD = 458,
  I_PUSHAW = 459,
  I_PUSHF = 460,
  I_PUSHFD = 461,
  I_PUSHFW = 462,
  I_PXOR = 463,
  I_RCL = 464,
  I_RCPPS = 465,
  I_RCPSS = 466,
  I_RCR = 467,
  I_RDMSR = 468,
  I_RDPMC = 469,
  I_RDSHR = 470,
  I_RDTSC = 471,
  I_RESB = 472,
  I_RESD = 473,
  I_RESQ = 474,
  I_REST = 475,
  I_RESW = 476,
  I_RET = 477,
  I_RETF = 478,
  I_RETN = 479,
  I_ROL = 480,
  I_ROR = 481,
  I_RSDC = 482,
  I_RSLDT = 483,
  I_RSM = 484,
  I_RSQRTPS = 485,
  I_RSQRTSS = 486,
  I_RSTS = 487,
  I_SAHF = 488,
  I_SAL = 489,
  I_SALC = 490,
  I_SAR = 491,
  I_SBB = 492,
  I_SCASB = 493,
  I_SCASD = 494,
  I_SCASW = 495,
  I_SFENCE = 496,
  I_SGDT = 497,
  I_SHL = 498,
  I_SHLD = 499,
  I_SHR = 500,
  I_SHRD = 501,
  I_SHUFPD = 502,
  I_SHUFPS = 503,
  I_SIDT = 504,
  I_SLDT = 505,
  I_SMI = 506,
  I_SMINT = 507,
  I_SMINTOLD = 508,
  I_SMSW = 509,
  I_SQRTPD = 510,
  I_SQRTPS = 511,
  I_SQRTSD = 512,
  I_SQRTSS = 513,
  I_STC = 514,
  I_STD = 515,
  I_STI = 516,
  I_STMXCSR = 517,
  I_STOSB = 518,
  I_STOSD = 519,
  I_STOSW = 520,
  I_STR = 521,
  I_SUB = 522,
  I_SUBPD = 523,
  I_SUBPS = 524,
  I_SUBSD = 525,
  I_SUBSS = 526,
  I_SVDC = 527,
  I_SVLDT = 528,
  I_SVTS = 529,
  I_SYSCALL = 530,
  I_SYSENTER = 531,
  I_SYSEXIT = 532,
  I_SYSRET = 533,
  I_TEST = 534,
  I_UCOMISD = 535,
  I_UCOMISS = 536,
  I_UD0 = 537,
  I_UD1 = 538,
  I_UD2 = 539,
  I_UMOV = 540,
  I_UNPCKHPD = 541,
  I_UNPCKHPS = 542,
  I_UNPCKLPD = 543,
  I_UNPCKLPS = 544,
  I_VERR = 545,
  I_VERW = 546,
  I_WAIT = 547,
  I_WBINVD = 548,
  I_WRMSR = 549,
  I_WRSHR = 550,
  I_XADD = 551,
  I_XBTS = 552,
  I_XCHG = 553,
  I_XLAT = 554,
  I_XLATB = 555,
  I_XOR = 556,
  I_XORPD = 557,
  I_XORPS = 558,
  I_XSTORE = 559,
  I_CMOV = 560,
  I_J = 561,
  I_SET = 562,
};

constexpr int kMnemonicCount = 560;       // sorted names
constexpr int kInstructionCount = 563;    // plus the three conditional stems

// All 563 names, lower case; the first 560 are sorted.
extern const char* const mnemonic_names[kInstructionCount];

// ---------------------------------------------------------------------------
// Condition suffixes of cmov/j/set, sorted; an instruction's condition is the
// index into condition_names; condition_codes gives the 4-bit x86 code.

constexpr int kConditionCount = 30;
extern const char* const condition_names[kConditionCount];
extern const uint8_t condition_codes[kConditionCount];

enum ConditionIndex : int16_t {
  C_A = 0, C_AE, C_B, C_BE, C_C, C_E, C_G, C_GE, C_L, C_LE,
  C_NA, C_NAE, C_NB, C_NBE, C_NC, C_NE, C_NG, C_NGE, C_NL, C_NLE,
  C_NO, C_NP, C_NS, C_NZ, C_O, C_P, C_PE, C_PO, C_S, C_Z,
};

// ---------------------------------------------------------------------------
// Processor levels: bits 24..27 of a template's flags and the value of the
// processor setting. A template is usable when its level is not above it.

enum CpuLevel : uint32_t {
  Cpu8086 = 0,
  Cpu186 = 1,
  Cpu286 = 2,
  Cpu386 = 3,
  Cpu486 = 4,
  CpuPentium = 5,
  CpuP6 = 6,
  CpuKatmai = 7,
  CpuWillamette = 8,
  CpuPrescott = 9,
  CpuIa64 = 15,
};

// ---------------------------------------------------------------------------
// Template flags.

namespace TemplateFlag {
constexpr uint32_t SameSize = 0x00000001;
constexpr uint32_t SameSizeFirstTwo = 0x00000002;
constexpr uint32_t SizeByte = 0x00000004;
constexpr uint32_t SizeWord = 0x00000008;
constexpr uint32_t SizeDword = 0x00000010;
constexpr uint32_t SizeTargetMask = 0x00000060;  // 0: the implied size applies to all operands
constexpr uint32_t SizeTargetFirst = 0x00000020;
constexpr uint32_t SizeTargetSecond = 0x00000040;
constexpr uint32_t SizeTargetThird = 0x00000060;
constexpr uint32_t SizeFlagsMask = 0x0000007F;  // the bits that take part in matching
constexpr uint32_t Privileged = 0x00000100;
constexpr uint32_t SystemMgmt = 0x00000200;
constexpr uint32_t ProtectedMode = 0x00000400;
constexpr uint32_t Undocumented = 0x00001000;
constexpr uint32_t Fpu = 0x00002000;
constexpr uint32_t Mmx = 0x00004000;
constexpr uint32_t ThreeDNow = 0x00008000;
constexpr uint32_t Sse = 0x00010000;
constexpr uint32_t Sse2 = 0x00020000;
constexpr uint32_t Sse3 = 0x00040000;
constexpr uint32_t CpuLevelMask = 0x0F000000;
constexpr int CpuLevelShift = 24;
constexpr uint32_t Cyrix = 0x10000000;
constexpr uint32_t Amd = 0x20000000;
}  // namespace TemplateFlag

// Processor level a template's flags require.
constexpr uint32_t template_cpu_level(uint32_t flags) {
  return (flags & TemplateFlag::CpuLevelMask) >> TemplateFlag::CpuLevelShift;
}

// ---------------------------------------------------------------------------
// The code-string language. A code string is a sequence of operation bytes
// ended by a 0 byte in operation position. For the operations that refer to
// an operand the low bits select it (base + 0, 1, 2).

namespace CodeOp {
constexpr uint8_t End = 0x00;
constexpr uint8_t Literal = 0x01;         // 0x01..0x03: that many literal bytes follow
constexpr uint8_t SegPop = 0x04;
constexpr uint8_t SegPop386 = 0x05;
constexpr uint8_t SegPush = 0x06;
constexpr uint8_t SegPush386 = 0x07;
constexpr uint8_t RegInOpcode = 0x08;     // + operand; one base byte follows
constexpr uint8_t ImmSByte = 0x0C;        // + operand
constexpr uint8_t ZeroByte = 0x0F;
constexpr uint8_t ImmByte = 0x10;         // + operand
constexpr uint8_t ImmUByte = 0x14;        // + operand
constexpr uint8_t ImmWord = 0x18;         // + operand
constexpr uint8_t ImmWordOrDword = 0x1C;  // + operand
constexpr uint8_t FarSegment = 0x1F;      // first operand
constexpr uint8_t ImmDword = 0x20;        // + operand
constexpr uint8_t ImmAddress = 0x24;      // + operand
constexpr uint8_t RelByte = 0x28;         // + operand
constexpr uint8_t RelWord = 0x30;         // + operand
constexpr uint8_t RelWordOrDword = 0x34;  // + operand
constexpr uint8_t RelDword = 0x38;        // + operand
constexpr uint8_t ModRMReg = 0x40;        // 0x40..0x7F: r/m operand (b>>3)&7, reg operand b&7
constexpr uint8_t ImmWordOrSByte = 0x58;  // + operand
constexpr uint8_t OpcodeSByteWord = 0x5B;   // + operand; two bytes follow (ignored, opcode)
constexpr uint8_t ImmDwordOrSByte = 0x60;   // + operand
constexpr uint8_t OpcodeSByteDword = 0x63;  // + operand; two bytes follow (ignored, opcode)
constexpr uint8_t ModRMExt = 0x80;        // 0x80..0xBF: r/m operand (b>>3)&7, reg field b&7
constexpr uint8_t AddrSizeFor = 0xC0;     // + operand
constexpr uint8_t AddrSize16 = 0xC8;
constexpr uint8_t AddrSize32 = 0xC9;
constexpr uint8_t AddrSizeNone = 0xCA;
constexpr uint8_t OpSize16 = 0xD0;
constexpr uint8_t OpSize32 = 0xD1;
constexpr uint8_t OpSizeNone = 0xD2;
constexpr uint8_t CondOpcode = 0xD8;      // one base byte follows
constexpr uint8_t NoRepHint = 0xD9;
constexpr uint8_t RepeHint = 0xDA;
constexpr uint8_t RepPrefix = 0xDB;
constexpr uint8_t ReserveSpace = 0xE0;    // 0xE0..0xE2: first operand's value << (b - 0xE0)
constexpr uint8_t ShortJcc = 0xF8;
constexpr uint8_t ShortJmp = 0xF9;
constexpr uint8_t ShortMark = 0xFA;
constexpr uint8_t JumpOverLength = 0xFB;
}  // namespace CodeOp

// ---------------------------------------------------------------------------
// The template record: this instruction, with operands of these classes, on
// at least this processor, is encoded by this code string.

struct InstructionTemplate {
  int16_t opcode;        // instruction number; -1 ends a run
  int16_t operand_count; // 0..3
  OpClass operand_classes[kMaxOperands];  // 0 beyond operand_count
  const uint8_t* code;   // code string, ended by CodeOp::End
  uint32_t flags;        // TemplateFlag bits and the level field
};

// All runs, one per instruction number in increasing order, each ended by a
// record whose opcode is -1.
extern const InstructionTemplate* const template_table;  // the first record
extern const int template_table_size;  // number of records, terminators included
// template_index[n] is the first record of instruction n's run
// (kInstructionCount entries).
extern const InstructionTemplate* const* const template_index;

// The run of instruction `opcode` (nullptr when out of range).
inline const InstructionTemplate* template_run(int opcode) {
  return (opcode >= 0 && opcode < kInstructionCount) ? template_index[opcode] : nullptr;
}

}  // namespace fenk
