// Sizing passes over a layout of fixed-size items and jumps, at a cost in
// proportion to what moves instead of to the size of the program.
//
// Most optimisation passes of a large program change the size of a few
// dozen jumps; yet a pass that walks the record still visits every label
// and every jump. When the record of a program is, from some point on,
// nothing but items of one segment that are either of a fixed size or a
// jump whose size is one of two (the short form exactly when the target is
// in reach), a sizing pass is a function of the item sizes alone, and this
// class computes it without the walk.
//
// The model is the pass as the assembler runs it: items in order, each
// possibly defining a label at its start; a jump sees a target defined
// earlier in the same pass (or on its own line) at its offset of this
// pass, and a target further on at its offset of the pass before. Offsets
// are prefix sums of the item sizes in a Fenwick tree that is updated in
// place as a pass goes: when a jump is sized, the tree holds this pass's
// sizes before it and the last pass's sizes from it on, which gives both
// kinds of target exactly, once the forward target is taken back by the
// shift D, the sum of this pass's changes so far.
//
// A jump is sized only when its size could change. Its reach x (distance
// from the end of the short form to the target) lies in one of three
// ranges: in reach [-128, 127], beyond 127, or below -128. x moves when
//   - an item between the jump and its target changes size (at once for a
//     backward jump, in the next pass for a forward one), and
//   - for a forward jump, when D at the jump differs from the D it was
//     sized with (x = B - D, where B, the distance in the last pass's
//     layout, moves only by the first kind of change).
// So every sizing leaves the jump a budget: the margin m to the nearest
// edge of its range; a backward jump may take changes of up to m - 1 bytes
// in total between it and its target, a forward one half of the margin in
// such changes and D anywhere in the interval that keeps x in range with
// the other half spent. Changes are summed in nodes of aligned blocks of
// items (one level for each power of two); a jump waits in the one or two
// nodes of the smallest size that cover its span, each with its share of
// the budget, and is woken when a node's sum exceeds the share. The D
// intervals of the forward jumps sit in a segment tree that finds the next
// jump whose interval no longer holds D. A pass therefore sizes the jumps
// that were woken and those the shift reaches, in the order of the items:
// a change wakes jumps further on in the same pass, and the others for the
// next one. A forward jump that changed size is sized again in the next
// pass (its own size is part of its distance).
//
// A label moves in a pass exactly when some item before it changed size
// with a nonzero sum, which a count of labels over the items answers
// between two changes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <queue>
#include <utility>
#include <vector>

namespace fenk {

class JumpLayout {
 public:
  // A fixed item: `size` bytes.
  void add_fixed(int32_t size, bool label);
  // A jump item: it takes `size` bytes now; `short_size` when the distance
  // from the end of the short form to the target item's start fits a signed
  // byte, else `long_size`, plus `tail` fixed bytes in both cases. The
  // target is an item index (any, before or after).
  void add_jump(int32_t size, int32_t short_size, int32_t long_size, int32_t tail,
                int32_t target, bool label);
  // Ready to run passes with items placed from `base` on. False when some
  // layout could move an offset out of the range of positive 32-bit numbers
  // (offsets wrap there), where this model does not hold.
  bool start(int32_t base);
  // One sizing pass; true when any label moved.
  bool pass();
  size_t items() const { return size_.size(); }
  // The offset of each item's start, in order.
  void offsets(std::vector<int32_t>& out) const;
  // Jumps sized in the passes so far (for benchmarks and tests).
  uint64_t sized() const { return sized_; }

 private:
  struct Jump {
    int32_t item;
    int32_t target;
    int32_t short_size;
    int32_t long_size;
    int32_t tail;
    uint32_t version = 0;    // budget entries of older versions are stale
    int32_t sized_in = -1;   // the pass that sized it last
    bool queued = false;     // waiting in due_ or next_
  };
  struct Entry {  // a jump waiting in a node
    uint64_t at;  // the node's sum that wakes it
    uint32_t jump;
    uint32_t version;
    bool operator>(const Entry& o) const { return at > o.at; }
  };

  int64_t prefix(int32_t item) const;  // bytes before `item`
  void add(int32_t item, int32_t delta);
  bool labels_between(int32_t after, int32_t upto) const;  // a label at items (after, upto]
  void size_jump(uint32_t j, int64_t shift);
  void change(int32_t item, int32_t delta);
  void wait(uint32_t j, int32_t from, int32_t to, int64_t budget);
  void queue(uint32_t j);
  void set_interval(uint32_t j, int64_t lo, int64_t hi);
  // The first forward jump from index `from` whose interval does not hold
  // `shift`, or the number of jumps.
  uint32_t first_outside(uint32_t from, int64_t shift) const;
  uint32_t first_outside(size_t node, size_t lo, size_t hi, uint32_t from, int64_t shift) const;
  void drop_stale();

  int32_t base_ = 0;
  std::vector<int32_t> size_;
  std::vector<int64_t> tree_;          // Fenwick tree over size_
  std::vector<int32_t> label_count_;   // labels at items before each index
  std::vector<Jump> jumps_;            // in the order of their items
  // Sums of |changes| per node of 2^level items, and the node's waiting jumps.
  std::vector<std::vector<uint64_t>> sums_;
  std::vector<std::vector<int32_t>> node_heap_;  // index into heaps_, or -1
  std::vector<std::vector<Entry>> heaps_;
  size_t entries_ = 0;
  // Segment tree over the jumps: the largest low end and the smallest high
  // end of the D intervals below each node.
  size_t leaves_ = 1;
  std::vector<int64_t> max_lo_, min_hi_;
  std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<>> due_;  // this pass
  std::vector<uint32_t> next_;                                                // the next pass
  int64_t shift_ = 0;       // D: the sum of this pass's changes so far
  int32_t last_change_ = -1;
  bool moved_ = false;
  int32_t cursor_ = -1;   // the item of the jump being sized
  int32_t pass_number_ = 0;
  uint64_t sized_ = 0;
};

}  // namespace fenk
