// Writing the whole module in the order the OMF requires, and releasing it.
#include <cctype>
#include <cstring>
#include <unordered_map>

#include "core/util.h"
#include "core/context.h"
#include "output/obj/obj_state.h"

namespace fenk {

// Only flushes the file, since the debug format still has to finish before close_output closes it
// and drops the segments.
void ObjFormat::finish(bool debug_info) {
  write_module(debug_info);
  if (sink_.out) std::fflush(sink_.out);
}

void ObjFormat::close_output() {
  if (sink_.out) {
    // The context may hold the same stream; its pointer is cleared first so that nothing uses or
    // closes the stream again.
    if (ctx_.output_stream == sink_.out) ctx_.output_stream = nullptr;
    if (!close_written_file(sink_.out))
      rep_(sev::Error | sev::NoLocation, "unable to write output file `%s'",
           ctx_.settings.output_name.c_str());
    sink_.out = nullptr;
  }
  // Runs even when no file was open, so the module's state is dropped in either case.
  clear_module();
}

// Null means either that no entry point was set or that it lies in none of the segments;
// write_module tells the two apart by looking at entry_segment_.
ObjSegment* ObjFormat::entry_in_module() const {
  if (entry_segment_ == kNoSegment) return nullptr;
  return find_segment(entry_segment_);
}

void ObjFormat::write_publics(ObjRecord* rec) {
  rec->type = omf::PUBDEF;
  rec->starter = start_pubdef;
  for (auto& seg : segments_) {
    // A record header names one group and segment, so each segment that has publics gets records
    // of its own.
    if (seg->publics.empty()) continue;
    rec->header.group = seg->group ? seg->group->obj_index : 0;
    rec->header.segment = seg->obj_index;
    rec->header.frame = 0;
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
    // Absolute publics share a record only while their frame stays the same: frames 0x40, 0x40,
    // 0x50 make two records. The first one always starts a new record, to replace the header left
    // by the last segment.
    if (first || pub.frame != rec->header.frame) {
      emit_record(rec);
      rec->header.group = 0;
      rec->header.segment = 0;
      rec->header.frame = pub.frame;
      first = false;
    }
    rec = put_name(rec, pub.name);
    rec = put_offset(rec, pub.offset);
    rec = put_byte(rec, 0);
    commit(rec);
  }
  emit_record(rec);
  // The same record goes on to write_externals, whose records have no such header.
  rec->starter = start_nothing;
  rec->header = RecordHeader{};
}

void ObjFormat::write_externals(ObjRecord* rec) {
  rec->starter = start_nothing;
  // Zero matches neither record type, so the first external always sets the type.
  rec->type = 0;
  for (auto& ext : externals_) {
    uint16_t type = ext->common_size != 0 ? omf::COMDEF : omf::EXTDEF;
    // Linkers number externals by the order in which both kinds appear, and fixups refer to those
    // numbers. The list is therefore written in order, with a new record at each change of kind,
    // rather than sorted by kind.
    if (rec->type != type) {
      emit_record(rec);
      rec->type = type;
    }
    rec = put_name(rec, ext->name);
    rec = put_index(rec, 0);
    if (type == omf::COMDEF) {
      // A far common is given as a count and an element size, so 100 bytes of 10-byte elements are
      // written as 10 and 10. A near one has just its total size.
      if (ext->element_size != 0) {
        rec = put_byte(rec, omf::kComdefFar);
        rec = put_comdef_length(rec, ext->common_size / ext->element_size);
        rec = put_comdef_length(rec, ext->element_size);
      } else {
        rec = put_byte(rec, omf::kComdefNear);
        rec = put_comdef_length(rec, ext->common_size);
      }
    }
    commit(rec);
  }
  emit_record(rec);
}

// A name field holds at most 255 characters; a longer name would be cut and
// could then clash with another one, so every name a linker matches is
// checked. UPPERCASE can make two publics or two externals the same name.
void ObjFormat::check_names() {
  auto check = [&](const std::string& name) {
    if (name.size() > 255)
      rep()(sev::Error, "`%s': OBJ format limits names to 255 characters", name.c_str());
  };
  for (const auto& seg : segments_) {
    check(seg->name);
    if (seg->class_name) check(*seg->class_name);
    if (seg->overlay) check(*seg->overlay);
    for (const ObjPublic& pub : seg->publics) check(pub.name);
  }
  for (const auto& grp : groups_) check(grp->name);
  for (const ObjPublic& pub : absolute_publics_) check(pub.name);
  for (const auto& ext : externals_) check(ext->name);
  for (const ObjImport& imp : imports_) {
    check(imp.internal_name);
    check(imp.module_name);
    check(imp.entry_name);
  }
  for (const ObjExport& exp : exports_) {
    check(exp.internal_name);
    check(exp.exported_name);
  }
  // Names that differ only in case stay distinct unless they are written in upper case, so the
  // second check is needed only then.
  if (!sink_.uppercase_names) return;
  std::unordered_map<std::string, const std::string*> seen;
  auto unique = [&](const std::string& name) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A failed insertion leaves the earlier name in place, so the message can show both original
    // spellings.
    auto [it, fresh] = seen.emplace(std::move(upper), &name);
    if (!fresh)
      rep()(sev::Error, "`%s' and `%s' are the same name in upper case", it->second->c_str(),
            name.c_str());
  };
  for (const auto& seg : segments_)
    for (const ObjPublic& pub : seg->publics) unique(pub.name);
  for (const ObjPublic& pub : absolute_publics_) unique(pub.name);
  // Publics and externals are compared only among themselves; a name that appears once in each is
  // not reported.
  seen.clear();
  for (const auto& ext : externals_) unique(ext->name);
}

