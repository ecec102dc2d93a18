// The record of the first pass that the optimisation passes replay.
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
//     length and the name and position of the label it defines;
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
// That holds only while each later pass would read the same lines and say
// the same things. The record is therefore abandoned, and full passes run as
// before, when the first pass
//   - wrote any message (sizing passes repeat their messages),
//   - let the preprocessor read a symbol or "$" (its output could change),
//   - writes debug information (the debug format sees every sizing pass),
// and it is not made at all without -O or when FENK_FULL_PASSES is set in
// the environment (for the tests that compare both loops). The final pass
// is always a full pass: it writes the output and the listing.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/srcpos.h"
#include "driver/directives.h"

namespace fenk {

class PassRecord {
 public:
  enum class Kind : uint8_t { Fixed, Line, Directive };

  struct Step {
    Kind kind = Kind::Fixed;
    DirectiveKind directive = DirectiveKind::None;
    int32_t length = 0;    // Fixed: bytes the line takes
    uint32_t text = 0;     // Line: the source text; Directive: the word;
                           // Fixed: the label name (0: none)
    uint32_t value = 0;    // Directive: the value
    int32_t line = 0;      // the source position (a Fixed step: when it has a label,
                           // which the output format may report on)
    uint32_t file = 0;
  };

  // Starts a record (the previous one is dropped).
  void start();
  // Gives up for this run: full passes from here on.
  void abandon();
  // The recorded pass ended: the record can be replayed.
  void complete();
  void release();

  bool recording() const { return state_ == State::Recording; }
  bool replayable() const { return state_ == State::Complete; }

  void add_fixed(int32_t length, const char* label, const SourcePosition& pos);
  void add_line(const std::string& text, const SourcePosition& pos);
  void add_directive(DirectiveKind kind, const std::string& word, const std::string& value,
                     const SourcePosition& pos);

  const std::vector<Step>& steps() const { return steps_; }
  // A stored, zero-terminated text (valid until the record is released).
  const char* text(uint32_t at) const { return texts_.data() + at; }
  // Sets `pos` to a step's position (the file name only when it changes
  // since the last call or since begin_replay).
  void begin_replay() const { restored_file_ = UINT32_MAX; }
  void restore_position(const Step& step, SourcePosition& pos) const;

 private:
  enum class State : uint8_t { Off, Recording, Complete, Abandoned };

  uint32_t keep(const char* text, size_t length);
  uint32_t file_index(const SourcePosition& pos);

  State state_ = State::Off;
  std::vector<Step> steps_;
  std::string texts_;
  std::vector<std::optional<std::string>> files_;
  mutable uint32_t restored_file_ = UINT32_MAX;
};

}  // namespace fenk
