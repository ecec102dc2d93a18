#include "driver/pass_record.h"

#include <cstring>

namespace fenk {

void PassRecord::start() {
  release();
  state_ = State::Recording;
  texts_.push_back('\0');  // offset 0 is the empty text: "no label"
}

void PassRecord::abandon() {
  release();
  state_ = State::Abandoned;
}

void PassRecord::complete() {
  if (state_ == State::Recording) state_ = State::Complete;
}

void PassRecord::release() {
  steps_ = {};
  texts_ = {};
  files_ = {};
  restored_file_ = UINT32_MAX;
  if (state_ != State::Abandoned) state_ = State::Off;
}

uint32_t PassRecord::keep(const char* text, size_t length) {
  const uint32_t at = static_cast<uint32_t>(texts_.size());
  texts_.append(text, length);
  texts_.push_back('\0');
  return at;
}

uint32_t PassRecord::file_index(const SourcePosition& pos) {
  if (files_.empty() || files_.back() != pos.file()) files_.push_back(pos.file());
  return static_cast<uint32_t>(files_.size() - 1);
}

void PassRecord::add_fixed(int32_t length, const char* label, const SourcePosition& pos) {
  Step s;
  s.kind = Kind::Fixed;
  s.length = length;
  if (label) {
    s.text = keep(label, std::strlen(label));
    s.line = pos.line();
    s.file = file_index(pos);
  }
  steps_.push_back(s);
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

void PassRecord::restore_position(const Step& step, SourcePosition& pos) const {
  if (step.file != restored_file_) {
    pos.set_file(files_[step.file]);
    restored_file_ = step.file;
  }
  pos.set_line(step.line);
}

}  // namespace fenk
