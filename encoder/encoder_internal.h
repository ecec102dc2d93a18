// The encoder's working parts: template matching and sizing, code generation,
// effective addresses, data declarations and incbin. Private to the encoder
// and its tests.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "common/report.h"
#include "driver/format.h"
#include "encoder/encoder.h"
#include "listing/listing.h"
#include "parse/insn.h"

namespace fenk {

struct Context;

// ModRM byte, optional SIB byte and displacement size of one r/m operand.
struct AddressEncoding {
  int has_sib = 0;
  int disp_size = 0;
  int total_size = 0;
  uint8_t modrm = 0;
  uint8_t sib = 0;
};

// Encode `op` as the r/m operand of a ModRM byte with address size `bits`
// (16 or 32) and the given reg field; nothing when the address is invalid.
std::optional<AddressEncoding> encode_address(const Operand& op, int bits, int reg_field,
                                              bool forward);

// 1 when the memory operand needs the 0x67 prefix in this mode.
int needs_addr_prefix(const Operand& op, int bits);

}  // namespace fenk
