// The listing: the interface that the driver, the preprocessor and the
// encoder call while the final pass runs, and the listing that ignores
// everything. The file writer itself is in listing/.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "core/report.h"

namespace fenk {

enum class ListLevelKind : int { Read = 0, Macro = 1, MacroNoList = 2, Include = 3, Incbin = 4, Times = 5 };

struct ListGenerator {
  ListGenerator() = default;
  virtual ~ListGenerator() = default;
  ListGenerator(const ListGenerator&) = delete;
  ListGenerator& operator=(const ListGenerator&) = delete;

  virtual void open(const std::string& name, ErrorReporter rep) = 0;
  virtual void close() = 0;
  virtual void emit(int32_t offset, const void* data, uint32_t type) = 0;
  virtual void line(ListLevelKind kind, const char* text) = 0;
  virtual void level_up(ListLevelKind kind) = 0;
  virtual void level_down(ListLevelKind kind) = 0;
  // Whether the listing file is open now (a failed `open` leaves it closed).
  virtual bool is_open() const = 0;
  // Closes the file at once without writing what is still pending, for a run
  // that ends with a Fatal error; the caller then deletes it.
  virtual void abandon() = 0;
};

// A listing that ignores everything (no -l). Tests derive from it and
// override what they watch.
struct NullListing : ListGenerator {
  void open(const std::string&, ErrorReporter) override {}
  void close() override {}
  void emit(int32_t, const void*, uint32_t) override {}
  void line(ListLevelKind, const char*) override {}
  void level_up(ListLevelKind) override {}
  void level_down(ListLevelKind) override {}
  bool is_open() const override { return false; }
  void abandon() override {}
};

// The shared listing that ignores everything.
ListGenerator& null_listing();

}  // namespace fenk
