// The state of the OMF output format for one run: segments, groups,
// imports, exports, symbols and the Borland debug data, with the operations
// that the format's OutputFormat and DebugFormat records call.
#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/report.h"
#include "core/segment.h"
#include "core/format.h"
#include "output/obj/omf_record.h"

namespace fenk {

struct Context;
struct ObjGroup;

// The translator text written into every module.
extern const char* const kObjTranslatorName;
// The format's own standard macro lines, ended by a null entry.
extern const char* const kObjStandardMacros[];

struct ObjPublic {
  std::string name;
  uint32_t offset = 0;
  uint16_t frame = 0;  // absolute publics only
};

struct BorlandLocal {
  std::string name;
  uint32_t offset = 0;
  uint16_t type = 0x19;
};

struct ObjSegment {
  int32_t index = 0;
  uint16_t obj_index = 0;
  ObjGroup* group = nullptr;
  uint32_t position = 0;
  uint32_t align = 1;  // or kSegAbsolute + frame
  int combine = 2;
  bool use32 = false;
  std::vector<ObjPublic> publics;
  std::deque<BorlandLocal> locals;  // stable addresses for the local awaiting its type
  std::string name;
  std::optional<std::string> class_name;
  std::optional<std::string> overlay;
  RecordSlot data_record;

  bool is_absolute() const { return align >= static_cast<uint32_t>(kSegAbsolute); }
};

// A group's member list: entries [0, resolved_count) are segment indices,
// the rest names of segments not created yet.
struct GroupEntry {
  uint16_t segment = 0;
  std::string name;
};

struct ObjGroup {
  std::string name;
  int32_t index = 0;
  uint16_t obj_index = 0;
  size_t resolved_count = 0;
  std::vector<GroupEntry> entries;
};

struct ObjImport {
  std::string internal_name;
  std::string module_name;
  bool by_ordinal = false;
  uint16_t ordinal = 0;
  std::string entry_name;
};

struct ObjExport {
  std::string internal_name;
  std::string exported_name;
  uint16_t ordinal = 0;
  uint8_t flags = 0;
};

enum class DefaultWrtKind { None, Name, Segment, Group };

struct ObjExternal {
  std::string name;
  uint32_t common_size = 0;
  uint32_t element_size = 0;
  uint16_t index = 0;
  int32_t segment_number = 0;
  DefaultWrtKind default_wrt_kind = DefaultWrtKind::None;
  std::string wrt_name;
  ObjSegment* wrt_segment = nullptr;
  ObjGroup* wrt_group = nullptr;
};

// Borland debug data.
struct LineEntry {
  ObjSegment* segment = nullptr;
  uint32_t offset = 0;
  int32_t line = 0;
};

struct SourceFile {
  std::string name;
  std::vector<LineEntry> lines;
};

struct ArrayType {
  uint16_t size = 0;
  uint16_t base_type = 0;
};

// An odd segment number below kSegAbsolute stands for a segment's base.
inline bool is_segment_base(int32_t s) { return s >= 0 && (s & 1) && s < kSegAbsolute; }

class ObjFormat;

// The Borland debug format: its operations are those of the ObjFormat that
// owns it.
class BorlandDebugFormat final : public DebugFormat {
 public:
  explicit BorlandDebugFormat(ObjFormat& obj)
      : DebugFormat("Borland Debug Records", "borland"), obj_(obj) {}
  void init(OutputFormat* owner, std::FILE* out, ErrorReporter rep) override;
  void line_number(const char* file, int32_t line, int32_t segto) override;
  void record_label(const char* name, int32_t segment, int32_t offset, int scope,
                    const char* special) override;
  void handle_directive(const char*, const char*) override {}
  void type_value(uint32_t type_code) override;
  void emit(int, const void*) override {}
  void finish() override;

 private:
  ObjFormat& obj_;
};

class ObjFormat {
 public:
  explicit ObjFormat(Context& ctx);

  // Give the output format its names and standard macros.
  void bind(OutputFormat& fmt);
  DebugFormat& borland() { return borland_; }

