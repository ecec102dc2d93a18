// Internal state and operations of the flat binary format: sections and
// their attributes, output collection, layout, the image and the map file.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/report.h"
#include "parse/scanner.h"
#include "core/segment.h"
#include "core/format.h"
#include "output/bin/bin.h"

namespace fenk {

struct Context;
class Evaluator;

namespace bin {

// The format's standard macro lines, ended by a null entry.
extern const char* const kStandardMacros[];

enum SectionFlag : uint32_t {
  kStartDefined = 1u << 0,
  kAlignDefined = 1u << 1,
  kFollowsDefined = 1u << 2,
  kVstartDefined = 1u << 3,
  kValignDefined = 1u << 4,
  kVfollowsDefined = 1u << 5,
  kTypeDefined = 1u << 6,
  kProgbits = 1u << 7,
  kNobits = 1u << 8,
};

// A label recorded for the map file. The value is asked of the label table
// when the map is written; `offset` is the value handed over at definition,
// used only when the label table does not know the name.
struct MapLabel {
  std::string name;
  int32_t offset = 0;
};

struct BinSection {
  std::string name;
  std::vector<uint8_t> contents;
  int32_t length = 0;
  uint32_t flags = 0;
  uint32_t align = 0;
  uint32_t valign = 0;
  uint32_t start = 0;
  uint32_t vstart = 0;
  std::string follows;
  std::string vfollows;
  int32_t start_index = kNoSegment;
  int32_t vstart_index = kNoSegment;
  std::vector<MapLabel> labels;
  BinSection* prior = nullptr;
  BinSection* next = nullptr;

  bool has(uint32_t f) const { return (flags & f) != 0; }
  bool is_nobits() const { return !(flags & kProgbits); }
};

// A field holding an address that is known only after layout.
struct BinReloc {
  int32_t position;
  int32_t size;
  int32_t target_index;    // base added, or kNoSegment
  int32_t relative_index;  // base subtracted, or kNoSegment
  BinSection* section;
};

enum MapFlag : unsigned {
  kMapOrigin = 1,
  kMapSummary = 2,
  kMapDetailed = 4,
  kMapSymbols = 8,
};

enum class AttributeResult { None, Found, Failed };
enum class SectionAttribute { Align, Start, Follows, Vstart, Valign, Vfollows, Nobits, Progbits };

class BinFormat final : public OutputFormat {
 public:
  BinFormat(Context& ctx, BinLabelLookup lookup);
  ~BinFormat() override;

  // The output format's operations.
  void init(std::FILE* out, ErrorReporter rep, LabelDefineFn define, Evaluator* eval) override;
  int set_info(int, const char*) override { return 0; }
  void emit(int32_t segto, const void* data, uint32_t type, int32_t segment,
            int32_t wrt) override;
  void emit_bytes(int32_t segto, const uint8_t* bytes, uint32_t count) override;
  void define_symbol(const char* name, int32_t segment, int32_t offset, int scope,
                     const char* special) override;
  int32_t select_section(const char* name, int pass, int* bits) override;
  // A flat image has no segment bases: the number stands for itself.
  int32_t segment_base(int32_t segment) override { return segment; }
  int handle_directive(const char* directive, const char* value, int pass) override;
  void output_file_name(const std::string& in, std::string& out, ErrorReporter rep) override;
  void finish(bool debug_info) override;

 private:
  // Sections (bin_format.cpp).
  BinSection* find_section_by_name(const std::string& name) const;
  // The section of an index, the one asked for last without a call.
  BinSection* find_section_by_index(int32_t index) const {
    return last_section_ && last_index_ == index ? last_section_ : look_up_section(index);
  }
  BinSection* look_up_section(int32_t index) const;
  // emit() for every piece but the usual few bytes of code (bin_layout.cpp).
  [[gnu::noinline]] void emit_piece(int32_t segto, const void* data, uint32_t type,
                                    int32_t segment, int32_t wrt);
  BinSection* create_section(const std::string& name);
  void define_section_labels();
  AttributeResult read_section_attribute(const char*& p, SectionAttribute& attr,
                                         uint32_t& value, int pass);
  void apply_section_attributes(BinSection& s, const char* text, int pass);
  // The attributes one by one (the space is the load or the virtual one).
  struct AddressSpace;
  static const AddressSpace kLoadSpace, kVirtualSpace;
  void set_start(BinSection& s, uint32_t value, const AddressSpace& space);
  void set_align(BinSection& s, uint32_t value, const AddressSpace& space);
  void set_follows(BinSection& s, const char*& p);
  void set_vfollows(BinSection& s, const char*& p);
  void set_type(BinSection& s, bool nobits);
  void handle_org(const char* value, int pass);
  // 0: no result, 1: a result that is not a plain number, 2: a number.
  int evaluate(const std::string& text, int critical, uint32_t& value);

  // Layout and writing (bin_layout.cpp).
  [[noreturn]] void fatal(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void add_reloc(BinSection& s, int32_t size, int32_t target, int32_t relative);
  bool segment_base(int32_t index, uint32_t& base) const;
  void separate_nobits(BinSection*& progbits, BinSection*& nobits);
  void apply_follows(BinSection*& head);
  void order_by_start(BinSection*& head);
  void place_progbits(BinSection* head);
  void compute_vstarts(BinSection* head, BinSection* last_progbits);
  void resolve_relocations();
  void write_image(BinSection* head);
  void release();

  // The map file (bin_map.cpp).
  void handle_map(const char* value);
  void write_map();
  void close_map();

  Context& ctx_;
  BinLabelLookup lookup_;
  std::FILE* out_ = nullptr;
  ErrorReporter rep_ = silent_reporter();
  LabelDefineFn define_;
  Evaluator* eval_ = nullptr;
  Scanner scanner_;

  std::vector<std::unique_ptr<BinSection>> storage_;
  BinSection* sections_ = nullptr;  // the section list, in order of creation until layout
  BinSection* last_created_ = nullptr;
  BinSection* text_ = nullptr;
  std::unordered_map<std::string, BinSection*> by_name_;
  std::unordered_map<int32_t, BinSection*> by_index_;
  // The section found last: output goes to one section line after line.
  mutable int32_t last_index_ = 0;
  mutable BinSection* last_section_ = nullptr;

  std::vector<BinReloc> relocs_;
  std::vector<MapLabel> no_section_labels_;
  // Every name already recorded for the map, in the order recorded: its
  // list and its place there; and an index of them by the name's hash (open
  // addressing, each slot the hash and the entry's number + 1, 0 free). A
  // later pass hands the names over in the order of the pass before, so the
  // entry after the one found last is tried before the index.
  struct Recorded {
    std::vector<MapLabel>* list = nullptr;
    size_t index = 0;
  };
  std::vector<Recorded> recorded_;
  std::vector<uint64_t> recorded_slots_;
  size_t recorded_next_ = 0;
  MapLabel* find_recorded(std::string_view name, uint32_t hash, size_t& entry) const;
  void index_recorded(uint32_t hash, size_t entry);
  void clear_recorded();

  uint32_t origin_ = 0;
  bool origin_defined_ = false;
  bool section_labels_defined_ = false;

  unsigned map_flags_ = 0;
  std::FILE* map_ = nullptr;
  bool map_destination_chosen_ = false;

  std::string input_name_;
  std::string output_name_;
};

}  // namespace bin
}  // namespace fenk
