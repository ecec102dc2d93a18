// The record's text test for a line whose last operand is a bare name: a
// wrong answer would let a replay keep an operand that a new parse would
// compute differently.
#include <gtest/gtest.h>

#include "driver/pass_record.h"

using fenk::PassRecord;

namespace {

struct BareCase {
  const char* text;
  int operand;  // the operand that is the bare name, -1 for none
};

TEST(PassRecord, BareNameOperand) {
  const BareCase cases[] = {
      {"jmp next", 0},
      {"  jz   .loop  ", 0},
      {"call F1", 0},
      {"start: jmp short far_away", 0},
      {"jnz near L5", 0},
      {"mov esi, table", 1},
      {"x: mov ax,msg", 1},
      {"push ..@12.top", 0},
      // Anything more than the name is an expression or an address.
      {"jmp next+2", -1},
      {"jmp next - 1", -1},
      {"mov eax, [table]", -1},
      {"mov ax, seg msg", -1},
      {"mov ax, msg wrt dgroup", -1},
      {"jmp far target", -1},
      {"jmp $", -1},
      {"jmp $name", -1},
      {"call 1234", -1},
      {"mov 5, eax", -1},
      {"mov ax, 0x10", -1},
      {"add eax, ebx, ecx", -1},
      {"times 3 nop", -1},
      {"nop", -1},
      {"label:", -1},
      {"", -1},
      // The shape alone: that the first word read no value (a register) is
      // known from the parse, which must have read exactly one name.
      {"dd x, y", 1},
  };
  for (const BareCase& c : cases)
    EXPECT_EQ(PassRecord::bare_name_operand(c.text), c.operand) << c.text;
}

}  // namespace
