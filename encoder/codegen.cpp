// Effective addresses: the ModRM, SIB and displacement of an r/m operand in
// its 16- and 32-bit forms, and the address-size prefix test.
#include "encoder/encoder_internal.h"
#include "encoder/insns.h"
#include "parse/expr.h"

namespace fenk {
namespace {

// The registers usable as a register r/m operand; the r/m field is the
// position modulo 8.
constexpr int16_t kRmRegisters[40] = {
    R_AL,   R_CL,   R_DL,   R_BL,   R_AH,   R_CH,   R_DH,   R_BH,
    R_AX,   R_CX,   R_DX,   R_BX,   R_SP,   R_BP,   R_SI,   R_DI,
    R_EAX,  R_ECX,  R_EDX,  R_EBX,  R_ESP,  R_EBP,  R_ESI,  R_EDI,
    R_MM0,  R_MM1,  R_MM2,  R_MM3,  R_MM4,  R_MM5,  R_MM6,  R_MM7,
    R_XMM0, R_XMM1, R_XMM2, R_XMM3, R_XMM4, R_XMM5, R_XMM6, R_XMM7,
};

// 3-bit code of a 32-bit address register, or -1.
int code32(int reg) {
  switch (reg) {
    case R_EAX: return 0;
    case R_ECX: return 1;
    case R_EDX: return 2;
    case R_EBX: return 3;
    case R_ESP: return 4;
    case R_EBP: return 5;
    case R_ESI: return 6;
    case R_EDI: return 7;
    default: return -1;
  }
}

bool is_addr32(int reg) { return code32(reg) >= 0; }
bool is_addr16(int reg) { return reg == R_BX || reg == R_BP || reg == R_SI || reg == R_DI; }

bool fits_byte(int32_t v) { return v >= -128 && v <= 127; }

std::optional<AddressEncoding> encode32(const Operand& op, int r, bool forward, int b, int i,
                                        int s) {
  const int32_t o = op.off;
  const int flags = op.disp_flags;
  const bool reloc = op.seg != kNoSegment;
  if ((b != -1 && !is_addr32(b)) || (i != -1 && !is_addr32(i))) return std::nullopt;
  if (op.ea_size == 16) return std::nullopt;

  const auto hint = static_cast<HintKind>(op.hint_kind);
  if (s == 1 && b != -1 && i != -1 && b != i &&
      ((op.hint_reg == b && hint == HintKind::NotBase) ||
       (op.hint_reg == i && hint == HintKind::MakeBase))) {
    std::swap(b, i);
  }
  if (b == i && b != -1) {  // [eax+eax] is [eax*2]
    b = -1;
    s += 1;
  }
  if (b == -1 && s == 1 && !(op.hint_reg == i && hint == HintKind::NotBase)) {
    b = i;
    i = -1;
  }
  if (b == -1 && (s == 3 || s == 5 || s == 9 ||
                  (s == 2 && i != R_ESP && !(flags & kDispNosplit)))) {
    b = i;  // [eax*5] is [eax+eax*4]
    s -= 1;
  }
  if (i == -1 && b != R_ESP && (flags & kDispNosplit)) {
    i = b;  // a SIB byte with no base and a full displacement
    b = -1;
    s = 1;
  }
  if (s == 1 && i == R_ESP) {
    i = b;
    b = R_ESP;
  }
  if (i == R_ESP) return std::nullopt;
  if (i != -1 && s != 1 && s != 2 && s != 4 && s != 8) return std::nullopt;

  int mod;
  if (b == -1) {
    mod = 0;
  } else if (b != R_EBP && o == 0 && !reloc && !forward && (flags & 3) == 0) {
    mod = 0;
  } else if ((flags & kDispByte) || (fits_byte(o) && !reloc && !forward && !(flags & kDispFull))) {
    mod = 1;
  } else {
    mod = 2;
  }

  AddressEncoding e;
  e.disp_size = (b == -1 || mod == 2) ? 4 : mod;
  if (i == -1 && b != R_ESP) {
    // b cannot be -1 here: a missing base with no index is the absolute form.
    e.modrm = static_cast<uint8_t>(mod << 6 | r << 3 | code32(b));
  } else {
    const int base_code = b == -1 ? 5 : code32(b);
    const int index_code = i == -1 ? 4 : code32(i);
    if (i == -1) s = 1;
    const int scale_code = s == 1 ? 0 : s == 2 ? 1 : s == 4 ? 2 : 3;
    e.has_sib = 1;
    e.modrm = static_cast<uint8_t>(mod << 6 | r << 3 | 4);
    e.sib = static_cast<uint8_t>(scale_code << 6 | index_code << 3 | base_code);
  }
  e.total_size = 1 + e.has_sib + e.disp_size;
  return e;
}

std::optional<AddressEncoding> encode16(const Operand& op, int r, bool forward, int b, int i,
                                        int s) {
  const int32_t o = op.off;
  const int flags = op.disp_flags;
  const bool reloc = op.seg != kNoSegment;
  if ((b != -1 && !is_addr16(b)) || (i != -1 && !is_addr16(i))) return std::nullopt;
  if (op.ea_size == 32) return std::nullopt;
  if (i != -1 && s != 1) return std::nullopt;

  if (b == -1 && i != -1) std::swap(b, i);
  if ((b == R_SI || b == R_DI) && i != -1) std::swap(b, i);
  if (b == i || b == -1) return std::nullopt;
  if (i != -1 && (i == R_BP || i == R_BX || b == R_SI || b == R_DI)) return std::nullopt;

  int rm;
  if (i == -1) {
    rm = b == R_SI ? 4 : b == R_DI ? 5 : b == R_BP ? 6 : 7;
  } else {
    rm = (b == R_BX ? 0 : 2) + (i == R_DI ? 1 : 0);
  }

  int mod;
  if (o == 0 && !reloc && !forward && rm != 6 && (flags & 3) == 0) {
    mod = 0;
  } else if ((flags & kDispByte) || (fits_byte(o) && !reloc && !forward && !(flags & kDispFull))) {
    mod = 1;
  } else {
    mod = 2;
  }

  AddressEncoding e;
  e.disp_size = mod;
  e.modrm = static_cast<uint8_t>(mod << 6 | r << 3 | rm);
  e.total_size = 1 + e.disp_size;
  return e;
}

}  // namespace

std::optional<AddressEncoding> encode_address(const Operand& op, int bits, int reg_field,
                                              bool forward) {
  const int r = reg_field & 7;
  if (op.op_class & Reg) {
    for (int pos = 0; pos < 40; ++pos) {
      if (kRmRegisters[pos] == op.base_reg) {
        AddressEncoding e;
        e.modrm = static_cast<uint8_t>(0xC0 | r << 3 | (pos & 7));
        e.total_size = 1;
        return e;
      }
    }
    return std::nullopt;
  }

  const int index = op.scale_factor == 0 ? -1 : op.index_reg;
  const int base = op.base_reg;
  if (base == -1 && index == -1) {
    if (op.ea_size != 0) bits = op.ea_size;
    AddressEncoding e;
    if (bits == 32) {
      e.disp_size = 4;
      e.modrm = static_cast<uint8_t>(0x05 | r << 3);
    } else {
      e.disp_size = 2;
      e.modrm = static_cast<uint8_t>(0x06 | r << 3);
    }
    e.total_size = 1 + e.disp_size;
    return e;
  }

  const int s = op.scale_factor;
  if (is_addr32(base) || is_addr32(index)) return encode32(op, r, forward, base, index, s);
  return encode16(op, r, forward, base, index, s);
}

int needs_addr_prefix(const Operand& op, int bits) {
  if ((op.op_class & (Mem | RegMem)) != (Mem | RegMem)) return 0;
  const int index = op.scale_factor == 0 ? -1 : op.index_reg;
  const int base = op.base_reg;
  if (base == -1 && index == -1) return op.ea_size != 0 && op.ea_size != bits ? 1 : 0;
  if (is_addr32(base) || is_addr32(index)) return bits == 16 ? 1 : 0;
  return bits == 32 ? 1 : 0;
}

}  // namespace fenk
