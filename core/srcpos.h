// The position of the line being processed: file name and line number.
// The preprocessor (or the plain reader) writes it; diagnostics, debug line
// numbers and the preprocess-only writer read it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace fenk {

class SourcePosition {
 public:
  // Replace the current values; return the previous ones.
  std::optional<std::string> set_file(std::optional<std::string> name) {
    std::swap(name, file_);
    ++file_serial_;
    return name;
  }
  int32_t set_line(int32_t line) {
    int32_t old = line_;
    line_ = line;
    return old;
  }
  const std::optional<std::string>& file() const { return file_; }
  // Changes with every set_file(): while it stays the same, so does file().
  uint32_t file_serial() const { return file_serial_; }
  int32_t line() const { return line_; }

  // Compare a caller's saved position with the current one: -2 when the file
  // differs (saved position updated), 0 when unchanged, else the line
  // difference as a 16-bit signed number (saved line updated).
  int changed(int32_t& saved_line, std::optional<std::string>& saved_name) const {
    if (!file_ || !saved_name || *saved_name != *file_) {
      saved_name = file_;
      saved_line = line_;
      return -2;
    }
    if (saved_line == line_) return 0;
    int d = static_cast<int16_t>(line_ - saved_line);
    saved_line = line_;
    return d;
  }

 private:
  std::optional<std::string> file_;
  int32_t line_ = 0;
  uint32_t file_serial_ = 0;
};

}  // namespace fenk
