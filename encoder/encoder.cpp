// The encoder's public face: one EncoderCore per run.
#include "encoder/encoder.h"

#include "encoder/encoder_internal.h"

namespace fenk {

// Forwards each call unchanged to the EncoderCore built here, which lives as long as this object.
Encoder::Encoder(Context& ctx) : impl_(std::make_unique<EncoderCore>(ctx)) {}

// Defined here because destroying the unique_ptr needs the complete EncoderCore, which the public
// header only forward-declares.
Encoder::~Encoder() = default;

int32_t Encoder::measure(int32_t segment, int32_t offset, int bits, uint32_t cpu, Instruction& insn,
                         ErrorReporter rep) {
  return impl_->measure_instruction(segment, offset, bits, cpu, insn, rep);
}

int32_t Encoder::assemble(int32_t segment, int32_t offset, int bits, uint32_t cpu,
                          Instruction& insn, OutputFormat& format, ErrorReporter rep,
                          ListGenerator& list) {
  return impl_->assemble(segment, offset, bits, cpu, insn, format, rep, list);
}

}  // namespace fenk
