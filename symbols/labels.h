// The label table: every symbol of the source, kept for the whole run.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/report.h"

namespace fenk {

struct Context;
struct OutputFormat;

enum LabelState : uint16_t { kLabelDefined = 1, kLabelGlobal = 2, kLabelExternal = 4 };

// One answer of value(): the record asked about (null when the name was not
// defined) and the value it gave.
struct LabelLookup {
  const void* record = nullptr;
  int32_t segment = 0;
  int32_t offset = 0;
};

class LabelTable {
 public:
  explicit LabelTable(Context& ctx);  // reads tasm_mode, the global prefix/postfix and the pass
  ~LabelTable();
  LabelTable(const LabelTable&) = delete;
  LabelTable& operator=(const LabelTable&) = delete;

  // The evaluator's lookup: true when defined; with `external` not null,
  // also whether the name is declared external, from the same lookup.
  bool lookup(const char* name, int32_t& segment, int32_t& offset, bool* external) const;
  bool value(const char* name, int32_t& segment, int32_t& offset) const {
    return lookup(name, segment, offset, nullptr);
  }
  bool is_external(const char* name) const;

  void define(const char* name, int32_t segment, int32_t offset, const char* special,
              bool is_normal, bool is_external, OutputFormat& format, ErrorReporter rep);
  void redefine(const char* name, int32_t segment, int32_t offset, const char* special,
                bool is_normal, bool is_external, OutputFormat& format, ErrorReporter rep);
  // An EXTERN name: defined as external and handed to the output format at
  // once, whatever the pass.
  // While a log is set, every value() call appends its answer to it.
  void set_lookup_log(std::vector<LabelLookup>* log) { lookup_log_ = log; }
  // True when the record of an earlier answer still holds the same value.
  static bool unchanged(const LabelLookup& lookup);
  // The present value of the record of an earlier answer.
  static LabelLookup now(const LabelLookup& lookup);
  // redefine() for the record in `handle`; a null handle is filled in by a
  // lookup of `name` (the name as written, joined to the previous label
  // exactly as redefine() joins it).
  void redefine_known(const void*& handle, const char* name, int32_t segment, int32_t offset,
                      const char* special, OutputFormat& format);
  // The handle of the record `name` (as written, joined to the previous
  // label as a definition joins it) has now, for redefine_known; null when
  // it has none.
  const void* handle(const char* name) const;
  // Gives the record in `handle` (filled in by redefine_known) the value a
  // pass computed elsewhere, with none of the other effects of a definition.
  static void set_value(const void* handle, int32_t segment, int32_t offset);

  void define_external(const char* name, int32_t segment, OutputFormat& format, ErrorReporter rep);
  // Hands a defined, not external name to the output and debug formats with
  // its present value (nothing happens for other names).
  void hand_over(const char* name, OutputFormat& format);
  void define_common(const char* name, int32_t segment, int32_t size, const char* special,
                     OutputFormat& format, ErrorReporter rep);
  void declare_global(const char* name, const char* special, ErrorReporter rep);

  // Local-name rules (a dot, or an at sign in TASM mode).
  bool is_local_name(const char* name) const;
  bool starts_local(const char* name) const;

 private:
  void define_record(const char* name, int32_t segment, int32_t offset, const char* special,
                     bool is_normal, bool is_external, OutputFormat& format, ErrorReporter rep,
                     bool hand_over);
  // An answer of value() into the log (out of line: the log may grow).
  [[gnu::noinline]] void log_lookup(const LabelLookup& lookup) const;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<LabelLookup>* lookup_log_ = nullptr;
};

}  // namespace fenk
