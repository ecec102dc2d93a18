// The interfaces through which the core hands everything it produces to an
// output format and its debug format. A format derives from them and keeps
// its state in the derived object.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/report.h"
#include "core/segment.h"

namespace fenk {

class Evaluator;

// The type word of one piece of output: kind in the top 4 bits, size below.
namespace OutKind {
constexpr uint32_t RawData = 0x00000000;
constexpr uint32_t Address = 0x10000000;
constexpr uint32_t Rel2 = 0x20000000;
constexpr uint32_t Rel4 = 0x30000000;
constexpr uint32_t Reserve = 0x40000000;
constexpr uint32_t KindMask = 0xF0000000;
constexpr uint32_t SizeMask = 0x0FFFFFFF;
}  // namespace OutKind

// Debug type codes: low byte the type, bits 8 up an element count.
namespace DebugTypeCode {
constexpr uint32_t Label = 0x08;
constexpr uint32_t Byte = 0x10;
constexpr uint32_t Word = 0x18;
constexpr uint32_t Dword = 0x20;
constexpr uint32_t Float = 0x28;
constexpr uint32_t Qword = 0x30;
constexpr uint32_t Tbyte = 0x38;
}  // namespace DebugTypeCode

// The label table's define operation, with the output format and reporter
// already bound: (name, segment, offset, special text or null, normal, external).
using LabelDefineFn = std::function<void(const char* name, int32_t segment, int32_t offset,
                                         const char* special, bool is_normal, bool is_external)>;

// Scope argument of define_symbol / record_label.
enum SymbolScope : int { kScopeLocal = 0, kScopeGlobal = 1, kScopeCommon = 2, kScopeSpecial = 3 };

struct OutputFormat;

// A debug format: two names and the operations its output format, the label
// table, the encoder and the driver call. `null_debug_format()` is the one
// that accepts everything and does nothing.
struct DebugFormat {
  const char* full_name = "";
  const char* short_name = "";

  DebugFormat(const char* full, const char* short_) : full_name(full), short_name(short_) {}
  virtual ~DebugFormat() = default;
  DebugFormat(const DebugFormat&) = delete;
  DebugFormat& operator=(const DebugFormat&) = delete;

  virtual void init(OutputFormat* owner, std::FILE* out, ErrorReporter rep) = 0;
  virtual void line_number(const char* file, int32_t line, int32_t segto) = 0;
  virtual void record_label(const char* name, int32_t segment, int32_t offset, int scope,
                            const char* special) = 0;
  virtual void handle_directive(const char* id, const char* rest) = 0;
  virtual void type_value(uint32_t type_code) = 0;
  virtual void emit(int type, const void* param) = 0;
  virtual void finish() = 0;
};

// A debug format whose operations all do nothing; a test overrides the ones
// it watches.
struct NullDebugFormat : DebugFormat {
  NullDebugFormat(const char* full = "Null debug format", const char* short_ = "null")
      : DebugFormat(full, short_) {}
  void init(OutputFormat*, std::FILE*, ErrorReporter) override {}
  void line_number(const char*, int32_t, int32_t) override {}
  void record_label(const char*, int32_t, int32_t, int, const char*) override {}
  void handle_directive(const char*, const char*) override {}
  void type_value(uint32_t) override {}
  void emit(int, const void*) override {}
  void finish() override {}
};

// The shared `null` debug format.
DebugFormat* null_debug_format();

// Information kinds for set_info.
enum InfoKind : int { kInfoOptionSwitch = 0 };

// An output format: its names, the debug formats it accepts, its standard
// macros, and the operations through which the core hands it everything.
struct OutputFormat {
  const char* full_name = "";
  const char* short_name = "";
  std::vector<DebugFormat*> debug_formats;  // the first is the one -f selects
  DebugFormat* current_debug = null_debug_format();
  const char* const* standard_macros = nullptr;  // null-terminated list, or null

  OutputFormat() = default;
  OutputFormat(const char* full, const char* short_) : full_name(full), short_name(short_) {}
  virtual ~OutputFormat() = default;
  OutputFormat(const OutputFormat&) = delete;
  OutputFormat& operator=(const OutputFormat&) = delete;

  virtual void init(std::FILE* out, ErrorReporter rep, LabelDefineFn define, Evaluator* eval) = 0;
  // Nonzero when the format accepts the information.
  virtual int set_info(int kind, const char* text) = 0;
  // Final pass only: segment the output goes to, data, type word, target
  // segment (or kNoSegment), WRT segment (or kNoSegment).
  virtual void emit(int32_t segto, const void* data, uint32_t type, int32_t segment,
                    int32_t wrt) = 0;
  // Final pass only: `count` bytes, each exactly as if it were emit()ted
  // alone (RawData | 1, no target, no WRT), in order. A format may take
  // them at once where that makes no difference.
  virtual void emit_bytes(int32_t segto, const uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
      emit(segto, bytes + i, OutKind::RawData | 1, kNoSegment, kNoSegment);
  }
  virtual void define_symbol(const char* name, int32_t segment, int32_t offset, int scope,
                             const char* special) = 0;
  // Name null: the default section. phase 1 or 2. May change *bits.
  virtual int32_t select_section(const char* name, int phase, int* bits) = 0;
  virtual int32_t segment_base(int32_t segment) = 0;
  // Nonzero when the format knows the directive.
  virtual int handle_directive(const char* directive, const char* value, int phase) = 0;
  virtual void output_file_name(const std::string& in, std::string& out, ErrorReporter rep) = 0;
  virtual void finish(bool debug_info) = 0;
};

// An output format that accepts nothing and writes nothing: no section is
// known, no directive or information is taken, and a segment base is the
// number it was asked about. Tests derive from it and override what they watch.
struct NullOutputFormat : OutputFormat {
  using OutputFormat::OutputFormat;
  void init(std::FILE*, ErrorReporter, LabelDefineFn, Evaluator*) override {}
  int set_info(int, const char*) override { return 0; }
  void emit(int32_t, const void*, uint32_t, int32_t, int32_t) override {}
  void define_symbol(const char*, int32_t, int32_t, int, const char*) override {}
  int32_t select_section(const char*, int, int*) override { return kNoSegment; }
  int32_t segment_base(int32_t segment) override { return segment; }
  int handle_directive(const char*, const char*, int) override { return 0; }
  void output_file_name(const std::string&, std::string&, ErrorReporter) override {}
  void finish(bool) override {}
};

}  // namespace fenk
