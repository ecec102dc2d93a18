// The encoder: sizes instructions in the sizing passes and generates their
// bytes and relocations in the final pass.
#pragma once
#include <cstdint>
#include <memory>

#include "core/report.h"
#include "core/format.h"
#include "core/listing.h"
#include "isa/insn.h"

namespace fenk {

struct Context;
class EncoderCore;  // encoder/encoder_internal.h

class Encoder {
 public:
  // Reads ctx.settings (opt_level), ctx.state (stage), ctx.pos (debug line
  // numbers), ctx.pp (include paths for incbin).
  explicit Encoder(Context& ctx);
  ~Encoder();

  // Length of the line in bytes, or -1 when no template fits (not reported).
  int32_t measure(int32_t segment, int32_t offset, int bits, uint32_t cpu, Instruction& insn,
                  ErrorReporter rep);
  // Generate the line's output; returns its length.
  int32_t assemble(int32_t segment, int32_t offset, int bits, uint32_t cpu, Instruction& insn,
                   OutputFormat& format, ErrorReporter rep, ListGenerator& list);

 private:
  std::unique_ptr<EncoderCore> impl_;
};

}  // namespace fenk
