// Code generation: the output path of every piece, the prefixes and the walk
// over a template's code string; effective addresses in their 16- and 32-bit
// forms and the address-size prefix test.
#include <cstring>

#include "core/context.h"
#include "encoder/code_walk.h"
#include "encoder/encoder_internal.h"
#include "isa/insns.h"
#include "parse/expr.h"

namespace fenk {
namespace {

// The registers usable as a register r/m operand; the r/m field is the
// position modulo 8.
// clang-format off
constexpr int16_t kRmRegisters[40] = {
    R_AL,   R_CL,   R_DL,   R_BL,   R_AH,   R_CH,   R_DH,   R_BH,
    R_AX,   R_CX,   R_DX,   R_BX,   R_SP,   R_BP,   R_SI,   R_DI,
    R_EAX,  R_ECX,  R_EDX,  R_EBX,  R_ESP,  R_EBP,  R_ESI,  R_EDI,
    R_MM0,  R_MM1,  R_MM2,  R_MM3,  R_MM4,  R_MM5,  R_MM6,  R_MM7,
    R_XMM0, R_XMM1, R_XMM2, R_XMM3, R_XMM4, R_XMM5, R_XMM6, R_XMM7,
};
// clang-format on

// The r/m code of each register that has one (its first place above), -1
// for the others.
struct RmCodes {
  int8_t code[kRegisterCount + 1] = {};
  // Runs at compile time, since kRmCodes is constexpr. R_CX stands at position 9, so its code is 9
  // & 7 = 1; a register missing from the list keeps the -1 set first, and encode_address() refuses
  // it.
  constexpr RmCodes() {
    for (int reg = 0; reg <= kRegisterCount; ++reg) {
      code[reg] = -1;
      for (int pos = 0; pos < 40; ++pos) {
        if (kRmRegisters[pos] == reg) {
          code[reg] = static_cast<int8_t>(pos & 7);
          break;
        }
      }
    }
  }
};
constexpr RmCodes kRmCodes{};

// The general 32-bit registers (eax .. edi) serve as 32-bit address registers.
bool is_addr32(int reg) {
  // The range test comes first because callers pass -1 for a missing register, which must not
  // index the class table.
  return reg >= 1 && reg <= kRegisterCount &&
         (register_classes[reg] & opclass::reg32) == opclass::reg32;
}

// 3-bit code of a 32-bit address register.
int code32(int reg) { return register_codes[reg]; }

bool is_addr16(int reg) { return reg == R_BX || reg == R_BP || reg == R_SI || reg == R_DI; }

bool fits_byte(int32_t v) { return v >= -128 && v <= 127; }

// Out of line, so that a register operand's encoding saves no registers.
[[gnu::noinline]] std::optional<AddressEncoding> encode32(const Operand& op, int r, bool forward,
                                                          int b, int i, int s) {
  // Rewrites base, index and scale in steps until they fit ModRM and SIB, then picks the
  // displacement size. The order matters, because later steps rely on what earlier ones left:
  // [eax+eax*4] becomes eax*5 and is then split again into eax+eax*4.
  const int32_t o = op.off;
  const int flags = op.disp_flags;
  const bool reloc = op.seg != kNoSegment;
  if ((b != -1 && !is_addr32(b)) || (i != -1 && !is_addr32(i))) return std::nullopt;
  if (op.ea_size == 16) return std::nullopt;

  const auto hint = static_cast<HintKind>(op.hint_kind);
  // With scale 1 the two registers can trade places without changing the address, so the hint
  // decides which of them is the base.
  if (s == 1 && b != -1 && i != -1 && b != i &&
      ((op.hint_reg == b && hint == HintKind::NotBase) ||
       (op.hint_reg == i && hint == HintKind::MakeBase))) {
    std::swap(b, i);
  }
  if (b == i && b != -1) {  // [eax+eax] is [eax*2]
    b = -1;
    s += 1;
  }
  // A lone unscaled index is shorter as a base, as [eax] then needs neither a SIB byte nor a
  // four-byte displacement. A NotBase hint on that register blocks the move.
  if (b == -1 && s == 1 && !(op.hint_reg == i && hint == HintKind::NotBase)) {
    b = i;
    i = -1;
  }
  // An address without a base costs a four-byte displacement, so the scale is lowered by one and
  // the register serves as base too. Scales 3, 5 and 9 can only be encoded this way; [eax*2]
  // becomes [eax+eax] unless the nosplit flag is set.
  if (b == -1 &&
      (s == 3 || s == 5 || s == 9 || (s == 2 && i != R_ESP && !(flags & kDispNosplit)))) {
    b = i;  // [eax*5] is [eax+eax*4]
    s -= 1;
  }
  if (i == -1 && b != R_ESP && (flags & kDispNosplit)) {
    i = b;  // a SIB byte with no base and a full displacement
    b = -1;
    s = 1;
  }
  // Index code 4 means no index, so ESP cannot be one. With scale 1 it trades places with the
  // base: [eax+esp] is encoded as [esp+eax]. An ESP still in the index after this is refused
  // below.
  if (s == 1 && i == R_ESP) {
    i = b;
    b = R_ESP;
  }
  if (i == R_ESP) return std::nullopt;
  if (i != -1 && s != 1 && s != 2 && s != 4 && s != 8) return std::nullopt;

  // Mod picks the displacement: 0 for none, 1 for a byte, 2 for four bytes. With a missing base,
  // mod 0 goes with four bytes instead; EBP's code with mod 0 has that meaning, so [ebp] gets a
  // zero byte. A relocated or forward offset may not fit a byte in the end, so it takes the full
  // width unless kDispByte is set. Otherwise 5 takes one byte and 200 takes four.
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
    // With no index the scale may be 0, which the chain below would turn into code 3. Setting it
    // to 1 makes [esp] give SIB 0x24 and not 0xE4.
    if (i == -1) s = 1;
    const int scale_code = s == 1 ? 0 : s == 2 ? 1 : s == 4 ? 2 : 3;
    e.has_sib = 1;
    // For [eax+ebx*4+8] with register field 1, mod is 1: ModRM is 0x40 | 0x08 | 4 = 0x4C and SIB
    // is 0x80 | 0x18 | 0 = 0x98, three bytes in all with the displacement.
    e.modrm = static_cast<uint8_t>(mod << 6 | r << 3 | 4);
    e.sib = static_cast<uint8_t>(scale_code << 6 | index_code << 3 | base_code);
  }
  e.total_size = 1 + e.has_sib + e.disp_size;
  return e;
}

[[gnu::noinline]] std::optional<AddressEncoding> encode16(const Operand& op, int r, bool forward,
                                                          int b, int i, int s) {
  // The 16-bit form has only BX or BP as base and SI or DI as index, with no scaling. The steps
  // reorder the registers to fit that, refuse the rest and then choose r/m and displacement.
  const int32_t o = op.off;
  const int flags = op.disp_flags;
  const bool reloc = op.seg != kNoSegment;
  if ((b != -1 && !is_addr16(b)) || (i != -1 && !is_addr16(i))) return std::nullopt;
  if (op.ea_size == 32) return std::nullopt;
  if (i != -1 && s != 1) return std::nullopt;

  if (b == -1 && i != -1) std::swap(b, i);
  if ((b == R_SI || b == R_DI) && i != -1) std::swap(b, i);
  if (b == i || b == -1) return std::nullopt;
  // Catches the pairs that no swap can mend: [bx+bp] has no index register and [si+di] no base.
  if (i != -1 && (i == R_BP || i == R_BX || b == R_SI || b == R_DI)) return std::nullopt;

  int rm;
  if (i == -1) {
    rm = b == R_SI ? 4 : b == R_DI ? 5 : b == R_BP ? 6 : 7;
  } else {
    rm = (b == R_BX ? 0 : 2) + (i == R_DI ? 1 : 0);
  }

  // R/m 6 with mod 0 means a bare 16-bit address, so [bp] is written with a zero displacement
  // byte. The other choices follow encode32(), with two bytes as the full width.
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
  // Picks one of four forms: register, bare address, 32-bit or 16-bit. The register field is
  // masked to three bits so that a larger number cannot spill into mod. An empty result means that
  // no encoding was found, and the caller decides how to report it.
  const int r = reg_field & 7;
  if (op.op_class & Reg) {
    const int reg = op.base_reg;
    const int code = reg >= 0 && reg <= kRegisterCount ? kRmCodes.code[reg] : -1;
    if (code < 0) return std::nullopt;
    AddressEncoding e;
    // Mod 3 marks a register operand. ECX has code 1, so with register field 2 this is 0xC0 | 0x10
    // | 1 = 0xD1.
    e.modrm = static_cast<uint8_t>(0xC0 | r << 3 | code);
    e.total_size = 1;
    return e;
  }

  // A scale factor of 0 means that there is no index, whatever index_reg holds;
  // needs_addr_prefix() applies the same rule.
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

// Must agree with the form that encode_address() picks, since the prefix tells the processor how
// to read those bytes. In 16-bit mode [eax] needs the prefix and [bx] does not; a bare address
// needs it only when its explicit size differs from the mode.
int needs_addr_prefix(const Operand& op, int bits) {
  if ((op.op_class & (Mem | RegMem)) != (Mem | RegMem)) return 0;
  const int index = op.scale_factor == 0 ? -1 : op.index_reg;
  const int base = op.base_reg;
  if (base == -1 && index == -1) return op.ea_size != 0 && op.ea_size != bits ? 1 : 0;
  if (is_addr32(base) || is_addr32(index)) return bits == 16 ? 1 : 0;
  return bits == 32 ? 1 : 0;
}

int EncoderCore::regval(const Operand& op) const {
  if (op.base_reg < 1 || op.base_reg > kRegisterCount) {
    rep_(sev::Panic, "invalid operand passed to regval()");
    return 0;
  }
  return register_codes[op.base_reg];
}

void EncoderCore::list_emit(int32_t offset, const void* data, uint32_t type) {
  if (list_) list_->emit(offset, data, type);
}

void EncoderCore::list_level(ListLevelKind kind, bool up) {
  if (!list_) return;
  if (up)
    list_->level_up(kind);
  else
    list_->level_down(kind);
}

// Works out once what emit_piece() would otherwise test for each piece. The debug format is
// compared as well, because current_debug can be changed while the output format stays the same.
void EncoderCore::use_format(OutputFormat* format) {
  const DebugFormat* debug = format ? format->current_debug : nullptr;
  if (format == format_ && debug == debug_seen_) return;
  format_ = format;
  debug_seen_ = debug;
  debug_lines_ = debug && debug != null_debug_format();
}

void EncoderCore::use_listing(ListGenerator* list) {
  if (list == list_) return;
  list_ = list;
  list_pieces_ = list && list != &null_listing();
}

void EncoderCore::emit_piece(int32_t list_pos, int32_t segment, const void* data, uint32_t type,
                             int32_t target, int32_t wrt) {
  if (list_pieces_ || debug_lines_) list_and_note(list_pos, segment, data, type, target, wrt);
  if (format_) format_->emit(segment, data, type, target, wrt);
}

void EncoderCore::list_and_note(int32_t list_pos, int32_t segment, const void* data, uint32_t type,
                                int32_t target, int32_t wrt) {
  const uint32_t kind = type & OutKind::KindMask;
  const uint32_t size = type & OutKind::SizeMask;
  if (list_pieces_) {
    if (kind == OutKind::Address && target == kNoSegment && wrt == kNoSegment) {
      // An absolute value is listed as the bytes it becomes.
      const auto v = static_cast<uint32_t>(*static_cast<const int32_t*>(data));
      // Low byte first: 0x12345678 with size 4 is listed as 78 56 34 12.
      const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
      list_emit(list_pos, bytes, OutKind::RawData | (size == 4 ? 4 : 2));
    } else if (kind == OutKind::Reserve) {
      list_emit(list_pos, nullptr, type);
    } else if (kind == OutKind::RawData || kind == OutKind::Address || kind == OutKind::Rel2 ||
               kind == OutKind::Rel4) {
      list_emit(list_pos, data, type);
    }
  }

  // The flag is tested first, so changed() is asked only when line notes are wanted. use_format()
  // sets it only when the format has a debug format, which is why neither pointer is tested again
  // here.
  if (debug_lines_ && ctx_.pos.changed(debug_line_, debug_file_) != 0) {
    const auto& file = ctx_.pos.file();
    format_->current_debug->line_number(file ? file->c_str() : "", ctx_.pos.line(), segment);
  }
}

namespace {

// The push or pop opcode of a segment step for the segment register `reg`,
// -1 for a register without one.
int segment_step_opcode(int reg, uint8_t code) {
  // Each segment register has a one-byte push; its pop is the next byte.
  const bool is386 = code == CodeOp::SegPop386 || code == CodeOp::SegPush386;
  const bool pop = code == CodeOp::SegPop || code == CodeOp::SegPop386;
  int push = -1;
  switch (reg) {
    case R_CS: push = is386 ? -1 : 0x0E; break;
    case R_DS: push = is386 ? -1 : 0x1E; break;
    case R_ES: push = is386 ? -1 : 0x06; break;
    case R_SS: push = is386 ? -1 : 0x16; break;
    case R_FS: push = is386 ? 0xA0 : -1; break;
    case R_GS: push = is386 ? 0xA8 : -1; break;
    default: break;
  }
  // DS gives 0x1E for push and 0x1F for pop; FS gives 0xA0 and 0xA1.
  return push < 0 ? -1 : push + (pop ? 1 : 0);
}

}  // namespace

int EncoderCore::segment_opcode(const Instruction& insn, uint8_t code) const {
  // The segment register is read from the first operand. If the report returns, the -1 is passed
  // on, and EmitSink::byte() then writes nothing for the step.
  const int opcode = segment_step_opcode(insn.operand_slots[0].base_reg, code);
  if (opcode < 0) {
    const bool is386 = code == CodeOp::SegPop386 || code == CodeOp::SegPush386;
    rep_(sev::Panic, is386 ? "bizarre 386 segment register received"
                           : "bizarre 8086 segment register received");
  }
  return opcode;
}

// Writes the bytes of a code string, piece by piece, from `offset` on; `end`
// is where the instruction ends (relative fields count from there).
struct EncoderCore::EmitSink {
  EncoderCore& core;
  int32_t segment;
  int32_t offset;
  int32_t end;
  int bits;
  bool forward;

  void raw(const void* bytes, uint32_t n) {
    core.emit_piece(offset, segment, bytes, OutKind::RawData | n, kNoSegment, kNoSegment);
    offset += static_cast<int32_t>(n);
  }
  void put(uint32_t b) {
    const uint8_t v = static_cast<uint8_t>(b);
    raw(&v, 1);
  }
  void address(int32_t value, uint32_t n, int32_t target, int32_t wrt) {
    core.emit_piece(offset, segment, &value, OutKind::Address | n, target, wrt);
    offset += static_cast<int32_t>(n);
  }
  // The single byte of the byte immediates: relocated when it has a segment.
  void byte_field(const Operand& op) {
    if (op.seg != kNoSegment)
      address(op.off, 1, op.seg, op.wrt_seg);
    else
      put(static_cast<uint32_t>(op.off));
  }
  void word_bounds(const Operand& op) {
    if (op.off < -65536 || op.off > 65535) core.rep_(sev::Warning, "word value exceeds bounds");
  }

  void literal(const uint8_t* bytes, int n) { raw(bytes, static_cast<uint32_t>(n)); }
  template <typename ValueFn>
  void byte(ValueFn&& value) {
    const int v = value();
    if (v >= 0) put(static_cast<uint32_t>(v));
  }
  // A value out of range is reported, but its bytes are still written, so the offset moves as it
  // would for a good value. For the kinds that RecordSink accepts, the checks here and in
  // replay_pieces() must stay alike, as both lead to the same output.
  void field(const Operand& op, int n, Field kind) {
    const int32_t v = op.off;
    switch (kind) {
      case Field::SignedByte:
        if (v < -128 || v > 127) core.rep_(sev::Warning, "signed byte value exceeds bounds");
        byte_field(op);
        break;
      case Field::Byte:
        if (v < -256 || v > 255) core.rep_(sev::Warning, "byte value exceeds bounds");
        byte_field(op);
        break;
      case Field::UByte:
        if (v < 0 || v > 255) core.rep_(sev::Warning, "unsigned byte value exceeds bounds");
        byte_field(op);
        break;
      case Field::PlainByte: put(static_cast<uint32_t>(v)); break;
      case Field::Word:
        if (op.seg == kNoSegment && op.wrt_seg == kNoSegment) word_bounds(op);
        address(v, 2, op.seg, op.wrt_seg);
        break;
      case Field::Sized:
        if (n == 2) word_bounds(op);
        address(v, static_cast<uint32_t>(n), op.seg, op.wrt_seg);
        break;
      case Field::Dword: address(v, 4, op.seg, op.wrt_seg); break;
      case Field::FarSegment: {
        if (op.seg == kNoSegment)
          core.rep_(sev::Error, "value referenced by FAR is not relocatable");
        OutputFormat* format = core.format_;
        // The two bytes go out as 0 with the segment as their target. Without a format, op.seg + 1
        // itself serves as the target.
        const int32_t base =
            format ? format->segment_base(op.seg + 1) : op.seg + 1;
        address(0, 2, base, op.wrt_seg);
        break;
      }
      case Field::RelByte: {
        if (op.seg != segment) core.rep_(sev::Error, "short relative jump outside segment");
        // The subtraction is done in 64 bits so that a distant target cannot wrap into range. A
        // jump to offset 0x100 that ends at 0x102 gives -2, byte 0xFE.
        const int64_t d = int64_t{v} - end;
        if (d > 127 || d < -128) core.rep_(sev::Error, "short jump is out of range");
        put(static_cast<uint32_t>(d));
        break;
      }
      case Field::Relative:
        // Within one segment the distance stays the same wherever the segment is placed, so it
        // goes out as an absolute value. The unsigned subtraction wraps instead of overflowing.
        if (op.seg == segment) {
          address(static_cast<int32_t>(static_cast<uint32_t>(v) - static_cast<uint32_t>(end)),
                  static_cast<uint32_t>(n), kNoSegment, kNoSegment);
        } else {
          // Another segment's target: the format resolves it, from the
          // instruction's end.
          int32_t target = v;
          const uint32_t rel = n == 2 ? OutKind::Rel2 : OutKind::Rel4;
          // The size bits carry the distance from the field to the instruction's end: a two-byte
          // field at offset 1 of an instruction ending at 3 gives 2. That can exceed the field's
          // width when more bytes follow, so the offset below moves by n.
          core.emit_piece(offset, segment, &target, rel | static_cast<uint32_t>(end - offset),
                          op.seg, op.wrt_seg);
          offset += n;
        }
        break;
    }
  }
  template <typename RegFn>
  bool modrm(const Operand& rm, RegFn&& reg_field) {
    const auto e = encode_address(rm, bits, reg_field(), forward);
    if (!e) {
      core.rep_(sev::Error, "invalid effective address");
      // Returning true lets the walk go on, so the steps after the bad address still write their
      // bytes.
      return true;
    }
    const uint8_t head[2] = {e->modrm, e->sib};
    raw(head, e->has_sib ? 2 : 1);
    if (e->disp_size == 1)
      byte_field(rm);
    else if (e->disp_size == 2 || e->disp_size == 4)
      address(rm.off, static_cast<uint32_t>(e->disp_size), rm.seg, rm.wrt_seg);
    return true;
  }
  void reserve(const Operand& first, int shift) {
    if (first.seg != kNoSegment) {
      core.rep_(sev::Panic, "non-constant BSS size in pass two");
      return;
    }
    // The shift turns a count of units into bytes: 3 with shift 2 reserves 12. A zero or negative
    // result reserves nothing and leaves the offset alone.
    const auto n = static_cast<int32_t>(static_cast<uint32_t>(first.off) << shift);
    if (n > 0) {
      core.emit_piece(offset, segment, nullptr, OutKind::Reserve | static_cast<uint32_t>(n),
                      kNoSegment, kNoSegment);
      offset += n;
    }
  }
  void corrupt(uint8_t c) {
    core.rep_(sev::Panic, "internal instruction table corrupt: instruction code 0x%02X given", c);
  }
  void result() const {}
  int regval(const Operand& op) const { return core.regval(op); }
  int segment_opcode(const Instruction& insn, uint8_t code) const {
    return core.segment_opcode(insn, code);
  }
};

void EncoderCore::emit_from_code(int32_t segment, int32_t offset, int bits, const Instruction& insn,
                                 const uint8_t* code, int32_t end) {
  EmitSink sink{*this, segment, offset, end, bits, insn.forward_ref};
  walk_code(bits, insn, code, sink);
}

// Records the pieces a code string writes, with their total length, for
// replay() to hand to the output once the instruction's end is known: one
// walk both sizes the instruction and prepares its output. The walk reports
// nothing and changes nothing; whatever would make sizing or writing report
// or stop early (an invalid address, a bad register, a far segment, reserved
// space, an unknown step) marks the record `failed`, and the instruction is
// then sized and written by the two walks of its own.
struct EncoderCore::RecordSink {
  int bits;
  bool forward;
  Piece* pieces;
  int count = 0;
  int32_t length = 0;
  bool failed = false;
  bool plain = true;  // every piece is emitted as it stands, with no warning

  // Takes the next slot and fills in everything but the data, which the caller adds. The size bits
  // of the type add to the length, so they must give the written width even where the data holds
  // four bytes.
  Piece* next(uint32_t type, int32_t target, int32_t wrt, PieceWarning warning) {
    // After an overflow, later pieces overwrite the first ones, which keeps the walk within the
    // array until it ends. The sink does not clear `failed` again, so assemble() discards the
    // spoiled record.
    if (count == kMaxPieces) {
      failed = true;
      count = 0;  // the record is dropped: any slot will do
    }
    Piece* p = &pieces[count++];
    p->type = type;
    p->target = target;
    p->wrt = wrt;
    p->warning = warning;
    p->form = PieceForm::Plain;
    plain = plain && warning == PieceWarning::None;
    length += static_cast<int32_t>(type & OutKind::SizeMask);
    return p;
  }
  // n is 1, 2 or 3.
  void raw(const uint8_t* bytes, uint32_t n) {
    Piece* p = next(OutKind::RawData | n, kNoSegment, kNoSegment, PieceWarning::None);
    p->data[0] = bytes[0];
    if (n > 1) p->data[1] = bytes[1];
    if (n > 2) p->data[2] = bytes[2];
  }
  void put(uint32_t b) {
    const uint8_t v = static_cast<uint8_t>(b);
    raw(&v, 1);
  }
  void address(int32_t value, uint32_t n, int32_t target, int32_t wrt,
               PieceWarning warning = PieceWarning::None) {
    Piece* p = next(OutKind::Address | n, target, wrt, warning);
    std::memcpy(p->data, &value, 4);
  }
  void byte_field(const Operand& op, PieceWarning warning) {
    if (op.seg != kNoSegment) {
      address(op.off, 1, op.seg, op.wrt_seg, warning);
    } else {
      Piece* p = next(OutKind::RawData | 1, kNoSegment, kNoSegment, warning);
      p->data[0] = static_cast<uint8_t>(op.off);
    }
  }
  static bool word_out_of_bounds(int32_t v) { return v < -65536 || v > 65535; }

  void literal(const uint8_t* bytes, int n) { raw(bytes, static_cast<uint32_t>(n)); }
  template <typename ValueFn>
  void byte(ValueFn&& value) {
    const int v = value();
    // A negative value can come from a segment register that the step has no opcode for. Failing
    // the record sends the instruction to assemble_walking(), where EncoderCore::segment_opcode()
    // can report it.
    if (v >= 0)
      put(static_cast<uint32_t>(v));
    else
      failed = true;
  }
  void field(const Operand& op, int n, Field kind) {
    const int32_t v = op.off;
    switch (kind) {
      case Field::SignedByte:
        // The range is checked now but the warning is only stored; replay_pieces() reports it for
        // each copy it writes.
        byte_field(op, v < -128 || v > 127 ? PieceWarning::SignedByte : PieceWarning::None);
        break;
      case Field::Byte:
        byte_field(op, v < -256 || v > 255 ? PieceWarning::Byte : PieceWarning::None);
        break;
      case Field::UByte:
        byte_field(op, v < 0 || v > 255 ? PieceWarning::UByte : PieceWarning::None);
        break;
      case Field::PlainByte: put(static_cast<uint32_t>(v)); break;
      case Field::Word:
        address(v, 2, op.seg, op.wrt_seg,
                op.seg == kNoSegment && op.wrt_seg == kNoSegment && word_out_of_bounds(v)
                    ? PieceWarning::Word
                    : PieceWarning::None);
        break;
      case Field::Sized:
        address(v, static_cast<uint32_t>(n), op.seg, op.wrt_seg,
                n == 2 && word_out_of_bounds(v) ? PieceWarning::Word : PieceWarning::None);
        break;
      case Field::Dword: address(v, 4, op.seg, op.wrt_seg); break;
      case Field::FarSegment: failed = true; break;
      case Field::RelByte: {
        // The displacement depends on where a copy ends, so the target's offset is stored in four
        // bytes and its segment in `target` for the later test. The type still says one byte,
        // which is what the length counts.
        Piece* p = next(OutKind::RawData | 1, op.seg, kNoSegment, PieceWarning::None);
        p->form = PieceForm::RelByte;
        plain = false;
        std::memcpy(p->data, &v, 4);
        break;
      }
      case Field::Relative: {
        Piece* p = next(OutKind::Address | static_cast<uint32_t>(n), op.seg, op.wrt_seg,
                        PieceWarning::None);
        p->form = PieceForm::Relative;
        plain = false;
        std::memcpy(p->data, &v, 4);
        break;
      }
    }
  }
  template <typename RegFn>
  bool modrm(const Operand& rm, RegFn&& reg_field) {
    // Evaluated before the address because regval() may mark the record failed, and the test below
    // must see that.
    const int reg = reg_field();
    const auto e = encode_address(rm, bits, reg, forward);
    if (!e || failed) {
      failed = true;
      return false;
    }
    const uint8_t head[2] = {e->modrm, e->sib};
    raw(head, e->has_sib ? 2 : 1);
    if (e->disp_size == 1)
      byte_field(rm, PieceWarning::None);
    else if (e->disp_size == 2 || e->disp_size == 4)
      address(rm.off, static_cast<uint32_t>(e->disp_size), rm.seg, rm.wrt_seg);
    return true;
  }
  void reserve(const Operand&, int) { failed = true; }
  void corrupt(uint8_t) { failed = true; }
  void result() const {}
  int regval(const Operand& op) {
    if (op.base_reg < 1 || op.base_reg > kRegisterCount) {
      failed = true;
      return 0;
    }
    return register_codes[op.base_reg];
  }
  int segment_opcode(const Instruction& insn, uint8_t code) const {
    return segment_step_opcode(insn.operand_slots[0].base_reg, code);
  }
};

// Turns a record into output for one copy that starts at `offset`. The pieces are only read, so
// the same record can serve each repeated copy.
void EncoderCore::replay_pieces(int32_t segment, int32_t offset, int32_t end,
                                const Piece* pieces, int count) {
  for (const Piece* p = pieces; p != pieces + count; ++p) {
    switch (p->warning) {
      case PieceWarning::None: break;
      case PieceWarning::SignedByte: rep_(sev::Warning, "signed byte value exceeds bounds"); break;
      case PieceWarning::Byte: rep_(sev::Warning, "byte value exceeds bounds"); break;
      case PieceWarning::UByte: rep_(sev::Warning, "unsigned byte value exceeds bounds"); break;
      case PieceWarning::Word: rep_(sev::Warning, "word value exceeds bounds"); break;
    }
    const uint32_t n = p->type & OutKind::SizeMask;
    switch (p->form) {
      case PieceForm::Plain:
        emit_piece(offset, segment, p->data, p->type, p->target, p->wrt);
        break;
      case PieceForm::RelByte: {
        int32_t v;
        std::memcpy(&v, p->data, 4);
        if (p->target != segment) rep_(sev::Error, "short relative jump outside segment");
        // Worked out anew for each copy: with a target at offset 0, a two-byte jump at 0 ends at 2
        // and gives -2, while a second copy ends at 4 and gives -4.
        const int64_t d = int64_t{v} - end;
        if (d > 127 || d < -128) rep_(sev::Error, "short jump is out of range");
        const uint8_t b = static_cast<uint8_t>(d);
        emit_piece(offset, segment, &b, OutKind::RawData | 1, kNoSegment, kNoSegment);
        break;
      }
      case PieceForm::Relative: {
        int32_t v;
        std::memcpy(&v, p->data, 4);
        if (p->target == segment) {
          const auto d =
              static_cast<int32_t>(static_cast<uint32_t>(v) - static_cast<uint32_t>(end));
          emit_piece(offset, segment, &d, OutKind::Address | n, kNoSegment, kNoSegment);
        } else {
          // Another segment's target: the format resolves it, from the
          // instruction's end.
          const uint32_t rel = n == 2 ? OutKind::Rel2 : OutKind::Rel4;
          emit_piece(offset, segment, &v, rel | static_cast<uint32_t>(end - offset), p->target,
                     p->wrt);
        }
        break;
      }
    }
    // n comes from the recorded type, so a relative field moves the offset by its width and not by
    // the distance sent in the emitted type.
    offset += static_cast<int32_t>(n);
  }
}

void EncoderCore::emit_prefixes(int32_t segment, int32_t& offset, int bits,
                                const Instruction& insn) {
  // Prefixes are written in the order given, and the caller's offset moves past them. A `b` left
  // at -1 writes nothing.
  for (int i = 0; i < insn.prefix_count && i < kMaxPrefixes; ++i) {
    int b = -1;
    switch (insn.prefix_ids[i]) {
      case kPrefixLock:
        b = 0xF0;
        break;
      case kPrefixRepne:
      case kPrefixRepnz:
        b = 0xF2;
        break;
      case kPrefixRep:
      case kPrefixRepe:
      case kPrefixRepz:
        b = 0xF3;
        break;
      case R_CS:
        b = 0x2E;
        break;
      case R_DS:
        b = 0x3E;
        break;
      case R_ES:
        b = 0x26;
        break;
      case R_FS:
        b = 0x64;
        break;
      case R_GS:
        b = 0x65;
        break;
      case R_SS:
        b = 0x36;
        break;
      case kPrefixA16:
        // Asking for the size the mode already has needs no byte; a16 in 32-bit mode gives 0x67,
        // and the operand-size prefixes below work alike with 0x66.
        b = bits == 16 ? -1 : 0x67;
        break;
      case kPrefixA32:
        b = bits == 32 ? -1 : 0x67;
        break;
      case kPrefixO16:
        b = bits == 16 ? -1 : 0x66;
        break;
      case kPrefixO32:
        b = bits == 32 ? -1 : 0x66;
        break;
      case R_SEGR6:
      case R_SEGR7:
        rep_(sev::Error, "segr6 and segr7 cannot be used as prefixes");
        break;
      default:
        rep_(sev::Panic, "invalid instruction prefix");
        break;
    }
    if (b >= 0) {
      const uint8_t v = static_cast<uint8_t>(b);
      emit_piece(offset, segment, &v, OutKind::RawData | 1, kNoSegment, kNoSegment);
      offset += 1;
    }
  }
}

// Writes insn.times copies, each as an FWAIT if wanted, then the prefixes, then what `copy`
// writes. `copy` gets the offset where the instruction proper begins and must return the offset
// after it. The result is the byte count of all copies, 0 when times is 0 or less.
template <typename Copy>
int32_t EncoderCore::emit_copies(int32_t segment, int32_t offset, int bits,
                                 const Instruction& insn, bool wait_first, Copy copy) {
  const int32_t start = offset;
  for (int32_t n = 0; n < insn.times; ++n) {
    if (wait_first) {
      const uint8_t v = 0x9B;
      emit_piece(offset, segment, &v, OutKind::RawData | 1, kNoSegment, kNoSegment);
      offset += 1;
    }
    if (insn.prefix_count > 0) emit_prefixes(segment, offset, bits, insn);
    offset = copy(offset);
    // After the first copy an empty entry is listed and the listing enters the Times level. The
    // loop is followed by the matching step down under the same condition, so the calls stay
    // paired.
    if (n == 0 && insn.times > 1) {
      list_emit(offset, nullptr, OutKind::RawData | 0);
      list_level(ListLevelKind::Times, true);
    }
  }
  if (insn.times > 1) list_level(ListLevelKind::Times, false);
  return offset - start;
}

int32_t EncoderCore::assemble(int32_t segment, int32_t offset, int bits, uint32_t cpu,
                              const Instruction& insn, OutputFormat& format, ErrorReporter rep,
                              ListGenerator& list) {
  // These members are set first because the helpers read them from the object and not from
  // arguments. Data and INCBIN lines then take paths of their own; other instructions find a
  // template, record its pieces once and replay them for each copy. The result is the number of
  // bytes written, 0 when no template fits.
  cpu_ = cpu;
  rep_ = rep;
  use_format(&format);
  use_listing(&list);
  if (insn.opcode == -1) return 0;
  if (is_data_declaration(insn.opcode)) return assemble_data(segment, offset, insn);
  if (insn.opcode == I_INCBIN) return assemble_incbin(segment, offset, insn);

  switch (pop_cs(insn, bits)) {
    case PopCs::Refused: rep_(sev::Error, "no instruction for this cpu level"); return 0;
    case PopCs::Warn: rep_(sev::Warning, "pop cs runs only on an 8086 or 8088"); break;
    default: break;
  }
  MatchGrade best;
  const InstructionTemplate* t = find_template(segment, offset, bits, insn, best);
  if (!t) {
    switch (best) {
      case MatchGrade::SizeMissing:
        rep_(sev::Error, "operation size not specified");
        break;
      case MatchGrade::SizeMismatch:
        rep_(sev::Error, "mismatch in operand sizes");
        break;
      case MatchGrade::CpuTooLow:
        rep_(sev::Error, "no instruction for this cpu level");
        break;
      default:
        rep_(sev::Error, "invalid combination of opcode and operands");
        break;
    }
    return 0;
  }
  // The waiting x87 forms (the `wait` step of their rows) are an FWAIT
  // followed by the instruction: the prefixes belong to the instruction,
  // after the FWAIT.
  const uint8_t* code = t->code;
  // A step of 1 is a literal of one byte, so 1, 0x9B is a literal FWAIT. The test for End keeps a
  // plain FWAIT, with nothing after it, as an instruction of its own whose prefixes come before
  // it.
  const bool wait_first = code && code[0] == 1 && code[1] == 0x9B && code[2] != CodeOp::End;
  Piece pieces[kMaxPieces];
  RecordSink record{bits, insn.forward_ref, pieces};
  // Skipping two bytes drops the literal's count and its 0x9B, since emit_copies() writes the
  // FWAIT itself.
  walk_code(bits, insn, wait_first ? code + 2 : code, record);
  if (record.failed) return assemble_walking(segment, offset, bits, insn, code, wait_first);
  return emit_copies(segment, offset, bits, insn, wait_first, [&](int32_t at) {
    const int32_t end = at + record.length;
    replay(segment, at, end, pieces, record.count, record.plain);
    return end;
  });
}

int32_t EncoderCore::assemble_walking(int32_t segment, int32_t offset, int bits,
                                      const Instruction& insn, const uint8_t* code,
                                      bool wait_first) {
  // Sizes the whole code string, FWAIT included, so the end below takes off one byte when
  // emit_copies() has already written the FWAIT: a size of 3 then ends two bytes after `at`.
  const int32_t s = size_from_code(segment, offset, bits, insn, code);
  if (s < 0) {
    rep_(sev::Panic, "errors made it through from pass one");
    return 0;
  }
  return emit_copies(segment, offset, bits, insn, wait_first, [&](int32_t at) {
    const int32_t end = at + s - (wait_first ? 1 : 0);
    emit_from_code(segment, at, bits, insn, wait_first ? code + 2 : code, end);
    return end;
  });
}

}  // namespace fenk