void ObjFormat::write_module(bool debug_info) {
  // OMF indices have 15 bits.
  size_t names = 1 + segments_.size() + groups_.size();
  // Class and overlay names count once per segment that has them, even when segments share a name.
  for (auto& seg : segments_) names += (seg->class_name ? 1 : 0) + (seg->overlay ? 1 : 0);
  const struct {
    size_t count;
    const char* what;
  } limits[] = {{names, "names"}, {segments_.size(), "segments"}, {externals_.size(), "externals"}};
  // Going over a limit is only reported here; the module is still written.
  for (const auto& l : limits)
    if (l.count > 0x7FFF) rep()(sev::Error, "OBJ format cannot index more than 32767 %s", l.what);
  check_names();

  // One record serves nearly the whole module and takes a new type for each part. The put
  // functions return the record to go on with, so their result must always be stored.
  auto owned = new_record(&sink_);
  ObjRecord* rec = owned.get();

  rec->type = omf::THEADR;
  rec = put_name(rec, input_file_name_);
  commit_and_emit(rec);

  rec->type = omf::COMENT;
  rec = put_comment_header(rec, omf::kCommentPlain, omf::kClassTranslator);
  rec = put_name(rec, kObjTranslatorName);
  commit_and_emit(rec);

  for (const ObjImport& imp : imports_) {
    rec->type = omf::COMENT;
    rec = put_comment_header(rec, omf::kCommentPlain, omf::kClassOmfExtension);
    rec = put_byte(rec, omf::kExtensionImpdef);
    rec = put_byte(rec, imp.by_ordinal ? 1 : 0);
    rec = put_name(rec, imp.internal_name);
    rec = put_name(rec, imp.module_name);
    // The byte before the names says which form follows: 1 for an ordinal word, 0 for the entry's
    // name.
    if (imp.by_ordinal)
      rec = put_word(rec, imp.ordinal);
    else
      rec = put_name(rec, imp.entry_name);
    commit_and_emit(rec);
  }
  for (const ObjExport& exp : exports_) {
    rec->type = omf::COMENT;
    rec = put_comment_header(rec, omf::kCommentPlain, omf::kClassOmfExtension);
    rec = put_byte(rec, omf::kExtensionExpdef);
    rec = put_byte(rec, exp.flags);
    rec = put_name(rec, exp.exported_name);
    rec = put_name(rec, exp.internal_name);
    // Bit 0x80 in the flags already written announces this word, so the two must agree.
    if (exp.flags & 0x80) rec = put_word(rec, exp.ordinal);
    commit_and_emit(rec);
  }

  if (debug_info) {
    rec->type = omf::COMENT;
    rec = put_comment_header(rec, omf::kCommentNoList, omf::kClassDebugInfo);
    commit_and_emit(rec);
  }

  // Publics refer to the segments and groups by index and fixups refer to the externals as well,
  // so the definitions have to come in this order ahead of the data.
  write_names_and_segments(rec);
  write_publics(rec);
  write_externals(rec);

  // Marks the end of what a linker needs in its first pass, so the names, segments, publics and
  // externals must all be out by now.
  if (debug_info || entry_segment_ != kNoSegment) {
    rec->type = omf::COMENT;
    rec = put_comment_header(rec, omf::kCommentNoList, omf::kClassLinkPass);
    rec = put_byte(rec, omf::kLinkPassSeparator);
    commit_and_emit(rec);
  }

  if (debug_info) write_borland_types_and_lines(rec);

  ObjSegment* entry = entry_in_module();
  // A missing entry segment is an error, and the module then ends with the plain form below.
  if (entry_segment_ != kNoSegment && !entry)
    rep()(sev::Error, "entry point is not in this module");

  // Follows the type records, because the labels refer to types by index.
  if (debug_info) write_borland_locals();

  // emit leaves the last, partly filled record of each segment unsent; without this step the end
  // of each segment's data would be missing.
  for (auto& seg : segments_) emit_record(seg->data_record.get());

  rec->starter = start_nothing;
  if (entry) {
    // The low bit selects the 32-bit form, following the segment the entry lies in rather than the
    // module.
    rec->type = entry->use32 ? omf::MODEND | 1 : omf::MODEND;
    rec = put_byte(rec, omf::kModEndMainWithStart);
    // As in write_fixup, a grouped segment is framed by its group. Without a group the segment
    // index is written twice, once as the frame and once as the target.
    if (entry->group) {
      rec = put_byte(rec, omf::fix_data(omf::kFrameGroup, omf::kTargetSegmentWithDisplacement));
      rec = put_index(rec, entry->group->obj_index);
    } else {
      rec = put_byte(rec, omf::fix_data(omf::kFrameSegment, omf::kTargetSegmentWithDisplacement));
      rec = put_index(rec, entry->obj_index);
    }
    rec = put_index(rec, entry->obj_index);
    rec = put_offset(rec, static_cast<uint32_t>(entry_offset_));
  } else {
    rec->type = module_use32_ ? omf::MODEND | 1 : omf::MODEND;
    rec = put_byte(rec, omf::kModEndPlain);
  }
  commit_and_emit(rec);
}

}  // namespace fenk
