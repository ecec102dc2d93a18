// Raa: a sparse array from a non-negative 32-bit position to a 32-bit value.
// Untouched positions read as 0. The tree grows upwards (new levels on top)
// and downwards (new leaves) as positions are written; nothing is copied.
#pragma once
#include <cstdint>
#include <memory>

#include "common/report.h"

namespace fenk {

class Raa {
 public:
  static constexpr int kLeafEntries = 4096;
  static constexpr int kBranchEntries = 1024;

  // The reporter receives the Panic for a negative write position.
  explicit Raa(ErrorReporter rep = silent_reporter());
  ~Raa();
  Raa(Raa&&) noexcept;
  Raa& operator=(Raa&&) noexcept;
  Raa(const Raa&) = delete;
  Raa& operator=(const Raa&) = delete;

  // The value at `position`; 0 when never written, negative or beyond the tree.
  int32_t lookup(int32_t position) const;
  // Stores `value` at `position`. A negative position is the Panic
  // "negative position in raa_write" and stores nothing.
  void write(int32_t position, int32_t value);

  // Height of the root above the leaves (0 while the array is one leaf).
  int height() const;

 private:
  struct Node;
  std::unique_ptr<Node> root_;
  ErrorReporter rep_;
};

}  // namespace fenk
