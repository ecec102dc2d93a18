#include "common/saa.h"

#include <algorithm>
#include <cstring>

namespace fenk {

Saa::Saa(size_t element_size, ErrorReporter rep) {
  if (element_size > kMaxBlockSize) {
    rep(sev::Panic | sev::NoLocation, "SAA with huge elements");
    throw AbortRun{3};  // a reporter that returns cannot make this usable
  }
  element_size_ = element_size == 0 ? 1 : element_size;
  block_size_ = kMaxBlockSize / element_size_ * element_size_;
  blocks_.push_back(Block{std::make_unique<uint8_t[]>(block_size_), 0, 0});
}

Saa::~Saa() = default;
Saa::Saa(Saa&&) noexcept = default;
Saa& Saa::operator=(Saa&&) noexcept = default;

size_t Saa::length() const { return blocks_.back().start + blocks_.back().used; }

void Saa::chain_block() {
  const Block& last = blocks_.back();
  size_t start = last.start + last.used;
  blocks_.push_back(Block{std::make_unique<uint8_t[]>(block_size_), 0, start});
}

void* Saa::append_element() {
  if (block_size_ - blocks_.back().used < element_size_) chain_block();
  Block& last = blocks_.back();
  void* p = last.data.get() + last.used;
  last.used += element_size_;
  return p;
}

void Saa::append_bytes(const void* data, size_t length) {
  const uint8_t* src = static_cast<const uint8_t*>(data);
  for (;;) {
    Block& last = blocks_.back();
    size_t n = std::min(length, block_size_ - last.used);
    if (src) {
      std::memcpy(last.data.get() + last.used, src, n);
      src += n;
    } else {
      std::memset(last.data.get() + last.used, 0, n);
    }
    last.used += n;
    length -= n;
    if (length == 0) break;
    chain_block();
  }
}

void Saa::reset_cursor() {
  cursor_block_ = 0;
  cursor_offset_ = 0;
}

void* Saa::next_element() {
  if (cursor_block_ == kNoBlock) return nullptr;
  const Block* b = &blocks_[cursor_block_];
  if (cursor_offset_ > b->used || b->used - cursor_offset_ < element_size_) {
    if (cursor_block_ + 1 >= blocks_.size()) {
      cursor_block_ = kNoBlock;
      return nullptr;
    }
    ++cursor_block_;
    cursor_offset_ = 0;
    b = &blocks_[cursor_block_];
    // Only the last block can be short of a whole element.
    if (b->used < element_size_) return nullptr;
  }
  void* p = b->data.get() + cursor_offset_;
  cursor_offset_ += element_size_;
  return p;
}

void* Saa::next_chunk(size_t* length) {
  *length = 0;
  if (cursor_block_ == kNoBlock) return nullptr;
  Block& b = blocks_[cursor_block_];
  size_t off = std::min(cursor_offset_, b.used);
  *length = b.used - off;
  void* p = b.data.get() + off;
  if (cursor_block_ + 1 < blocks_.size()) {
    ++cursor_block_;
    cursor_offset_ = 0;
  } else {
    cursor_block_ = kNoBlock;
  }
  return p;
}

size_t Saa::read_bytes(void* buffer, size_t length) {
  uint8_t* dst = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < length && cursor_block_ != kNoBlock) {
    const Block& b = blocks_[cursor_block_];
    size_t off = std::min(cursor_offset_, b.used);
    size_t n = std::min(length - done, b.used - off);
    std::memcpy(dst + done, b.data.get() + off, n);
    done += n;
    cursor_offset_ = off + n;
    if (cursor_offset_ == b.used) {
      if (cursor_block_ + 1 < blocks_.size()) {
        ++cursor_block_;
        cursor_offset_ = 0;
      } else if (done < length) {
        break;  // the data ends here; the cursor stays at the end
      }
    }
  }
  return done;
}

// Index of the block whose used bytes contain `position`, or kNoBlock. The
// blocks are contiguous and sorted by start, so a binary search finds the
// same block as a walk along the chain would.
size_t Saa::block_holding(size_t position) const {
  auto it = std::upper_bound(blocks_.begin(), blocks_.end(), position,
                             [](size_t pos, const Block& b) { return pos < b.start; });
  if (it == blocks_.begin()) return kNoBlock;
  --it;
  if (position - it->start >= it->used) return kNoBlock;
  return size_t(it - blocks_.begin());
}

// Shared walk of read_at and write_at. The cursor block follows the rule of
// the chain walk: when all bytes were done and a further block exists, the
// cursor block becomes the block after the last one touched; the cursor
// offset is left alone.
template <class Copy>
void Saa::copy_at(size_t position, size_t length, Copy copy) {
  if (cursor_block_ == kNoBlock || position < blocks_[cursor_block_].start) reset_cursor();
  size_t index = block_holding(position);
  if (index == kNoBlock) return;
  size_t pos = position - blocks_[index].start;
  size_t done = 0;
  while (length > 0) {
    Block& b = blocks_[index];
    size_t n = std::min(length, b.used - pos);
    copy(b.data.get() + pos, done, n);
    done += n;
    length -= n;
    if (index + 1 >= blocks_.size()) return;
    ++index;
    pos = 0;
  }
  cursor_block_ = index;
}

void Saa::read_at(size_t position, void* buffer, size_t length) {
  uint8_t* dst = static_cast<uint8_t*>(buffer);
  copy_at(position, length,
          [dst](uint8_t* block, size_t done, size_t n) { std::memcpy(dst + done, block, n); });
}

void Saa::write_at(size_t position, const void* data, size_t length) {
  const uint8_t* src = static_cast<const uint8_t*>(data);
  copy_at(position, length,
          [src](uint8_t* block, size_t done, size_t n) { std::memcpy(block, src + done, n); });
}

void Saa::write_to_file(std::FILE* out) {
  reset_cursor();
  size_t n = 0;
  while (void* p = next_chunk(&n)) {
    if (n) std::fwrite(p, 1, n, out);
  }
}

}  // namespace fenk
