// The listing file: every source line of the final pass with its number, the
// offset and bytes it produced and its macro nesting level. A line is written
// one step behind, when the next source line arrives (or at close), because
// its bytes are known only after it has been assembled.
#include "core/util.h"
#include "listing/listing.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/format.h"
#include "core/state.h"

namespace fenk {

namespace {

constexpr size_t kMaxSourceText = 215;
constexpr size_t kMaxDataText = 18;
constexpr int kDataWidth = 19;   // data column: 18 characters and the "-" mark
constexpr int kBlankWidth = 28;  // offset and data columns of a line without data

constexpr unsigned kSkipIncbin = 1;
constexpr unsigned kSkipTimes = 2;

const char kHexDigits[] = "0123456789ABCDEF";

class ListingWriter final : public ListGenerator {
 public:
  explicit ListingWriter(const AsmState& state) : state_(state) {}
  ~ListingWriter() override {
    if (stream_) std::fclose(stream_);
  }

  void open(const std::string& name, ErrorReporter rep) override {
    if (stream_) close();
    stream_ = std::fopen(name.c_str(), "w");
    name_ = name;
    rep_ = rep;
    if (!stream_) {
      rep(sev::Error, "unable to open listing file `%s'", name.c_str());
      return;
    }
    source_.clear();
    source_pending_ = false;
    data_.clear();
    data_offset_ = 0;
    line_counter_ = 0;
    nest_level_ = 0;
    line_level_ = 0;
    skip_bits_ = 0;
    quiet_stack_.assign(1, QuietFrame{0, true});
  }

  bool is_open() const override { return stream_ != nullptr; }

  void abandon() override {
    if (!stream_) return;
    std::fclose(stream_);
    stream_ = nullptr;
  }

  void close() override {
    if (!stream_) return;
    quiet_stack_.clear();
    flush_listing_line();
    if (!close_written_file(stream_))
      rep_(sev::Error | sev::NoLocation, "unable to write listing file `%s'", name_.c_str());
    stream_ = nullptr;
  }

  void emit(int32_t offset, const void* data, uint32_t type) override {
    if (!stream_ || skip_bits_ != 0 || state_.listing_off) return;
    uint32_t kind = type & OutKind::KindMask;
    uint32_t size = type & OutKind::SizeMask;
    uint32_t off = uint32_t(offset);
    switch (kind) {
      case OutKind::RawData: {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        if (size == 0 && data_.empty()) data_offset_ = off;
        for (uint32_t i = 0; i < size && bytes; ++i) {
          char pair[3] = {kHexDigits[bytes[i] >> 4], kHexDigits[bytes[i] & 15], 0};
          append_data(off + i, pair);
        }
        break;
      }
      case OutKind::Address: {
        // A one-byte field shows its one byte, wider fields two or four.
        int shown = size == 4 ? 4 : size == 1 ? 1 : 2;
        append_data(off, bracketed('[', value_at(data), shown, ']').c_str());
        break;
      }
      case OutKind::Rel2:
        append_data(off, bracketed('(', value_at(data), 2, ')').c_str());
        break;
      case OutKind::Rel4:
        append_data(off, bracketed('(', value_at(data), 4, ')').c_str());
        break;
      case OutKind::Reserve: {
        char text[32];
        std::snprintf(text, sizeof text, "<res %08lX>", static_cast<unsigned long>(size));
        append_data(off, text);
        break;
      }
      default:
        break;
    }
  }

  void line(ListLevelKind kind, const char* text) override {
    if (!stream_) return;
    if (state_.listing_off) {
      // Write the line that was pending when the listing was switched off
      // under its own number before counting the skipped one.
      flush_listing_line();
      ++line_counter_;
      return;
    }
    if (!quiet_stack_.empty() && quiet_stack_.back().quiet) {
      if (kind == ListLevelKind::Macro) return;
      quiet_stack_.pop_back();
    }
    flush_listing_line();
    size_t n = text ? strnlen(text, kMaxSourceText) : 0;
    source_.assign(text ? text : "", n);
    source_pending_ = true;
    line_level_ = nest_level_;
  }

