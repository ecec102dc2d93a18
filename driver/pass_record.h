// The record of the first pass that the optimisation passes and the final
// pass replay.
//
// With -O the pass loop runs until the label values stop moving (see the
// pass loop in driver.cpp): every optimisation pass sizes every line again
// from the label values of the pass before. Reading, preprocessing and
// parsing the whole source for that costs the same in every pass, while
// almost nothing of it can change: the preprocessor gives the same lines,
// and most lines have a size that no label value can alter.
//
// So the first pass writes down, line by line, what a later pass needs:
//   - a line whose parse read no symbol, "$" or "$$" (so its parse, its size
//     and its label do not depend on any value) becomes a Fixed step: its
//     length and the name and position of the label it defines. A Fixed
//     line without a label folds into the step before it as it is recorded:
//     into a Fixed step's length, or into a Line step's tail (bytes that
//     follow the line), so a replay touches labels and lines that are sized
//     again, not the lines between them, and a long run of such lines takes
//     no memory per line;
//   - any other instruction or data line (jumps, immediates of label
//     expressions, TIMES and reservation counts that name labels, EQU)
//     becomes a Line step: its text and source position, parsed and sized
//     again in every replay exactly as a full pass would;
//   - a driver directive (section, org, bits, absolute, ...) becomes a
//     Directive step that is executed again.
// A replayed pass walks the steps in order with the same per-pass resets as
// a full pass, so every label is defined again at the same point, in the same
// order, from the same offsets: the label values, and so the number of
// passes and the phase errors, are those of full passes.
//
// A Line step also keeps the outcome of its last parse (a Memo): the parsed
// instruction and the value of every symbol the parse read. A parse is a
// function of the text and of those values, so while every one of them is
// unchanged the kept instruction is what a new parse would give, and only the
// sizing runs again (a jump's size depends on its own offset too). A parse
// that read "$" or "$$", an undefined name, more names than a Memo holds, or
// that wrote a message, or an EQU, or a line with data items other than
// the one case below, is not kept.
// A line whose last operand is a bare name and reads no other value
// ("jz next", "call f", "mov esi, table") is parsed once: while the name
// stays in the same segment, a new parse would differ only in that operand's
// offset, which is the name's offset itself. Only a jump's size depends on
// its own offset and on its target's (the short form is chosen when it
// reaches). Any other line whose every name went into an operand of its own
// that stays relocatable (a label in a segment: "[table+ebx*4]", "push msg")
// takes the bytes it took the last time while those names keep their
// segments, since a relocatable immediate or displacement has one size
// whatever its offset. The same holds for a data declaration whose every
// name went into an item of its own that stays relocatable ("dd L1, L2+4"):
// its size follows from the kinds and lengths of its items, and such an item
// is a number whatever its offset. A jump to a bare name takes one of two sizes, the
// short one exactly when the target is in the segment and the distance from
// the end of the short form fits a signed byte; both sizes are learnt once by
// sizing the kept jump at a near and at a far target.
//
// When, after the first replay, every step is a fixed line, a directive
// that reads no value and leaves the lines where they are, or a Line whose
// Memo gives a fixed size or a jump to a bare name, all in one segment, the
// later sizing passes are left to a JumpLayout (jump_layout.h): it sizes
// only the jumps whose reach can have changed and keeps the labels' offsets
// to itself until a pass that hands the symbols over, or the final pass,
// needs them in the label table again.
//
// That holds only while each later pass would read the same lines and say
// the same things. The record is therefore abandoned, and full passes run as
// before, when the first pass
//   - wrote any message (sizing passes repeat their messages),
//   - let the preprocessor read a symbol or "$" (its output could change),
//   - writes debug information (the debug format sees every sizing pass),
// and it is not made at all when FENK_FULL_PASSES is set in the environment
// (for the tests that compare both loops), nor without -O when the run
// writes a listing (it would have no use).
//
// The final pass is made from the record as well, unless the run writes a
// listing (the listing shows every source line and its expansion, which the
// record does not keep). For that the first pass also encodes each fixed
// line for real, into a format that keeps what it is handed: the line keeps
// the emit() calls of its encoding (the type word of each, its bytes in one
// pool shared by the record, a reservation as its count) with the position
// of the line. Only data that no address can change is kept: bytes, values
// without a segment or WRT, reservations; and only when the encoding said
// nothing (no message, not even one the first pass's switches dropped) and
// took the bytes measure() gave. A fixed line that fails any of that (a jump
// to an absolute address, a warning of the final pass, more output than is
// worth keeping) is recorded as a Line step instead. A line without a label
// whose text, bits and cpu repeat those of a line kept that way is neither
// parsed nor encoded: the first pass keeps a copy of that line's calls for
// it (a parse is a function of the text, a fixed line's encoding of the
// parse, the bits and the cpu), when the bounded table of such lines
// (repeated_lines.h) still holds it. The final pass then
// walks the steps like a replay, but as the final pass:
//   - a Fixed step defines its label (handing it over when the pass hands
//     over symbols) and repeats the kept emit() calls, one by one, each
//     line's at the line's position, since a format may warn about a call
//     (bytes in a nobits section, a reservation in a progbits one);
//   - a Line step is parsed from its text and assembled into the output at
//     its position, exactly as a full pass does;
//   - a Directive step is executed again.
// The calls are repeated one by one since the formats can tell them apart:
// bin warns once per call, obj never splits a value between two data
// records where it splits bytes. A run of one-byte calls goes to the format
// in one OutputFormat::emit_bytes, which stands for the same calls one by
// one (a format takes them at once only where that makes no difference).
// Without optimisation passes the final pass
// keeps the sizes the first pass gave forward references, which it finds by
// counting lines (Driver::apply_forward_refs): each step knows how many lines
// it stands for. Kept output beyond kOutputBudget is given up, and the final
// pass reads the source.
// The position where the line source left the first pass is kept too: a
// full pass ends there, and the phase-error message and the messages of the
// output format's finish() are reported at it. What else the final reading
// of the source does leaves no trace: the preprocessor's messages are
// dropped in the final pass, it reads no value (else the record is
// abandoned), the first pass read every file it reads, and the other
// per-pass state (bits, cpu, the sections' first selection) is reset by
// start_pass, which a pass made from the record runs as well.
#pragma once
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/srcpos.h"
#include "driver/directives.h"
#include "isa/insn.h"
#include "symbols/labels.h"

