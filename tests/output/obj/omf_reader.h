// A small, independent reader of OMF object modules, written from the
// published record formats. It checks every record's length and checksum,
// that each index refers to something defined earlier, that fixups follow
// the data they patch and stay inside it, and collects the contents for the
// tests and for the test linker.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace omftest {

struct RawRecord {
  uint8_t type = 0;
  std::string body;  // without type, length and checksum
};

struct SegDef {
  uint8_t acbp = 0;
  uint16_t frame = 0;  // absolute segments
  uint32_t length = 0;
  uint32_t name = 0, class_name = 0, overlay = 0;
  bool is32 = false;  // record type 0x99
};

struct GrpDef {
  uint32_t name = 0;
  std::vector<uint32_t> segments;
};

struct PubDef {
  uint32_t group = 0, segment = 0;
  uint16_t frame = 0;
  std::string name;
  uint32_t offset = 0;
  bool is32 = false;
};

struct ExtDef {
  std::string name;
  bool common = false;
  bool far = false;
  uint32_t elements = 0, element_size = 0, size = 0;
};

struct LeData {
  uint32_t segment = 0;
  uint32_t offset = 0;
  std::string data;
  bool is32 = false;
};

struct Fixup {
  size_t ledata = 0;  // index into Module::ledata
  bool seg_relative = false;
  int location = 0;
  uint32_t data_offset = 0;  // within the LEDATA record's data
  int frame_method = 0;
  uint32_t frame_datum = 0;
  int target_method = 0;
  uint32_t target_datum = 0;
  bool has_displacement = false;
  uint32_t displacement = 0;
  uint8_t fix_data = 0;
  uint16_t locat = 0;
};

struct LineNum {
  uint32_t group = 0, segment = 0;
  uint16_t line = 0;
  uint32_t offset = 0;
};

// One entry of a Borland local-symbol comment (class 0xE6 with 2-byte
// offsets, class 0xF6 with 4-byte offsets).
struct BorlandSymbol {
  std::string name;
  uint16_t type = 0;
  uint32_t group = 0, segment = 0;
  uint32_t offset = 0;
  bool is32 = false;
};

struct Comment {
  uint8_t type = 0, cls = 0;
  std::string rest;
};

struct ModEnd {
  uint8_t module_type = 0;
  bool has_start = false;
  int frame_method = 0;
  uint32_t frame_datum = 0;
  int target_method = 0;
  uint32_t target_datum = 0;
  uint32_t displacement = 0;
};

struct Module {
  std::vector<RawRecord> records;
  std::string module_name;
  std::vector<std::string> lnames;  // lnames[0] is index 1
  std::vector<SegDef> segdefs;
  std::vector<GrpDef> grpdefs;
  std::vector<PubDef> pubdefs;
  std::vector<ExtDef> externals;  // EXTDEF and COMDEF in index order
  std::vector<LeData> ledata;
  std::vector<Fixup> fixups;
  std::vector<LineNum> lines;
  std::vector<Comment> comments;
  std::vector<BorlandSymbol> borland_symbols;
  ModEnd modend;
  std::vector<std::string> errors;  // empty for a well-formed module

  std::string segment_name(uint32_t seg_index) const;
  // Record type bytes in order.
  std::vector<int> types() const;
};

Module read_module(const std::string& bytes);

}  // namespace omftest
