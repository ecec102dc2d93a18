/*
 * Finds, pass by pass, which jumps in a list of items take their short form and where the items
 * then start. All items are added first, start is called once, pass can be run until it returns
 * false, and offsets reads the result. A pass takes jumps in index order from the due_ queue and
 * from the interval tree. size_jump measures one, and change carries a new size into the tree, the
 * sums and the heaps, which wake other jumps through queue.
 */
#include "driver/jump_layout.h"

#include <algorithm>
#include <functional>
#include <limits>

namespace fenk {

namespace {

// Beyond any offset: an edge that does not exist, an interval without end.
constexpr int64_t kFar = std::numeric_limits<int64_t>::max() / 4;

// The smallest k with 2^k >= length.
int level_for(int64_t length) {
  int k = 0;
  while ((int64_t{1} << k) < length) ++k;
  return k;
}

}  // namespace

void JumpLayout::add_fixed(int32_t size, bool label) {
  size_.push_back(size);
  label_count_.push_back(label ? 1 : 0);
}

void JumpLayout::add_jump(int32_t size, int32_t short_size, int32_t long_size, int32_t tail,
                          int32_t target, bool label) {
  Jump j{};
  // Taken before add_fixed appends the item, so it is the jump's own index. Jumps are stored in
  // item order, so the lowest jump index is also the earliest item, which pass relies on.
  j.item = static_cast<int32_t>(size_.size());
  j.target = target;
  j.short_size = short_size;
  j.long_size = long_size;
  j.tail = tail;
  jumps_.push_back(j);
  add_fixed(size, label);
}

bool JumpLayout::start(int32_t base) {
  const size_t n = size_.size();
  if (base < 0 || n == 0 || n >= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    return false;
  base_ = base;
  // The largest layout: every jump at its larger size.
  int64_t most = base;
  for (int32_t s : size_) {
    if (s < 0) return false;
    most += s;
  }
  for (const Jump& j : jumps_) {
    if (j.short_size < 0 || j.long_size < 0 || j.tail < 0 || j.target < 0 ||
        j.target >= static_cast<int32_t>(n))
      return false;
    most += std::max(j.short_size, j.long_size) + j.tail;
  }
  if (most > std::numeric_limits<int32_t>::max()) return false;

  tree_.assign(n + 1, 0);
  for (size_t i = 1; i <= n; ++i) {
    tree_[i] += size_[i - 1];
    const size_t up = i + (i & (~i + 1));
    if (up <= n) tree_[up] += tree_[i];
  }
  // label_count_[i] held the item's own flag; it becomes the count of
  // labels at the items before i (one more entry for the end).
  int32_t count = 0;
  for (int32_t& c : label_count_) {
    const int32_t own = c;
    c = count;
    count += own;
  }
  label_count_.push_back(count);

  // The top level has to be a single node: 5 items need blocks of 1, 2, 4 and 8, with 5, 3, 2 and
  // 1 nodes.
  const int levels = level_for(static_cast<int64_t>(n)) + 1;
  sums_.assign(static_cast<size_t>(levels), {});
  node_heap_.assign(static_cast<size_t>(levels), {});
  for (int k = 0; k < levels; ++k) {
    const size_t nodes = ((n - 1) >> k) + 1;
    sums_[static_cast<size_t>(k)].assign(nodes, 0);
    node_heap_[static_cast<size_t>(k)].assign(nodes, -1);
  }
  leaves_ = 1;
  while (leaves_ < jumps_.size()) leaves_ <<= 1;
  // These ends hold for any shift, so padding leaves and jumps without an interval are never
  // reported.
  max_lo_.assign(2 * leaves_, -kFar);
  min_hi_.assign(2 * leaves_, kFar);
  // The first pass sizes every jump.
  next_.clear();
  for (uint32_t j = 0; j < jumps_.size(); ++j) {
    jumps_[j].queued = true;
    next_.push_back(j);
  }
  return true;
}

int64_t JumpLayout::prefix(int32_t item) const {
  int64_t sum = 0;
  for (size_t i = static_cast<size_t>(item); i > 0; i &= i - 1) sum += tree_[i];
  return sum;
}

void JumpLayout::add(int32_t item, int32_t delta) {
  const size_t n = size_.size();
  for (size_t i = static_cast<size_t>(item) + 1; i <= n; i += i & (~i + 1)) tree_[i] += delta;
}

bool JumpLayout::labels_between(int32_t after, int32_t upto) const {
  return label_count_[static_cast<size_t>(upto + 1)] !=
         label_count_[static_cast<size_t>(after + 1)];
}

void JumpLayout::queue(uint32_t j) {
  Jump& jump = jumps_[j];
  jump.queued = true;
  if (jump.item > cursor_)
    due_.push(j);
  else
    next_.push_back(j);
}

void JumpLayout::set_interval(uint32_t j, int64_t lo, int64_t hi) {
  size_t p = leaves_ + j;
  max_lo_[p] = lo;
  min_hi_[p] = hi;
  for (p >>= 1; p > 0; p >>= 1) {
    max_lo_[p] = std::max(max_lo_[2 * p], max_lo_[2 * p + 1]);
    min_hi_[p] = std::min(min_hi_[2 * p], min_hi_[2 * p + 1]);
  }
}

uint32_t JumpLayout::first_outside(uint32_t from, int64_t shift) const {
  if (from >= jumps_.size()) return static_cast<uint32_t>(jumps_.size());
  const uint32_t found = first_outside(1, 0, leaves_, from, shift);
  return std::min(found, static_cast<uint32_t>(jumps_.size()));
}

uint32_t JumpLayout::first_outside(size_t node, size_t lo, size_t hi, uint32_t from,
                                   int64_t shift) const {
  // If the largest low end and the smallest high end hold the shift, so does every interval below.
  // Trying the left half first yields the lowest index.
  if (hi <= from || (max_lo_[node] <= shift && min_hi_[node] >= shift))
    return std::numeric_limits<uint32_t>::max();
  if (hi - lo == 1) return static_cast<uint32_t>(lo);
  const size_t mid = lo + (hi - lo) / 2;
  const uint32_t left = first_outside(2 * node, lo, mid, from, shift);
  if (left != std::numeric_limits<uint32_t>::max()) return left;
  return first_outside(2 * node + 1, mid, hi, from, shift);
}

void JumpLayout::wait(uint32_t j, int32_t from, int32_t to, int64_t budget) {
  if (from >= to) return;
  // A block is at least as long as the span, so the span touches at most two. Items 6 to 8 give k
  // = 2 and the nodes 1 and 2, the blocks 4 to 7 and 8 to 11.
  const int k = level_for(int64_t{to} - from);
  const size_t first = static_cast<size_t>(from) >> k;
  const size_t last = static_cast<size_t>(to - 1) >> k;
  // Two nodes share the budget: if neither takes more than its half, the
  // span did not take more than the whole.
  const int64_t share = first == last ? budget : budget / 2;
  for (size_t node = first; node <= last; ++node) {
    int32_t& h = node_heap_[static_cast<size_t>(k)][node];
    if (h < 0) {
      h = static_cast<int32_t>(heaps_.size());
      heaps_.emplace_back();
    }
    std::vector<Entry>& heap = heaps_[static_cast<size_t>(h)];
    // The sums never fall, so the wake-up point can be absolute: in a node at 40, a share of 3
    // wakes the jump at 44.
    heap.push_back(Entry{sums_[static_cast<size_t>(k)][node] + static_cast<uint64_t>(share) + 1, j,
                         jumps_[j].version});
    std::push_heap(heap.begin(), heap.end(), std::greater<>());
    ++entries_;
  }
}

void JumpLayout::change(int32_t item, int32_t delta) {
  // Labels up to this item's start moved by the shift as it was before this change, so the test
  // must come before shift_ and last_change_ are updated.
  if (shift_ != 0 && labels_between(last_change_, item)) moved_ = true;
  last_change_ = item;
  add(item, delta);
  size_[static_cast<size_t>(item)] += delta;
  shift_ += delta;
  // Changes of +3 and -3 count as 6, so a jump may be woken early but not late.
  const uint64_t amount = static_cast<uint64_t>(delta < 0 ? -int64_t{delta} : int64_t{delta});
  for (size_t k = 0; k < sums_.size(); ++k) {
    const size_t node = static_cast<size_t>(item) >> k;
    const uint64_t sum = sums_[k][node] += amount;
    const int32_t h = node_heap_[k][node];
    if (h < 0) continue;
    std::vector<Entry>& heap = heaps_[static_cast<size_t>(h)];
    while (!heap.empty() && heap.front().at <= sum) {
      const Entry e = heap.front();
      std::pop_heap(heap.begin(), heap.end(), std::greater<>());
      heap.pop_back();
      --entries_;
      const Jump& jump = jumps_[e.jump];
      if (e.version == jump.version && !jump.queued) queue(e.jump);
    }
  }
}

void JumpLayout::size_jump(uint32_t j, int64_t shift) {
  Jump& jump = jumps_[j];
  // Raised before change runs: a forward jump's own item is in its span, and its old entries could
  // otherwise wake it.
  ++jump.version;
  jump.queued = false;
  jump.sized_in = pass_number_;
  ++sized_;
  const int64_t here = prefix(jump.item);
  const bool forward = jump.target > jump.item;
  // A target further on still has its offset of the pass before.
  const int64_t there = prefix(jump.target) - (forward ? shift : 0);
  const int64_t x = there - here - jump.short_size;
  int64_t lo_x = -128, hi_x = 127;  // the range x lies in
  if (x > 127) {
    lo_x = 128;
    hi_x = kFar;
  } else if (x < -128) {
    lo_x = -kFar;
    hi_x = -129;
  }
  const bool in_reach = lo_x == -128;
  const int32_t size = (in_reach ? jump.short_size : jump.long_size) + jump.tail;
  const size_t at = static_cast<size_t>(jump.item);
  const bool changed = size != size_[at];
  if (changed) change(jump.item, size - size_[at]);
  // The fewest bytes that take x out of its range: x = 120 gives min(249, 8) = 8, as 128 is
  // outside.
  const int64_t margin = std::min(x - lo_x + 1, hi_x - x + 1);
  // The span of a backward jump ends before its own item, so a new size of its own does not alter
  // its distance and needs no second sizing.
  if (!forward) {
    set_interval(j, -kFar, kFar);
    wait(j, jump.target, jump.item, margin - 1);
    return;
  }
  if (changed) {
    // Its own size is part of its distance in the next pass.
    set_interval(j, -kFar, kFar);
    jump.queued = true;
    next_.push_back(j);
    return;
  }
  const int64_t spend = margin / 2;  // for changes between it and its target
  const int64_t settled = x + shift;
  // With x = 120 and a shift of 10, spend is 4 and the interval is [7, 254]: a shift of 7 makes x
  // 123, and 4 bytes more still give 127.
  set_interval(j, hi_x == kFar ? -kFar : settled - hi_x + spend,
               lo_x == -kFar ? kFar : settled - lo_x - spend);
  wait(j, jump.item, jump.target, spend);
}

void JumpLayout::drop_stale() {
  for (std::vector<Entry>& heap : heaps_) {
    auto stale = [this](const Entry& e) {
      const Jump& jump = jumps_[e.jump];
      return e.version != jump.version || jump.queued;
    };
    heap.erase(std::remove_if(heap.begin(), heap.end(), stale), heap.end());
    std::make_heap(heap.begin(), heap.end(), std::greater<>());
  }
  entries_ = 0;
  for (const std::vector<Entry>& heap : heaps_) entries_ += heap.size();
}

bool JumpLayout::pass() {
  ++pass_number_;
  // A jump has at most two live entries, so beyond this limit more than half of them are stale.
  if (entries_ > 4 * jumps_.size() + 4096) drop_stale();
  // The shift starts again at zero, so a forward jump left with the interval [7, 254] comes up
  // again unless earlier changes bring the shift back into it.
  shift_ = 0;
  last_change_ = -1;
  moved_ = false;
  cursor_ = -1;
  for (uint32_t j : next_) due_.push(j);
  next_.clear();
  const uint32_t count = static_cast<uint32_t>(jumps_.size());
  uint32_t from = 0;  // jumps before it were passed in this pass
  for (;;) {
    const uint32_t waiting = due_.empty() ? count : due_.top();
    const uint32_t reached = first_outside(from, shift_);
    const uint32_t j = std::min(waiting, reached);
    if (j >= count) break;
    if (j == waiting) due_.pop();
    if (jumps_[j].sized_in == pass_number_) continue;
    // The shift is constant between two sized jumps, so those stepped over were tested against the
    // shift at their own place.
    from = j + 1;
    cursor_ = jumps_[j].item;
    size_jump(j, shift_);
  }
  cursor_ = static_cast<int32_t>(size_.size());
  // change looks only at labels up to the changed item, so those behind the last change are
  // checked here.
  if (shift_ != 0 && labels_between(last_change_, static_cast<int32_t>(size_.size()) - 1))
    moved_ = true;
  return moved_;
}

void JumpLayout::offsets(std::vector<int32_t>& out) const {
  out.resize(size_.size());
  int64_t at = base_;
  for (size_t i = 0; i < size_.size(); ++i) {
    out[i] = static_cast<int32_t>(at);
    at += size_[i];
  }
}

}  // namespace fenk
