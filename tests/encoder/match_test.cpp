// Template grading, the short-jump and signed-byte rules, and sizing with
// prefixes and TIMES.
#include <gtest/gtest.h>

#include "encoder_fixture.h"
#include "parse/expr.h"

namespace {

using namespace enc_test;
namespace oc = opclass;

// Levels in the top byte, used both as the level a template demands and as the level the encoder
// is set to.
constexpr uint32_t kLevel386 = uint32_t{Cpu386} << 24;
constexpr uint32_t kLevel286 = uint32_t{Cpu286} << 24;

// Code strings for the hand-made templates, each ending in a zero. The two below make a template a
// candidate for a short jump, and this one does not.
const uint8_t kPlainCode[] = {0x01, 0x90, 0x00};
const uint8_t kJccCode[] = {0xF8, 0xD8, 0x70, 0x28, 0x00};
const uint8_t kJmpCode[] = {0xF9, 0x01, 0xEB, 0x28, 0x00};

// Builds a template with the count starting at zero and raised for each class. There is room for
// three classes, so a longer list must not be passed. The code pointer is stored as given, and the
// arrays above live for the whole program.
InstructionTemplate tpl(const std::vector<OpClass>& classes, uint32_t flags,
                        const uint8_t* code = kPlainCode, int opcode = I_MOV) {
  InstructionTemplate t{static_cast<int16_t>(opcode), 0, {0, 0, 0}, code, flags};
  for (OpClass c : classes) t.operand_classes[t.operand_count++] = c;
  return t;
}

// A jump target or immediate carrying reference flags.
Operand forward_label(OpClass extra = 0) {
  // The value is well within short range, so what marks the target as unknown is the flag and not
  // the distance.
  Operand o = label(0, 5, extra);
  o.ref_flags = kRefForward;
  return o;
}

Operand flagged(Operand o, int flags) {
  o.ref_flags = static_cast<int16_t>(flags);
  return o;
}

// Adds class bits to a finished operand, for builders such as reg that have no parameter for them.
Operand with_class(Operand o, OpClass extra) {
  o.op_class |= extra;
  return o;
}

TEST(Matching, Grades) {
  namespace F = TemplateFlag;
  // One template is graded against one instruction, with no search through the table. Under
  // SameSize, eax sets the expected size to 32 bits, so "word 5" is a mismatch and "dword 5" a
  // match. Without a size flag, a size written on the immediate is a mismatch. A memory operand
  // with no size gives SizeMissing when the template needs one, but a wrong size there, as in mov
  // byte [bx], bx, gives NoMatch.
  struct {
    const char* name;
    InstructionTemplate t;
    Instruction i;
    MatchGrade expect;
  } cases[] = {
      {"mov ax, bx", tpl({oc::reg16, oc::reg16}, 0), insn(I_MOV, {reg(R_AX), reg(R_BX)}),
       MatchGrade::Match},
      {"other instruction", tpl({oc::reg16, oc::reg16}, 0, kPlainCode, I_ADD),
       insn(I_MOV, {reg(R_AX), reg(R_BX)}), MatchGrade::NoMatch},
      {"operand count", tpl({oc::reg16}, 0), insn(I_MOV, {reg(R_AX), reg(R_BX)}),
       MatchGrade::NoMatch},
      {"mov al, bx", tpl({oc::reg8, oc::reg8}, 0), insn(I_MOV, {reg(R_AL), reg(R_BX)}),
       MatchGrade::NoMatch},
      {"cl is not al", tpl({oc::al, oc::imm}, 0), insn(I_MOV, {reg(R_CL), imm(1)}),
       MatchGrade::NoMatch},
      {"cl is reg8", tpl({oc::reg8, oc::imm}, 0), insn(I_MOV, {reg(R_CL), imm(1)}),
       MatchGrade::Match},
      {"segment register is not rm16", tpl({oc::rm16, oc::imm}, 0),
       insn(I_MOV, {reg(R_DS), imm(1)}), MatchGrade::NoMatch},
      {"st1 is not st0", tpl({oc::st0, oc::fpureg}, 0), insn(I_MOV, {reg(R_ST1), reg(R_ST0)}),
       MatchGrade::NoMatch},
      {"st0, st1", tpl({oc::st0, oc::fpureg}, 0), insn(I_MOV, {reg(R_ST0), reg(R_ST1)}),
       MatchGrade::Match},
      {"to needs a to template", tpl({oc::fpureg}, 0), insn(I_MOV, {with_class(reg(R_ST1), To)}),
       MatchGrade::NoMatch},
      {"seg:off needs its template", tpl({oc::imm, oc::imm}, 0),
       insn(I_MOV, {imm(5, SegOff), imm(6)}), MatchGrade::NoMatch},
      {"mov [bx], 5", tpl({oc::rm16, oc::imm}, F::SameSize), insn(I_MOV, {mem(R_BX), imm(5)}),
       MatchGrade::SizeMissing},
      {"mov byte [bx], bx", tpl({oc::rm16, oc::reg16}, 0),
       insn(I_MOV, {mem(R_BX, -1, 0, 0, Size8), reg(R_BX)}), MatchGrade::NoMatch},
      {"mov eax, word 5", tpl({oc::reg32, oc::imm}, F::SameSize),
       insn(I_MOV, {reg(R_EAX), imm(5, Size16)}), MatchGrade::SizeMismatch},
      {"mov eax, dword 5", tpl({oc::reg32, oc::imm}, F::SameSize),
       insn(I_MOV, {reg(R_EAX), imm(5, Size32)}), MatchGrade::Match},
      {"sized operand, no expected size", tpl({oc::reg16, oc::imm}, 0),
       insn(I_MOV, {reg(R_AX), imm(5, Size16)}), MatchGrade::SizeMismatch},
      {"shift count byte", tpl({oc::rm16, oc::imm}, F::SizeByte, kPlainCode, I_SHL),
       insn(I_SHL, {reg(R_AX), imm(3, Size8)}), MatchGrade::Match},
      {"shift count unsized", tpl({oc::rm16, oc::imm}, F::SizeByte, kPlainCode, I_SHL),
       insn(I_SHL, {mem(R_BX, -1, 0, 0, Size16), imm(3)}), MatchGrade::Match},
      {"shift count word", tpl({oc::rm16, oc::imm}, F::SizeByte, kPlainCode, I_SHL),
       insn(I_SHL, {reg(R_AX), imm(3, Size16)}), MatchGrade::SizeMismatch},
      {"size target second, dword", tpl({oc::xmmreg, oc::mem}, F::SizeDword | F::SizeTargetSecond),
       insn(I_MOV, {reg(R_XMM1), mem(R_EAX, -1, 0, 0, Size32)}), MatchGrade::Match},
      {"size target second, word", tpl({oc::xmmreg, oc::mem}, F::SizeDword | F::SizeTargetSecond),
       insn(I_MOV, {reg(R_XMM1), mem(R_EAX, -1, 0, 0, Size16)}), MatchGrade::SizeMismatch},
      {"size target second, unsized",
       tpl({oc::xmmreg, oc::mem}, F::SizeDword | F::SizeTargetSecond),
       insn(I_MOV, {reg(R_XMM1), mem(R_EAX)}), MatchGrade::Match},
      {"same size of first two, third sized",
       tpl({oc::rm16, oc::reg16, oc::imm}, F::SameSizeFirstTwo),
       insn(I_MOV, {reg(R_AX), reg(R_BX), imm(3, Size8)}), MatchGrade::SizeMismatch},
      {"same size with memory first", tpl({oc::mem, oc::reg16}, F::SameSize),
       insn(I_MOV, {mem(R_BX, -1, 0, 0, Size32), reg(R_AX)}), MatchGrade::SizeMismatch},
      {"level too high", tpl({oc::reg32, oc::reg32}, kLevel386),
       insn(I_MOV, {reg(R_EAX), reg(R_EBX)}), MatchGrade::CpuTooLow},
      {"short-jump candidate", tpl({oc::imm}, 0, kJccCode), insn(I_MOV, {label(0, 5)}),
       MatchGrade::JumpCandidate},
  };
  for (auto& c : cases) {
    Rig rig;
    // match_template is called directly, so the level that measuring or assembling would receive
    // as an argument is set by hand. At 286, the row demanding a 386 gives CpuTooLow, and
    // templates with no level pass.
    rig.core.set_cpu(kLevel286);
    EXPECT_EQ(rig.core.match_template(c.t, c.i), c.expect) << c.name;
  }
}

TEST(Matching, ShortJumpRule) {
  // The distance counts from the end of a two-byte jump. At offset 198 the end is 200, so target
  // 72 is exactly -128 and fits, while 71 is -129 and does not. At offset 0 the end is 2, so 129
  // is the last target that fits. The forward rows have a distance of just 3, so a 0 there shows
  // that the forward rule decides before the distance is considered.
  struct {
    const char* name;
    const uint8_t* code;
    Operand target;
    int opt_level;
    int stage;
    int32_t offset;
    int expect;
  } cases[] = {
      {"100 bytes back", kJmpCode, label(0, 100), -1, 2, 198, 1},
      {"exactly -128", kJmpCode, label(0, 72), -1, 2, 198, 1},
      {"-129", kJmpCode, label(0, 71), -1, 2, 198, 0},
      {"127 ahead", kJmpCode, label(0, 129), -1, 2, 0, 1},
      {"128 ahead", kJmpCode, label(0, 130), -1, 2, 0, 0},
      {"other segment", kJmpCode, label(2, 5), -1, 2, 0, 0},
      {"not a candidate", kPlainCode, label(0, 5), -1, 2, 0, 0},
      {"forward jcc, no optimisation", kJccCode, forward_label(), -1, 2, 0, 1},
      {"forward jmp, no optimisation", kJmpCode, forward_label(), -1, 2, 0, 0},
      {"forward jcc, opt 0", kJccCode, forward_label(), 0, 1, 0, 0},
      {"forward strict jcc, opt 0", kJccCode, forward_label(Strict), 0, 2, 0, 1},
      {"forward jmp, optimising stage", kJmpCode, forward_label(), 1, 0, 0, 1},
      {"forward jmp, later stage", kJmpCode, forward_label(), 1, 1, 0, 0},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.ctx.settings.opt_level = c.opt_level;
    rig.ctx.state.pass.set_stage(static_cast<fenk::Pass::Stage>(c.stage));
    // The opcode is the same for the jcc rows. The differing results for forward jumps come from
    // the code string passed below.
    Instruction i = insn(I_JMP, {c.target});
    EXPECT_EQ(rig.core.short_jump_fits(0, c.offset, 16, i, c.code), c.expect) << c.name;
  }
}

TEST(Matching, SignedByteRule) {
  // The value is first cut to the operand width and then read as signed. At 16 bits 0xFFFF is -1
  // and 0x1FF80 becomes FF80h, or -128, so both fit. At 32 bits 0xFFFF stays 65535 and does not. A
  // reference flag on the operand blocks the short form just when the instruction is marked as
  // forward too.
  struct {
    const char* name;
    Operand op;
    bool forward_ref;
    int opt_level;
    int width;
    int expect;
  } cases[] = {
      {"5", imm(5), false, 0, 16, 1},
      {"no optimisation", imm(5), false, -1, 16, 0},
      {"-128", imm(-128), false, 0, 32, 1},
      {"128", imm(128), false, 0, 32, 0},
      {"0xFFFF at 16 bits", imm(0xFFFF), false, 0, 16, 1},
      {"0xFFFF at 32 bits", imm(0xFFFF), false, 0, 32, 0},
      {"0x1FF80 at 16 bits", imm(0x1FF80), false, 0, 16, 1},
      {"strict", imm(5, Strict), false, 0, 16, 0},
      {"relocated", label(2, 5), false, 0, 16, 0},
      {"wrt",
       [] {
         // imm has no parameter for the WRT segment, so it is set afterwards. A value with one is
         // not a plain number, and the signed-byte form is refused although 5 would fit.
         Operand o = imm(5);
         o.wrt_seg = 4;
         return o;
       }(),
       false, 0, 16, 0},
      {"flagged in a forward instruction", flagged(imm(5), kRefExternal), true, 0, 16, 0},
      {"flagged, instruction not forward", flagged(imm(5), kRefExternal), false, 0, 16, 1},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.ctx.settings.opt_level = c.opt_level;
    Instruction i = insn(I_ADD, {reg(R_AX), c.op});
    i.forward_ref = c.forward_ref;
    // Operand 1 is the immediate. Register ax in slot 0 is there to give the instruction a
    // realistic shape.
    EXPECT_EQ(rig.core.fits_signed_byte(i, 1, c.width), c.expect) << c.name;
  }
}

TEST(Sizing, CodeWalkFailures) {
  Rig rig;
  // size_from_code has no reporter parameter, so the core must be given one before the first call
  // that may report.
  rig.core.set_reporter(rig.msgs.reporter());
  // Kept in a named variable, because the walk receives a bare pointer into the vector.
  const auto modrm = code("01 8B 48");
  Instruction bad = insn(I_MOV, {reg(R_AX), mem(R_BX, R_BP, 1)});
  EXPECT_EQ(rig.core.size_from_code(0, 0, 16, bad, modrm.data()), -1);
  const auto reserve = code("E0");
  // The quantity is a label in segment 2, so its value is not a constant.
  Instruction bss = insn(I_RESB, {label(2, 4)});
  // Unlike the bad address above, this error does not give -1: the reservation counts as zero
  // bytes and sizing can go on.
  EXPECT_EQ(rig.core.size_from_code(0, 0, 16, bss, reserve.data()), 0);
  EXPECT_EQ(rig.msgs.str(),
            "E:invalid effective address|E:attempt to reserve non-constant quantity of BSS space");
  const auto corrupt = code("01 90 2B");
  // A broken code string ends the run. This comes after the message check, so the text of the
  // panic is not compared.
  EXPECT_THROW(rig.core.size_from_code(0, 0, 16, bss, corrupt.data()), AbortRun);
}

// RESB has its one template whatever else the table holds; it carries the
// prefix and TIMES tests.
Instruction resb(int32_t n, std::initializer_list<int> prefixes = {}, int32_t times = 1) {
  // With n = 0 the instruction itself has no bytes, so the size or output shows the prefixes
  // alone.
  Instruction i = insn(I_RESB, {imm(n)});
  for (int p : prefixes) i.prefix_ids[i.prefix_count++] = static_cast<int16_t>(p);
  i.times = times;
  return i;
}

TEST(Sizing, PrefixesAndTimes) {
  // An address or operand size prefix costs a byte just when it differs from the current mode: o32
  // counts 0 in 32-bit code and 1 in 16-bit code. TIMES multiplies prefix and body together, so
  // resb 2 with an es override, three times, is 3 * (1 + 2) = 9.
  struct {
    const char* name;
    Instruction i;
    int bits;
    int32_t expect;
  } cases[] = {
      {"resb 4", resb(4), 16, 4},
      {"o32 in 32-bit mode", resb(0, {kPrefixO32}), 32, 0},
      {"o32 in 16-bit mode", resb(0, {kPrefixO32}), 16, 1},
      {"a16 in 16-bit mode", resb(0, {kPrefixA16}), 16, 0},
      {"a16 in 32-bit mode", resb(0, {kPrefixA16}), 32, 1},
      {"rep in both modes", resb(0, {kPrefixRep, kPrefixLock}), 32, 2},
      {"segr6 counts", resb(0, {R_SEGR6}), 16, 1},
      {"times 3", resb(2, {R_ES}, 3), 16, 9},
      {"times 0", resb(2, {}, 0), 16, 0},
  };
  for (auto& c : cases) {
    Rig rig;
    EXPECT_EQ(rig.measure(c.i, c.bits), c.expect) << c.name;
    // Sizing is silent even for R_SEGR6, which it counts as one byte.
    EXPECT_EQ(rig.msgs.str(), "") << c.name;
  }
  Rig rig;
  // Opcode -1 stands for a line with no instruction and has size 0. That differs from the -1
  // returned below when no template fits.
  EXPECT_EQ(rig.measure(insn(-1)), 0);
  EXPECT_EQ(rig.measure(insn(I_RESB, {reg(R_AX)})), -1);  // no template fits, nothing said
  EXPECT_EQ(rig.msgs.str(), "");
}

TEST(Generation, PrefixBytes) {
  // The two rows with four size prefixes give the same bytes for opposite reasons: in 16-bit mode
  // 67 and 66 come from a32 and o32, in 32-bit mode from a16 and o16. The prefixes that agree with
  // the mode emit nothing.
  struct {
    const char* name;
    Instruction i;
    int bits;
    const char* bytes;
    const char* messages;
  } cases[] = {
      {"lock rep", resb(0, {kPrefixLock, kPrefixRep}), 16, "f0 f3", ""},
      {"repne repnz repe repz", resb(0, {kPrefixRepne, kPrefixRepnz, kPrefixRepe, kPrefixRepz}), 16,
       "f2 f2 f3 f3", ""},
      {"segment overrides", resb(0, {R_CS, R_DS, R_ES, R_SS}), 16, "2e 3e 26 36", ""},
      {"fs gs", resb(0, {R_FS, R_GS}), 16, "64 65", ""},
      {"size prefixes, 16-bit", resb(0, {kPrefixA16, kPrefixA32, kPrefixO16, kPrefixO32}), 16,
       "67 66", ""},
      {"size prefixes, 32-bit", resb(0, {kPrefixA16, kPrefixA32, kPrefixO16, kPrefixO32}), 32,
       "67 66", ""},
      {"segr7", resb(0, {R_SEGR7}), 16, "", "E:segr6 and segr7 cannot be used as prefixes"},
      {"not a prefix", resb(0, {R_AX}), 16, "", "P:invalid instruction prefix"},
  };
  for (auto& c : cases) {
    Rig rig;
    // A register that is no prefix at all causes a panic, which the fixture turns into an
    // exception. It is swallowed so that the bytes and messages gathered up to then can still be
    // compared.
    try {
      rig.assemble(c.i, c.bits);
    } catch (const AbortRun&) {
    }
    EXPECT_EQ(rig.hex(), c.bytes) << c.name;
    EXPECT_EQ(rig.msgs.str(), c.messages) << c.name;
  }
}

TEST(Generation, TimesRepeatsAndTellsTheListing) {
  Rig rig;
  EXPECT_EQ(rig.assemble(resb(2, {R_ES}, 3), 16, 0, 0x10), 9);
  EXPECT_EQ(rig.hex(), "26 00 00 26 00 00 26 00 00");
  // Offsets start at 10h, which is 16. Each copy is one raw byte, 26, and a two-byte reservation,
  // so copies begin at 16, 19 and 22. The first copy is listed at the outer level. An empty emit
  // then precedes the step into the TIMES level, and the other two copies are listed inside it.
  const std::vector<std::string> listed = {"emit 16 00000001 26",
                                           "emit 17 40000002",
                                           "emit 19 00000000",
                                           "up 5",
                                           "emit 19 00000001 26",
                                           "emit 20 40000002",
                                           "emit 22 00000001 26",
                                           "emit 23 40000002",
                                           "down 5"};
  EXPECT_EQ(rig.list_calls, listed);

  Rig once;
  EXPECT_EQ(once.assemble(resb(2, {R_ES}, 1)), 3);
  // The two calls are the prefix byte and the reservation.
  EXPECT_EQ(once.list_calls.size(), 2u);  // no Times level for a single copy
}

// The encoder remembers, for every shape of instruction (number, operand
// classes, processor level) it has met, where the template search starts and
// what it found. With thousands of shapes met in turn, and each met again
// later, every line must still get the bytes, size and messages a fresh
// encoder gives it.
TEST(Matching, RememberedSearchesAgreeWithFreshOnes) {
  const int opcodes[] = {I_MOV, I_ADD,  I_SUB,  I_AND, I_OR,   I_XOR, I_CMP,  I_ADC,
                         I_SBB, I_TEST, I_XCHG, I_SHL, I_IMUL, I_LEA, I_PUSH, I_INC};
  // The immediates are built with optimisation level 1, so 1, 5 and -2 carry the signed-byte class
  // and 300 does not. Equal-looking lines thus differ in shape.
  const Operand operands[] = {
      reg(R_AL),  reg(R_CL),    reg(R_BH),    reg(R_AX),      reg(R_CX),
      reg(R_SI),  reg(R_EAX),   reg(R_ECX),   reg(R_EDI),     reg(R_DS),
      reg(R_FS),  imm(1, 0, 1), imm(5, 0, 1), imm(300, 0, 1), imm(-2, Size8, 1),
      mem(R_BX),  mem(R_EBX, -1, 0, 4, Size32), mem(-1, -1, 0, 0x1234, Size16)};
  const uint32_t levels[] = {kAllCpuLevels, kLevel286};
  std::vector<Instruction> lines;
  // Each opcode is paired with 18 single operands and 18 * 18 pairs, which makes 16 * 342 = 5472
  // lines. Many are not valid instructions, so failed searches are remembered and compared as
  // well.
  for (int op : opcodes)
    for (const Operand& a : operands) {
      lines.push_back(insn(op, {a}));
      for (const Operand& b : operands) lines.push_back(insn(op, {a, b}));
    }
  // What must be equal between the two encoders: both sizes, the bytes and the messages. The
  // defaulted operator compares member by member.
  struct Outcome {
    int32_t size;
    int32_t length;
    std::string bytes;
    std::string messages;
    bool operator==(const Outcome&) const = default;
  };
  auto run = [](Rig& rig, const Instruction& i, uint32_t level) {
    // The shared rig keeps its lists between calls, so output and messages of the previous line
    // are removed before this one is recorded.
    rig.pieces.clear();
    rig.msgs.list.clear();
    rig.ctx.state.cpu = level;
    Outcome o;
    // Measuring goes first, so even in a fresh rig the assembling step can use what the measuring
    // step remembered.
    o.size = rig.measure(i, 32);
    o.length = rig.assemble(i, 32);
    o.bytes = rig.hex();
    o.messages = rig.msgs.str();
    return o;
  };
  // Lives through both rounds. In the second, each shape comes back after thousands of others, so
  // an entry that was replaced or mixed up with another shape would show as a difference.
  Rig shared;
  for (int round = 0; round < 2; ++round) {
    for (size_t n = 0; n < lines.size(); ++n) {
      // Neighbouring lines switch between the two levels, while a given line keeps the same level
      // in both rounds.
      const uint32_t level = levels[n % 2];
      Rig fresh;
      const Outcome want = run(fresh, lines[n], level);
      // Stops at the first difference, because later lines would run on the same remembered state.
      ASSERT_TRUE(run(shared, lines[n], level) == want) << "line " << n << ", round " << round;
    }
  }
}

// When no template fits, assembling returns 0, reports the error and emits nothing. Measuring the
// same instruction gives -1 and stays silent, which leaves the report to this step.
TEST(Generation, FailedSearchReportsNoMatch) {
  Rig rig;
  EXPECT_EQ(rig.assemble(insn(I_RESB, {reg(R_AX)})), 0);
  EXPECT_EQ(rig.msgs.str(), "E:invalid combination of opcode and operands");
  EXPECT_TRUE(rig.pieces.empty());
}

}  // namespace