namespace fenk {

class PassRecord {
 public:
  enum class Kind : uint8_t { Fixed, Line, Directive };

  struct Step {
    Kind kind = Kind::Fixed;
    uint16_t lines = 1;    // the source lines it stands for, counted like
                           // st.line_counter (modulo 2^16)
    DirectiveKind directive = DirectiveKind::None;
    int32_t length = 0;    // Fixed: bytes the line and the folded lines take
    int32_t tail = 0;      // Line: bytes of the fixed lines without a label after it
    uint32_t text = 0;     // Line: the source text; Directive: the word;
                           // Fixed: the label name (0: none)
    uint32_t value = 0;    // Directive: the value
    int32_t line = 0;      // the source position (a Fixed step: when it has a label,
                           // which the output format may report on)
    uint32_t file = 0;
    int32_t memo = -1;             // Line: index of its Memo once it has one
    uint32_t output = 0;           // Fixed: words of kept output (its own line's and
                                   // the folded lines'); Line: its tail's
    const void* label = nullptr;   // Fixed: the label's record once found
  };

  static constexpr int kMemoLookups = 4;
  struct Memo {
    bool valid = false;
    uint32_t label = 0;  // the label written on the line (0: none)
    const void* label_record = nullptr;
    int lookups = 0;
    int8_t bare_name = -1;  // the operand that is lookup[0] itself, or -1
    int32_t length = -1;    // bytes of such a line whatever the offsets, else -1
    int32_t jump_short = -1;  // a bare-name jump: its short and its other size
    int32_t jump_long = -1;
    LabelLookup lookup[kMemoLookups];
    int32_t insn = -1;  // the parse kept when it is sized again (see kept())
  };

  // The Memo of a Line step, made on first use.
  Memo& memo(Step& step) {
    if (step.memo < 0) add_memo(step);
    return memos_[static_cast<size_t>(step.memo)];
  }
  // The parsed instruction of a Memo whose size is computed again on a hit,
  // as the parser left it, before sizing; made on first use.
  Instruction& kept(Memo& memo);
  // Keeps a label name for a Memo.
  uint32_t keep_label(const char* name) { return keep(name, std::strlen(name)); }
  // Copies what the parser sets, except data items and the label name.
  static void copy_parsed(const Instruction& from, Instruction& to);
  // For "[label:] mnemonic [short|near] name" 0, for "[label:] mnemonic
  // word, name" 1 (the operand that is a bare name), for anything else -1.
  static int bare_name_operand(const char* text);

  // Starts a record (the previous one is dropped); with `keep_output` the
  // fixed lines keep their output for a final pass made from the record.
  void start(bool keep_output);
  // Room for the record of a source of about `bytes` bytes, reserved at once:
  // growing by copies would touch (and fault in) about twice the memory.
  void expect(size_t bytes);
  // Gives up for this run: full passes from here on.
  void abandon();
  // The recorded pass ended: the record can be replayed.
  void complete();
  void release();

