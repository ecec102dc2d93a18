// Name, class and code tables of registers, instructions and conditions.
#include "isa/insns.h"

#include "core/util.h"

namespace fenk {

namespace {

// Expands the shared name lists at compile time into lookup tables for registers, instructions and
// conditions. Each name first becomes a constant of its own, and the tables then hold pointers to
// its text. Register rows are split into separate columns, which the exported pointers expose. The
// instruction and condition tables include the same lists as the enums in the header, so an enum
// value indexes its own entry.
#define FENK_MNEMONIC(NAME) constexpr LowerName kInsn_##NAME{#NAME};
#define FENK_STEM(NAME) constexpr LowerName kInsn_##NAME{#NAME};
#include "isa/mnemonics.inc"
#undef FENK_MNEMONIC
#undef FENK_STEM

#define FENK_REGISTER(NAME, CLASS, CODE) constexpr LowerName kReg_##NAME{#NAME};
#include "isa/registers.inc"
#undef FENK_REGISTER

#define FENK_CONDITION(NAME, CODE) constexpr LowerName kCond_##NAME{#NAME};
#include "isa/conditions.inc"
#undef FENK_CONDITION

struct RegisterRow {
  const char* name;
  OpClass op_class;
  int8_t code;
};

// One row per register, in number order (1..80).
constexpr RegisterRow kRegisters[kRegisterCount] = {
#define FENK_REGISTER(NAME, CLASS, CODE) \
  {kReg_##NAME.text, [] { using namespace opclass; return CLASS; }(), CODE},
#include "isa/registers.inc"
#undef FENK_REGISTER
};

struct RegisterColumns {
  const char* names[kRegisterCount] = {};
  OpClass classes[kRegisterCount + 1] = {};
  int8_t codes[kRegisterCount + 1] = {};
};

// Names stay zero-based while classes and codes shift up by one: the first row, register 1, fills
// names[0], classes[1] and codes[1].
constexpr RegisterColumns make_columns() {
  RegisterColumns c;
  c.classes[0] = 0;
  // Marks "no register" with a value outside the 3-bit encodings, since 0 is a valid code.
  c.codes[0] = -1;
  for (int i = 0; i < kRegisterCount; ++i) {
    c.names[i] = kRegisters[i].name;
    c.classes[i + 1] = kRegisters[i].op_class;
    c.codes[i + 1] = kRegisters[i].code;
  }
  return c;
}

constexpr RegisterColumns kColumns = make_columns();

constexpr bool names_sorted() {
  for (int i = 1; i < kRegisterCount; ++i) {
    const char* a = kRegisters[i - 1].name;
    const char* b = kRegisters[i].name;
    while (*a && *a == *b) ++a, ++b;
    // Equality fails too, so duplicates are rejected; a name that is a prefix of the next passes,
    // because its terminating 0 compares lower.
    if (static_cast<unsigned char>(*a) >= static_cast<unsigned char>(*b)) return false;
  }
  return true;
}
static_assert(names_sorted(), "register rows must be in alphabetical order");

}  // namespace

const char* const* const register_names = kColumns.names;
const OpClass* const register_classes = kColumns.classes;
const int8_t* const register_codes = kColumns.codes;

// Both "no register" values, 0 and -1, yield nullptr; 80 reads names[79].
const char* register_name(int reg) {
  return (reg >= 1 && reg <= kRegisterCount) ? register_names[reg - 1] : nullptr;
}

const char* const mnemonic_names[kInstructionCount] = {
#define FENK_MNEMONIC(NAME) kInsn_##NAME.text,
#define FENK_STEM(NAME) kInsn_##NAME.text,
#include "isa/mnemonics.inc"
#undef FENK_MNEMONIC
#undef FENK_STEM
};

const char* const condition_names[kConditionCount] = {
#define FENK_CONDITION(NAME, CODE) kCond_##NAME.text,
#include "isa/conditions.inc"
#undef FENK_CONDITION
};

const uint8_t condition_codes[kConditionCount] = {
#define FENK_CONDITION(NAME, CODE) CODE,
#include "isa/conditions.inc"
#undef FENK_CONDITION
};

}  // namespace fenk
