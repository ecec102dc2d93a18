// The Borland debug format of the obj output: source files and line numbers,
// every label defined in a segment with the type of its line, and the COMENT
// and LINNUM records that carry them in the module.
#include <cctype>
#include <cstring>

#include "core/context.h"
#include "output/obj/obj_state.h"

namespace fenk {

namespace {

// A null pointer gives an empty string. The cast to unsigned char is needed because std::tolower
// is undefined for negative values, which a plain char may hold.
std::string lowered(const char* text) {
  std::string s(text ? text : "");
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The fixed Borland type records: type index, second word, trailing bytes.
struct FixedType {
  uint16_t index;
  uint16_t word;
  // Only the first len bytes of the array are written; the rest is padding.
  uint8_t len;
  uint8_t bytes[4];
};
// The indexes run without a gap from 0x18 to 0x1E, which is why array types start at 0x1F. Index
// 0x19 is also what a label gets when no other type is known.
constexpr FixedType kFixedTypes[] = {
    {0x18, 6, 1, {0x2A}},
    {0x19, 0, 2, {0x24, 0x00}},
    {0x1A, 0, 2, {0x24, 0x01}},
    {0x1B, 0, 4, {0x23, 0x00, 0x00, 0x00}},
    {0x1C, 0, 4, {0x23, 0x00, 0x04, 0x00}},
    {0x1D, 0, 4, {0x23, 0x00, 0x01, 0x00}},
    {0x1E, 0, 4, {0x23, 0x00, 0x05, 0x00}},
};

}  // namespace

void ObjFormat::debug_init() {
  files_.clear();
  file_by_lower_name_.clear();
  arrays_.clear();
  // Must equal the index at which write_borland_types_and_lines starts numbering arrays_, or
  // labels would name the wrong array type.
  next_type_index_ = 0x1F;
  last_local_ = nullptr;
}

void ObjFormat::debug_line_number(const char* file, int32_t line, int32_t segto) {
  if (segto == kNoSegment) return;
  // Comes before the lookup, so that a line reported ahead of any segment directive can find the
  // default segment.
  ensure_default_segment();
  ObjSegment* seg = find_segment(segto);
  if (!seg) {
    rep()(sev::Panic, "lineno directed to nonexistent segment?");
    return;
  }
  // File names that differ only in letter case share one entry, which keeps the spelling seen
  // first.
  std::string key = lowered(file);
  auto it = file_by_lower_name_.find(key);
  size_t idx;
  if (it == file_by_lower_name_.end()) {
    idx = files_.size();
    files_.push_back(SourceFile{file ? file : "", {}});
    file_by_lower_name_[key] = idx;
  } else {
    idx = it->second;
  }
  // Stores the segment's position at this moment, which is where the next emitted byte will go.
  // The entry holds a pointer to the segment, so it must be written out before clear_module runs.
  files_[idx].lines.push_back(LineEntry{seg, seg->position, line});
}

void ObjFormat::debug_record_label(const char* name, int32_t segment, int32_t offset, int scope,
                                   const char* /*special*/) {
  if (scope == kScopeSpecial) return;
  // Names that begin with ".." are left out, except those that begin with "..@".
  if (name[0] == '.' && name[1] == '.' && name[2] != '@') return;
  if (segment_awaiting_name_ || group_awaiting_name_) return;
  if (segment == kNoSegment || (segment & 1) || (segment & kSegAbsolute)) return;
  ObjSegment* seg = find_segment(segment);
  if (!seg) return;
  // The label starts with type 0x19, and last_local_ lets the following debug_type_value call
  // replace it.
  seg->locals.push_back(BorlandLocal{name, static_cast<uint32_t>(offset), 0x19});
  last_local_ = &seg->locals.back();
}

// Bits 3 to 7 of the value choose the element type and the bits from 8 up give the count. For
// 0x320 the element is index 0x0C with 4 bytes and the count is 3, so a 12-byte array type is
// added and the label gets the array's index.
void ObjFormat::debug_type_value(uint32_t type) {
  if (!last_local_) return;
  uint16_t index;
  uint16_t elem;
  switch (type & 0xF8) {
    case 0x10: index = 0x08; elem = 1; break;
    case 0x18: index = 0x0A; elem = 2; break;
    case 0x20: index = 0x0C; elem = 4; break;
    case 0x28: index = 0x0E; elem = 4; break;
    case 0x30: index = 0x0F; elem = 8; break;
    case 0x38: index = 0x10; elem = 10; break;
    default: index = 0x19; elem = 0; break;
  }
  uint16_t count = static_cast<uint16_t>(type >> 8);
  // A count of 0 or 1 means a single item, which uses the element's index directly.
  if (count > 1) {
    arrays_.push_back(ArrayType{static_cast<uint16_t>(elem * count), index});
    index = next_type_index_++;
  }
  last_local_->type = index;
  // A type applies to one label only; another call before the next recorded label is ignored.
  last_local_ = nullptr;
}

// Must run after the module is written, since the writers read these lists, and before
// clear_module, since it walks the segments.
void ObjFormat::debug_finish() {
  files_.clear();
  file_by_lower_name_.clear();
  arrays_.clear();
  for (auto& seg : segments_) seg->locals.clear();
  last_local_ = nullptr;
}

void ObjFormat::write_borland_types_and_lines(ObjRecord* rec) {
  // The caller's record is reused. The type is set once here and holds for all the comment records
  // below.
  rec->type = omf::COMENT;
  rec->starter = start_nothing;
  rec = put_comment_header(rec, omf::kCommentNoList, omf::kClassBorlandHeader);
  rec = put_byte(rec, 0x04);
  rec = put_byte(rec, 0x00);
  commit_and_emit(rec);

  for (const FixedType& t : kFixedTypes) {
    rec = put_comment_header(rec, omf::kCommentNoList, omf::kClassBorlandType);
    rec = put_word(rec, t.index);
    rec = put_word(rec, t.word);
    rec = put_bytes(rec, t.bytes, t.len);
    commit_and_emit(rec);
  }

  // Counts again from 0x1F in the order of arrays_, which reproduces the indexes debug_type_value
  // gave to the labels.
  uint16_t index = 0x1F;
  for (const ArrayType& a : arrays_) {
    rec = put_comment_header(rec, omf::kCommentNoList, omf::kClassBorlandType);
    rec = put_word(rec, index++);
    rec = put_word(rec, a.size);
    rec = put_byte(rec, 0x1A);
    rec = put_byte(rec, a.base_type & 0xFF);
    commit_and_emit(rec);
  }

  // Line numbers collect in a record of their own, because rec is busy with the comments that name
  // the files.
  auto lines_owned = new_record(&sink_);
  ObjRecord* lin = lines_owned.get();
  lin->type = omf::LINNUM;
  lin->starter = start_linnum;
  for (const SourceFile& file : files_) {
    // The file's comment goes out before its line records, so those lines follow the name they
    // belong to.
    rec = put_comment_header(rec, omf::kCommentNoList, omf::kClassBorlandSourceFile);
    rec = put_byte(rec, 0x00);
    rec = put_name(rec, file.name);
    rec = put_dword(rec, 0);
    commit_and_emit(rec);

    const ObjSegment* current = nullptr;
    for (const LineEntry& e : file.lines) {
      if (e.segment != current) {
        // One LINNUM header covers one group and segment, so pairs gathered so far must leave
        // before the header changes, or they would be counted under the new segment. current
        // starts as null for each file, so its first line always sets the header.
        emit_record(lin);
        current = e.segment;
        lin->header.group = current->group ? current->group->obj_index : 0;
        lin->header.segment = current->obj_index;
      }
      lin = put_word(lin, static_cast<uint32_t>(e.line));
      lin = put_offset(lin, e.offset);
      commit(lin);
    }
    emit_record(lin);
  }
}

void ObjFormat::write_borland_locals() {
  auto owned = new_record(&sink_);
  ObjRecord* rec = owned.get();
  rec->type = omf::COMENT;
  rec->starter = start_borland_locals;
  rec->header.comment_class = omf::kClassBorlandLocals16;
  // COMENT has no 32-bit record type, so entries whose offsets need four
  // bytes go into records of their own comment class.
  auto entry = [&](const std::string& name, uint16_t type, const ObjSegment& seg,
                   uint32_t offset) {
    const bool wide = offset > 0xFFFF;
    const uint32_t cls = wide ? omf::kClassBorlandLocals32 : omf::kClassBorlandLocals16;
    // The comment class stands in the header and applies to the whole record, so a change of class
    // ends the record first. Offset 0xFFFF still fits the 16-bit class; 0x10000 needs the other.
    if (rec->header.comment_class != cls) {
      emit_record(rec);
      rec->header.comment_class = cls;
    }
    rec = put_name(rec, name);
    rec = put_word(rec, type);
    rec = put_index(rec, seg.group ? seg.group->obj_index : 0);
    rec = put_index(rec, seg.obj_index);
    rec = wide ? put_dword(rec, offset) : put_word(rec, offset);
    commit(rec);
  };
  // The entry point, when this module has one, is listed first as a label with the default type
  // 0x19.
  if (ObjSegment* seg = entry_in_module())
    entry("start_of_program", 0x19, *seg, static_cast<uint32_t>(entry_offset_));
  for (auto& seg : segments_)
    for (const BorlandLocal& local : seg->locals) entry(local.name, local.type, *seg, local.offset);
  emit_record(rec);
}

}  // namespace fenk
