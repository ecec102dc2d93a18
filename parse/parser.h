// The line parser: one preprocessed source line into an Instruction.
#pragma once
#include "core/report.h"
#include "core/format.h"
#include "isa/insn.h"

namespace fenk {

struct Context;
class Pass;

class Parser {
 public:
  // Uses ctx.scanner, ctx.eval, ctx.state, ctx.settings, ctx.output_format.
  explicit Parser(Context& ctx);

  // Fill `insn` from `line` (which must stay alive while insn is used).
  // `define` is the pass's label definer. On error insn.opcode is -1.
  void parse_line(const Pass& pass, const char* line, Instruction& insn, ErrorReporter rep,
                  const LabelDefineFn& define);

 private:
  Context& ctx_;
};

}  // namespace fenk
