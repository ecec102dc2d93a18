// The records through which the core hands everything it produces to an
// output format and its debug format. A record is a set of named operations;
// a format fills them with closures over its own state.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/report.h"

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

struct DebugFormat {
  const char* full_name = "";
  const char* short_name = "";
  std::function<void(OutputFormat* owner, std::FILE* out, ErrorReporter rep)> init;
  std::function<void(const char* file, int32_t line, int32_t segto)> line_number;
  std::function<void(const char* name, int32_t segment, int32_t offset, int scope,
                     const char* special)>
      record_label;
  std::function<void(const char* id, const char* rest)> handle_directive;
  std::function<void(uint32_t type_code)> type_value;
  std::function<void(int type, const void* param)> emit;
  std::function<void()> finish;
};

// The debug format that accepts everything and does nothing.
DebugFormat* null_debug_format();

// Information kinds for set_info.
enum InfoKind : int { kInfoOptionSwitch = 0 };

struct OutputFormat {
  const char* full_name = "";
  const char* short_name = "";
  std::vector<DebugFormat*> debug_formats;  // the first is the one -f selects
  DebugFormat* current_debug = nullptr;
  const char* const* standard_macros = nullptr;  // null-terminated list, or null

  std::function<void(std::FILE* out, ErrorReporter rep, LabelDefineFn define, Evaluator* eval)> init;
  std::function<int(int kind, const char* text)> set_info;
  // Final pass only: segment the output goes to, data, type word, target
  // segment (or kNoSegment), WRT segment (or kNoSegment).
  std::function<void(int32_t segto, const void* data, uint32_t type, int32_t segment,
                     int32_t wrt)>
      emit;
  std::function<void(const char* name, int32_t segment, int32_t offset, int scope,
                     const char* special)>
      define_symbol;
  // Name null: the default section. phase 1 or 2. May change *bits.
  std::function<int32_t(const char* name, int phase, int* bits)> select_section;
  std::function<int32_t(int32_t segment)> segment_base;
  std::function<int(const char* directive, const char* value, int phase)> handle_directive;
  std::function<void(const std::string& in, std::string& out, ErrorReporter rep)> output_file_name;
  std::function<void(bool debug_info)> finish;
};

}  // namespace fenk
