// Segments, groups and the obj format's own directives (GROUP, UPPERCASE,
// IMPORT, EXPORT), and the records they become: LNAMES, SEGDEF, GRPDEF and
// the IMPDEF and EXPDEF comments.
#include <cctype>
#include <cstring>

#include "core/util.h"
#include "core/context.h"
#include "output/obj/obj_state.h"

namespace fenk {

namespace {

// Words of a text separated by runs of white space.
std::vector<std::string> split_words(const char* text) {
  std::vector<std::string> words;
  const char* p = text ? text : "";
  while (*p) {
    while (*p && is_space(*p)) ++p;
    const char* start = p;
    while (*p && !is_space(*p)) ++p;
    // Text that ends in white space leaves start on the terminator, and this test keeps that from
    // adding an empty word.
    if (p > start) words.emplace_back(start, p);
  }
  return words;
}

// OMF alignment field of a segment's ACBP byte.
int acbp_align(const ObjSegment& seg) {
  // An absolute segment keeps kSegAbsolute plus its frame in align, so it has to be caught before
  // the switch. Field value 0 tells the reader of the SEGDEF that a frame follows, which
  // write_names_and_segments then writes.
  if (seg.is_absolute()) return 0;
  switch (seg.align) {
    case 4096: return 6;
    case 256: return 4;
    case 16: return 3;
    // The codes do not rise with the alignment: 4 bytes is code 5, above 16 bytes (3) and 256
    // bytes (4).
    case 4: return 5;
    case 2: return 2;
    default: return 1;
  }
}

// Limit on a group's member list in directive_group, counting members still known only by name as
// well as resolved ones.
constexpr size_t kGroupEntryMax = 256;

}  // namespace

// Returns null when the number belongs to something else; segment_base and define_symbol rely on
// that to tell segments from externals. The pointer is borrowed from segments_, which owns the
// object.
ObjSegment* ObjFormat::find_segment(int32_t index) const {
  auto it = segment_by_index_.find(index);
  return it == segment_by_index_.end() ? nullptr : it->second;
}

ObjSegment* ObjFormat::find_segment_named(const std::string& name) const {
  auto it = segment_by_name_.find(name);
  return it == segment_by_name_.end() ? nullptr : it->second;
}

ObjGroup* ObjFormat::find_group(int32_t index) const {
  auto it = group_by_index_.find(index);
  return it == group_by_index_.end() ? nullptr : it->second;
}

ObjGroup* ObjFormat::find_group_named(const std::string& name) const {
  auto it = group_by_name_.find(name);
  return it == group_by_name_.end() ? nullptr : it->second;
}

ObjExternal* ObjFormat::find_external(int32_t number) const {
  auto it = external_by_number_.find(number);
  return it == external_by_number_.end() ? nullptr : it->second;
}

// Gives code that named no segment a home. The first segment created takes first_segment_number_,
// the number already handed out by the null-name call of select_section, so symbols defined under
// that number stay valid. A different result means that numbering rule was broken.
void ObjFormat::ensure_default_segment() {
  if (any_segment_) return;
  int bits = 16;
  int32_t s = select_section("__FENKDEFSEG", 2, &bits);
  if (s != first_segment_number_) rep()(sev::Panic, "strange segment conditions in OBJ driver");
}

int32_t ObjFormat::select_section(const char* name_text, int pass, int* bits) {
  // A null name asks for the starting state: 16 bits, no current segment, and the number reserved
  // for the first segment, which is not created yet.
  if (!name_text) {
    if (bits) *bits = 16;
    current_segment_ = nullptr;
    return first_segment_number_;
  }
  // Leading dots are dropped, so ".text" and "text" are one segment. From ".text use32 class=CODE"
  // the name is "text" and the attributes are "use32" and "class=CODE".
  const char* p = name_text;
  while (*p == '.') ++p;
  const char* end = p;
  while (*end && !is_space(*end)) ++end;
  std::string name(p, end);
  std::vector<std::string> attrs = split_words(end);

  // Attributes take effect only at creation. On a later mention they are ignored, and the warning
  // is limited to pass 1 so that it does not repeat.
  if (ObjSegment* seg = find_segment_named(name)) {
    if (!attrs.empty() && pass == 1)
      rep()(sev::Warning, "segment attributes specified on redeclaration of segment: ignoring");
    current_segment_ = seg;
    if (bits) *bits = seg->use32 ? 32 : 16;
    return seg->index;
  }

  auto owned = std::make_unique<ObjSegment>();
  ObjSegment* seg = owned.get();
  seg->index = any_segment_ ? ctx_.segments.fresh() : first_segment_number_;
  any_segment_ = true;
  // One-based, in order of creation. write_names_and_segments writes the SEGDEFs in the order of
  // segments_, so the two must stay in step or other records would refer to the wrong segment.
  seg->obj_index = static_cast<uint16_t>(segments_.size() + 1);
  seg->name = name;  // the label table's hand-over below stores the same text
  seg->data_record = new_record(&sink_);
  seg->data_record->type = omf::LEDATA;
  seg->data_record->starter = start_ledata;
  // When the record fills up, continue_record replaces the one held in this slot. The slot lies
  // inside the heap-allocated segment, so its address survives the growth of segments_.
  seg->data_record->owner_slot = &seg->data_record;
  seg->data_record->header.segment = seg->obj_index;
  segments_.push_back(std::move(owned));
  segment_by_index_[seg->index] = seg;
  segment_by_name_[name] = seg;

  // Attributes must be applied before the label is defined below, because is_absolute decides
  // which value the label gets.
  for (const std::string& word : attrs) apply_segment_attribute(*seg, word);
  if (seg->use32) module_use32_ = true;

  // The segment's name becomes a label standing for its base.
  if (define_) {
    // While this pointer is set, define_symbol stores the name it receives in the segment and
    // returns, so the segment's label is not recorded as a public symbol. It must be cleared
    // straight afterwards, or the next symbol would rename the segment.
    segment_awaiting_name_ = seg;
    // An absolute segment's label is a plain number: "absolute=0xB800" gives the value 0xB800.
    // Otherwise the label gets index + 1, the odd number that is_segment_base recognises.
    if (seg->is_absolute())
      define_(name.c_str(), kNoSegment, static_cast<int32_t>(seg->align - kSegAbsolute), nullptr,
              false, false);
    else
      define_(name.c_str(), seg->index + 1, 0, nullptr, false, false);
    segment_awaiting_name_ = nullptr;
  }

  // Groups that named this segment before it existed.
  for (auto& g : groups_) {
    for (size_t i = g->resolved_count; i < g->entries.size(); ++i) {
      if (g->entries[i].name != name) continue;
      // The resolved entries must stay at the front. The first unresolved entry moves into slot i
      // and the segment takes its place at the boundary: with one resolved entry in [1, x, y],
      // finding y gives [1, seg, x] and a count of 2.
      g->entries[i] = std::move(g->entries[g->resolved_count]);
      g->entries[g->resolved_count] = GroupEntry{seg->obj_index, {}};
      ++g->resolved_count;
      // The segment is listed in the later group too, but its group pointer, which segment_base
      // uses, keeps the first group.
      if (seg->group)
        rep()(sev::Warning,
              "segment `%s' is already part of a group: first one takes precedence",
              name.c_str());
      else
        seg->group = g.get();
    }
  }

  // Externals may have named this segment in a WRT clause before it was created.
  resolve_wrt_names(name, seg, nullptr);

  current_segment_ = seg;
  if (bits) *bits = seg->use32 ? 32 : 16;
  return seg->index;
}

// Words are matched without regard to case and applied in order, so of two conflicting words the
// later one wins.
void ObjFormat::apply_segment_attribute(ObjSegment& seg, const std::string& word) {
  if (equals_nocase(word, "private")) {
    seg.combine = 0;
  } else if (equals_nocase(word, "public")) {
    seg.combine = 2;
  } else if (equals_nocase(word, "common")) {
    seg.combine = 6;
  } else if (equals_nocase(word, "stack")) {
    seg.combine = 5;
  } else if (equals_nocase(word, "use16")) {
    seg.use32 = false;
  } else if (equals_nocase(word, "use32")) {
    seg.use32 = true;
  } else if (equals_nocase(word, "flat")) {
    ObjGroup* flat = find_group_named("FLAT");
    if (!flat) {
      // The first use of "flat" creates the group with an empty member list. The segment only gets
      // its group pointer set and is not entered in that list.
      directive_group("FLAT", 1);
      flat = find_group_named("FLAT");
    }
    if (!flat) rep()(sev::Panic, "failure to define FLAT?!");
    seg.group = flat;
  } else if (starts_with_nocase(word.c_str(), "class=")) {
    // Only the prefix is matched without regard to case; the class name keeps its spelling.
    seg.class_name = word.substr(6);
  } else if (starts_with_nocase(word.c_str(), "overlay=")) {
    seg.overlay = word.substr(8);
  } else if (starts_with_nocase(word.c_str(), "align=")) {
    bool err = false;
    int32_t v = read_number(word.c_str() + 6, &err, rep());
    if (err) {
      rep()(sev::Error, "segment alignment should be numeric");
      v = 1;
    }
    switch (v) {
      case 1: case 2: case 4: case 16: case 256: case 4096:
        break;
      // Rounding up keeps the request satisfied, since an address that is a multiple of 16 is also
      // a multiple of 8. The same holds for the steps up to 256 and 4096.
      case 8:
        rep()(sev::Warning, "OBJ format does not support alignment of 8: rounding up to 16");
        v = 16;
        break;
      case 32: case 64: case 128:
        rep()(sev::Warning, "OBJ format does not support alignment of %d: rounding up to 256",
              static_cast<int>(v));
        v = 256;
        break;
      case 512: case 1024: case 2048:
        rep()(sev::Warning, "OBJ format does not support alignment of %d: rounding up to 4096",
              static_cast<int>(v));
        v = 4096;
        break;
      // Zero, negative numbers and values that are not one of the listed powers of two end here
      // and fall back to byte alignment.
      default:
        rep()(sev::Error, "invalid alignment value %d", static_cast<int>(v));
        v = 1;
        break;
    }
    seg.align = static_cast<uint32_t>(v);
  } else if (starts_with_nocase(word.c_str(), "absolute=")) {
    bool err = false;
    int32_t v = read_number(word.c_str() + 9, &err, rep());
    if (err) {
      rep()(sev::Error, "argument to `absolute' segment attribute should be numeric");
    } else {
      // The SEGDEF frame field is 16 bits wide.
      if (v < 0 || v > 0xFFFF) {
        rep()(sev::Error, "absolute segment frame %#x does not fit in 16 bits",
              static_cast<unsigned>(v));
        // After the error the frame is cut to its low 16 bits, for example 0x12345 to 0x2345, so
        // that the sum below stays within the range set aside for absolute frames.
        v &= 0xFFFF;
      }
      // The frame shares the align field, offset by kSegAbsolute so that is_absolute can recognise
      // it. A later "align=" word would therefore replace it.
      seg.align = static_cast<uint32_t>(kSegAbsolute) + static_cast<uint32_t>(v);
    }
  }
  // Any other word is ignored.
}

// Finds the base that offsets in a segment are measured from by default. An absolute segment
// yields its frame number, a grouped one the base of its group, an ungrouped one itself, and an
// external whatever its default WRT says. An unknown number comes back unchanged.
int32_t ObjFormat::segment_base(int32_t s) {
  // s is a value's segment plus one; an even s means the value was itself a
  // segment or group base (FAR of a segment or group name), which no frame
  // and target pair of a pointer fixup can express.
  if (s >= 2 && s < kSegAbsolute && (s & 1) == 0) {
    rep()(sev::Error, "far reference to a segment or group base not supported by OBJ format");
    return s - 1;
  }
  if (ObjSegment* seg = find_segment(s - 1)) {
    if (seg->is_absolute()) return static_cast<int32_t>(seg->align);
    if (seg->group) return seg->group->index + 1;
    return s;
  }
  if (ObjExternal* ext = find_external(s - 1)) {
    switch (ext->default_wrt_kind) {
      case DefaultWrtKind::None: return s;
      case DefaultWrtKind::Segment: return ext->wrt_segment->index + 1;
      case DefaultWrtKind::Group: return ext->wrt_group->index + 1;
      // The WRT name has not matched a segment or group so far, so there is no base to give.
      case DefaultWrtKind::Name: return kNoSegment;
    }
  }
  return s;
}

// Callers pass either seg or grp and leave the other null. Matched externals leave the waiting
// list and the rest are moved down in place, keeping their order; with three waiting and the
// second matched, kept ends at 2.
void ObjFormat::resolve_wrt_names(const std::string& name, ObjSegment* seg, ObjGroup* grp) {
  size_t kept = 0;
  for (ObjExternal* ext : unresolved_wrt_) {
    if (ext->default_wrt_kind == DefaultWrtKind::Name && ext->wrt_name == name) {
      if (seg) {
        ext->default_wrt_kind = DefaultWrtKind::Segment;
        ext->wrt_segment = seg;
      } else {
        ext->default_wrt_kind = DefaultWrtKind::Group;
        ext->wrt_group = grp;
      }
      continue;
    }
    unresolved_wrt_[kept++] = ext;
  }
  unresolved_wrt_.resize(kept);
}

// Returns 1 for a directive of this format and 0 for one it does not know. Group, import and
// export act in pass 1 only, since a repeat would report the group as defined twice or add the
// list entry again. Setting the uppercase flag again changes nothing.
int ObjFormat::handle_directive(const char* directive, const char* value, int pass) {
  std::string d = directive ? directive : "";
  const char* v = value ? value : "";
  if (d == "group") {
    if (pass == 1) directive_group(v, pass);
    return 1;
  }
  if (d == "uppercase") {
    sink_.uppercase_names = true;
    return 1;
  }
  if (d == "import") {
    if (pass == 1) directive_import(v);
    return 1;
  }
  if (d == "export") {
    if (pass == 1) directive_export(v);
    return 1;
  }
  return 0;
}

// Creates the group and sorts its members into segments that exist and names still to come.
// select_section resolves those names when the segments are created.
void ObjFormat::directive_group(const std::string& value, int /*pass*/) {
  const char* p = value.c_str();
  while (*p == '.') ++p;
  const char* end = p;
  while (*end && !is_space(*end)) ++end;
  std::string name(p, end);
  if (name.empty()) {
    rep()(sev::Error, "`group' directive requires a group name");
    return;
  }
  if (find_group_named(name)) {
    rep()(sev::Error, "group `%s' defined twice", name.c_str());
    return;
  }
  auto owned = std::make_unique<ObjGroup>();
  ObjGroup* grp = owned.get();
  grp->name = name;
  // Groups draw their numbers from the same source as segments, so a group's base is also index +
  // 1 and a number identifies one or the other.
  grp->index = ctx_.segments.fresh();
  grp->obj_index = static_cast<uint16_t>(groups_.size() + 1);
  groups_.push_back(std::move(owned));
  group_by_index_[grp->index] = grp;
  group_by_name_[name] = grp;
  if (define_) {
    // Works like segment_awaiting_name_: define_symbol puts the name into the group and returns.
    group_awaiting_name_ = grp;
    define_(name.c_str(), grp->index + 1, 0, nullptr, false, false);
    group_awaiting_name_ = nullptr;
  }

  for (const std::string& member : split_words(end)) {
    if (grp->entries.size() >= kGroupEntryMax) {
      rep()(sev::Error, "too many segments in group `%s'", name.c_str());
      break;
    }
    if (ObjSegment* seg = find_segment_named(member)) {
      // Makes room at the boundary by moving the first unresolved name to the end. With one
      // resolved entry in [1, x], adding segment 2 gives [1, 2, x].
      if (grp->resolved_count < grp->entries.size())
        grp->entries.push_back(std::move(grp->entries[grp->resolved_count]));
      else
        grp->entries.emplace_back();
      grp->entries[grp->resolved_count] = GroupEntry{seg->obj_index, {}};
      ++grp->resolved_count;
      if (seg->group)
        rep()(sev::Warning,
              "segment `%s' is already part of a group: first one takes precedence",
              member.c_str());
      else
        seg->group = grp;
    } else {
      // Index 0 is a placeholder. If no segment of this name is ever created,
      // write_names_and_segments reports it.
      grp->entries.push_back(GroupEntry{0, member});
    }
  }

  resolve_wrt_names(name, nullptr, grp);
}

void ObjFormat::directive_import(const std::string& value) {
  std::vector<std::string> w = split_words(value.c_str());
  if (w.size() < 2) {
    rep()(sev::Error, "`import' directive requires symbol name and library name");
    return;
  }
  ObjImport imp;
  imp.internal_name = w[0];
  imp.module_name = w[1];
  // The optional third word is an ordinal if it reads as a number and otherwise the entry's name
  // in the library. "import f lib.dll 12" sets ordinal 12, while "import f lib.dll g" sets entry
  // name g.
  if (w.size() > 2 && !w[2].empty()) {
    bool err = false;
    int32_t n = read_number(w[2].c_str(), &err, rep());
    if (!err) {
      imp.by_ordinal = true;
      imp.ordinal = static_cast<uint16_t>(n);
    } else {
      imp.entry_name = w[2];
    }
  }
  imports_.push_back(std::move(imp));
}

void ObjFormat::directive_export(const std::string& value) {
  std::vector<std::string> w = split_words(value.c_str());
  if (w.empty()) {
    rep()(sev::Error, "`export' directive requires export name");
    return;
  }
  ObjExport exp;
  // A single word is the exported name, and the internal name stays empty. With two or more words
  // the internal name comes first.
  if (w.size() >= 2) {
    exp.internal_name = w[0];
    exp.exported_name = w[1];
  } else {
    exp.exported_name = w[0];
  }
  for (size_t i = 2; i < w.size(); ++i) {
    const std::string& q = w[i];
    if (equals_nocase(q, "resident")) {
      exp.flags |= 0x40;
    } else if (equals_nocase(q, "nodata")) {
      exp.flags |= 0x20;
    } else if (starts_with_nocase(q.c_str(), "parm=")) {
      bool err = false;
      int32_t n = read_number(q.c_str() + 5, &err, rep());
      if (err) {
        // Returning here, as for an unknown qualifier, drops the whole export, because it is added
        // to the list only at the end.
        rep()(sev::Error, "value `%s' for `parm' is non-numeric", q.c_str() + 5);
        return;
      }
      // The parameter count has the low five bits, and the qualifier bits above them are kept:
      // "resident parm=3" gives 0x43.
      exp.flags = static_cast<uint8_t>((exp.flags & ~0x1F) | (n & 0x1F));
    } else {
      bool err = false;
      int32_t n = read_number(q.c_str(), &err, rep());
      if (err) {
        rep()(sev::Error, "unrecognised export qualifier `%s'", q.c_str());
        return;
      }
      exp.ordinal = static_cast<uint16_t>(n);
      // This bit records that an ordinal was given, so "resident 5" gives flags 0xC0 and ordinal
      // 5.
      exp.flags |= 0x80;
    }
  }
  exports_.push_back(std::move(exp));
}

// LNAMES, then one SEGDEF per segment and one GRPDEF per group.
void ObjFormat::write_names_and_segments(ObjRecord* rec) {
  struct SegNames {
    // Index 1 is the empty name written first below, so a segment without a class or overlay
    // refers to that.
    uint32_t name = 1, class_name = 1, overlay = 1;
  };
  std::vector<SegNames> seg_names(segments_.size());
  std::vector<uint32_t> group_names(groups_.size());
  uint32_t next = 1;

  rec->type = omf::LNAMES;
  rec->starter = start_nothing;
  auto name = [&](const std::string& text) {
    // Each name is committed on its own, so a full record breaks between names. The numbering runs
    // on across such breaks: "text" with class CODE, then "data", become 2, 3 and 4.
    rec = put_name(rec, text);
    commit(rec);
    return next++;
  };
  name("");
  for (size_t i = 0; i < segments_.size(); ++i) {
    const ObjSegment& seg = *segments_[i];
    seg_names[i].name = name(seg.name);
    if (seg.class_name) seg_names[i].class_name = name(*seg.class_name);
    if (seg.overlay) seg_names[i].overlay = name(*seg.overlay);
  }
  for (size_t i = 0; i < groups_.size(); ++i) group_names[i] = name(groups_[i]->name);
  commit_and_emit(rec);

  for (size_t i = 0; i < segments_.size(); ++i) {
    const ObjSegment& seg = *segments_[i];
    rec->type = omf::SEGDEF;
    uint32_t length = seg.position;
    int acbp = acbp_align(seg) << omf::kAcbpAlignShift | seg.combine << omf::kAcbpCombineShift |
               (seg.use32 ? omf::kAcbpUse32 : 0);
    // Exactly 64K is still allowed and is handled below; only longer absolute or 16-bit segments
    // are errors.
    if (length > 0x10000) {
      if (seg.is_absolute())
        rep()(sev::Error, "absolute segment `%s' is longer than 64K", seg.name.c_str());
      else if (!seg.use32)
        rep()(sev::Error, "use16 segment `%s' is longer than 64K", seg.name.c_str());
    }
    // A length of 0x10000 does not fit the 16-bit field, so it is written as 0 with the Big bit
    // set.
    if (!seg.use32 && length == 0x10000) {
      acbp |= omf::kAcbpBig;
      length = 0;
    }
    rec = put_byte(rec, static_cast<uint32_t>(acbp));
    // The frame number and a frame offset byte exist only in the SEGDEF of an absolute segment and
    // must come before the length.
    if (seg.is_absolute()) {
      rec = put_offset(rec, seg.align - kSegAbsolute);
      rec = put_byte(rec, 0);
    }
    rec = put_offset(rec, length);
    rec = put_index(rec, seg_names[i].name);
    rec = put_index(rec, seg_names[i].class_name);
    rec = put_index(rec, seg_names[i].overlay);
    commit_and_emit(rec);
  }

  for (size_t i = 0; i < groups_.size(); ++i) {
    const ObjGroup& grp = *groups_[i];
    rec->type = omf::GRPDEF;
    rec = put_index(rec, group_names[i]);
    for (size_t e = 0; e < grp.entries.size(); ++e) {
      // Only the front part of the list holds real segment indices. A name left over is reported
      // and written nowhere.
      if (e < grp.resolved_count) {
        rec = put_byte(rec, omf::kGroupSegmentIndex);
        rec = put_index(rec, grp.entries[e].segment);
      } else {
        rep()(sev::Error, "group `%s' contains undefined segment `%s'", grp.name.c_str(),
              grp.entries[e].name.c_str());
      }
    }
    commit_and_emit(rec);
  }
}

}  // namespace fenk
