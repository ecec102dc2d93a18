/*
 * Stores one pass as steps and plays its kept output back. Steps refer to texts, memos and output
 * by index or count, since the shared arrays can move as they grow. start() opens a record, the
 * add functions append to it, and complete() makes it replayable. A fixed line's output begins at
 * a mark and is then taken by its step or cut off by drop_output(). emit_output() reads on from
 * where it stopped, so begin_replay() comes first and steps follow in recorded order.
 */
#include "driver/pass_record.h"

#include <algorithm>
#include <cstring>

namespace fenk {

void PassRecord::start(bool keep_output) {
  release();
  state_ = State::Recording;
  keep_output_ = keep_output;
  texts_.push_back('\0');  // offset 0 is the empty text: "no label"
}

void PassRecord::expect(size_t bytes) {
  // What a typical line takes, by the byte of source: a step for one line
  // in four, a kept call word for every ten bytes and a byte of output for
  // every eight, the texts of the lines that are sized again.
  steps_.reserve(bytes / 64);
  output_.reserve(bytes / 10);
  bytes_.reserve(bytes / 7);
  texts_.reserve(bytes / 5);
}

// release() leaves the Abandoned state alone and complete() ignores it, so only start() leads out
// of it.
void PassRecord::abandon() {
  release();
  state_ = State::Abandoned;
}

void PassRecord::complete() {
  if (state_ != State::Recording) return;
  state_ = State::Complete;
}

void PassRecord::release() {
  steps_ = {};
  std::vector<Memo>().swap(memos_);
  std::vector<Instruction>().swap(kept_);
  texts_ = {};
  files_ = {};
  // File indexes start at 0 again in the next record; a remembered 0 would make restore() skip
  // set_file() for a different name.
  restored_file_ = UINT32_MAX;
  output_ = {};
  bytes_ = {};
  output_mark_ = kNoOutput;
  kept_file_ = UINT32_MAX;
  kept_line_ = 0;
  keep_output_ = false;
  if (state_ != State::Abandoned) state_ = State::Off;
}

// Right after start() the pool holds one byte, so keeping "ab" returns 1 and the next text goes to
// 4, past the terminator.
uint32_t PassRecord::keep(const char* text, size_t length) {
  const uint32_t at = static_cast<uint32_t>(texts_.size());
  texts_.append(text, length);
  texts_.push_back('\0');
  return at;
}




// Counts from line_start_, after the position words, so a copy carries the calls but not their old
// position.
PassRecord::KeptCalls PassRecord::kept_calls() const {
  KeptCalls c;
  c.words_at = static_cast<uint32_t>(line_start_);
  c.words = static_cast<uint32_t>(output_.size() - line_start_);
  c.bytes_at = static_cast<uint32_t>(bytes_mark_);
  c.bytes = static_cast<uint32_t>(bytes_.size() - bytes_mark_);
  return c;
}

// begin_output() writes the new line's own position first. The offsets in `calls` must still lie
// within the kept output, so calls taken before give_up_output() cannot be used after it.
bool PassRecord::repeat_output(const KeptCalls& calls, const SourcePosition& pos) {
  if (!begin_output(pos)) return false;
  // Grown first, then copied from the part before the new end, which stays put.
  const size_t w = output_.size();
  output_.resize(w + calls.words);
  std::copy_n(output_.begin() + calls.words_at, calls.words, output_.begin() + static_cast<std::ptrdiff_t>(w));
  const size_t b = bytes_.size();
  bytes_.resize(b + calls.bytes);
  std::copy_n(bytes_.begin() + calls.bytes_at, calls.bytes, bytes_.begin() + static_cast<std::ptrdiff_t>(b));
  return true;
}

void PassRecord::give_up_output() {
  keep_output_ = false;
  output_ = {};
  bytes_ = {};
}

void PassRecord::add_fixed_step(int32_t length, uint32_t output, const char* label,
                                const SourcePosition& pos, const void* label_record) {
  Step s;
  s.kind = Kind::Fixed;
  s.length = length;
  s.output = output;
  if (label) {
    s.text = keep(label, std::strlen(label));
    s.line = pos.line();
    s.file = file_index(pos);
    s.label = label_record;
  }
  steps_.push_back(s);
}

void PassRecord::drop_output() {
  if (output_mark_ != kNoOutput) {
    output_.resize(output_mark_);
    bytes_.resize(bytes_mark_);
  }
  output_mark_ = kNoOutput;
}

void PassRecord::set_end(const SourcePosition& pos) {
  end_file_ = file_index(pos);
  end_line_ = pos.line();
}

void PassRecord::emit_output(const Step& step, int32_t segment, OutputFormat& format,
                             SourcePosition& pos) const {
  // The word cursor passes the whole step at once while output_byte_ follows call by call; a
  // skipped or repeated step would pair later words with the wrong bytes.
  const uint32_t* w = output_.data() + output_word_;
  const uint32_t* const end = w + step.output;
  output_word_ += step.output;
  // The first line may be at the position of the line kept before it.
  if (output_file_ != UINT32_MAX) restore(output_file_, output_line_, pos);
  const uint8_t* bytes = bytes_.data();
  while (w < end) {
    const uint32_t word = *w++;
    const uint32_t kind = word & OutKind::KindMask;
    const uint32_t size = word & OutKind::SizeMask;
    switch (kind) {
      case kFileWord:
        output_file_ = size;
        output_line_ = static_cast<int32_t>(*w++);
        restore(output_file_, output_line_, pos);
        break;
      case kLineWord:
        output_line_ = static_cast<int32_t>(static_cast<uint32_t>(output_line_) + size);
        restore(output_file_, output_line_, pos);
        break;
      case kByteRunWord:
        format.emit_bytes(segment, bytes + output_byte_, size);
        output_byte_ += size;
        break;
      case OutKind::Address: {
        int32_t value;
        std::memcpy(&value, bytes + output_byte_, sizeof value);
        output_byte_ += sizeof value;
        format.emit(segment, &value, word, kNoSegment, kNoSegment);
        break;
      }
      case OutKind::Reserve:
        format.emit(segment, nullptr, word, kNoSegment, kNoSegment);
        break;
      default:
        format.emit(segment, bytes + output_byte_, word, kNoSegment, kNoSegment);
        output_byte_ += size;
        break;
    }
  }
}


void PassRecord::add_line(const std::string& text, const SourcePosition& pos) {
  Step s;
  s.kind = Kind::Line;
  s.text = keep(text.data(), text.size());
  s.line = pos.line();
  s.file = file_index(pos);
  steps_.push_back(s);
}

void PassRecord::add_directive(DirectiveKind kind, const std::string& word,
                               const std::string& value, const SourcePosition& pos) {
  Step s;
  s.kind = Kind::Directive;
  s.directive = kind;
  s.text = keep(word.data(), word.size());
  s.value = keep(value.data(), value.size());
  s.line = pos.line();
  s.file = file_index(pos);
  steps_.push_back(s);
}

// Growth can move memos_, so a reference from memo() must not be held while another step gets its
// first Memo.
void PassRecord::add_memo(Step& step) {
  step.memo = static_cast<int32_t>(memos_.size());
  memos_.emplace_back();
}

Instruction& PassRecord::kept(Memo& memo) {
  if (memo.insn < 0) {
    memo.insn = static_cast<int32_t>(kept_.size());
    kept_.emplace_back();
  }
  return kept_[static_cast<size_t>(memo.insn)];
}

void PassRecord::copy_parsed(const Instruction& from, Instruction& to) {
  std::memcpy(to.prefix_ids, from.prefix_ids, sizeof to.prefix_ids);
  to.prefix_count = from.prefix_count;
  to.opcode = from.opcode;
  to.cond_index = from.cond_index;
  to.operand_count = from.operand_count;
  for (int i = 0; i < kMaxOperands; ++i) to.operand_slots[i] = from.operand_slots[i];
  to.data_has_float = from.data_has_float;
  to.times = from.times;
  to.forward_ref = from.forward_ref;
}

namespace {
bool blank(char c) { return c == ' ' || c == '\t'; }
bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '?' || c == '@' || c == '#' || c == '~';
}
// Reads a word of name characters; returns its end (== p when there is none).
const char* word_end(const char* p) {
  while (name_char(*p)) ++p;
  return p;
}
// `w` must be in lower case. Setting bit 0x20 turns 'S' into 's', and it turns no other name
// character into a letter.
bool same_word(const char* p, const char* e, const char* w) {
  const size_t n = static_cast<size_t>(e - p);
  if (std::strlen(w) != n) return false;
  for (size_t i = 0; i < n; ++i)
    if ((p[i] | 0x20) != w[i]) return false;
  return true;
}
}  // namespace

