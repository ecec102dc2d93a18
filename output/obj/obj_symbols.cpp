// Symbols, data and fixups of the obj format, and the writing of the module.
#include <algorithm>
#include <cstring>

#include "common/scanner.h"
#include "common/util.h"
#include "driver/context.h"
#include "output/obj/obj_state.h"
#include "parse/expr.h"

namespace fenk {

namespace {

bool is_segment_base(int32_t s) { return s >= 0 && (s & 1) && s < kSegAbsolute; }
bool is_absolute_number(int32_t s) { return s == kNoSegment || (s >= 0 && (s & kSegAbsolute)); }

constexpr const char* kNoSpecialFeatures =
    "OBJ supports no special symbol features for this symbol type";

}  // namespace

void ObjFormat::define_symbol(const char* name, int32_t segment, int32_t offset, int scope,
                              const char* special) {
  if (scope == kScopeSpecial) return;
  if (name[0] == '.' && name[1] == '.' && name[2] != '@') {
    if (std::strcmp(name, "..start") == 0) {
      entry_segment_ = segment;
      entry_offset_ = offset;
      return;
    }
    rep()(sev::Error, "unrecognised special symbol `%s'", name);
  }
  if (segment_awaiting_name_) {
    segment_awaiting_name_->name = name;
    return;
  }
  if (group_awaiting_name_) {
    group_awaiting_name_->name = name;
    return;
  }
  if (is_segment_base(segment)) return;

  if (is_absolute_number(segment)) {
    if (scope != kScopeLocal) {
      ObjPublic pub;
      pub.name = name;
      pub.offset = static_cast<uint32_t>(offset);
      pub.frame = segment == kNoSegment ? 0 : static_cast<uint16_t>(segment & ~kSegAbsolute);
      absolute_publics_.push_back(std::move(pub));
    }
    if (special) rep()(sev::Error, "%s", kNoSpecialFeatures);
    return;
  }

  if (!any_segment_ && segment == first_segment_number_) ensure_default_segment();
  if (scope == kScopeLocal) return;

  if (ObjSegment* seg = find_segment(segment)) {
    seg->publics.push_back(ObjPublic{name, static_cast<uint32_t>(offset), 0});
    if (special) rep()(sev::Error, "%s", kNoSpecialFeatures);
    return;
  }

  // An external or common symbol.
  auto owned = std::make_unique<ObjExternal>();
  ObjExternal* ext = owned.get();
  ext->name = name;
  ext->segment_number = segment;
  if (scope == kScopeCommon) {
    ext->common_size = static_cast<uint32_t>(offset);
    ext->element_size = 1;
  }
  if (current_segment_ && current_segment_->use32) {
    if (current_segment_->group) {
      ext->default_wrt_kind = DefaultWrtKind::Group;
      ext->wrt_group = current_segment_->group;
    } else {
      ext->default_wrt_kind = DefaultWrtKind::Segment;
      ext->wrt_segment = current_segment_;
    }
  }
  externals_.push_back(std::move(owned));
  if (special) read_external_special(*ext, special);
  ext->index = ++external_count_;
  external_by_number_[segment] = ext;
  if (special && !*special) rep()(sev::Error, "%s", kNoSpecialFeatures);
}

void ObjFormat::read_external_special(ObjExternal& ext, const char* special) {
  const char* p = special;
  while (*p) {
    if (text_compare_nocase_n(p, "wrt", 3) == 0) {
      p = skip_blanks(p + 3);
      const char* end = std::strchr(p, ':');
      if (!end) end = p + std::strlen(p);
      const char* last = end;
      while (last > p && (last[-1] == ' ' || last[-1] == '\t')) --last;
      std::string target(p, last);
      p = *end == ':' ? end + 1 : end;
      ext.wrt_segment = nullptr;
      ext.wrt_group = nullptr;
      if (ObjSegment* seg = find_segment_named(target)) {
        ext.default_wrt_kind = DefaultWrtKind::Segment;
        ext.wrt_segment = seg;
      } else if (ObjGroup* grp = find_group_named(target)) {
        ext.default_wrt_kind = DefaultWrtKind::Group;
        ext.wrt_group = grp;
      } else {
        ext.default_wrt_kind = DefaultWrtKind::Name;
        ext.wrt_name = target;
        unresolved_wrt_.push_back(&ext);
      }
      continue;
    }
    bool far = text_compare_nocase_n(p, "far", 3) == 0;
    bool near = !far && text_compare_nocase_n(p, "near", 4) == 0;
    if (far || near) {
      if (ext.common_size != 0)
        ext.element_size = far ? 1 : 0;
      else
        rep()(sev::Error, "`%s': `far' keyword may only be applied to common variables\n",
              ext.name.c_str());
      p = skip_blanks(p + (far ? 3 : 4));
      continue;
    }
    if (*p == ':') {
      ++p;
      continue;
    }
    if (ext.common_size == 0) {
      rep()(sev::Error, "`%s': element-size specifications only apply to common variables",
            ext.name.c_str());
      const char* colon = std::strchr(p, ':');
      p = colon ? colon + 1 : p + std::strlen(p);
      continue;
    }
    // An element size: a critical expression.
    if (eval_) {
      Scanner scanner(rep());
      scanner.set_line(p);
      ScanToken tok;
      tok.kind = kTokNone;
      const ExprTerm* e =
          eval_->eval(&Scanner::scan, &scanner, tok, nullptr, kCritFirstPass, rep(), nullptr);
      if (!e) break;
      if (!expr_is_pure_number(e))
        rep()(sev::Error, "cannot use relocatable expression as common-variable element size");
      else
        ext.element_size = static_cast<uint32_t>(expr_offset_part(e));
      const char* next = scanner.cursor();
      if (next <= p) break;  // no progress: give up rather than loop
      p = next;
    } else {
      // Without an evaluator only a plain number is accepted.
      const char* colon = std::strchr(p, ':');
      std::string text(p, colon ? colon : p + std::strlen(p));
      bool err = false;
      int32_t v = read_number(text.c_str(), &err, rep());
      if (err)
        rep()(sev::Error, "cannot use relocatable expression as common-variable element size");
      else
        ext.element_size = static_cast<uint32_t>(v);
      p = colon ? colon + 1 : p + std::strlen(p);
    }
  }
}

void ObjFormat::emit(int32_t segto, const void* data, uint32_t type, int32_t segment,
                     int32_t wrt) {
  uint32_t kind = type & OutKind::KindMask;
  uint32_t size = type & OutKind::SizeMask;
  if (segto == kNoSegment) {
    if (kind != OutKind::Reserve) rep()(sev::Error, "attempt to assemble code in [ABSOLUTE] space");
    return;
  }
  ensure_default_segment();
  ObjSegment* seg = find_segment(segto);
  if (!seg) {
    rep()(sev::Panic, "code directed to nonexistent segment?");
    return;
  }
  ObjRecord* rec = seg->data_record.get();
  rec->params[0] = seg->position;

  switch (kind) {
    case OutKind::RawData: {
      const uint8_t* p = static_cast<const uint8_t*>(data);
      uint32_t left = size;
      while (left > 0) {
        rec = reserve_space(rec, 1);
        uint32_t piece = std::min<uint32_t>(left, static_cast<uint32_t>(record_room(rec)));
        rec = put_bytes(rec, p, piece);
        commit(rec);
        p += piece;
        left -= piece;
        seg->position += piece;
        rec->params[0] = seg->position;
      }
      break;
    }
    case OutKind::Address:
    case OutKind::Rel2:
    case OutKind::Rel4: {
      bool far_absolute = segment != kNoSegment && (segment & kSegAbsolute);
      if (segment == kNoSegment && kind != OutKind::Address)
        rep()(sev::Error, "relative call to absolute address not supported by OBJ format");
      else if (far_absolute)
        rep()(sev::Error, "far-absolute relocations not supported by OBJ format");
      uint32_t v = static_cast<uint32_t>(*static_cast<const int32_t*>(data));
      int width;
      if (kind == OutKind::Rel2) {
        width = 2;
        v += size - 2;
      } else if (kind == OutKind::Rel4) {
        width = 4;
        v += size - 4;
      } else {
        width = static_cast<int>(size);
      }
      uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
      int n = width >= 4 ? 4 : width >= 2 ? 2 : 1;
      rec = put_bytes(rec, bytes, static_cast<size_t>(n));
      int fixup_width = n;
      if (n == 4 && is_segment_base(segment)) {
        fixup_width = 2;
        if (v & 0xFFFF)
          rep()(sev::Error, "OBJ format cannot handle complex dword-size segment base references");
      }
      // An absolute paragraph has no fixup that could express it; it was
      // reported above.
      if (segment != kNoSegment && !far_absolute)
        write_fixup(rec, fixup_width, kind == OutKind::Address, segment, wrt, *seg);
      seg->position += static_cast<uint32_t>(n);
      break;
    }
    case OutKind::Reserve:
      if (rec->used > 0 || rec->committed > 0) rec = continue_record(rec);
      seg->position += size;
      break;
    default:
      break;
  }
  commit(rec);
}

void ObjFormat::write_fixup(ObjRecord* data, int width, bool seg_relative, int32_t t, int32_t w,
                            ObjSegment& seg) {
  if (width == 1) {
    rep()(sev::Error, "`obj' output driver does not support one-byte relocations");
    return;
  }
  if (!data->child) {
    data->child = new_record(&sink_);
    data->child->type = seg.use32 ? omf::FIXUPP | 1 : omf::FIXUPP;
    data->child->owner_slot = &data->child;
  }
  ObjRecord* fix = data->child.get();

  bool base = is_segment_base(t);
  uint32_t locat;
  if (base) {
    locat = 0x8800;
    t -= 1;
    if (width != 2) rep()(sev::Panic, "OBJ: 4-byte segment base fixup got through sanity check");
  } else {
    locat = width == 2 ? 0x8400 : 0xA400;
    if (!seg_relative) fix = force_width(fix, width * 8);
  }
  if (seg_relative) locat |= 0x4000;
  locat += (data->params[0] - data->params[2]) & 0x3FF;

  int target_method;
  uint32_t target_datum;
  ObjSegment* tseg = find_segment(t);
  ObjExternal* text = nullptr;
  if (tseg) {
    target_method = 4;
    target_datum = tseg->obj_index;
  } else if (ObjGroup* tgrp = find_group(t)) {
    target_method = 5;
    target_datum = tgrp->obj_index;
  } else if ((text = find_external(t))) {
    target_method = 6;
    target_datum = text->index;
  } else {
    rep()(sev::Panic, "unrecognised segment value in obj_write_fixup");
    return;
  }

  int frame_method = 5;
  uint32_t frame_datum = 0;
  if (w == kNoSegment) {
    if (!base && tseg && tseg->group) {
      frame_method = 1;
      frame_datum = tseg->group->obj_index;
    } else if (!base && text && text->default_wrt_kind != DefaultWrtKind::None) {
      switch (text->default_wrt_kind) {
        case DefaultWrtKind::Segment:
          frame_method = 0;
          frame_datum = text->wrt_segment->obj_index;
          break;
        case DefaultWrtKind::Group:
          frame_method = 1;
          frame_datum = text->wrt_group->obj_index;
          break;
        default:
          rep()(sev::Error, "default WRT specification for external `%s' unresolved",
                text->name.c_str());
          break;
      }
    }
  } else if (ObjSegment* wseg = find_segment(w - 1)) {
    frame_method = 0;
    frame_datum = wseg->obj_index;
  } else if (ObjGroup* wgrp = find_group(w - 1)) {
    frame_method = 1;
    frame_datum = wgrp->obj_index;
  } else if (ObjExternal* wext = find_external(w & ~1)) {
    frame_method = 2;
    frame_datum = wext->index;
  } else {
    rep()(sev::Panic, "unrecognised WRT value in obj_write_fixup");
    return;
  }

  fix = put_word_be(fix, locat);
  fix = put_byte(fix, static_cast<uint32_t>(frame_method * 16 + target_method));
  if (frame_method != 5) fix = put_index(fix, frame_datum);
  fix = put_index(fix, target_datum);
  commit(fix);
}

void ObjFormat::finish(bool debug_info) {
  write_module(debug_info);
  if (sink_.out) std::fflush(sink_.out);
}

void ObjFormat::close_output() {
  if (sink_.out) {
    if (ctx_.output_stream == sink_.out) ctx_.output_stream = nullptr;
    if (!close_written_file(sink_.out))
      rep_(sev::Error | sev::NoLocation, "unable to write output file `%s'",
           ctx_.settings.output_name.c_str());
    sink_.out = nullptr;
  }
  segments_.clear();
  groups_.clear();
  segment_by_index_.clear();
  segment_by_name_.clear();
  group_by_index_.clear();
  group_by_name_.clear();
  imports_.clear();
  exports_.clear();
  absolute_publics_.clear();
  externals_.clear();
  external_by_number_.clear();
  unresolved_wrt_.clear();
  current_segment_ = nullptr;
  any_segment_ = false;
}

ObjSegment* ObjFormat::entry_in_module() const {
  if (entry_segment_ == kNoSegment) return nullptr;
  return find_segment(entry_segment_);
}

void ObjFormat::write_publics(ObjRecord* rec) {
  rec->type = omf::PUBDEF;
  rec->starter = start_pubdef;
  for (auto& seg : segments_) {
    if (seg->publics.empty()) continue;
    rec->params[0] = seg->group ? seg->group->obj_index : 0;
    rec->params[1] = seg->obj_index;
    rec->params[2] = 0;
    for (const ObjPublic& pub : seg->publics) {
      rec = put_name(rec, pub.name);
      rec = put_offset(rec, pub.offset);
      rec = put_byte(rec, 0);
      commit(rec);
    }
    emit_record(rec);
  }
  bool first = true;
  for (const ObjPublic& pub : absolute_publics_) {
    if (first || pub.frame != rec->params[2]) {
      emit_record(rec);
      rec->params[0] = 0;
      rec->params[1] = 0;
      rec->params[2] = pub.frame;
      first = false;
    }
    rec = put_name(rec, pub.name);
    rec = put_offset(rec, pub.offset);
    rec = put_byte(rec, 0);
    commit(rec);
  }
  emit_record(rec);
  rec->starter = start_nothing;
  std::memset(rec->params, 0, sizeof rec->params);
}

void ObjFormat::write_externals(ObjRecord* rec) {
  rec->starter = start_nothing;
  rec->type = 0;
  for (auto& ext : externals_) {
    uint16_t type = ext->common_size != 0 ? omf::COMDEF : omf::EXTDEF;
    if (rec->type != type) {
      emit_record(rec);
      rec->type = type;
    }
    rec = put_name(rec, ext->name);
    rec = put_index(rec, 0);
    if (type == omf::COMDEF) {
      if (ext->element_size != 0) {
        rec = put_byte(rec, 0x61);
        rec = put_comdef_length(rec, ext->common_size / ext->element_size);
        rec = put_comdef_length(rec, ext->element_size);
      } else {
        rec = put_byte(rec, 0x62);
        rec = put_comdef_length(rec, ext->common_size);
      }
    }
    commit(rec);
  }
  emit_record(rec);
}

void ObjFormat::write_module(bool debug_info) {
  // OMF indices have 15 bits.
  size_t names = 1 + segments_.size() + groups_.size();
  for (auto& seg : segments_) names += (seg->class_name ? 1 : 0) + (seg->overlay ? 1 : 0);
  const struct {
    size_t count;
    const char* what;
  } limits[] = {{names, "names"}, {segments_.size(), "segments"}, {externals_.size(), "externals"}};
  for (const auto& l : limits)
    if (l.count > 0x7FFF) rep()(sev::Error, "OBJ format cannot index more than 32767 %s", l.what);

  auto owned = new_record(&sink_);
  ObjRecord* rec = owned.get();

  rec->type = omf::THEADR;
  rec = put_name(rec, input_file_name_);
  commit_and_emit(rec);

  rec->type = omf::COMENT;
  rec = put_byte(rec, 0x00);
  rec = put_byte(rec, 0x00);
  rec = put_name(rec, kObjTranslatorName);
  commit_and_emit(rec);

  for (const ObjImport& imp : imports_) {
    rec->type = omf::COMENT;
    rec = put_byte(rec, 0x00);
    rec = put_byte(rec, 0xA0);
    rec = put_byte(rec, 0x01);
    rec = put_byte(rec, imp.by_ordinal ? 1 : 0);
    rec = put_name(rec, imp.internal_name);
    rec = put_name(rec, imp.module_name);
    if (imp.by_ordinal)
      rec = put_word(rec, imp.ordinal);
    else
      rec = put_name(rec, imp.entry_name);
    commit_and_emit(rec);
  }
  for (const ObjExport& exp : exports_) {
    rec->type = omf::COMENT;
    rec = put_byte(rec, 0x00);
    rec = put_byte(rec, 0xA0);
    rec = put_byte(rec, 0x02);
    rec = put_byte(rec, exp.flags);
    rec = put_name(rec, exp.exported_name);
    rec = put_name(rec, exp.internal_name);
    if (exp.flags & 0x80) rec = put_word(rec, exp.ordinal);
    commit_and_emit(rec);
  }

  if (debug_info) {
    rec->type = omf::COMENT;
    rec = put_byte(rec, 0x40);
    rec = put_byte(rec, 0xA1);
    commit_and_emit(rec);
  }

  write_names_and_segments(rec);
  write_publics(rec);
  write_externals(rec);

  if (debug_info || entry_segment_ != kNoSegment) {
    rec->type = omf::COMENT;
    rec = put_byte(rec, 0x40);
    rec = put_byte(rec, 0xA2);
    rec = put_byte(rec, 0x01);
    commit_and_emit(rec);
  }

  if (debug_info) write_borland_types_and_lines(rec);

  ObjSegment* entry = entry_in_module();
  if (entry_segment_ != kNoSegment && !entry)
    rep()(sev::Error, "entry point is not in this module");

  if (debug_info) write_borland_locals();

  for (auto& seg : segments_) emit_record(seg->data_record.get());

  rec->starter = start_nothing;
  if (entry) {
    rec->type = entry->use32 ? omf::MODEND | 1 : omf::MODEND;
    rec = put_byte(rec, 0xC1);
    if (entry->group) {
      rec = put_byte(rec, 0x10);
      rec = put_index(rec, entry->group->obj_index);
    } else {
      rec = put_byte(rec, 0x00);
      rec = put_index(rec, entry->obj_index);
    }
    rec = put_index(rec, entry->obj_index);
    rec = put_offset(rec, static_cast<uint32_t>(entry_offset_));
  } else {
    rec->type = module_use32_ ? omf::MODEND | 1 : omf::MODEND;
    rec = put_byte(rec, 0x00);
  }
  commit_and_emit(rec);
}

}  // namespace fenk
