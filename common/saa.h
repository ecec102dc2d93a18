// Saa: a growable byte store made of fixed-size blocks. Contents are appended
// at the end, read back sequentially through a read cursor or at any
// position, patched in place and finally written to a file. Growing never
// moves existing bytes, so addresses handed out stay valid.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/report.h"

namespace fenk {

class Saa {
 public:
  static constexpr size_t kMaxBlockSize = 8192;

  // An element size above 8192 is the Panic "SAA with huge elements".
  // The block size is 8192 rounded down to a multiple of the element size.
  explicit Saa(size_t element_size, ErrorReporter rep = silent_reporter());
  ~Saa();
  Saa(Saa&&) noexcept;
  Saa& operator=(Saa&&) noexcept;
  Saa(const Saa&) = delete;
  Saa& operator=(const Saa&) = delete;

  // Room for one element at the end (contents undefined).
  void* append_element();
  // Appends `length` bytes, or that many zero bytes when `data` is null.
  void append_bytes(const void* data, size_t length);

  // Read cursor back to position 0.
  void reset_cursor();
  // The next element at the cursor, advancing by one element; null at the end.
  void* next_element();
  // The rest of the cursor block and its length; the cursor moves to the
  // start of the next block. Null (and length 0) at the end.
  void* next_chunk(size_t* length);
  // Copies the next `length` bytes from the cursor, crossing blocks, and
  // advances. Returns the number of bytes copied (less at the end).
  size_t read_bytes(void* buffer, size_t length);
  // Random read and overwrite of existing bytes at an absolute position.
  // Neither grows the array; bytes beyond the used data are not touched.
  void read_at(size_t position, void* buffer, size_t length);
  void write_at(size_t position, const void* data, size_t length);
  // Resets the cursor and writes the whole contents to `out`.
  void write_to_file(std::FILE* out);

  size_t element_size() const { return element_size_; }
  size_t block_size() const { return block_size_; }
  size_t block_count() const { return blocks_.size(); }
  // Total number of bytes stored.
  size_t length() const;

 private:
  struct Block {
    std::unique_ptr<uint8_t[]> data;
    size_t used = 0;
    size_t start = 0;
  };
  void chain_block();
  size_t block_holding(size_t position) const;
  template <class Copy>
  void copy_at(size_t position, size_t length, Copy copy);

  size_t element_size_ = 1;
  size_t block_size_ = kMaxBlockSize;
  std::vector<Block> blocks_;  // never empty; the last one takes appends
  // Read cursor: block index (kNoBlock once it ran off the end) and offset.
  static constexpr size_t kNoBlock = SIZE_MAX;
  size_t cursor_block_ = 0;
  size_t cursor_offset_ = 0;
};

}  // namespace fenk
