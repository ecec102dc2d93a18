// Effective-address encoding in the 16- and 32-bit forms and the
// address-size prefix test.
#include <gtest/gtest.h>

#include "encoder_fixture.h"
#include "parse/expr.h"

namespace {

using namespace enc_test;

// Takes the operand by value and returns the changed copy, so a table row can wrap mem(...)
// directly. An omitted ea_size is written as 0, which replaces whatever size the operand had.
Operand with(Operand o, int16_t disp_flags, int16_t ea_size = 0) {
  o.disp_flags = disp_flags;
  o.ea_size = ea_size;
  return o;
}

// The hint matters where two registers could trade places as base and index. For [eax+ebx] the
// tables expect SIB 18 without a hint, and 03 with eax as NotBase or ebx as MakeBase.
Operand hinted(Operand o, int hint_reg, HintKind kind) {
  o.hint_reg = static_cast<int16_t>(hint_reg);
  o.hint_kind = static_cast<int16_t>(kind);
  return o;
}

// A segment makes the displacement relocatable, so its small value must not shorten the field:
// [bx+label] with 3 still expects two bytes and [ebx+label] with 5 expects four.
Operand relocated(Operand o) {
  o.seg = 2;
  return o;
}

struct EaCase {
  const char* name;
  Operand op;
  bool forward;
  const char* expect;  // "modrm [sib] /disp_size", or "invalid"
};

// Turns an encoding into text the tables can compare. It gives the displacement's size, not its
// bytes, and shows the SIB byte only when has_sib is set, so "04 24 /0" and "04 /0" stay distinct.
std::string describe(const std::optional<AddressEncoding>& e) {
  if (!e) return "invalid";
  char buf[32];
  if (e->has_sib) {
    std::snprintf(buf, sizeof buf, "%02x %02x /%d", e->modrm, e->sib, e->disp_size);
  } else {
    std::snprintf(buf, sizeof buf, "%02x /%d", e->modrm, e->disp_size);
  }
  // has_sib counts as 0 or 1 here: [esp+8] gives "44 24 /1" and must total 3. The check does not
  // stop the test, so the text is still returned.
  EXPECT_EQ(e->total_size, 1 + e->has_sib + e->disp_size);
  return buf;
}

// ModRM is mod, reg and rm in 2, 3 and 3 bits, with reg 0 here. The 16-bit form has fixed rm
// values for its register pairs, so [bx+bp] or [si*2] has no encoding. [bx+1000] is mod 2, rm 7,
// hence 87. Mod 0 with rm 6 means a bare 16-bit address, so [bp] has to become mod 1 with a zero
// byte: 46 /1.
TEST(EffectiveAddress, SixteenBitForm) {
  const EaCase cases[] = {
      {"[bx+si]", mem(R_BX, R_SI, 1), false, "00 /0"},
      {"[si+bx] is [bx+si]", mem(R_SI, R_BX, 1), false, "00 /0"},
      {"[di+bp] is [bp+di]", mem(R_DI, R_BP, 1), false, "03 /0"},
      {"[si] as index only", mem(-1, R_SI, 1), false, "04 /0"},
      {"[bp] needs a zero byte", mem(R_BP), false, "46 /1"},
      {"[bp+di+5]", mem(R_BP, R_DI, 1, 5), false, "43 /1"},
      {"[bx-128]", mem(R_BX, -1, 0, -128), false, "47 /1"},
      {"[bx+1000]", mem(R_BX, -1, 0, 1000), false, "87 /2"},
      {"[1234h]", mem(-1, -1, 0, 0x1234), false, "06 /2"},
      {"[dword 1234h]", with(mem(-1, -1, 0, 0x1234), kDispFull, 32), false, "05 /4"},
      {"[byte bx]", with(mem(R_BX), kDispByte), false, "47 /1"},
      {"[word bx+3]", with(mem(R_BX, -1, 0, 3), kDispFull, 16), false, "87 /2"},
      {"[bx+3] forward", mem(R_BX, -1, 0, 3), true, "87 /2"},
      {"[bx+label]", relocated(mem(R_BX, -1, 0, 3)), false, "87 /2"},
      {"[bx+bp]", mem(R_BX, R_BP, 1), false, "invalid"},
      {"[si+di]", mem(R_SI, R_DI, 1), false, "invalid"},
      {"[bx+bx]", mem(R_BX, R_BX, 1), false, "invalid"},
      {"[ax]", mem(R_AX), false, "invalid"},
      {"[si*2]", mem(-1, R_SI, 2), false, "invalid"},
      {"[dword bx]", with(mem(R_BX), kDispFull, 32), false, "invalid"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(encode_address(c.op, 16, 0, c.forward)), c.expect) << c.name;
  }
}

// Here rm 4 announces a SIB byte of scale, index and base. Base 5 under mod 0 means "no base,
// 32-bit displacement", so [eax*4] costs four bytes (85). A factor of 2, 3, 5 or 9 can reuse the
// register as base: [ecx*9+4] is ecx+ecx*8, SIB c9. Nosplit forbids that. Index 4 means "none", so
// esp cannot be scaled, but [ebx+esp] works with the two swapped: base 4, index 3, SIB 1c.
TEST(EffectiveAddress, ThirtyTwoBitForm) {
  const EaCase cases[] = {
      {"[eax]", mem(R_EAX), false, "00 /0"},
      {"[ebp] needs a zero byte", mem(R_EBP), false, "45 /1"},
      {"[esp]", mem(R_ESP), false, "04 24 /0"},
      {"[esp+8]", mem(R_ESP, -1, 0, 8), false, "44 24 /1"},
      {"[eax*2] splits", mem(-1, R_EAX, 2), false, "04 00 /0"},
      {"[nosplit eax*2]", with(mem(-1, R_EAX, 2), kDispNosplit), false, "04 45 /4"},
      {"[eax*3]", mem(-1, R_EAX, 3), false, "04 40 /0"},
      {"[eax*5]", mem(-1, R_EAX, 5), false, "04 80 /0"},
      {"[ecx*9+4]", mem(-1, R_ECX, 9, 4), false, "44 c9 /1"},
      {"[eax*4]", mem(-1, R_EAX, 4), false, "04 85 /4"},
      {"[eax+eax]", mem(R_EAX, R_EAX, 1), false, "04 00 /0"},
      {"[eax*6]", mem(-1, R_EAX, 6), false, "invalid"},
      {"[esp*2]", mem(-1, R_ESP, 2), false, "invalid"},
      {"[ebx+esp]", mem(R_EBX, R_ESP, 1), false, "04 1c /0"},
      {"[eax+esp*2]", mem(R_EAX, R_ESP, 2), false, "invalid"},
      {"[ecx*4+edx+8]", mem(R_EDX, R_ECX, 4, 8), false, "44 8a /1"},
      {"[ebx+5]", mem(R_EBX, -1, 0, 5), false, "43 /1"},
      {"[ebx+5] forward", mem(R_EBX, -1, 0, 5), true, "83 /4"},
      {"[ebx+label]", relocated(mem(R_EBX, -1, 0, 5)), false, "83 /4"},
      {"[byte ebx+1000]", with(mem(R_EBX, -1, 0, 1000), kDispByte), false, "43 /1"},
      {"[dword ebx+5]", with(mem(R_EBX, -1, 0, 5), kDispFull, 32), false, "83 /4"},
      {"[nosplit ebx]", with(mem(R_EBX), kDispNosplit), false, "04 1d /4"},
      {"[nosplit esp]", with(mem(R_ESP), kDispNosplit), false, "04 24 /0"},
      {"[eax+ebx]", mem(R_EAX, R_EBX, 1), false, "04 18 /0"},
      {"[eax+ebx] eax not base", hinted(mem(R_EAX, R_EBX, 1), R_EAX, HintKind::NotBase), false,
       "04 03 /0"},
      {"[eax+ebx] ebx made base", hinted(mem(R_EAX, R_EBX, 1), R_EBX, HintKind::MakeBase), false,
       "04 03 /0"},
      {"[eax*1] eax not base", hinted(mem(-1, R_EAX, 1), R_EAX, HintKind::NotBase), false,
       "04 05 /4"},
      {"[ebx+si]", mem(R_EBX, R_SI, 1), false, "invalid"},
      {"[word ebx]", with(mem(R_EBX), kDispFull, 16), false, "invalid"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(encode_address(c.op, 32, 0, c.forward)), c.expect) << c.name;
  }
}

// The mode passed as bits decides only when the address has neither a register nor an explicit
// size. The same bare address 4 takes "05 /4" in 32-bit mode and "06 /2" once ea_size is 16.
TEST(EffectiveAddress, FormFollowsRegistersNotMode) {
  EXPECT_EQ(describe(encode_address(mem(R_EBX), 16, 0, false)), "03 /0");
  EXPECT_EQ(describe(encode_address(mem(R_BX), 32, 0, false)), "07 /0");
  EXPECT_EQ(describe(encode_address(mem(-1, -1, 0, 4), 32, 0, false)), "05 /4");
  EXPECT_EQ(describe(encode_address(with(mem(-1, -1, 0, 4), kDispFull, 16), 32, 0, false)),
            "06 /2");
}

// A register operand uses mod 3 with its number in rm, and the third argument fills the reg field:
// bx is 3 and the field 2, so 11 010 011 gives d3.
TEST(EffectiveAddress, RegisterOperandsAndRegField) {
  EXPECT_EQ(describe(encode_address(reg(R_BX), 16, 2, false)), "d3 /0");
  EXPECT_EQ(describe(encode_address(reg(R_AH), 16, 0, false)), "c4 /0");
  EXPECT_EQ(describe(encode_address(reg(R_XMM3), 32, 7, false)), "fb /0");
  EXPECT_EQ(describe(encode_address(reg(R_MM5), 32, 1, false)), "cd /0");
  // Segment and control registers are refused as rm operands instead of being encoded by their
  // number.
  EXPECT_EQ(describe(encode_address(reg(R_ES), 16, 0, false)), "invalid");
  EXPECT_EQ(describe(encode_address(reg(R_CR0), 32, 0, false)), "invalid");
  // The reg field works the same way for memory: mod 1, field 5 and rm 2 for bp+si make 01 101
  // 010, or 6a.
  EXPECT_EQ(describe(encode_address(mem(R_BP, R_SI, 1, 2), 16, 5, false)), "6a /1");
}

// The prefix is due when the address form differs from the mode. A bare address follows the mode
// unless ea_size says otherwise, and register or immediate operands need none. The result is the
// number 0 or 1.
TEST(EffectiveAddress, AddressSizePrefix) {
  struct {
    Operand op;
    int bits;
    int expect;
  } cases[] = {
      {mem(R_EBX), 16, 1},
      {mem(R_EBX), 32, 0},
      {mem(R_BX), 32, 1},
      {mem(R_BX), 16, 0},
      {mem(-1, R_SI, 1), 32, 1},
      {mem(-1, -1, 0, 5), 16, 0},
      {mem(-1, -1, 0, 5), 32, 0},
      {with(mem(-1, -1, 0, 5), kDispFull, 32), 16, 1},
      {with(mem(-1, -1, 0, 5), kDispFull, 32), 32, 0},
      {with(mem(-1, -1, 0, 5), kDispFull, 16), 32, 1},
      {reg(R_EAX), 16, 0},
      {imm(5), 32, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(needs_addr_prefix(c.op, c.bits), c.expect);
}

}  // namespace
