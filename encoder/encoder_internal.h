// The encoder's working parts: template matching and sizing, code generation,
// effective addresses, data declarations and incbin. Private to the encoder
// and its tests.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/report.h"
#include "core/format.h"
#include "core/state.h"
#include "encoder/encoder.h"
#include "isa/insns.h"
#include "core/listing.h"
#include "isa/insn.h"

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

// How well one template fits an instruction.
enum class MatchGrade : int {
  NoMatch = 0,
  SizeMissing = 1,
  SizeMismatch = 2,
  CpuTooLow = 3,
  JumpCandidate = 99,
  Match = 100,
};

// The encoder's state for one run: the processor setting, reporter, output
// format and listing of the current call, and the source position last
// handed to the debug format.
// The operand a code byte's low bits select; slots past the third read as an
// operand of no class.
inline const Operand& operand_at(const Instruction& insn, int index) {
  static const Operand kNoOperand{};
  return index >= 0 && index < kMaxOperands ? insn.operand_slots[index] : kNoOperand;
}

// Field size of ImmWordOrDword and RelWordOrDword.
inline int word_or_dword(const Operand& op, int bits) {
  if (op.op_class & Size16) return 2;
  if (op.op_class & Size32) return 4;
  return bits == 16 ? 2 : 4;
}

// Field size of ImmAddress.
inline int address_field(const Operand& op, int bits) {
  const int a = op.ea_size != 0 ? op.ea_size : bits;
  return a == 16 ? 2 : 4;
}

// What each byte of a code string stands for, looked up in one table by
// sizing and by code generation rather than tested range by range.
enum class CodeStep : uint8_t {
  Corrupt, Literal, Segment, RegInOpcode, ZeroByte, SignedByte, Byte, UByte, Word, WordOrDword,
  FarSegment, Dword, AddressField, RelByte, Relative, WordOrSByte, DwordOrSByte, OpcodeSByte,
  ModRM, AddrPrefix, AddrSize16, AddrSize32, OpSize16, OpSize32, CondOpcode, RepPrefix,
  JumpOverLength, Reserve, Nothing,
};

struct CodeSteps {
  CodeStep step[256] = {};
  constexpr CodeSteps() {
    for (int c = 0; c < 256; ++c) {
      CodeStep r = CodeStep::Corrupt;
      if (c >= 0x01 && c <= 0x03)
        r = CodeStep::Literal;
      else if (c == CodeOp::SegPop || c == CodeOp::SegPush || c == CodeOp::SegPop386 ||
               c == CodeOp::SegPush386)
        r = CodeStep::Segment;
      else if (c >= 0x08 && c <= 0x0A)
        r = CodeStep::RegInOpcode;
      else if (c == CodeOp::ZeroByte)
        r = CodeStep::ZeroByte;
      else if (c >= 0x0C && c <= 0x0E)
        r = CodeStep::SignedByte;
      else if (c >= 0x10 && c <= 0x12)
        r = CodeStep::Byte;
      else if (c >= 0x14 && c <= 0x16)
        r = CodeStep::UByte;
      else if (c >= 0x18 && c <= 0x1A)
        r = CodeStep::Word;
      else if (c >= 0x1C && c <= 0x1E)
        r = CodeStep::WordOrDword;
      else if (c == CodeOp::FarSegment)
        r = CodeStep::FarSegment;
      else if (c >= 0x20 && c <= 0x22)
        r = CodeStep::Dword;
      else if (c >= 0x24 && c <= 0x26)
        r = CodeStep::AddressField;
      else if (c >= 0x28 && c <= 0x2A)
        r = CodeStep::RelByte;
      else if ((c >= 0x30 && c <= 0x32) || (c >= 0x34 && c <= 0x36) || (c >= 0x38 && c <= 0x3A))
        r = CodeStep::Relative;
      else if (c >= 0x58 && c <= 0x5A)
        r = CodeStep::WordOrSByte;
      else if (c >= 0x60 && c <= 0x62)
        r = CodeStep::DwordOrSByte;
      else if ((c >= 0x5B && c <= 0x5D) || (c >= 0x63 && c <= 0x65))
        r = CodeStep::OpcodeSByte;
      else if (c >= 0x40 && c <= 0xBF)
        r = CodeStep::ModRM;
      else if (c >= 0xC0 && c <= 0xC2)
        r = CodeStep::AddrPrefix;
      else if (c == CodeOp::AddrSize16)
        r = CodeStep::AddrSize16;
      else if (c == CodeOp::AddrSize32)
        r = CodeStep::AddrSize32;
      else if (c == CodeOp::OpSize16)
        r = CodeStep::OpSize16;
      else if (c == CodeOp::OpSize32)
        r = CodeStep::OpSize32;
      else if (c == CodeOp::CondOpcode)
        r = CodeStep::CondOpcode;
      else if (c == CodeOp::RepPrefix)
        r = CodeStep::RepPrefix;
      else if (c == CodeOp::JumpOverLength)
        r = CodeStep::JumpOverLength;
      else if (c >= 0xE0 && c <= 0xE2)
        r = CodeStep::Reserve;
      else if (c == CodeOp::AddrSizeNone || c == CodeOp::OpSizeNone || c == CodeOp::NoRepHint ||
               c == CodeOp::RepeHint || c == CodeOp::ShortJcc || c == CodeOp::ShortJmp ||
               c == CodeOp::ShortMark)
        r = CodeStep::Nothing;
      step[c] = r;
    }
  }
};
inline constexpr CodeSteps kCodeSteps{};