  bool recording() const { return state_ == State::Recording; }
  bool replayable() const { return state_ == State::Complete; }
  // The record can make the final pass: its fixed lines kept their output.
  bool writes_output() const { return replayable() && keep_output_; }
  bool keeps_output() const { return keep_output_; }

  // The output of the fixed line about to be added: begun at its position
  // (false: it cannot be kept), then each emit() call of its encoding, taken
  // by add_fixed or dropped.
  // More than kOutputCalls calls or kOutputBytes bytes are not kept: such a
  // line is encoded again in the final pass at little cost beside its output.
  static constexpr int kOutputCalls = 256;
  static constexpr int kOutputBytes = 4096;
  // Kept output beyond this many bytes (words and data) is given up for
  // the run, and the final pass reads the source: a source of millions of
  // short lines would otherwise keep several times its output.
  static constexpr size_t kOutputBudget = size_t{64} << 20;
  bool begin_output(const SourcePosition& pos);
  void keep_emit(uint32_t type, const void* data);
  void drop_output();
  // The calls kept so far for the line being recorded (after begin_output),
  // for a later line whose encoding is the same.
  struct KeptCalls {
    uint32_t words_at = 0, words = 0;
    uint32_t bytes_at = 0, bytes = 0;
  };
  KeptCalls kept_calls() const;
  // Begins the output of a line at `pos` and keeps a copy of `calls` as its
  // output (false: it cannot be kept).
  bool repeat_output(const KeptCalls& calls, const SourcePosition& pos);
  // Takes the output begun for the line, if any.
  // `label_record`: the label's record (its handle), when known.
  void add_fixed(int32_t length, const char* label, const SourcePosition& pos,
                 const void* label_record = nullptr);
  void add_line(const std::string& text, const SourcePosition& pos);
  void add_directive(DirectiveKind kind, const std::string& word, const std::string& value,
                     const SourcePosition& pos);

  std::vector<Step>& steps() { return steps_; }
  // A stored, zero-terminated text (valid until the record is released).
  const char* text(uint32_t at) const { return texts_.data() + at; }
  // Sets `pos` to a step's position (the file name only when it changes
  // since the last call or since begin_replay).
  void begin_replay() const {
    restored_file_ = UINT32_MAX;
    output_word_ = output_byte_ = 0;
    output_file_ = UINT32_MAX;
  }
  void restore_position(const Step& step, SourcePosition& pos) const {
    restore(step.file, step.line, pos);
  }
  // Where the line source left the position at the end of the recorded pass.
  void set_end(const SourcePosition& pos);
  void restore_end(SourcePosition& pos) const { restore(end_file_, end_line_, pos); }
  // The kept output of a step (see Step::output), to `format` in `segment`:
  // the steps' outputs are taken in order from the start of the replay.
  void emit_output(const Step& step, int32_t segment, OutputFormat& format,
                   SourcePosition& pos) const;

 private:
  enum class State : uint8_t { Off, Recording, Complete, Abandoned };

  // The words of the kept output, told apart by their top four bits like
  // the OutKind kinds of a type word (the type word of a call):
  //   kFileWord | file index, then the line: the position of the lines after;
  //   kLineWord | n: the line n lines after the one before, in its file (a
  //     line at the position of the line kept before it has no word);
  //   kByteRunWord | n: n calls of one byte each (RawData | 1).
  // The data of the calls is in bytes_: the bytes of RawData, the 4-byte
  // value of an Address, nothing for a Reserve.
  static constexpr uint32_t kByteRunWord = 0xD0000000;
  static constexpr uint32_t kLineWord = 0xE0000000;
  static constexpr uint32_t kFileWord = 0xF0000000;
  static constexpr size_t kNoOutput = SIZE_MAX;

  uint32_t keep(const char* text, size_t length);
  void add_memo(Step& step);
  uint32_t file_index(const SourcePosition& pos);
  // add_fixed's rare parts, out of line.
  void add_fixed_step(int32_t length, uint32_t output, const char* label,
                      const SourcePosition& pos, const void* label_record);
  void give_up_output();
  void restore(uint32_t file, int32_t line, SourcePosition& pos) const;