// Returns -1 at the first thing that does not fit. "next: mov esi, table" passes the label and
// mnemonic, finds a comma after esi and gives 1; "jz short done" steps over short and gives 0.
int PassRecord::bare_name_operand(const char* p) {
  while (blank(*p)) ++p;
  const char* e = word_end(p);
  if (e == p) return -1;
  if (*e == ':') {  // a label
    p = e + 1;
    while (blank(*p)) ++p;
    e = word_end(p);
    if (e == p) return -1;
  }
  p = e;  // the mnemonic
  if (!blank(*p)) return -1;
  while (blank(*p)) ++p;
  e = word_end(p);
  int index = 0;
  if (e != p && blank(*e) && (same_word(p, e, "short") || same_word(p, e, "near"))) {
    p = e;
    while (blank(*p)) ++p;
    e = word_end(p);
  } else if (e != p) {
    // Looks ahead with a second pointer: without a comma, p and e still mark the only operand
    // word.
    const char* after = e;
    while (blank(*after)) ++after;
    if (*after == ',') {  // "word, name"
      if (*p >= '0' && *p <= '9') return -1;
      p = after + 1;
      while (blank(*p)) ++p;
      e = word_end(p);
      index = 1;
    }
  }
  // A name starts like an identifier, not like a number.
  if (e == p || (*p >= '0' && *p <= '9')) return -1;
  p = e;
  while (blank(*p)) ++p;
  // The name must end the text: "table+4" stops at '+' and gives -1.
  return *p == '\0' ? index : -1;
}

// The remembered index covers only names set here; after other code gives `pos` a file name,
// begin_replay() must clear it.
void PassRecord::restore(uint32_t file, int32_t line, SourcePosition& pos) const {
  if (file != restored_file_) {
    pos.set_file(files_[file]);
    restored_file_ = file;
  }
  pos.set_line(line);
}

}  // namespace fenk
