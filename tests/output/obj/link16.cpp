/*
 * Builds one flat image from parsed modules in fixed passes: segment placement, commons, the table
 * of publics, data with fixups, then entry point and stack. Placement records where each module's
 * segment landed, and the later passes turn module-local indexes into addresses through that
 * record, so nothing may move afterwards. Addresses and frames are kept relative to the load
 * address; load_segment is added where a segment value goes into the image or a register. Detected
 * problems are collected in the result's error list and linking carries on, so callers must look
 * at that list before using the image.
 */
#include "link16.h"

#include <map>

namespace omftest {

namespace {

// One output segment, made of one or more module contributions. Its start is a multiple of 16, so
// start / 16 is its exact frame, and its length includes the alignment gaps between contributions.
struct Logical {
  std::string name, class_name;
  uint32_t start = 0;  // offset from the load address
  uint32_t length = 0;
  bool stack = false;
};

// Where one module's segment landed.
struct Piece {
  size_t logical = 0;
  uint32_t start = 0;  // offset from the load address
};

// The alignment code sits in the top three bits: 0x28 >> 5 is 1, byte alignment, and 0x68 >> 5 is
// 3, a paragraph.
uint32_t alignment(uint8_t acbp) {
  switch (acbp >> 5) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 16;
    case 4: return 256;
    case 5: return 4;
    case 6: return 4096;
    default: return 1;
  }
}

// Leaves aligned values alone and needs a nonzero a: round_up(0x15, 16) is 36 / 16 * 16 = 0x20.
uint32_t round_up(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

}  // namespace

LinkedImage link16(const std::vector<Module>& modules, uint16_t load_segment) {
  LinkedImage out;
  out.load_segment = load_segment;
  auto error = [&](const std::string& e) { out.errors.push_back(e); };
  const uint32_t base = static_cast<uint32_t>(load_segment) * 16;

  // Lay out the segments: logical segments in order of first appearance,
  // each module's contribution appended at its own alignment.
  std::vector<Logical> logical;
  std::vector<std::vector<Piece>> pieces(modules.size());
  std::map<std::pair<std::string, std::string>, size_t> by_name;
  struct Contribution {
    size_t module, segment;
  };
  std::vector<std::vector<Contribution>> contributions;
  for (size_t mi = 0; mi < modules.size(); ++mi) {
    const Module& m = modules[mi];
    pieces[mi].resize(m.segdefs.size());
    for (size_t si = 0; si < m.segdefs.size(); ++si) {
      const SegDef& s = m.segdefs[si];
      std::string name = m.lnames.at(s.name - 1), cls = m.lnames.at(s.class_name - 1);
      // Bits 2 to 4 hold the combine type, 2 for public and 5 for stack: (0x28 >> 2) & 7 is 2.
      int combine = (s.acbp >> 2) & 7;
      size_t li;
      auto key = std::make_pair(name, cls);
      auto it = by_name.find(key);
      // Other combine types get a logical segment of their own and are not entered in by_name, so
      // a later public segment of the same name cannot join them.
      if ((combine == 2 || combine == 5) && it != by_name.end()) {
        li = it->second;
      } else {
        li = logical.size();
        logical.push_back(Logical{name, cls, 0, 0, combine == 5});
        contributions.emplace_back();
        if (combine == 2 || combine == 5) by_name[key] = li;
      }
      contributions[li].push_back(Contribution{mi, si});
      pieces[mi][si].logical = li;
    }
  }
  uint32_t cursor = 0;
  for (size_t li = 0; li < logical.size(); ++li) {
    cursor = round_up(cursor, 16);  // every logical segment starts a paragraph
    logical[li].start = cursor;
    for (const Contribution& c : contributions[li]) {
      const SegDef& s = modules[c.module].segdefs[c.segment];
      // The piece keeps start 0 and takes no room in the image.
      if ((s.acbp >> 5) == 0) continue;  // absolute: not loaded
      cursor = round_up(cursor, alignment(s.acbp));
      pieces[c.module][c.segment].start = cursor;
      // Bit 1 marks a segment of exactly 64K, a size that a 16-bit length field cannot hold.
      cursor += (s.acbp & 2) ? 0x10000 : s.length;
    }
    logical[li].length = cursor - logical[li].start;
  }
  // Commons go into one block after everything else.
  cursor = round_up(cursor, 16);
  std::map<std::string, uint32_t> commons;
  for (const Module& m : modules)
    for (const ExtDef& e : m.externals)
      if (e.common && !commons.count(e.name)) {
        commons[e.name] = cursor;
        cursor += e.size;
      }
  // Reserved space and commons have no data records, so they keep these zeros.
  out.image.assign(cursor, '\0');

  auto frame_of_segment = [&](size_t mi, uint32_t seg_index) -> uint32_t {
    return logical[pieces[mi][seg_index - 1].logical].start / 16;
  };
  // A group's frame is the lowest frame of its members.
  auto frame_of_group = [&](size_t mi, uint32_t grp_index) -> uint32_t {
    // The initial value marks a group without segments, for which frame 0 is returned.
    uint32_t best = 0xFFFFFFFF;
    for (uint32_t s : modules[mi].grpdefs.at(grp_index - 1).segments)
      best = std::min(best, frame_of_segment(mi, s));
    // Groups of the same name in other modules share the frame.
    const std::string& name = modules[mi].lnames.at(modules[mi].grpdefs[grp_index - 1].name - 1);
    for (size_t mj = 0; mj < modules.size(); ++mj)
      for (const GrpDef& g : modules[mj].grpdefs)
        if (modules[mj].lnames.at(g.name - 1) == name)
          for (uint32_t s : g.segments) best = std::min(best, frame_of_segment(mj, s));
    return best == 0xFFFFFFFF ? 0 : best;
  };

  // Publics: address (from the load address) and frame.
  struct Symbol {
    uint32_t address = 0, frame = 0;
  };
  std::map<std::string, Symbol> publics;
  for (size_t mi = 0; mi < modules.size(); ++mi)
    for (const PubDef& p : modules[mi].pubdefs) {
      Symbol s;
      // An absolute public carries a real frame, so the load address is taken off. This may wrap
      // below zero, but adding load_segment later undoes it: 0x40 - 0x1000 + 0x1000 is 0x40 again.
      if (p.segment == 0) {
        s.address = p.frame * 16u + p.offset - base;
        s.frame = p.frame - load_segment;
      } else {
        s.address = pieces[mi][p.segment - 1].start + p.offset;
        s.frame = p.group ? frame_of_group(mi, p.group) : frame_of_segment(mi, p.segment);
      }
      // A duplicate is reported, and the later definition then replaces the earlier one.
      if (publics.count(p.name)) error("duplicate public " + p.name);
      publics[p.name] = s;
    }
  // emplace keeps an existing entry, so a real public wins over a common of the same name. A
  // common at 0x123 gets frame 0x12 and offset 3.
  for (auto& [name, address] : commons) publics.emplace(name, Symbol{address, address / 16});
  auto external = [&](size_t mi, uint32_t index) -> Symbol {
    const std::string& name = modules[mi].externals.at(index - 1).name;
    auto it = publics.find(name);
    if (it == publics.end()) {
      error("unresolved external " + name);
      return Symbol{};
    }
    return it->second;
  };

  // Data, then fixups.
  for (size_t mi = 0; mi < modules.size(); ++mi) {
    const Module& m = modules[mi];
    for (const LeData& d : m.ledata) {
      uint32_t at = pieces[mi][d.segment - 1].start + d.offset;
      out.image.replace(at, d.data.size(), d.data);
    }
    // Fixups add to the value already stored in the field, so the module's data must be in the
    // image first.
    for (const Fixup& f : m.fixups) {
      const LeData& d = m.ledata[f.ledata];
      uint32_t loc = pieces[mi][d.segment - 1].start + d.offset + f.data_offset;
      uint32_t target = 0, target_frame = 0;
      switch (f.target_method) {
        case 0:
          // The target is this module's own piece, as the stored offset counts from there, while
          // the frame belongs to the whole logical segment.
          target = pieces[mi][f.target_datum - 1].start;
          target_frame = frame_of_segment(mi, f.target_datum);
          break;
        case 1:
          target_frame = frame_of_group(mi, f.target_datum);
          target = target_frame * 16;
          break;
        case 2: {
          Symbol s = external(mi, f.target_datum);
          target = s.address;
          target_frame = s.frame;
          break;
        }
        default:
          error("unsupported target method");
          continue;
      }
      uint32_t frame;
      switch (f.frame_method) {
        case 0: frame = frame_of_segment(mi, f.frame_datum); break;
        case 1: frame = frame_of_group(mi, f.frame_datum); break;
        case 2: frame = external(mi, f.frame_datum).frame; break;
        case 5: frame = target_frame; break;
        default: error("unsupported frame method"); continue;
      }
      auto read = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v |= static_cast<uint8_t>(out.image[loc + i]) << (8 * i);
        return v;
      };
      auto write = [&](int n, uint32_t v) {
        for (int i = 0; i < n; ++i) out.image[loc + i] = static_cast<char>(v >> (8 * i));
      };
      switch (f.location) {
        case 1:
        case 9: {
          int n = f.location == 1 ? 2 : 4;
          uint32_t v;
          if (f.seg_relative) {
            // With frame 2, target 0x35 and a stored 2, the field becomes 2 + 0x35 - 0x20 = 0x17.
            if (target < frame * 16) error("target below its frame");
            v = read(n) + target - frame * 16;
            if (n == 2 && target - frame * 16 > 0xFFFF) error("target outside its frame");
          } else {
            // Self-relative values count from the end of the field: a 2-byte field at 0x0C aimed
            // at 0x25 gets 0x25 - 0x0E = 0x17.
            v = read(n) + target - (loc + n);
          }
          write(n, v);
          break;
        }
        case 2:
          write(2, read(2) + frame + load_segment);
          break;
        default:
          error("unsupported location type " + std::to_string(f.location));
      }
    }
  }

  for (size_t mi = 0; mi < modules.size(); ++mi) {
    const ModEnd& e = modules[mi].modend;
    if (!e.has_start) continue;
    if (out.has_entry) error("two entry points");
    out.has_entry = true;
    uint32_t target = pieces[mi][e.target_datum - 1].start + e.displacement;
    uint32_t frame = e.frame_method == 1 ? frame_of_group(mi, e.frame_datum)
                                         : frame_of_segment(mi, e.frame_datum);
    out.cs = static_cast<uint16_t>(frame + load_segment);
    out.ip = static_cast<uint16_t>(target - frame * 16);
  }
  for (const Logical& l : logical)
    if (l.stack) {
      out.ss = static_cast<uint16_t>(l.start / 16 + load_segment);
      // The stack grows down from the segment's end, so 256 bytes give sp 0x100. A full 64K gives
      // 0, from which the first push wraps to the top.
      out.sp = static_cast<uint16_t>(l.length);
    }
  return out;
}

}  // namespace omftest
