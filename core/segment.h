// Segment numbers. Real segments are even (0, 2, 4, ...); s+1 stands for the
// base of segment s inside expressions.
#pragma once
#include <cstdint>

namespace fenk {

constexpr int32_t kNoSegment = -1;
constexpr int32_t kSegAbsolute = 0x40000000;  // or-ed in: an absolute paragraph

// The counter lives for the whole run: every pass hands out the same numbers
// in the same order.
class SegmentNumbers {
 public:
  void reset() { next_ = 0; }
  int32_t fresh() {
    int32_t s = next_;
    next_ += 2;
    return s;
  }

 private:
  int32_t next_ = 0;
};

}  // namespace fenk
