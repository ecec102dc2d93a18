// The state that describes where assembly stands, shared by the passes, and
// the settings taken from the command line. One instance of each per run,
// owned by the driver and handed by reference to the subsystems that read it.
#pragma once
#include <cstdint>
#include <string>

#include "common/segment.h"

namespace fenk {

// The processor setting that allows every level (15 in bits 24-27), in force
// at the start of each pass and after an unknown [cpu] name.
constexpr uint32_t kAllCpuLevels = 15u << 24;

enum class PassRole : int { Sizing = 1, Final = 2 };
enum class RunMode : int { Assemble, PreprocessOnly, Dependencies };

// The value of "$": current segment and offset of the current line.
struct Location {
  int32_t segment = kNoSegment;
  int32_t offset = 0;
  int known = 0;  // 1 while assembling, 0 in the preprocess-only run
};

struct AsmState {
  int stage = 1;  // 0/1 before the layout is accepted, 2 in the pass that writes
  int pass_index = 0;
  int pass_limit = 2;
  PassRole role = PassRole::Sizing;
  int phase = 1;  // 1 in the first pass, 2 later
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
};

}  // namespace fenk