  State state_ = State::Off;
  std::vector<Step> steps_;
  std::vector<Memo> memos_;
  std::vector<Instruction> kept_;
  std::string texts_;
  std::vector<std::optional<std::string>> files_;
  uint32_t file_serial_ = 0;  // the position's file serial when files_ last grew or matched
  mutable uint32_t restored_file_ = UINT32_MAX;
  bool keep_output_ = false;
  // The kept output: position and type words, and the bytes of the calls.
  std::vector<uint32_t> output_;
  std::vector<uint8_t> bytes_;
  // Where the output of the line being recorded begins (kNoOutput: none),
  // where its calls begin (after its position words), and its position.
  size_t output_mark_ = kNoOutput;
  size_t bytes_mark_ = 0;
  size_t line_start_ = 0;
  uint32_t line_file_ = 0;
  int32_t line_line_ = 0;
  // The position of the last line that kept output (no file: none yet).
  uint32_t kept_file_ = UINT32_MAX;
  int32_t kept_line_ = 0;
  int32_t end_line_ = 0;
  uint32_t end_file_ = 0;
  // The next kept output of a replay, and the position of the last line.
  mutable size_t output_word_ = 0;
  mutable size_t output_byte_ = 0;
  mutable uint32_t output_file_ = UINT32_MAX;
  mutable int32_t output_line_ = 0;
};

// The calls the first pass makes for every line, inline.

inline uint32_t PassRecord::file_index(const SourcePosition& pos) {
  // The name is compared only after the position took a file name.
  if (files_.empty() || pos.file_serial() != file_serial_) {
    if (files_.empty() || files_.back() != pos.file()) files_.push_back(pos.file());
    file_serial_ = pos.file_serial();
  }
  return static_cast<uint32_t>(files_.size() - 1);
}

inline bool PassRecord::begin_output(const SourcePosition& pos) {
  const uint32_t file = file_index(pos);
  // A file index that does not fit a position word keeps nothing (there is
  // one index per change of file: that takes hundreds of millions).
  if (file > OutKind::SizeMask) return false;
  output_mark_ = output_.size();
  bytes_mark_ = bytes_.size();
  const int32_t line = pos.line();
  const uint32_t delta = static_cast<uint32_t>(line) - static_cast<uint32_t>(kept_line_);
  if (file != kept_file_ || delta > OutKind::SizeMask) {
    output_.push_back(kFileWord | file);
    output_.push_back(static_cast<uint32_t>(line));
  } else if (delta != 0) {
    output_.push_back(kLineWord | delta);
  }
  line_start_ = output_.size();
  line_file_ = file;
  line_line_ = line;
  return true;
}

inline void PassRecord::keep_emit(uint32_t type, const void* data) {
  const uint32_t kind = type & OutKind::KindMask;
  const auto* p = static_cast<const uint8_t*>(data);
  if (type == (OutKind::RawData | 1)) {
    // Calls of one byte each, the most common, count in one word.
    if (output_.size() > line_start_ && (output_.back() & OutKind::KindMask) == kByteRunWord &&
        (output_.back() & OutKind::SizeMask) < OutKind::SizeMask)
      ++output_.back();
    else
      output_.push_back(kByteRunWord | 1);
    bytes_.push_back(*p);
    return;
  }
  output_.push_back(type);
  if (kind == OutKind::Address) {
    // The value is an int32_t whatever the field's size.
    bytes_.insert(bytes_.end(), p, p + sizeof(int32_t));
  } else if (kind == OutKind::RawData && (type & OutKind::SizeMask) != 0) {
    bytes_.insert(bytes_.end(), p, p + (type & OutKind::SizeMask));
  }
}

inline void PassRecord::add_fixed(int32_t length, const char* label, const SourcePosition& pos,
                                  const void* label_record) {
  uint32_t output = 0;
  if (output_mark_ != kNoOutput) {
    if (output_.size() == line_start_) {
      output_.resize(output_mark_);  // it emitted nothing: no position either
    } else {
      output = static_cast<uint32_t>(output_.size() - output_mark_);
      kept_file_ = line_file_;
      kept_line_ = line_line_;
    }
    output_mark_ = kNoOutput;
    if (output_.size() * sizeof(uint32_t) + bytes_.size() > kOutputBudget) give_up_output();
  }
  // A fixed line without a label only moves the offset on, so it joins the
  // step before it: a Fixed step, which then moves the offset by both
  // lengths (the offset wraps the same way whether it moves once or twice),
  // or a Line step, as bytes after the line (no directive comes between
  // them, so they are in the same segment, outside ABSOLUTE). Its kept
  // output follows the output of that step (the lines between them joined
  // it too), so the step's output just grows. A replay then touches labels
  // and lines that are sized again, not the lines between them.
  if (!label && !steps_.empty() &&
      (steps_.back().kind == Kind::Fixed || steps_.back().kind == Kind::Line)) {
    Step& into = steps_.back();
    int32_t& to = into.kind == Kind::Fixed ? into.length : into.tail;
    to = static_cast<int32_t>(static_cast<uint32_t>(to) + static_cast<uint32_t>(length));
    into.output += output;
    into.lines = static_cast<uint16_t>(into.lines + 1);
    return;
  }
  add_fixed_step(length, output, label, pos, label_record);
}

}  // namespace fenk
