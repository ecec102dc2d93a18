// The obj format's emit: segment data in LEDATA records and the FIXUPP
// records that follow them.
#include <algorithm>

#include "core/context.h"
#include "output/obj/obj_state.h"

namespace fenk {

void ObjFormat::emit(int32_t segto, const void* data, uint32_t type, int32_t segment,
                     int32_t wrt) {
  uint32_t kind = type & OutKind::KindMask;
  uint32_t size = type & OutKind::SizeMask;
  // Outside any segment only a reservation is accepted, and it leaves no trace in the output;
  // anything else is an error and is dropped.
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
  // The record keeps the segment offset of what comes next, from which write_fixup later finds the
  // place of a field.
  rec->header.offset = seg->position;
  // A 16-bit LEDATA record cannot reach past offset 0xFFFF: the field that
  // would cross it starts a record of the 32-bit form.
  auto widen_for = [&](uint32_t n) {
    // The last 16-bit offset is 0xFFFF: at that position one byte still fits, while a two-byte
    // field would end at 0x10001 and needs the 32-bit form. The width holds for a whole record, so
    // data already committed is closed off first.
    if (rec->width == 32 || seg->position + n <= 0x10000) return;
    if (rec->committed > 0) rec = continue_record(rec);
    rec->width = 32;
  };

  switch (kind) {
    case OutKind::RawData: {
      const uint8_t* p = static_cast<const uint8_t*>(data);
      uint32_t left = size;
      while (left > 0) {
        widen_for(1);
        // Makes room for at least one byte, so that piece is never zero and the loop always
        // advances.
        rec = reserve_space(rec, 1);
        uint32_t piece = std::min<uint32_t>(left, static_cast<uint32_t>(record_room(rec)));
        if (rec->width != 32 && seg->position < 0x10000)
          piece = std::min<uint32_t>(piece, 0x10000 - seg->position);
        // The piece is limited by the free room and, in a 16-bit record, by offset 0x10000. With
        // 0x20 bytes at position 0xFFF0 and enough room, 0x10 bytes go out, then widen_for
        // switches to a 32-bit record for the other 0x10.
        rec = put_bytes(rec, p, piece);
        commit(rec);
        p += piece;
        left -= piece;
        seg->position += piece;
        rec->header.offset = seg->position;
      }
      break;
    }
    case OutKind::Address:
    case OutKind::Rel2:
    case OutKind::Rel4: {
      // An address that cannot be expressed is reported once, by the first matching test below.
      // Its bytes are still written without a fixup, so later positions stay right.
      bool far_absolute = segment != kNoSegment && (segment & kSegAbsolute);
      bool relative_to_base = kind != OutKind::Address && is_segment_base(segment);
      if (segment == kNoSegment && kind != OutKind::Address)
        rep()(sev::Error, "relative call to absolute address not supported by OBJ format");
      else if (relative_to_base)
        rep()(sev::Error, "relative call to segment base not supported by OBJ format");
      else if (far_absolute)
        rep()(sev::Error, "far-absolute relocations not supported by OBJ format");
      uint32_t v = static_cast<uint32_t>(*static_cast<const int32_t*>(data));
      int width;
      if (kind == OutKind::Rel2) {
        width = 2;
        // The field is always two bytes, while size may be larger; the excess is added to the
        // value. Size 2 adds nothing and size 3 adds 1.
        v += size - 2;
      } else if (kind == OutKind::Rel4) {
        width = 4;
        v += size - 4;
      } else {
        width = static_cast<int>(size);
      }
      // Low byte first: 0x1234 becomes 34 12 00 00, of which only the first n bytes are used.
      uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
      int n = width >= 4 ? 4 : width >= 2 ? 2 : 1;
      widen_for(static_cast<uint32_t>(n));
      rec = put_bytes(rec, bytes, static_cast<size_t>(n));
      int fixup_width = n;
      // A segment base is a 16-bit value, so a four-byte field gets a two-byte fixup on its low
      // half. That half must be zero beforehand; the upper half is written as it stands.
      if (n == 4 && is_segment_base(segment)) {
        fixup_width = 2;
        if (v & 0xFFFF)
          rep()(sev::Error, "OBJ format cannot handle complex dword-size segment base references");
      }
      // An absolute paragraph has no fixup that could express it; it was
      // reported above.
      if (segment != kNoSegment && !far_absolute && !relative_to_base)
        write_fixup(rec, fixup_width, kind == OutKind::Address, segment, wrt, *seg);
      seg->position += static_cast<uint32_t>(n);
      break;
    }
    case OutKind::Reserve:
      // A reservation writes no bytes, so the data before the gap ends its record and the data
      // after it starts a new one at the later offset.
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
  // The fixup record hangs on the data record it describes and is made on the first fixup. The low
  // bit of its type selects the 32-bit form for a 32-bit segment.
  if (!data->child) {
    data->child = new_record(&sink_);
    data->child->type = seg.use32 ? omf::FIXUPP | 1 : omf::FIXUPP;
    data->child->owner_slot = &data->child;
  }
  ObjRecord* fix = data->child.get();

  bool base = is_segment_base(t);
  uint32_t locat;
  if (base) {
    locat = omf::locat_bits(omf::kLocationBase16);
    // A segment base is numbered one above its segment, group or external, so this gives the
    // number the lookups below expect.
    t -= 1;
    if (width != 2) rep()(sev::Panic, "OBJ: 4-byte segment base fixup got through sanity check");
  } else {
    locat = omf::locat_bits(width == 2 ? omf::kLocationOffset16 : omf::kLocationOffset32);
    // For a self-relative fixup the record's own width has to match the field, 16 or 32 bits.
    if (!seg_relative) fix = force_width(fix, width * 8);
  }
  if (seg_relative) locat |= omf::kLocatSegmentRelative;
  // The place is counted from the start of the data record: a field at 0x120 in a record that
  // begins at 0x100 gives 0x20.
  locat += (data->header.offset - data->header.start_offset) & omf::kLocatDataOffsetMask;

  omf::TargetMethod target_method;
  uint32_t target_datum;
  ObjSegment* tseg = find_segment(t);
  ObjExternal* text = nullptr;
  if (tseg) {
    target_method = omf::kTargetSegment;
    target_datum = tseg->obj_index;
  } else if (ObjGroup* tgrp = find_group(t)) {
    target_method = omf::kTargetGroup;
    target_datum = tgrp->obj_index;
  } else if ((text = find_external(t))) {
    target_method = omf::kTargetExternal;
    target_datum = text->index;
  } else {
    rep()(sev::Panic, "unrecognised segment value in obj_write_fixup");
    return;
  }

  // Framing by the target itself is the default and needs no datum. The tests below replace it
  // where another frame is wanted.
  omf::FrameMethod frame_method = omf::kFrameTarget;
  uint32_t frame_datum = 0;
  if (w == kNoSegment) {
    // Without WRT, an offset into a grouped segment is counted from the group's base. A segment
    // base reference keeps the target's own frame.
    if (!base && tseg && tseg->group) {
      frame_method = omf::kFrameGroup;
      frame_datum = tseg->group->obj_index;
    } else if (!base && text && text->default_wrt_kind != DefaultWrtKind::None) {
      switch (text->default_wrt_kind) {
        case DefaultWrtKind::Segment:
          frame_method = omf::kFrameSegment;
          frame_datum = text->wrt_segment->obj_index;
          break;
        case DefaultWrtKind::Group:
          frame_method = omf::kFrameGroup;
          frame_datum = text->wrt_group->obj_index;
          break;
        default:
          rep()(sev::Error, "default WRT specification for external `%s' unresolved",
                text->name.c_str());
          break;
      }
    }
  } else if (w >= 0 && (w & kSegAbsolute)) {
    // A frame number (F3) is not accepted by linkers.
    rep()(sev::Error, "WRT to an absolute segment not supported by OBJ format");
    return;
  } else if (ObjSegment* wseg = find_segment(w - 1)) {
    // WRT values are base numbers, so the lookups for segments and groups subtract 1.
    frame_method = omf::kFrameSegment;
    frame_datum = wseg->obj_index;
  } else if (ObjGroup* wgrp = find_group(w - 1)) {
    frame_method = omf::kFrameGroup;
    frame_datum = wgrp->obj_index;
  } else if (ObjExternal* wext = find_external(w & ~1)) {
    // This lookup clears the low bit instead, so an external is found by its own number or by its
    // base number.
    frame_method = omf::kFrameExternal;
    frame_datum = wext->index;
  } else {
    rep()(sev::Panic, "unrecognised WRT value in obj_write_fixup");
    return;
  }

  // The high byte goes first, unlike in other words, because a reader tells a fixup from a thread
  // by the top bit of the first byte.
  fix = put_word_be(fix, locat);
  fix = put_byte(fix, omf::fix_data(frame_method, target_method));
  // With the target as frame no index may be written here, or it would be read as the target's.
  if (frame_method != omf::kFrameTarget) fix = put_index(fix, frame_datum);
  fix = put_index(fix, target_datum);
  commit(fix);
}

}  // namespace fenk
