// Consistency of the encoder's static tables: register, mnemonic and condition
// names; the shape of the template table (runs, terminators, index); the code
// strings (only codes of the language, only existing operands, address-size
// codes where a memory operand is encoded); and rows that can never be chosen
// because earlier rows of the same run always win.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "isa/insns.h"

namespace {

using namespace fenk;
using namespace fenk::opclass;

// Checks the static instruction tables directly, without assembling any source. Most template
// tests start at template_index[op] and step through rows until opcode -1, so they lean on the run
// shape that RunsAreContiguousAndTerminated verifies. check_code and code_hex both walk code
// strings and must agree on how many argument bytes follow each code. reg_operand, satisfies and
// grade model operand matching, and operand_universe and accepted feed them for ShadowedRows. That
// test compares the text built by describe, so changing its format means changing the expected
// list too.
std::string describe(const InstructionTemplate& t) {
  std::ostringstream s;
  // The row number comes from subtracting addresses, so t must refer to the row inside the table
  // and not to a copy. The first row of a run prints as #1.
  s << mnemonic_names[t.opcode] << " #" << (&t - template_index[t.opcode]) + 1 << " (";
  for (int i = 0; i < t.operand_count; ++i) {
    s << (i ? ", " : "") << std::hex << "0x" << t.operand_classes[i];
  }
  s << std::dec << ")";
  return s.str();
}

// ---------------------------------------------------------------------------
// Names and registers

TEST(NameTables, SortedAndNumbered) {
  // Strictly less-than, so a duplicate name fails as well as a misplaced one.
  for (int i = 1; i < kRegisterCount; ++i)
    EXPECT_LT(std::strcmp(register_names[i - 1], register_names[i]), 0) << register_names[i];
  // Only the names below kMnemonicCount have to be sorted. I_CMOV equals that count, as checked
  // further down, so the conditional stems cmov, j and set lie outside the sorted part.
  for (int i = 1; i < kMnemonicCount; ++i)
    EXPECT_LT(std::strcmp(mnemonic_names[i - 1], mnemonic_names[i]), 0) << mnemonic_names[i];
  for (int i = 1; i < kConditionCount; ++i)
    EXPECT_LT(std::strcmp(condition_names[i - 1], condition_names[i]), 0) << condition_names[i];

  // Each number names its own mnemonic; the conditional stems close the list.
  struct Fixed {
    const char* name;
    int number;
  };
  for (Fixed f : {Fixed{"call", I_CALL}, {"db", I_DB}, {"dd", I_DD}, {"dq", I_DQ}, {"dt", I_DT},
                  {"dw", I_DW}, {"equ", I_EQU}, {"incbin", I_INCBIN}, {"jmp", I_JMP},
                  {"push", I_PUSH}, {"resb", I_RESB}, {"resd", I_RESD}, {"resq", I_RESQ},
                  {"rest", I_REST}, {"resw", I_RESW}, {"xstore", I_XSTORE}, {"cmov", I_CMOV},
                  {"j", I_J}, {"set", I_SET}}) {
    EXPECT_STREQ(mnemonic_names[f.number], f.name);
  }
  EXPECT_EQ(I_CMOV, kMnemonicCount);
  EXPECT_EQ(I_SET, kInstructionCount - 1);
  EXPECT_STREQ(register_name(R_SEGR6), "segr6");
  EXPECT_STREQ(register_name(R_AH), "ah");
  EXPECT_STREQ(register_name(R_XMM7), "xmm7");
  EXPECT_EQ(register_codes[R_SEGR7], 7);
  // Valid register numbers run from 1 to kRegisterCount. Number 0 and the number just past the end
  // give a null name, and slot 0 of the parallel arrays holds the neutral values 0 and -1.
  EXPECT_EQ(register_name(0), nullptr);
  EXPECT_EQ(register_name(kRegisterCount + 1), nullptr);
  EXPECT_EQ(register_classes[0], 0u);
  EXPECT_EQ(register_codes[0], -1);
}

TEST(NameTables, ConditionCodes) {
  // na is index 10 and code 6; p and pe share code 10; inverting flips bit 0.
  EXPECT_STREQ(condition_names[C_NA], "na");
  EXPECT_EQ(condition_codes[C_NA], 6);
  EXPECT_EQ(condition_codes[C_P], 10);
  EXPECT_EQ(condition_codes[C_PE], 10);
  struct Pair {
    int a, b;
  };
  for (Pair p : {Pair{C_E, C_NE}, {C_Z, C_NZ}, {C_A, C_NA}, {C_B, C_NB}, {C_G, C_NG},
                 {C_L, C_NL}, {C_O, C_NO}, {C_S, C_NS}, {C_P, C_NP}, {C_PE, C_PO}}) {
    // With na at code 6, a has to be 7. Each pair differs in the lowest bit only, which is what
    // lets a condition be inverted with an exclusive or.
    EXPECT_EQ(condition_codes[p.a] ^ 1, condition_codes[p.b]) << condition_names[p.a];
  }
}

// A register operand's class as the parser builds it.
OpClass reg_operand(int r) { return register_classes[r] | Reg; }

// A template class is satisfied when all its bits are in the operand's class.
bool satisfies(OpClass op, OpClass tc) { return (tc & ~op) == 0; }

// Tests both directions of matching: a register must carry all the bits of the wider classes it
// belongs to, and must lack a bit of the classes it does not. CL fits cl, reg8 and rm8 but not al;
// DS fits sreg and dess but not rm16.
TEST(NameTables, RegisterClassesNest) {
  struct Case {
    int reg;
    OpClass tc;
    bool fits;
  };
  const Case cases[] = {
      {R_CL, cl, true},     {R_CL, reg8, true},   {R_CL, rm8, true},   {R_CL, al, false},
      {R_AL, al, true},     {R_AX, ax, true},     {R_EAX, eax, true},  {R_DX, dx, true},
      {R_DS, rm16, false},  {R_DS, sreg, true},   {R_DS, dess, true},  {R_CS, cs, true},
      {R_FS, fsgs, true},   {R_SEGR6, sreg, true}, {R_SEGR7, seg67, true},
      {R_ST0, fpureg, true}, {R_ST0, st0, true},  {R_ST1, fpureg, true}, {R_ST1, st0, false},
      {R_MM3, mmxreg, true}, {R_XMM3, xmmreg, true}, {R_MM3, xmmreg, false},
      {R_CR0, creg, true},  {R_DR7, dreg, true},  {R_TR6, treg, true}, {R_CR0, reg32, false},
      {R_ESP, reg32, true}, {R_ESP, eax, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(satisfies(reg_operand(c.reg), c.tc), c.fits)
        << register_name(c.reg) << " vs 0x" << std::hex << c.tc;
}

// ---------------------------------------------------------------------------
// Shape of the table

TEST(TemplateTable, RunsAreContiguousAndTerminated) {
  const InstructionTemplate* end = template_table + template_table_size;
  // expect is where the next run has to begin: one row past the previous terminator. Gaps,
  // overlaps and runs out of mnemonic order therefore all show up as a wrong start.
  const InstructionTemplate* expect = template_table;
  int templates = 0;
  for (int op = 0; op < kInstructionCount; ++op) {
    const InstructionTemplate* t = template_index[op];
    ASSERT_EQ(t, expect) << "run of " << mnemonic_names[op];
    // The bound is tested before the row is read, so a run without a terminator stops at the end
    // of the table and is reported by the assertion after the loop.
    for (; t < end && t->opcode != -1; ++t) {
      ASSERT_EQ(t->opcode, op) << mnemonic_names[op];
      ++templates;
    }
    ASSERT_LT(t, end) << "run of " << mnemonic_names[op] << " has no terminator";
    expect = t + 1;
  }
  EXPECT_EQ(expect, end);
  // Each instruction adds one terminator row, even when its run is empty; a run of 25 templates
  // takes 26 rows.
  EXPECT_EQ(template_table_size, templates + kInstructionCount);
  // The figures of the table, for the record.
  std::printf("template table: %d templates in %d runs\n", templates, kInstructionCount);
}

TEST(TemplateTable, WhichRunsAreEmpty) {
  // These runs consist of a terminator alone. I_RESB is deliberately absent from the set, since
  // its run has one template.
  const std::set<int> empty = {I_DB,   I_DW,   I_DD,   I_DQ,   I_DT,  I_INCBIN,
                               I_RESW, I_RESD, I_RESQ, I_REST};
  for (int op = 0; op < kInstructionCount; ++op)
    EXPECT_EQ(template_index[op]->opcode == -1, empty.count(op) == 1) << mnemonic_names[op];
  // template_run checks its argument and answers null outside 0 to kInstructionCount - 1, whereas
  // template_index is a plain lookup that needs a valid number.
  EXPECT_EQ(template_run(-1), nullptr);
  EXPECT_EQ(template_run(kInstructionCount), nullptr);
}

// Number of operand positions a template's class array uses, and that unused
// positions are clear.
TEST(TemplateTable, OperandCountsAndClasses) {
  for (int op = 0; op < kInstructionCount; ++op) {
    for (const InstructionTemplate* t = template_index[op]; t->opcode != -1; ++t) {
      ASSERT_GE(t->operand_count, 0);
      ASSERT_LE(t->operand_count, 3);
      for (int i = 0; i < 3; ++i) {
        OpClass c = t->operand_classes[i];
        if (i >= t->operand_count) {
          EXPECT_EQ(c, 0u) << describe(*t);
        } else {
          EXPECT_NE(c, 0u) << describe(*t);
          EXPECT_EQ(c & 0x80000000u, 0u) << describe(*t);
          // A template matches only when all its class bits are present in the operand, so a
          // Strict bit here would shut out every operand that lacks it.
          EXPECT_EQ(c & Strict, 0u) << describe(*t);
        }
      }
      uint32_t level = template_cpu_level(t->flags);
      EXPECT_TRUE(level <= CpuPrescott || level == CpuIa64) << describe(*t);
      // The mask covers bits 7, 19, 30 and 31. A new flag or processor level that uses one of them
      // has to change this mask as well.
      EXPECT_EQ(t->flags & 0xC0080080u, 0u) << "unknown flag bits in " << describe(*t);
    }
  }
}

// ---------------------------------------------------------------------------
// Code strings

struct CodeProblem {
  std::string text;
};

// Walks a code string and returns the problems found; `addr_for` collects the
// operands that have an address-size code, `modrm_rm` those encoded as r/m.
std::vector<std::string> check_code(const InstructionTemplate& t, std::set<int>& addr_for,
                                    std::set<int>& modrm_rm, std::set<int>& imm_address) {
  std::vector<std::string> problems;
  auto has = [&](int k) { return k < t.operand_count; };
  // A problem is recorded and the walk goes on, so one row can report several. Callers still test
  // has() before indexing operand_classes, because need() does not stop them.
  auto need = [&](int k, const char* what) {
    if (!has(k)) problems.push_back(std::string(what) + " refers to a missing operand");
  };
  auto need_imm = [&](int k, const char* what) {
    need(k, what);
    if (has(k) && !(t.operand_classes[k] & Imm))
      problems.push_back(std::string(what) + " on an operand that is not an immediate");
  };
  const uint8_t* c = t.code;
  // steps counts codes, not bytes. The limit ends the walk of a string whose terminating zero has
  // been lost or swallowed as an argument.
  for (int steps = 0; *c != 0; ++steps) {
    if (steps > 64) {
      problems.push_back("code string does not end");
      break;
    }
    uint8_t b = *c++;
    if (b >= 0x01 && b <= 0x03) {
      // The code is the number of literal bytes that follow, and they are skipped unread because a
      // literal may be zero. The cmpeqps row ends in 01 00: that 00 is output, and the string's
      // end comes after it.
      c += b;
    } else if (b >= 0x04 && b <= 0x07) {
      need(0, "segment push/pop");
      if (has(0) && !(t.operand_classes[0] & SegReg))
        problems.push_back("segment push/pop on a non-segment operand");
    } else if (b >= 0x08 && b <= 0x0A) {
      // The low two bits name the operand, so 0x08, 0x09 and 0x0A stand for operands 0, 1 and 2.
      // The byte that follows is the opcode base, as in 08 B8 of the mov reg16, imm row.
      need(b & 3, "RegInOpcode");
      if (has(b & 3) && !(t.operand_classes[b & 3] & (Reg | FpuReg)))
        problems.push_back("RegInOpcode on a non-register operand");
      if (*c == 0 && c[1] == 0) problems.push_back("RegInOpcode without base");
      ++c;
    } else if ((b >= 0x0C && b <= 0x0E) || (b >= 0x10 && b <= 0x12) || (b >= 0x14 && b <= 0x16) ||
               (b >= 0x18 && b <= 0x1A) || (b >= 0x1C && b <= 0x1E) || (b >= 0x20 && b <= 0x22) ||
               (b >= 0x28 && b <= 0x2A) || (b >= 0x34 && b <= 0x36)) {
      // Each of these ranges starts at a multiple of four, so the low two bits give the operand
      // index. In D0 08 B8 19 the final 0x19 refers to operand 1, the immediate.
      need_imm(b & 3, "immediate or relative field");
    } else if (b == 0x0F) {
    } else if (b == 0x1F) {
      need_imm(0, "FarSegment");
    } else if (b >= 0x24 && b <= 0x26) {
      need(b & 3, "ImmAddress");
      // Comparing with the whole of memoffs demands every one of its bits; a non-zero test would
      // accept a class that merely shares one of them.
      if (has(b & 3) && (t.operand_classes[b & 3] & memoffs) != memoffs)
        problems.push_back("ImmAddress on an operand that is not memoffs");
      imm_address.insert(b & 3);
    } else if (b >= 0x40 && b <= 0x57) {
      // Two three-bit fields hold operand indices, not register numbers. 0x41 means r/m from
      // operand 0 and reg from operand 1, as in add mem, reg8; 0x48 is the reverse, as in addpd
      // xmmreg, mem. An index above 2 is caught by need() as a missing operand.
      int rm = (b >> 3) & 7, reg = b & 7;
      need(rm, "ModRM r/m");
      need(reg, "ModRM reg");
      if (has(rm) && !(t.operand_classes[rm] & RegMem))
        problems.push_back("ModRM r/m operand without RegMem");
      if (has(reg) && !(t.operand_classes[reg] & Reg))
        problems.push_back("ModRM reg operand is not a register");
      modrm_rm.insert(rm);
    } else if ((b >= 0x58 && b <= 0x5A) || (b >= 0x60 && b <= 0x62)) {
      need_imm(b & 7 & 3, "signed-byte immediate");
    } else if ((b >= 0x5B && b <= 0x5D) || (b >= 0x63 && b <= 0x65)) {
      // These ranges start at 0x5B and 0x63, which are not multiples of four, so the index is
      // found by subtraction: 0x5C gives operand 1. The two bytes after the code are its
      // arguments, such as 01 81 in the add rm16, imm row, and must be skipped together.
      need_imm((b - (b >= 0x63 ? 0x63 : 0x5B)), "signed-byte opcode");
      c += 2;
    } else if (b >= 0x80 && b <= 0x87) {
      // The r/m operand is always operand 0 here; the low three bits are the digit for the reg
      // field, so 0x83 carries digit 3.
      need(0, "ModRM r/m");
      if (has(0) && !(t.operand_classes[0] & RegMem))
        problems.push_back("ModRM r/m operand without RegMem");
      modrm_rm.insert(0);
    } else if (b >= 0xC0 && b <= 0xC2) {
      need(b & 3, "AddrSizeFor");
      addr_for.insert(b & 3);
    } else if (b == 0xC8 || b == 0xC9 || b == 0xCA || b == 0xD0 || b == 0xD1 || b == 0xD2 ||
               b == 0xD9 || b == 0xDA || b == 0xDB || b == 0xF8 || b == 0xF9 || b == 0xFB) {
    } else if (b == 0xD8) {
      // The next byte is the opcode base to which the condition code is added, so it must not be
      // read as a code: in D8 70 28 the 70 is the base and 28 the relative field.
      ++c;
    } else if (b == 0xE0) {
      need_imm(0, "ReserveSpace");
    } else {
      char buf[64];
      // Only the unknown code itself is consumed. If it was meant to have arguments, they are read
      // as codes next and may cause further reports for the same row.
      std::snprintf(buf, sizeof buf, "code 0x%02X is not used by the table", b);
      problems.push_back(buf);
    }
  }
  return problems;
}

TEST(TemplateTable, CodeStringsUseTheLanguage) {
  for (int op = 0; op < kInstructionCount; ++op) {
    for (const InstructionTemplate* t = template_index[op]; t->opcode != -1; ++t) {
      std::set<int> addr_for, modrm_rm, imm_address;
      for (const std::string& p : check_code(*t, addr_for, modrm_rm, imm_address))
        ADD_FAILURE() << describe(*t) << ": " << p;
      // Every operand that may be memory and is encoded through ModRM or as
      // an absolute address has its address-size code, and only those.
      for (int i = 0; i < t->operand_count; ++i) {
        OpClass c = t->operand_classes[i];
        // Register classes also carry RegMem, so Reg has to be absent for the operand to be
        // possibly memory. In mov rm16, imm, operand 0 passes and is encoded by 0x80, so C0 is
        // required; mov reg16, imm needs no such code.
        bool may_be_memory = (c & RegMem) && !(c & Reg);
        bool encoded = modrm_rm.count(i) || imm_address.count(i);
        EXPECT_EQ(addr_for.count(i) == 1, may_be_memory && encoded)
            << describe(*t) << " operand " << i + 1;
      }
    }
  }
}

// The byte order of the prefix codes: operand size, then address size, then
// F3; the memoffs forms of mov, the memory forms of shld/shrd and the
// movdqu store are the known exceptions.
TEST(TemplateTable, PrefixCodesInOrder) {
  // Rank 0 marks a code that is not a prefix and ends the scan. A row starting D0 C0 ranks 1, 2
  // and is in order, while the movdqu store starts DB C0, ranks 3, 2 and needs its exception.
  // Absent prefixes do no harm, since only the order of those present is compared.
  auto rank = [](uint8_t b) {
    if (b >= 0xD0 && b <= 0xD2) return 1;
    if ((b >= 0xC0 && b <= 0xC2) || (b >= 0xC8 && b <= 0xCA)) return 2;
    if (b == 0xDB) return 3;
    return 0;
  };
  for (int op = 0; op < kInstructionCount; ++op) {
    for (const InstructionTemplate* t = template_index[op]; t->opcode != -1; ++t) {
      std::vector<int> ranks;
      for (const uint8_t* c = t->code; *c && rank(*c); ++c) ranks.push_back(rank(*c));
      if (std::is_sorted(ranks.begin(), ranks.end())) continue;
      bool memoffs_mov = op == I_MOV && (t->operand_classes[0] == memoffs ||
                                         t->operand_classes[1] == memoffs);
      bool shift_double = (op == I_SHLD || op == I_SHRD) && t->operand_classes[0] == mem;
      bool movdqu_store = op == I_MOVDQU && t->operand_classes[0] == mem;
      EXPECT_TRUE(memoffs_mov || shift_double || movdqu_store) << describe(*t);
    }
  }
}

// ---------------------------------------------------------------------------
// Shadowed rows: a row is never chosen when, for every operand combination it
// accepts, an earlier row of the run with no higher processor level accepts
// it too and is not a short-jump candidate (which may decline).

std::vector<OpClass> operand_universe() {
  std::vector<OpClass> u;
  for (int r = 1; r <= kRegisterCount; ++r) {
    u.push_back(reg_operand(r));
    // An FPU register is also listed with the To keyword, because grade turns To away unless the
    // template asks for it.
    if (register_classes[r] & FpuReg) u.push_back(reg_operand(r) | To);
  }
  // The zero entry stands for an operand written without a size, which grade treats differently
  // from one with a wrong size.
  const OpClass sizes[] = {0, Size8, Size16, Size32, Size64, Size80};
  for (OpClass abs : {OpClass{0}, AbsMem})
    for (OpClass sz : sizes)
      for (OpClass kw : {OpClass{0}, Far, Near}) u.push_back(Mem | RegMem | abs | sz | kw);
  for (OpClass val : {OpClass{0}, SByte, SByte | One, One})
    for (OpClass sz : {OpClass{0}, Size8, Size16, Size32})
      for (OpClass kw : {OpClass{0}, Short, Near, Far, Strict, To}) {
        // The model leaves out operands that are both Strict and SByte, so a row reachable only
        // through such an operand would count as accepting nothing.
        if ((kw & Strict) && (val & SByte)) continue;
        u.push_back(Imm | val | sz | kw);
      }
  for (OpClass sz : {OpClass{0}, Size16, Size32}) u.push_back(Imm | SegOff | sz);
  // unique removes only neighbours, hence the sort. Registers with identical class bits shrink to
  // one entry, which matters because accepted() multiplies the candidates of up to three operands.
  std::sort(u.begin(), u.end());
  u.erase(std::unique(u.begin(), u.end()), u.end());
  return u;
}

// The grade of a template for operands of the given classes (processor level
// ignored): 0 no match, 1 size missing, 2 size mismatch, 99 a short-jump
// candidate, 100 a match.
int grade(const InstructionTemplate& t, const std::vector<OpClass>& oc) {
  if (t.operand_count != static_cast<int>(oc.size())) return 0;
  // This test runs the opposite way from satisfies: a To or SegOff bit in the operand must be
  // wanted by the template, otherwise the extra keyword or segment part would be silently ignored.
  for (size_t i = 0; i < oc.size(); ++i)
    if ((oc[i] & (To | SegOff)) & ~t.operand_classes[i]) return 0;
  for (size_t i = 0; i < oc.size(); ++i) {
    OpClass tc = t.operand_classes[i];
    if ((tc & ~oc[i]) || ((tc & SizeMask) && ((tc ^ oc[i]) & SizeMask))) {
      // Grade 1 is left for a lone shortfall in size on an operand that states none. Against fadd
      // mem64, unsized memory gives 1, but dword memory gives 0 because its stated size conflicts.
      if ((tc & ~SizeMask & ~oc[i]) || (oc[i] & SizeMask)) return 0;
      return 1;
    }
  }
  OpClass size[3] = {0, 0, 0};
  uint32_t f = t.flags;
  auto implied = [&]() -> OpClass {
    if (f & TemplateFlag::SizeByte) return Size8;
    if (f & TemplateFlag::SizeWord) return Size16;
    if (f & TemplateFlag::SizeDword) return Size32;
    return 0;
  };
  if (f & TemplateFlag::SizeTargetMask) {
    // The target field counts operands from 1, so a value of 2 puts the implied size in size[1]
    // and leaves the other entries at 0.
    size[((f & TemplateFlag::SizeTargetMask) >> 5) - 1] = implied();
  } else {
    size[0] = size[1] = size[2] = implied();
  }
  // The first template operand with a size of its own passes that size to the others and replaces
  // the implied one. For add mem, reg8 both entries become Size8, so word memory ends with grade
  // 2. If no operand has a size, the implied sizes stay.
  if (f & (TemplateFlag::SameSize | TemplateFlag::SameSizeFirstTwo)) {
    int n = (f & TemplateFlag::SameSizeFirstTwo) ? 2 : t.operand_count;
    for (int i = 0; i < n; ++i) {
      if (t.operand_classes[i] & SizeMask) {
        for (int j = 0; j < n; ++j) size[j] = t.operand_classes[i] & SizeMask;
        break;
      }
    }
  }
  // Only operands whose template class leaves the size open are checked here. An entry of 0 in
  // size does not mean that anything goes: a stated size then counts as a mismatch, and only an
  // unsized operand passes.
  for (size_t i = 0; i < oc.size(); ++i)
    if (!(t.operand_classes[i] & SizeMask) && (oc[i] & ~size[i] & SizeMask)) return 2;
  // Only the first code decides. The jmp row starting F9 and the j row starting F8 give 99, while
  // the j row D8 71 FB 01 E9 34 has its high code inside and gives 100.
  return t.code[0] >= 0xF8 ? 99 : 100;
}

// All operand combinations a template accepts.
std::vector<std::vector<OpClass>> accepted(const InstructionTemplate& t,
                                           const std::vector<OpClass>& universe) {
  // Filtering each position by class first keeps the product small and loses nothing, since grade
  // also refuses an operand that lacks a template bit. Sizes and relations between operands are
  // left to grade.
  std::vector<std::vector<OpClass>> per(t.operand_count);
  for (int i = 0; i < t.operand_count; ++i)
    for (OpClass c : universe)
      if (satisfies(c, t.operand_classes[i])) per[i].push_back(c);
  std::vector<std::vector<OpClass>> out;
  std::vector<OpClass> cur;
  // A lambda cannot name itself, so it is passed in as self. A template without operands reaches
  // the end at once and is graded with an empty list, giving one combination.
  auto rec = [&](auto&& self, int i) -> void {
    if (i == t.operand_count) {
      // 99 is kept along with 100, because a short-jump candidate can be chosen too and its row
      // needs checking for shadowing.
      if (grade(t, cur) >= 99) out.push_back(cur);
      return;
    }
    for (OpClass c : per[i]) {
      cur.push_back(c);
      self(self, i + 1);
      cur.pop_back();
    }
  };
  rec(rec, 0);
  return out;
}

TEST(TemplateTable, ShadowedRows) {
  const std::vector<OpClass> universe = operand_universe();
  std::vector<std::string> shadowed;
  int never_matched = 0;
  for (int op = 0; op < kInstructionCount; ++op) {
    if (op == I_EQU || op == I_RESB) continue;  // handled without matching by callers
    for (const InstructionTemplate* t = template_index[op]; t->opcode != -1; ++t) {
      auto combos = accepted(*t, universe);
      // Handled apart because the loop below would never run for an empty list, all_taken would
      // stay true and the row would be listed as shadowed.
      if (combos.empty()) {
        ADD_FAILURE() << describe(*t) << " accepts no operands at all";
        ++never_matched;
        continue;
      }
      bool all_taken = true;
      for (const auto& oc : combos) {
        bool taken = false;
        // Different earlier rows may take different combinations. An earlier row of a higher level
        // does not count, since a lower cpu setting would rule it out and let this row be chosen;
        // grade 99 does not count either.
        for (const InstructionTemplate* e = template_index[op]; e != t && !taken; ++e)
          taken = template_cpu_level(e->flags) <= template_cpu_level(t->flags) &&
                  grade(*e, oc) == 100;
        // One combination that no earlier row takes proves the row reachable, so the rest need not
        // be tried.
        if (!taken) {
          all_taken = false;
          break;
        }
      }
      if (all_taken) shadowed.push_back(describe(*t));
    }
  }
  // The register-to-register forms with the r/m field naming the second
  // operand stay in the arithmetic and mov runs for their shape, behind the
  // forms that name the first; the last plain short form of the conditional
  // jumps sits behind the inverted jump over a near jmp.
  std::vector<std::string> expected;
  for (int op : {I_ADC, I_ADD, I_AND, I_CMP, I_MOV, I_OR, I_SBB, I_SUB, I_XOR}) {
    // Row numbers as describe prints them: 8, 10 and 12 in the arithmetic runs, 26, 28 and 30 in
    // mov. Inserting a row ahead of these, or changing a class bit in the shapes, means updating
    // this list.
    int base = op == I_MOV ? 26 : 8;
    const char* shapes[] = {"(0x201001, 0x201001)", "(0x201002, 0x201002)",
                            "(0x201004, 0x201004)"};
    for (int k = 0; k < 3; ++k)
      expected.push_back(std::string(mnemonic_names[op]) + " #" + std::to_string(base + 2 * k) +
                         " " + shapes[k]);
  }
  expected.push_back("j #8 (0x2000)");
  // The lists are built in different orders, so both are sorted as text, where #10 comes before
  // #8.
  std::sort(shadowed.begin(), shadowed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(shadowed, expected);
  for (const std::string& s : shadowed) std::printf("shadowed: %s\n", s.c_str());
}

// ---------------------------------------------------------------------------
// Rows whose exact shape other parts of the assembler depend on.

std::string code_hex(const InstructionTemplate& t) {
  std::string s;
  // Four bytes hold exactly a space, two hex digits and the terminator.
  char buf[4];
  // Walk by the language so that zero literal bytes are kept.
  const uint8_t* c = t.code;
  auto put = [&](uint8_t b) {
    std::snprintf(buf, sizeof buf, s.empty() ? "%02X" : " %02X", b);
    s += buf;
  };
  while (*c) {
    uint8_t b = *c++;
    put(b);
    // These argument counts have to match what check_code skips. With one too few, the 00 that
    // ends the cmpeqps row would be taken for the end of the string and be missing from the text.
    int extra = 0;
    if (b >= 1 && b <= 3) extra = b;
    else if ((b >= 0x08 && b <= 0x0A) || b == 0xD8) extra = 1;
    else if ((b >= 0x5B && b <= 0x5D) || (b >= 0x63 && b <= 0x65)) extra = 2;
    for (int i = 0; i < extra; ++i) put(*c++);
  }
  return s;
}

// Looks for a row by exact classes and exact code text, unlike satisfies, which accepts extra
// operand bits. The code is part of the key because a run can repeat the same classes, as the
// three j imm rows do. Gives the first match, or null if there is none.
const InstructionTemplate* find(int op, std::vector<OpClass> classes, const char* code) {
  for (const InstructionTemplate* t = template_index[op]; t->opcode != -1; ++t) {
    if (t->operand_count != static_cast<int>(classes.size())) continue;
    bool same = true;
    for (size_t i = 0; i < classes.size(); ++i) same = same && t->operand_classes[i] == classes[i];
    if (same && code_hex(*t) == code) return t;
  }
  return nullptr;
}

TEST(TemplateTable, TellingRowsPresent) {
  using namespace TemplateFlag;
  struct Row {
    int op;
    std::vector<OpClass> classes;
    const char* code;
    uint32_t flags;
  };
  // The processor level sits in the top byte of the flags, so it is shifted into place and
  // combined with the rest; the test then compares the complete flag word.
  const uint32_t L186 = Cpu186 << 24, L386 = Cpu386 << 24, KAT = CpuKatmai << 24,
                 WIL = CpuWillamette << 24;
  const Row rows[] = {
      {I_MOV, {reg16, imm}, "D0 08 B8 19", SameSize},
      {I_MOV, {rm16, imm}, "D0 C0 01 C7 80 19", SameSize},
      {I_MOV, {al, memoffs}, "C1 01 A0 25", SameSize},
      {I_ADD, {rm16, imm}, "D0 C0 5C 01 81 80 59", SameSize},
      {I_ADD, {ax, sbyte}, "D0 01 83 80 0D", SameSize},
      {I_ADD, {mem, reg8}, "C0 0F 41", SameSize},
      {I_PUSH, {imm16}, "D0 5B 01 68 58", L186},
      {I_PUSH, {dess}, "06", 0},
      {I_POP, {fsgs}, "01 0F 05", L386},
      {I_JMP, {imm_short}, "01 EB 28", 0},
      {I_JMP, {imm}, "F9 01 EB 28", 0},
      {I_JMP, {imm}, "D2 01 E9 34", 0},
      {I_JMP, {imm_far}, "D2 01 EA 1C 1F", 0},
      {I_CALL, {imm_segoff, imm}, "D2 01 9A 1D 18", 0},
      {I_J, {imm}, "F8 D8 70 28", 0},
      {I_J, {imm}, "01 0F D8 80 34", L386},
      {I_J, {imm}, "D8 71 FB 01 E9 34", 0},
      {I_LOOP, {imm, ecx}, "C9 01 E2 28", L386},
      {I_FADD, {st0, fpureg}, "01 D8 09 C0", Fpu},
      {I_FADD, {mem64}, "C0 01 DC 80", Fpu},
      {I_ADDPD, {xmmreg, mem}, "C1 D9 03 66 0F 58 48", Sse2 | SameSize | WIL},
      {I_CMPEQPS, {xmmreg, mem}, "C1 D9 02 0F C2 48 01 00", Sse | KAT},
      {I_CVTSI2SS, {xmmreg, mem}, "C1 DB 02 0F 2A 48", Sse | SizeDword | SizeTargetSecond | KAT},
      {I_RESB, {imm}, "E0", 0},
      {I_POP, {cs}, "01 0F", Undocumented},
      {I_FSTCW, {mem}, "01 9B C0 01 D9 87", Fpu | SizeWord},
      {I_MOVDQU, {mem, xmmreg}, "DB C0 02 0F 7F 41", Sse2 | SameSize | WIL},
      {I_MOVSHDUP, {xmmreg, mem}, "C1 03 F3 0F 16 48", Sse3 | SameSize | (CpuPrescott << 24)},
      {I_JCXZ, {imm}, "C8 01 E3 28", 0},
      {I_JECXZ, {imm}, "C9 01 E3 28", L386},
      {I_LOOP, {imm}, "CA 01 E2 28", 0},
      {I_SLDT, {mem}, "C0 01 0F 0F 80", SizeWord | (Cpu286 << 24)},
  };
  for (const Row& r : rows) {
    const InstructionTemplate* t = find(r.op, r.classes, r.code);
    // An assertion, not an expectation, because the next line reads through the pointer; the first
    // missing row therefore ends the test.
    ASSERT_NE(t, nullptr) << mnemonic_names[r.op] << " " << r.code;
    EXPECT_EQ(t->flags, r.flags) << mnemonic_names[r.op] << " " << r.code;
  }
}

// The runs given row for row: arithmetic family (25), mov (39), push (12),
// pop (7), imul (31), the shifts (9 each).
TEST(TemplateTable, BindingRunLengths) {
  auto run_length = [](int op) {
    int n = 0;
    for (const InstructionTemplate* t = template_index[op]; t->opcode != -1; ++t) ++n;
    return n;
  };
  for (int op : {I_ADD, I_OR, I_ADC, I_SBB, I_AND, I_SUB, I_XOR, I_CMP}) EXPECT_EQ(run_length(op), 25);
  for (int op : {I_ROL, I_ROR, I_RCL, I_RCR, I_SHL, I_SAL, I_SHR, I_SAR}) EXPECT_EQ(run_length(op), 9);
  EXPECT_EQ(run_length(I_MOV), 39);
  EXPECT_EQ(run_length(I_PUSH), 12);
  EXPECT_EQ(run_length(I_POP), 7);
  EXPECT_EQ(run_length(I_IMUL), 31);
  EXPECT_EQ(run_length(I_RESB), 1);
  EXPECT_EQ(run_length(I_EQU), 2);
  // The sbb run is the add run with base 0x18 and digit 3.
  const InstructionTemplate* a = template_index[I_ADD];
  const InstructionTemplate* s = template_index[I_SBB];
  // Indices here start at 0, so a[20] is the row describe would call #21. The opcode byte 81 is
  // shared by add and sbb, and only the digit code differs, 80 against 83. In s[16] the opcode is
  // 1D, which is base 18 plus 5.
  EXPECT_EQ(code_hex(a[20]), "D0 C0 5C 01 81 80 59");
  EXPECT_EQ(code_hex(s[20]), "D0 C0 5C 01 81 83 59");
  EXPECT_EQ(code_hex(s[0]), "C0 01 18 41");
  EXPECT_EQ(code_hex(s[16]), "D0 01 1D 19");
}

// The level of every run: the lowest level among its templates, as a sample
// of each processor generation.
TEST(TemplateTable, RunLevels) {
  auto lowest = [](int op) {
    // The starting value is only a ceiling for the minimum; an empty run would return 99, so the
    // cases name mnemonics that have templates.
    uint32_t l = 99;
    for (const InstructionTemplate* t = template_index[op]; t->opcode != -1; ++t)
      l = std::min(l, template_cpu_level(t->flags));
    return l;
  };
  struct Case {
    int op;
    uint32_t level;
  };
  const Case cases[] = {
      {I_MOV, Cpu8086},      {I_FADD, Cpu8086},      {I_ENTER, Cpu186},   {I_BOUND, Cpu186},
      {I_LGDT, Cpu286},      {I_FSETPM, Cpu286},     {I_ARPL, Cpu286},    {I_BSF, Cpu386},
      {I_SET, Cpu386},       {I_FSIN, Cpu386},       {I_BSWAP, Cpu486},   {I_RSDC, Cpu486},
      {I_CMPXCHG, CpuPentium}, {I_CMPXCHG486, Cpu486}, {I_PADDB, CpuPentium},
      {I_PFADD, CpuPentium}, {I_CMOV, CpuP6},        {I_FCOMI, CpuP6},    {I_SYSCALL, CpuP6},
      {I_ADDPS, CpuKatmai},  {I_PAVGB, CpuKatmai},   {I_ADDPD, CpuWillamette},
      {I_PADDQ, CpuWillamette}, {I_MONITOR, CpuPrescott}, {I_FISTTP, CpuPrescott},
      {I_JMPE, CpuIa64},
  };
  for (const Case& c : cases) EXPECT_EQ(lowest(c.op), c.level) << mnemonic_names[c.op];
}

}  // namespace