class EncoderCore {
 public:
  explicit EncoderCore(Context& ctx) : ctx_(ctx) {}

  // Size of the line in bytes (all repetitions), or -1 when no template fits.
  int32_t measure_instruction(int32_t segment, int32_t offset, int bits, uint32_t cpu,
                              const Instruction& insn, ErrorReporter rep);
  // Generate the line's output; returns the number of bytes produced.
  int32_t assemble(int32_t segment, int32_t offset, int bits, uint32_t cpu, const Instruction& insn,
                   OutputFormat& format, ErrorReporter rep, ListGenerator& list);

  // Matching and sizing.
  MatchGrade match_template(const InstructionTemplate& t, const Instruction& insn) const;
  // `t`, when given, is the template of `code` (sized by its plan).
  int short_jump_fits(int32_t segment, int32_t offset, int bits, const Instruction& insn,
                      const uint8_t* code, const InstructionTemplate* t = nullptr);
  int32_t size_from_code(int32_t segment, int32_t offset, int bits, const Instruction& insn,
                         const uint8_t* code);
  // The size of template `t`'s code for `insn`, as size_from_code gives it,
  // from the template's size plan (see SizePlan); -1 when the template has
  // no plan for the mode or an address is invalid, for size_from_code to
  // size it and report. `address`, when given, receives the encoding of the
  // first ModRM step's operand (reg field 0), if the code has one.
  struct PlannedAddress {
    bool known = false;
    AddressEncoding encoding;
  };
  int32_t planned_size(const InstructionTemplate& t, int bits, const Instruction& insn,
                       PlannedAddress* address);
  // planned_size, else size_from_code.
  int32_t template_size(int32_t segment, int32_t offset, int bits, const Instruction& insn,
                        const InstructionTemplate& t, PlannedAddress* address = nullptr) {
    const int32_t s = planned_size(t, bits, insn, address);
    return s >= 0 ? s : size_from_code(segment, offset, bits, insn, t.code);
  }
  int fits_signed_byte(const Instruction& insn, int operand, int width) const;
  // `pop cs` (a lone 0F) runs only on the 8086/8088: refused in 32-bit code
  // and at the levels from the 286 up, warned of at the 186 and at the
  // default level that admits everything.
  enum class PopCs { NotIt, Fine, Warn, Refused };
  PopCs pop_cs(const Instruction& insn, int bits) const {
    return insn.opcode == I_POP ? pop_cs_level(insn, bits) : PopCs::NotIt;
  }
  PopCs pop_cs_level(const Instruction& insn, int bits) const;
  // The first template of the run that fits, or null; `best` receives the
  // highest grade seen.
  const InstructionTemplate* find_template(int32_t segment, int32_t offset, int bits,
                                           const Instruction& insn, MatchGrade& best);

  // The walk over a code string (code_walk.h), with a sink that sizes
  // (SizeSink, match.cpp) or writes (EmitSink, codegen.cpp).
  template <typename Sink>
  auto walk_code(int bits, const Instruction& insn, const uint8_t* code, Sink& sink);
  // The push or pop opcode of the first operand's segment register for one
  // of the segment steps; -1 (after a panic) for a register without one.
  int segment_opcode(const Instruction& insn, uint8_t code) const;

  // Code generation.
  void emit_piece(int32_t list_pos, int32_t segment, const void* data, uint32_t type,
                  int32_t target, int32_t wrt);
  void emit_from_code(int32_t segment, int32_t offset, int bits, const Instruction& insn,
                      const uint8_t* code, int32_t end);
  int regval(const Operand& op) const;

