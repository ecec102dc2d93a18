// One parsed source line: label, prefixes, TIMES, instruction and operands
// classified for template matching, or the items of a data declaration.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/segment.h"

namespace fenk {

// Operand class bits (the encoder's vocabulary defines the values).
using OpClass = uint32_t;

struct Operand {
  OpClass op_class = 0;
  int16_t ea_size = 0;      // 0, 16 or 32: address size written inside the brackets
  int16_t base_reg = -1;    // base register of a memory operand; the register of a register operand
  int16_t index_reg = -1;
  int16_t scale_factor = 0;
  int16_t hint_reg = 0;
  int16_t hint_kind = 0;
  int32_t seg = kNoSegment;
  int32_t off = 0;
  int32_t wrt_seg = kNoSegment;
  int16_t disp_flags = 0;   // kDispByte, kDispFull, kDispNosplit
  int16_t ref_flags = 0;    // kRefForward, kRefExternal
};

constexpr int16_t kDispByte = 1;
constexpr int16_t kDispFull = 2;
constexpr int16_t kDispNosplit = 4;

enum class DataItemKind : int8_t { Nothing = 0, String = 1, Number = 2 };

// One item of DB..DT or INCBIN.
struct ExtOperand {
  DataItemKind item_kind = DataItemKind::Nothing;
  const char* str_text = nullptr;  // quoted characters (in the line) or float bytes (in `bytes`)
  int32_t str_len = 0;
  int32_t seg = kNoSegment;
  int32_t off = 0;
  int32_t wrt_seg = kNoSegment;
  std::unique_ptr<uint8_t[]> bytes;  // owns the bytes of a converted floating-point constant
};

constexpr int kMaxPrefixes = 4;
constexpr int kMaxOperands = 3;

struct Instruction {
  const char* label_name = nullptr;  // scanner copy, valid until the next line
  int16_t prefix_ids[kMaxPrefixes] = {};
  int16_t prefix_count = 0;
  int16_t opcode = -1;  // instruction number, -1: the line produces nothing
  int16_t cond_index = 0;
  int16_t operand_count = 0;
  Operand operand_slots[kMaxOperands];
  std::vector<ExtOperand> data_items;
  bool data_has_float = false;
  int32_t times = 1;
  bool forward_ref = false;

  void release() { data_items.clear(); }
};

}  // namespace fenk
