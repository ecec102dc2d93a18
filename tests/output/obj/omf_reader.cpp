/*
 * Walks a byte string record by record: framing and checksum are tested on the raw bytes, then a
 * bounds-checked cursor decodes the body into the vectors of a Module. Problems are appended as
 * text to Module::errors and reading goes on where it can, so one pass can report several; only
 * broken framing or data after the end record stops the loop. Index checks compare against the
 * vectors as filled so far, which is why a record can refer only to definitions before it.
 * Duplicate names are looked for after the loop, once the lists are complete.
 */
#include "omf_reader.h"

#include <cstdio>
#include <set>

namespace omftest {

namespace {

// Reads fields of one record body; any read past the end is an error.
class Body {
 public:
  // Keeps a reference to the string, so the body must outlive the reader.
  Body(const std::string& b, bool wide) : b_(b), wide_(wide) {}
  bool ok() const { return ok_; }
  bool at_end() const { return pos_ >= b_.size(); }
  size_t pos() const { return pos_; }
  size_t left() const { return pos_ <= b_.size() ? b_.size() - pos_ : 0; }

  // Past the end this returns 0 and clears ok_, which is not set again. Callers can therefore read
  // a run of fields and test ok() once afterwards.
  uint32_t byte() {
    if (pos_ >= b_.size()) {
      ok_ = false;
      return 0;
    }
    return static_cast<uint8_t>(b_[pos_++]);
  }
  // Low byte first: 34 12 gives 0x1234. The low byte is read in its own statement because the
  // operands of | have no fixed order of evaluation.
  uint32_t word() {
    uint32_t lo = byte();
    return lo | byte() << 8;
  }
  uint32_t dword() {
    uint32_t lo = word();
    return lo | word() << 16;
  }
  uint32_t offset() { return wide_ ? dword() : word(); }
  // Values up to 0x7F take one byte. A set high bit announces a second byte, high part first: 92
  // 34 gives 0x12 << 8 | 0x34 = 0x1234.
  uint32_t index() {
    uint32_t first = byte();
    if (first & 0x80) return (first & 0x7F) << 8 | byte();
    return first;
  }
  // A length larger than what is left fails the body and does not move past the length byte; the
  // loops over names end because they test ok() as well as at_end().
  std::string name() {
    uint32_t n = byte();
    if (left() < n) {
      ok_ = false;
      return "";
    }
    std::string s = b_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  // Also serves to drop bytes that cannot be decoded: it leaves the cursor at the end, so no
  // second error about leftover bytes follows.
  std::string rest() {
    std::string s = pos_ < b_.size() ? b_.substr(pos_) : "";
    pos_ = b_.size();
    return s;
  }
  // Up to 0x80 the first byte is the value itself. 0x81, 0x84 and 0x88 announce 2, 3 or 4 bytes,
  // low byte first: 84 00 00 01 gives 0x10000.
  uint32_t communal_length() {
    uint32_t first = byte();
    if (first <= 0x80) return first;
    int n = first == 0x81 ? 2 : first == 0x84 ? 3 : first == 0x88 ? 4 : -1;
    if (n < 0) {
      ok_ = false;
      return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= byte() << (8 * i);
    return v;
  }

 private:
  const std::string& b_;
  bool wide_;
  size_t pos_ = 0;
  bool ok_ = true;
};

std::string hex8(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
  return buf;
}

}  // namespace

// Follows two one-based indices, segment to name number to name. Zero or an index past the end at
// either step gives an empty string.
std::string Module::segment_name(uint32_t seg_index) const {
  if (seg_index == 0 || seg_index > segdefs.size()) return "";
  uint32_t n = segdefs[seg_index - 1].name;
  return n >= 1 && n <= lnames.size() ? lnames[n - 1] : "";
}

std::vector<int> Module::types() const {
  std::vector<int> t;
  for (const RawRecord& r : records) t.push_back(r.type);
  return t;
}

// Returns a Module for broken input too, holding whatever was decoded around the errors, so look
// at errors before relying on the contents.
Module read_module(const std::string& bytes) {
  Module m;
  auto error = [&](const std::string& what) { m.errors.push_back(what); };
  size_t pos = 0;
  int last_type = -1;
  bool saw_modend = false;

  while (pos < bytes.size()) {
    // Tested only while bytes remain, so a MODEND that is the last record passes.
    if (saw_modend) {
      error("data after MODEND");
      break;
    }
    // The shortest record is a type byte, two length bytes and a checksum. The test also keeps the
    // two length reads below inside the string.
    if (bytes.size() - pos < 4) {
      error("truncated record header");
      break;
    }
    uint8_t type = static_cast<uint8_t>(bytes[pos]);
    size_t len = static_cast<uint8_t>(bytes[pos + 1]) | static_cast<uint8_t>(bytes[pos + 2]) << 8;
    // The length counts the body and the checksum, so it is at least 1; with 0, the len - 1 below
    // would wrap. A length of 5 means 4 body bytes in a record of 8.
    if (len == 0 || pos + 3 + len > bytes.size()) {
      error("record length runs past the end");
      break;
    }
    // The bytes of a record, checksum included, must add up to a multiple of 256. A mismatch is
    // reported, but the record is still decoded.
    unsigned sum = 0;
    for (size_t i = 0; i < 3 + len; ++i) sum += static_cast<uint8_t>(bytes[pos + i]);
    if ((sum & 0xFF) != 0) error("bad checksum in record " + hex8(type));
    if (len > 1024) error("record longer than 1024 bytes");
    RawRecord raw{type, bytes.substr(pos + 3, len - 1)};
    pos += 3 + len;
    m.records.push_back(raw);
    if (m.records.size() == 1 && type != 0x80) error("module does not start with THEADR");

    // An odd type is the 32-bit form of the even one below it, and its offset fields take 4 bytes.
    bool wide = type & 1;
    Body b(raw.body, wide);
    // Zero passes here. Records that refuse it, such as LINNUM and LEDATA, make their own test.
    auto check_index = [&](uint32_t v, size_t count, const char* what) {
      if (v > count) error(std::string(what) + " index " + std::to_string(v) + " undefined");
    };

    switch (type) {
      case 0x80:
        m.module_name = b.name();
        break;
      case 0x88: {
        Comment c;
        c.type = static_cast<uint8_t>(b.byte());
        c.cls = static_cast<uint8_t>(b.byte());
        c.rest = b.rest();
        m.comments.push_back(c);
        if (c.type == 0x40 && (c.cls == 0xE6 || c.cls == 0xF6)) {
          // b has been drained by rest(), so a second reader walks the saved bytes. Its ok() must
          // be tested separately, because the check after the switch sees only b.
          Body s(c.rest, c.cls == 0xF6);
          while (s.ok() && !s.at_end()) {
            BorlandSymbol sym;
            sym.is32 = c.cls == 0xF6;
            sym.name = s.name();
            sym.type = static_cast<uint16_t>(s.word());
            sym.group = s.index();
            sym.segment = s.index();
            sym.offset = s.offset();
            check_index(sym.group, m.grpdefs.size(), "group");
            if (sym.segment == 0 || sym.segment > m.segdefs.size())
              error("local symbol segment index undefined");
            m.borland_symbols.push_back(sym);
          }
          if (!s.ok()) error("local-symbol comment is shorter than its fields");
        }
        break;
      }
      case 0x8A:
      case 0x8B: {
        saw_modend = true;
        m.modend.module_type = static_cast<uint8_t>(b.byte());
        if (m.modend.module_type & 0x40) {
          m.modend.has_start = true;
          uint32_t fd = b.byte();
          m.modend.frame_method = (fd >> 4) & 7;
          m.modend.target_method = fd & 3;
          // The flag bits decide which fields are present, so the reads must keep this order. With
          // fd 0x50 the frame method is 5 and has no datum, while a target datum and a
          // displacement follow.
          if (!(fd & 0x80) && m.modend.frame_method < 3) m.modend.frame_datum = b.index();
          if (!(fd & 0x08)) m.modend.target_datum = b.index();
          if (!(fd & 0x04)) m.modend.displacement = b.offset();
          if (m.modend.frame_method == 0) check_index(m.modend.frame_datum, m.segdefs.size(), "segment");
          if (m.modend.frame_method == 1) check_index(m.modend.frame_datum, m.grpdefs.size(), "group");
          if (m.modend.target_method == 0) check_index(m.modend.target_datum, m.segdefs.size(), "segment");
        }
        break;
      }
      case 0x8C:
        while (b.ok() && !b.at_end()) {
          ExtDef e;
          e.name = b.name();
          // The index is not kept but must be consumed, or the next name would start on it.
          b.index();
          m.externals.push_back(e);
        }
        break;
      case 0xB0:
        while (b.ok() && !b.at_end()) {
          ExtDef e;
          e.common = true;
          e.name = b.name();
          b.index();
          uint32_t dt = b.byte();
          // Type 0x61 has two lengths, count then element size: 0A 04 gives 10 * 4 = 40 bytes.
          // Type 0x62 has the size alone.
          if (dt == 0x61) {
            e.far = true;
            e.elements = b.communal_length();
            e.element_size = b.communal_length();
            e.size = e.elements * e.element_size;
          } else if (dt == 0x62) {
            e.size = b.communal_length();
          } else {
            error("unknown COMDEF data type " + hex8(dt));
            b.rest();
          }
          m.externals.push_back(e);
        }
        break;
      case 0x90:
      case 0x91: {
        uint32_t grp = b.index(), seg = b.index();
        uint16_t frame = 0;
        // The frame word exists only when group and segment are both 0; otherwise the next byte
        // already belongs to the first name.
        if (grp == 0 && seg == 0) frame = static_cast<uint16_t>(b.word());
        check_index(grp, m.grpdefs.size(), "group");
        check_index(seg, m.segdefs.size(), "segment");
        while (b.ok() && !b.at_end()) {
          PubDef p;
          p.group = grp;
          p.segment = seg;
          p.frame = frame;
          p.is32 = wide;
          p.name = b.name();
          p.offset = b.offset();
          b.index();
          m.pubdefs.push_back(p);
        }
        break;
      }
      case 0x94:
      case 0x95: {
        uint32_t grp = b.index(), seg = b.index();
        check_index(grp, m.grpdefs.size(), "group");
        if (seg == 0 || seg > m.segdefs.size()) error("LINNUM segment index undefined");
        while (b.ok() && !b.at_end()) {
          LineNum l;
          l.group = grp;
          l.segment = seg;
          l.line = static_cast<uint16_t>(b.word());
          l.offset = b.offset();
          m.lines.push_back(l);
        }
        break;
      }
      case 0x96:
        while (b.ok() && !b.at_end()) m.lnames.push_back(b.name());
        break;
      case 0x98:
      case 0x99: {
        SegDef s;
        s.is32 = wide;
        s.acbp = static_cast<uint8_t>(b.byte());
        // Zero in the top three bits marks an absolute segment, which alone carries a frame word
        // and one more byte before the length. For 0x69 the shift gives 3, so the length comes
        // next.
        if ((s.acbp >> 5) == 0) {
          s.frame = static_cast<uint16_t>(b.word());
          b.byte();
        }
        s.length = b.offset();
        s.name = b.index();
        s.class_name = b.index();
        s.overlay = b.index();
        for (uint32_t n : {s.name, s.class_name, s.overlay})
          if (n == 0 || n > m.lnames.size()) error("SEGDEF name index undefined");
        if ((s.acbp & 2) && s.length != 0) error("big segment with a non-zero length");
        if (s.length > 0x10000 && (s.acbp >> 5) == 0) error("absolute segment longer than 64K");
        if (s.length > 0x10000 && !(s.acbp & 1)) error("use16 segment longer than 64K");
        // Added even after an error, so that later segment indices still count correctly.
        m.segdefs.push_back(s);
        break;
      }
      case 0x9A: {
        GrpDef g;
        g.name = b.index();
        if (g.name == 0 || g.name > m.lnames.size()) error("GRPDEF name index undefined");
        while (b.ok() && !b.at_end()) {
          if (b.byte() != 0xFF) error("GRPDEF component is not a segment index");
          uint32_t s = b.index();
          if (s == 0 || s > m.segdefs.size()) error("GRPDEF segment index undefined");
          g.segments.push_back(s);
        }
        m.grpdefs.push_back(g);
        break;
      }
      case 0x9C:
      case 0x9D: {
        // Several FIXUPP records may follow one LEDATA, since each patches the latest data record.
        if (last_type != 0xA0 && last_type != 0xA1 && last_type != 0x9C && last_type != 0x9D)
          error("FIXUPP does not follow LEDATA");
        if (m.ledata.empty()) break;
        const LeData& d = m.ledata.back();
        while (b.ok() && !b.at_end()) {
          uint32_t first = b.byte();
          if (!(first & 0x80)) {
            // THREAD subrecord: method and, for most methods, an index.
            int method = (first >> 2) & 7;
            bool frame = first & 0x40;
            // Only frame threads of method 3 and up lack an index: 0x54 is a frame thread of
            // method 5 and ends here.
            if (!frame || method < 3) b.index();
            continue;
          }
          Fixup f;
          f.ledata = m.ledata.size() - 1;
          // High byte first, unlike word(). C4 01 gives 0xC401: segment-relative, location 1, data
          // offset 1.
          f.locat = static_cast<uint16_t>(first << 8 | b.byte());
          f.seg_relative = f.locat & 0x4000;
          f.location = (f.locat >> 10) & 0xF;
          f.data_offset = f.locat & 0x3FF;
          f.fix_data = static_cast<uint8_t>(b.byte());
          if (f.fix_data & 0x88) error("fixup uses a thread that was never defined");
          f.frame_method = (f.fix_data >> 4) & 7;
          f.target_method = f.fix_data & 3;
          if (f.frame_method < 3) f.frame_datum = b.index();
          f.target_datum = b.index();
          if (!(f.fix_data & 4)) {
            f.has_displacement = true;
            f.displacement = b.offset();
          }
          switch (f.frame_method) {
            case 0: check_index(f.frame_datum, m.segdefs.size(), "frame segment"); break;
            case 1: check_index(f.frame_datum, m.grpdefs.size(), "frame group"); break;
            case 2: check_index(f.frame_datum, m.externals.size(), "frame external"); break;
            case 4: case 5: break;
            default: error("unsupported frame method"); break;
          }
          // The target method picks the list to count. Method 3 gets a count of 0, so its index is
          // reported whatever it is.
          size_t count = f.target_method == 0 ? m.segdefs.size()
                         : f.target_method == 1 ? m.grpdefs.size()
                         : f.target_method == 2 ? m.externals.size() : 0;
          if (f.target_datum == 0 || f.target_datum > count) error("fixup target index undefined");
          int size = f.location == 0 || f.location == 4 ? 1
                     : f.location == 1 || f.location == 2 || f.location == 5 ? 2
                     : f.location == 3 || f.location == 9 || f.location == 13 ? 4 : 6;
          // A location must end inside the data: with 1000 bytes, a 2-byte one can start at 998 at
          // the latest.
          if (f.data_offset + size > d.data.size()) error("fixup outside its LEDATA record");
          if (!f.seg_relative && (f.location == 2 || f.location == 3 || f.location == 11))
            error("self-relative fixup of a segment base");
          m.fixups.push_back(f);
        }
        break;
      }
      case 0xA0:
      case 0xA1: {
        LeData d;
        d.is32 = wide;
        d.segment = b.index();
        d.offset = b.offset();
        d.data = b.rest();
        // A stored segment length of 0 counts as a limit of 0x10000. With length 0x20, 0x11 bytes
        // at offset 0x10 end at 0x21 and are reported. The first test must come before the lookup
        // in segdefs.
        if (d.segment == 0 || d.segment > m.segdefs.size())
          error("LEDATA segment index undefined");
        else if (d.offset + d.data.size() > (m.segdefs[d.segment - 1].length
                                                  ? m.segdefs[d.segment - 1].length
                                                  : 0x10000u))
          error("LEDATA beyond the end of its segment");
        if (d.data.size() > 1024) error("LEDATA holds more than 1024 bytes");
        // The offset itself fits in 16 bits, but the data may run over: 0xFFF0 plus 0x20 bytes
        // ends at 0x10010.
        if (!wide && d.offset + d.data.size() > 0x10000u)
          error("16-bit LEDATA reaches past offset 0xFFFF");
        m.ledata.push_back(d);
        break;
      }
      default:
        error("unknown record type " + hex8(type));
        b.rest();
        break;
    }
    // A failed name can leave bytes unread, so the short-record test comes first and only one of
    // the two errors is given.
    if (!b.ok()) error("record " + hex8(type) + " is shorter than its fields");
    else if (!b.at_end()) error("record " + hex8(type) + " has bytes beyond its fields");
    last_type = type;
  }
  if (!saw_modend) error("module has no MODEND");
  // Names are unique per kind; a name cut short can make two of them equal.
  std::set<std::string> seen;
  for (const PubDef& p : m.pubdefs)
    if (!seen.insert(p.name).second) error("public " + p.name + " defined twice");
  // Cleared between the lists, so a name may be both public and external.
  seen.clear();
  for (const ExtDef& e : m.externals)
    if (!seen.insert(e.name).second) error("external " + e.name + " declared twice");
  return m;
}

}  // namespace omftest
