// The state that describes where assembly stands, shared by the passes, and
// the settings taken from the command line. One instance of each per run,
// owned by the driver and handed by reference to the subsystems that read it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/segment.h"

namespace fenk {

// The processor setting that allows every level (15 in bits 24-27), in force
// at the start of each pass and after an unknown [cpu] name.
constexpr uint32_t kAllCpuLevels = 15u << 24;

// Which pass of the assembly loop is running and what it is for. The loop
// (driver.cpp) owns the one value of a run and moves it on; everything else
// asks it questions instead of comparing pass numbers.
//
// A pass has a number (from 1) and the loop has a limit: the pass whose
// number reaches the limit is the final one, the only pass that writes
// output. Alongside runs the stage, how far the layout has come:
//   Optimistic  - only with -O: labels may still move, so forward jumps are
//                 guessed short and symbols are not yet handed to the output;
//   Settled     - the layout has been stable once (without -O: the first
//                 pass). Symbols are handed to the output format, and a count
//                 (TIMES, RESB, EQU) that names an undefined symbol is an error;
//   Accepted    - the layout was stable again: the pass that writes.
// When the pass limit comes before the layout is accepted, the pass at the
// limit is final all the same, and final in every respect: it writes the
// listing and hands over every symbol that no earlier pass handed over.
class Pass {
 public:
  enum class Stage : int { Optimistic = 0, Settled = 1, Accepted = 2 };

  Pass() = default;
  Pass(int number, int limit, Stage stage) : number_(number), limit_(limit), stage_(stage) {}

  int number() const { return number_; }
  int limit() const { return limit_; }
  Stage stage() const { return stage_; }

  bool first() const { return number_ == 1; }
  // The last pass: it emits code, data and fixups, writes the listing and
  // hands the format-specific symbol texts to the output.
  bool final() const { return number_ >= limit_; }
  bool writes_output() const { return final(); }
  // A forward jump whose target is still unknown is taken to be short.
  bool forward_jumps_guessed_short() const { return stage_ == Stage::Optimistic; }
  // Label values of this pass go on to the output and debug formats: in the
  // pass after the layout first settled (without -O: the first pass), or in
  // a final pass that came before the layout settled at all.
  bool hands_over_symbols() const {
    return !ended_ && (stage_ == Stage::Settled || (final() && stage_ == Stage::Optimistic));
  }
  // Messages that every earlier pass gave already are not repeated.
  bool suppresses_repeated_messages() const { return final() && !ended_; }
  // The layout was stable twice: the next pass is the final one.
  bool layout_accepted() const { return stage_ == Stage::Accepted; }
  // A count or EQU value that names a symbol not defined by now is an error.
  bool undefined_symbol_is_error() const { return final() || stage_ != Stage::Optimistic; }

  void set_number(int n) { number_ = n; }
  void set_limit(int n) { limit_ = n; }
  void set_stage(Stage s) { stage_ = s; }
  void advance_stage() { stage_ = static_cast<Stage>(static_cast<int>(stage_) + 1); }
  // After the loop: no pass is running any more.
  void end() { ended_ = true; }

 private:
  int number_ = 0;
  int limit_ = 2;
  Stage stage_ = Stage::Settled;
  bool ended_ = false;
};

enum class RunMode : int { Assemble, PreprocessOnly, Dependencies };

// The value of "$": current segment and offset of the current line.
struct Location {
  int32_t segment = kNoSegment;
  int32_t offset = 0;
  int known = 0;  // 1 while assembling, 0 in the preprocess-only run
};

struct AsmState {
  Pass pass;
  Location location;
  bool in_absolute = false;
  int32_t absolute_segment = kNoSegment;
  int32_t absolute_offset = 0;
  bool offsets_changed = false;
  uint16_t line_counter = 0;
  int bits = 16;
  uint32_t cpu = kAllCpuLevels;
  bool listing_off = false;
  bool had_error = false;
  bool help_hint_pending = false;
  int passes_done = 0;
};

struct Settings {
  std::string input_name;
  std::string output_name;
  std::string listing_name;
  bool debug_info_on = false;
  RunMode run_mode = RunMode::Assemble;
  bool plain_reader = false;  // -a
  int opt_level = -1;
  bool report_passes = false;
  bool tasm_mode = false;
  bool options_ended = false;
  std::string global_prefix;
  std::string global_postfix;
  // Directories (-i) searched for %include and incbin files, in order.
  std::vector<std::string> include_paths;
};

}  // namespace fenk