  // OutputFormat operations.
  void init(std::FILE* out, ErrorReporter rep, LabelDefineFn define, Evaluator* eval);
  int32_t select_section(const char* name, int pass, int* bits);
  int32_t segment_base(int32_t s);
  int handle_directive(const char* directive, const char* value, int pass);
  void output_file_name(const std::string& in, std::string& out, ErrorReporter rep);
  void define_symbol(const char* name, int32_t segment, int32_t offset, int scope,
                     const char* special);
  void emit(int32_t segto, const void* data, uint32_t type, int32_t segment, int32_t wrt);
  // Write the whole module (the debug format's finish runs after this).
  void finish(bool debug_info);
  void clear_module();
  // Close the output stream and release every record and list.
  void close_output();

  // Borland debug operations.
  void debug_init();
  void debug_line_number(const char* file, int32_t line, int32_t segto);
  void debug_record_label(const char* name, int32_t segment, int32_t offset, int scope,
                          const char* special);
  void debug_type_value(uint32_t type);
  void debug_finish();

 private:
  // Segments and groups.
  ObjSegment* find_segment(int32_t index) const;
  ObjSegment* find_segment_named(const std::string& name) const;
  ObjGroup* find_group(int32_t index) const;
  ObjGroup* find_group_named(const std::string& name) const;
  ObjExternal* find_external(int32_t number) const;
  void ensure_default_segment();
  void apply_segment_attribute(ObjSegment& seg, const std::string& word);
  void directive_group(const std::string& value, int pass);
  void directive_import(const std::string& value);
  void directive_export(const std::string& value);
  void resolve_wrt_names(const std::string& name, ObjSegment* seg, ObjGroup* grp);
  void read_external_special(ObjExternal& ext, const char* special);

  // Output.
  void write_fixup(ObjRecord* data, int width, bool seg_relative, int32_t t, int32_t w,
                   ObjSegment& seg);
  void check_names();
  void write_module(bool debug_info);
  void write_names_and_segments(ObjRecord* rec);
  void write_publics(ObjRecord* rec);
  void write_externals(ObjRecord* rec);
  void write_borland_types_and_lines(ObjRecord* rec);
  void write_borland_locals();
  ObjSegment* entry_in_module() const;

  ErrorReporter rep() const;

  Context& ctx_;
  BorlandDebugFormat borland_{*this};
  RecordSink sink_;
  ErrorReporter rep_{};
  LabelDefineFn define_;
  Evaluator* eval_ = nullptr;

  int32_t first_segment_number_ = 0;
  bool any_segment_ = false;
  ObjSegment* current_segment_ = nullptr;
  std::vector<std::unique_ptr<ObjSegment>> segments_;
  std::vector<std::unique_ptr<ObjGroup>> groups_;
  std::unordered_map<int32_t, ObjSegment*> segment_by_index_;
  std::unordered_map<std::string, ObjSegment*> segment_by_name_;
  std::unordered_map<int32_t, ObjGroup*> group_by_index_;
  std::unordered_map<std::string, ObjGroup*> group_by_name_;
  std::vector<ObjImport> imports_;
  std::vector<ObjExport> exports_;
  bool module_use32_ = false;
  ObjSegment* segment_awaiting_name_ = nullptr;
  ObjGroup* group_awaiting_name_ = nullptr;
  std::string input_file_name_;

  std::vector<ObjPublic> absolute_publics_;
  std::vector<std::unique_ptr<ObjExternal>> externals_;
  std::unordered_map<int32_t, ObjExternal*> external_by_number_;
  uint16_t external_count_ = 0;
  std::vector<ObjExternal*> unresolved_wrt_;
  int32_t entry_segment_ = kNoSegment;
  int32_t entry_offset_ = 0;

  std::vector<SourceFile> files_;
  std::unordered_map<std::string, size_t> file_by_lower_name_;
  std::vector<ArrayType> arrays_;
  uint16_t next_type_index_ = 0x1F;
  BorlandLocal* last_local_ = nullptr;
};

}  // namespace fenk
