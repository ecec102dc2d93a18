// The listing: a record of six operations that the driver, the preprocessor
// and the encoder call while the final pass runs.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/report.h"

namespace fenk {

enum class ListLevelKind : int { Read = 0, Macro = 1, MacroNoList = 2, Include = 3, Incbin = 4, Times = 5 };

struct ListGenerator {
  std::function<void(const std::string& name, ErrorReporter rep)> open;
  std::function<void()> close;
  std::function<void(int32_t offset, const void* data, uint32_t type)> emit;
  std::function<void(ListLevelKind kind, const char* text)> line;
  std::function<void(ListLevelKind kind)> level_up;
  std::function<void(ListLevelKind kind)> level_down;
  // Whether the listing file is open now (a failed `open` leaves it closed).
  std::function<bool()> is_open;
  // Closes the file at once without writing what is still pending, for a run
  // that ends with a Fatal error; the caller then deletes it.
  std::function<void()> abandon;
};

struct AsmState;

// The listing file writer. `listing_off` is read from the state.
std::shared_ptr<ListGenerator> make_listing(const AsmState& state);

// A listing that ignores everything (no -l).
ListGenerator null_listing();

}  // namespace fenk
