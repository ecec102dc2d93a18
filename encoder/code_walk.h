// The one walk over a template's code string, shared by sizing and code
// generation. The walk reads each step, picks the operand it names and makes
// every choice that decides a length (which prefixes the mode needs, whether
// a value fits a signed byte, how wide a field is); the sink it is given
// either adds up the lengths or writes the bytes. Values only the written
// bytes need are handed over as callables, so sizing never computes them.
//
// A sink provides:
//   literal(bytes, n)      opcode bytes as they stand in the code string
//   byte(value_fn)         one computed byte; value_fn() < 0 writes nothing
//   field(op, n, kind)     an n-byte field holding operand op's value
//   modrm(rm, reg_fn)      ModRM (SIB, displacement) of r/m operand rm;
//                          false stops the walk
//   reserve(first, shift)  reserved space of the first operand's value
//   corrupt(code)          an unknown step; the walk stops
//   regval(op), segment_opcode(insn, code)
//                          the register number and segment push/pop opcode
//                          the value callables read
// and `result()`, what the walk returns (also when a step stops it).
#pragma once
#include "encoder/encoder_internal.h"

namespace fenk {

// The fields a sink may be asked to write; the kind decides the range
// warning and the relocation of the value, the width is given separately.
enum class Field : uint8_t {
  SignedByte, // byte, warned of outside -128..127
  Byte,       // byte, warned of outside -256..255
  UByte,      // byte, warned of outside 0..255
  PlainByte,  // the signed-byte form of a word or dword: never relocated
  Word,       // word, warned of outside -65536..65535 when absolute
  Sized,      // word or dword; a word warned of outside -65536..65535
  Dword,
  FarSegment, // the segment of the first operand's far address
  RelByte,
  Relative,
};

template <typename Sink>
auto EncoderCore::walk_code(int bits, const Instruction& insn, const uint8_t* code, Sink& sink) {
  if (!code) return sink.result();
  for (const uint8_t* p = code; *p != CodeOp::End;) {
    const uint8_t c = *p++;
    // The operand of the low two bits, for the steps that name one.
    auto op = [&]() -> const Operand& { return operand_at(insn, c & 3); };
    switch (kCodeSteps.step[c]) {
      case CodeStep::Literal:
        sink.literal(p, c);
        p += c;
        break;
      case CodeStep::Segment:
        sink.byte([&] { return sink.segment_opcode(insn, c); });
        break;
      case CodeStep::RegInOpcode: {
        const uint8_t base = *p++;
        sink.byte([&] { return base + sink.regval(op()); });
        break;
      }
      case CodeStep::ZeroByte: sink.byte([] { return 0; }); break;
      case CodeStep::SignedByte: sink.field(op(), 1, Field::SignedByte); break;
      case CodeStep::Byte: sink.field(op(), 1, Field::Byte); break;
      case CodeStep::UByte: sink.field(op(), 1, Field::UByte); break;
      case CodeStep::Word: sink.field(op(), 2, Field::Word); break;
      case CodeStep::WordOrDword: sink.field(op(), word_or_dword(op(), bits), Field::Sized); break;
      case CodeStep::FarSegment: sink.field(insn.operand_slots[0], 2, Field::FarSegment); break;
      case CodeStep::Dword: sink.field(op(), 4, Field::Dword); break;
      case CodeStep::AddressField: sink.field(op(), address_field(op(), bits), Field::Sized); break;
      case CodeStep::RelByte: sink.field(op(), 1, Field::RelByte); break;
      case CodeStep::Relative: {
        const int n = c <= 0x32 ? 2 : c <= 0x36 ? word_or_dword(op(), bits) : 4;
        sink.field(op(), n, Field::Relative);
        break;
      }
      case CodeStep::WordOrSByte:
        if (fits_signed_byte(insn, c & 3, 16))
          sink.field(op(), 1, Field::PlainByte);
        else
          sink.field(op(), 2, Field::Word);
        break;
      case CodeStep::DwordOrSByte:
        if (fits_signed_byte(insn, c & 3, 32))
          sink.field(op(), 1, Field::PlainByte);
        else
          sink.field(op(), 4, Field::Dword);
        break;
      case CodeStep::OpcodeSByte: {
        // The opcode (after a byte that is not read) gains 02 when the
        // operand takes the signed-byte form.
        const int width = c <= 0x5D ? 16 : 32;
        const int operand = c - (c <= 0x5D ? CodeOp::OpcodeSByteWord : CodeOp::OpcodeSByteDword);
        const uint8_t opcode = p[1];
        p += 2;
        sink.byte([&] { return opcode | (fits_signed_byte(insn, operand, width) ? 0x02 : 0); });
        break;
      }
      case CodeStep::ModRM: {
        const Operand& rm = operand_at(insn, (c >> 3) & 7);
        const bool go_on = sink.modrm(rm, [&] {
          return c < 0x80 ? sink.regval(operand_at(insn, c & 7)) : (c & 7);
        });
        if (!go_on) return sink.result();
        break;
      }
      case CodeStep::AddrPrefix:
        if (needs_addr_prefix(op(), bits)) sink.byte([] { return 0x67; });
        break;
      case CodeStep::AddrSize16:
        if (bits == 32) sink.byte([] { return 0x67; });
        break;
      case CodeStep::AddrSize32:
        if (bits == 16) sink.byte([] { return 0x67; });
        break;
      case CodeStep::OpSize16:
        if (bits == 32) sink.byte([] { return 0x66; });
        break;
      case CodeStep::OpSize32:
        if (bits == 16) sink.byte([] { return 0x66; });
        break;
      case CodeStep::CondOpcode: {
        const uint8_t base = *p++;
        sink.byte([&] {
          const int cond = insn.cond_index;
          return base ^ (cond >= 0 && cond < kConditionCount ? condition_codes[cond] : 0);
        });
        break;
      }
      case CodeStep::RepPrefix: sink.byte([] { return 0xF3; }); break;
      case CodeStep::JumpOverLength: sink.byte([&] { return bits == 16 ? 3 : 5; }); break;
      case CodeStep::Reserve: sink.reserve(insn.operand_slots[0], c - CodeOp::ReserveSpace); break;
      case CodeStep::Nothing: break;
      case CodeStep::Corrupt:
        sink.corrupt(c);
        return sink.result();
    }
  }
  return sink.result();
}

}  // namespace fenk