  // Data declarations and incbin.
  int32_t measure_data(const Instruction& insn) const;
  // The length of `times` copies of a line of `length` bytes; a total that
  // does not fit the 32-bit address space is an error (and counts as 0).
  int32_t checked_total(int64_t length, int32_t times) const;
  int32_t assemble_data(int32_t segment, int32_t offset, const Instruction& insn);
  int32_t measure_incbin(const Instruction& insn);
  int32_t assemble_incbin(int32_t segment, int32_t offset, const Instruction& insn);

  // What assemble and measure_instruction record for the routines they call.
  void set_cpu(uint32_t cpu) { cpu_ = cpu; }
  void set_reporter(ErrorReporter rep) { rep_ = rep; }
  void set_output(OutputFormat* format, ListGenerator* list) {
    use_format(format);
    use_listing(list);
  }

 private:
  // Sets format_ and whether its debug format takes line numbers (the null
  // debug format ignores them, so they need not be followed).
  void use_format(OutputFormat* format);
  // Sets list_ and whether it is a listing that takes the pieces (the null
  // listing ignores them).
  void use_listing(ListGenerator* list);
  void list_emit(int32_t offset, const void* data, uint32_t type);
  // What emit_piece does for a listing that takes pieces and a debug format
  // that takes line numbers, before the output gets the piece.
  [[gnu::noinline]] void list_and_note(int32_t list_pos, int32_t segment, const void* data,
                                       uint32_t type, int32_t target, int32_t wrt);
  void list_level(ListLevelKind kind, bool up);

  // Where the search of a run may start for one instruction shape (number,
  // operand count and classes, processor setting): the templates before
  // `first` all grade below JumpCandidate, the best of them `best`. Grading
  // depends on nothing else, so lines of the same shape skip those templates.
  // Every shape met keeps its entry (see search_start).
  struct SearchStart {
    bool valid = false;
    uint32_t hash = 0;
    // The shape, packed as ShapeKey packs it.
    uint64_t key[3] = {};
    int16_t first = 0;
    MatchGrade best = MatchGrade::NoMatch;
    // The outcome of the whole search, once one has run that did not depend
    // on a jump's distance: the template found (or none) and the best grade.
    bool resolved = false;
    const InstructionTemplate* found = nullptr;
    MatchGrade found_best = MatchGrade::NoMatch;
    // For a shape whose search depends on a jump's distance, once one has
    // run: the jump candidates in the order the search tries them (indices
    // into the run), the best grade seen before the first, and the template
    // that fits when none of them does (or none) with the best grade before
    // it, short of the candidates'.
    static constexpr int kMaxJumps = 4;
    bool jumps_known = false;
    int8_t jump_count = 0;
    int16_t jump_at[kMaxJumps] = {};
    MatchGrade first_jump_best = MatchGrade::NoMatch;
  };
  // The entry of the instruction's shape, made when it has none. The
  // reference stays valid until the next call.
  SearchStart& search_start(const Instruction& insn);
  // An instruction's shape in three words (number and operand count, the
  // processor setting, the three operand classes), compared whole, and
  // their hash.
  struct ShapeKey {
    uint64_t word[3];
    uint32_t hash;
  };
  static ShapeKey shape_key(const Instruction& insn, uint32_t cpu) {
    ShapeKey k;
    k.word[0] = static_cast<uint64_t>(static_cast<uint16_t>(insn.opcode)) |
                static_cast<uint64_t>(static_cast<uint16_t>(insn.operand_count)) << 16 |
                static_cast<uint64_t>(cpu) << 32;
    k.word[1] = static_cast<uint64_t>(insn.operand_slots[0].op_class) |
                static_cast<uint64_t>(insn.operand_slots[1].op_class) << 32;
    k.word[2] = insn.operand_slots[2].op_class;
    uint64_t h = k.word[0] * 0x9E3779B97F4A7C15u ^ k.word[1] * 0xC2B2AE3D27D4EB4Fu ^
                 k.word[2] * 0x165667B19E3779F9u;
    h ^= h >> 32;
    h ^= h >> 15;
    k.hash = static_cast<uint32_t>(h);
    return k;
  }
  // The entry of a shape met for the first time, of key k, at slot i.
  [[gnu::noinline]] SearchStart& new_search_start(const Instruction& insn, const ShapeKey& k,
                                                  size_t i);
  void grow_search_starts();
  // The search of the run from the start on, for a shape whose outcome is
  // not known yet (or depends on the distance of a jump).
  // Fills in the jump candidates of a shape whose search depends on a
  // jump's distance; false when it has more than the entry keeps.
  [[gnu::noinline]] bool note_jumps(SearchStart& start, const Instruction& insn);
  [[gnu::noinline]] const InstructionTemplate* search_from(SearchStart& start, int32_t segment,
                                                           int32_t offset, int bits,
                                                           const Instruction& insn,
                                                           MatchGrade& best);

