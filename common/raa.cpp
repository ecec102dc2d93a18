#include "common/raa.h"

namespace fenk {

// A leaf holds values, a branch holds child links; `span` is the number of
// positions one entry covers (1 in a leaf, 4096 at height 1, x1024 above).
struct Raa::Node {
  int height = 0;
  uint32_t span = 1;
  std::unique_ptr<int32_t[]> values;               // leaf only
  std::unique_ptr<std::unique_ptr<Node>[]> children;  // branch only

  explicit Node(int h) : height(h) {
    if (h == 0) {
      span = 1;
      values = std::make_unique<int32_t[]>(kLeafEntries);  // zeroed
    } else {
      span = kLeafEntries;
      for (int i = 1; i < h; ++i) span *= kBranchEntries;
      children = std::make_unique<std::unique_ptr<Node>[]>(kBranchEntries);
    }
  }

  // Number of positions the node covers, starting at 0 (2^32 at height 2).
  uint64_t coverage() const {
    return uint64_t(span) * (height == 0 ? kLeafEntries : kBranchEntries);
  }
};

Raa::Raa(ErrorReporter rep) : root_(std::make_unique<Node>(0)), rep_(rep) {}
Raa::~Raa() = default;
Raa::Raa(Raa&&) noexcept = default;
Raa& Raa::operator=(Raa&&) noexcept = default;

int Raa::height() const { return root_->height; }

int32_t Raa::lookup(int32_t position) const {
  if (position < 0 || uint64_t(position) >= root_->coverage()) return 0;
  uint32_t pos = uint32_t(position);
  const Node* node = root_.get();
  while (node->height > 0) {
    const Node* child = node->children[pos / node->span].get();
    pos %= node->span;
    if (!child) return 0;
    node = child;
  }
  return node->values[pos];
}

void Raa::write(int32_t position, int32_t value) {
  if (position < 0) {
    rep_(sev::Panic, "negative position in raa_write");
    return;
  }
  while (uint64_t(position) >= root_->coverage()) {
    auto top = std::make_unique<Node>(root_->height + 1);
    top->children[0] = std::move(root_);
    root_ = std::move(top);
  }
  uint32_t pos = uint32_t(position);
  Node* node = root_.get();
  while (node->height > 0) {
    std::unique_ptr<Node>& child = node->children[pos / node->span];
    pos %= node->span;
    if (!child) child = std::make_unique<Node>(node->height - 1);
    node = child.get();
  }
  node->values[pos] = value;
}

}  // namespace fenk