  void level_up(ListLevelKind kind) override {
    if (!stream_) return;
    if (kind == ListLevelKind::Incbin || kind == ListLevelKind::Times) {
      bool incbin = kind == ListLevelKind::Incbin;
      skip_bits_ |= incbin ? kSkipIncbin : kSkipTimes;
      append_data(data_offset_, incbin ? "<incbin>" : "<rept>");
      return;
    }
    ++nest_level_;
    if (kind == ListLevelKind::Include) {
      // An included file is listed even inside an unlisted macro.
      if (!quiet_stack_.empty() && quiet_stack_.back().quiet)
        quiet_stack_.push_back(QuietFrame{nest_level_, false});
    } else if (kind == ListLevelKind::MacroNoList) {
      quiet_stack_.push_back(QuietFrame{nest_level_, true});
    }
  }

  void level_down(ListLevelKind kind) override {
    if (!stream_) return;
    if (kind == ListLevelKind::Incbin || kind == ListLevelKind::Times) {
      skip_bits_ &= ~(kind == ListLevelKind::Incbin ? kSkipIncbin : kSkipTimes);
      return;
    }
    --nest_level_;
    while (!quiet_stack_.empty() && quiet_stack_.back().level > nest_level_)
      quiet_stack_.pop_back();
  }

 private:
  struct QuietFrame {
    int level;   // nest level at which the frame was pushed
    bool quiet;  // true: Macro lines are not listed
  };

  static uint32_t value_at(const void* data) {
    uint32_t v = 0;
    if (data) std::memcpy(&v, data, sizeof v);
    return v;
  }

  // The low `bytes` bytes of the value in little-endian order, two digits each.
  static std::string bracketed(char open, uint32_t value, int bytes, char close) {
    std::string s(1, open);
    for (int i = 0; i < bytes; ++i) {
      uint8_t b = uint8_t(value >> (8 * i));
      s += kHexDigits[b >> 4];
      s += kHexDigits[b & 15];
    }
    s += close;
    return s;
  }

  void append_data(uint32_t offset, const char* text) {
    if (data_.size() + std::strlen(text) > kMaxDataText) {
      data_ += '-';
      flush_listing_line();
    }
    if (data_.empty()) data_offset_ = offset;
    data_ += text;
  }

  void flush_listing_line() {
    if (!source_pending_ && data_.empty()) return;
    ++line_counter_;
    std::fprintf(stream_, "%6lu ", static_cast<unsigned long>(line_counter_));
    if (!data_.empty())
      std::fprintf(stream_, "%08lX %-*s", static_cast<unsigned long>(data_offset_), kDataWidth,
                   data_.c_str());
    else
      std::fprintf(stream_, "%*s", kBlankWidth, "");
    // The level column is four characters wide for levels below 100: a blank
    // and <1> to <9>, or <10> and up. The width follows the level shown, so
    // the column stays aligned when the nesting changed before the write.
    if (line_level_ != 0)
      std::fprintf(stream_, "%s<%d>", line_level_ < 10 ? " " : "", line_level_);
    else if (source_pending_)
      std::fputs("    ", stream_);
    if (source_pending_) std::fprintf(stream_, " %s", source_.c_str());
    std::fputc('\n', stream_);
    source_pending_ = false;
    data_.clear();
  }

  const AsmState& state_;
  std::FILE* stream_ = nullptr;
  std::string name_;
  ErrorReporter rep_ = silent_reporter();
  std::string source_;
  bool source_pending_ = false;
  std::string data_;
  uint32_t data_offset_ = 0;
  uint32_t line_counter_ = 0;
  int nest_level_ = 0;
  int line_level_ = 0;
  unsigned skip_bits_ = 0;
  std::vector<QuietFrame> quiet_stack_;
};

}  // namespace

std::unique_ptr<ListGenerator> make_listing(const AsmState& state) {
  return std::make_unique<ListingWriter>(state);
}

}  // namespace fenk