  struct SizeSink;
  struct EmitSink;
  struct RecordSink;
  // One emit() call of an instruction's code, recorded by RecordSink: the
  // data and type as they go to the output, the range warning reported just
  // before it, and for a jump's field the target, which replay() turns into
  // the distance from the instruction's end.
  enum class PieceWarning : uint8_t { None, SignedByte, Byte, UByte, Word };
  enum class PieceForm : uint8_t {
    Plain,     // emitted as it stands
    RelByte,   // data: the target offset; target: its segment
    Relative,  // data: the target offset; target, wrt: its segment and WRT
  };
  struct Piece {
    uint32_t type;
    int32_t target;
    int32_t wrt;
    alignas(4) uint8_t data[4];
    PieceWarning warning;
    PieceForm form;
  };
  static constexpr int kMaxPieces = 24;
  // Emits the recorded pieces from `offset` on, for an instruction ending at
  // `end`, with the messages writing them reports; `plain`: every piece is
  // emitted as it stands, with no message.
  // Plain pieces with no listing or debug lines to feed go straight to the
  // format (what emit_piece comes to for them), inline.
  void replay(int32_t segment, int32_t offset, int32_t end, const Piece* pieces, int count,
              bool plain) {
    if (plain && !list_pieces_ && !debug_lines_ && format_) {
      for (const Piece* p = pieces; p != pieces + count; ++p)
        format_->emit(segment, p->data, p->type, p->target, p->wrt);
      return;
    }
    replay_pieces(segment, offset, end, pieces, count);
  }
  void replay_pieces(int32_t segment, int32_t offset, int32_t end, const Piece* pieces,
                     int count);
  // assemble's tail by a sizing walk and a writing walk of the code string.
  int32_t assemble_walking(int32_t segment, int32_t offset, int bits, const Instruction& insn,
                           const uint8_t* code, bool wait_first);
  // The prefixes written with the instruction, in their order.
  void emit_prefixes(int32_t segment, int32_t& offset, int bits, const Instruction& insn);
  // The copies TIMES asks for, each its FWAIT, its prefixes and the code
  // `copy` emits from an offset (it returns where the copy ends), the
  // copies after the first listed as a repeat; the bytes they take.
  template <typename Copy>
  int32_t emit_copies(int32_t segment, int32_t offset, int bits, const Instruction& insn,
                      bool wait_first, Copy copy);

  // What sizing a template's code needs, per mode: the bytes that depend
  // only on the code string and the mode, and where the steps whose size
  // depends on the operands stand. A code that reserves space or holds an
  // unknown step has no plan (its sizing may report).
  struct SizePlan {
    static constexpr int kMaxVariable = 6;
    enum : uint8_t { Unknown, Usable, None } state = Unknown;
    uint8_t fixed = 0;
    uint8_t variable_count = 0;
    uint8_t variable_at[kMaxVariable] = {};
  };
  [[gnu::noinline]] void make_size_plan(const uint8_t* code, int bits, SizePlan& plan);

  Context& ctx_;
  // Two plans per template of the table (16- and 32-bit), made when first
  // needed.
  std::vector<SizePlan> size_plans_;
  // The entries by shape: open addressing over a power-of-two table that is
  // at most half full, so a shape is found (or its free slot) in a probe or
  // two and no entry is ever dropped for another.
  std::vector<SearchStart> search_starts_ = std::vector<SearchStart>(kFirstSearchStarts);
  size_t search_start_count_ = 0;
  static constexpr size_t kFirstSearchStarts = 1024;
  uint32_t cpu_ = kAllCpuLevels;
  ErrorReporter rep_ = silent_reporter();
  OutputFormat* format_ = nullptr;
  ListGenerator* list_ = nullptr;
  bool list_pieces_ = false;
  const DebugFormat* debug_seen_ = nullptr;  // format_'s debug format when it was set
  bool debug_lines_ = false;
  int32_t debug_line_ = 0;
  std::optional<std::string> debug_file_;
};

}  // namespace fenk
