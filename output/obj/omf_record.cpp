/*
 * Collects the fields of OMF records in a fixed buffer and writes them out with length and
 * checksum. The put functions go through reserve_space, which runs the record's starter while
 * nothing is committed and moves on to a continuation when the buffer is full. Callers commit
 * after each whole unit, since only committed bytes are written and the rest is carried over. A
 * record with an owner slot is chained to its full predecessors until emit_record writes them
 * oldest first; one without is written at once and reused. Because a put may switch records,
 * callers must go on with the pointer it returns.
 */
#include "output/obj/omf_record.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace fenk {

ObjRecord::~ObjRecord() {
  // Release a long chain of earlier records without deep recursion.
  RecordSlot p = std::move(previous);
  while (p) {
    // The link is taken out before the record is destroyed, so its destructor finds no chain to
    // follow.
    RecordSlot q = std::move(p->previous);
    p.reset();
    p = std::move(q);
  }
}

std::unique_ptr<ObjRecord> new_record(RecordSink* sink) { return std::make_unique<ObjRecord>(sink); }

// Raw append without any room check; callers have reserved the space.
static void append(ObjRecord* rec, const uint8_t* p, size_t n) {
  std::memcpy(rec->buf + rec->used, p, n);
  rec->used = static_cast<uint16_t>(rec->used + n);
}

static void run_starter(ObjRecord* rec) {
  rec->committed = 1;  // the starter's own writes must not start it again
  rec->starter(*rec);
  rec->committed = rec->used;
}

ObjRecord* reserve_space(ObjRecord* rec, int n) {
  // n must be the size of the whole field, as a field reserved in one call is not split between
  // records.
  if (rec->used + n > kRecordDataMax) rec = continue_record(rec);
  if (rec->committed == 0) run_starter(rec);
  return rec;
}

ObjRecord* continue_record(ObjRecord* rec) {
  // The unit being written (bytes since the last commit) moves to the
  // continuation so that it never straddles two records.
  int carry_len = rec->used - rec->committed;
  // During a starter committed is 1 while used may still be 0, which would give a length of -1.
  if (carry_len < 0) carry_len = 0;
  uint8_t carry[sizeof rec->buf];
  std::memcpy(carry, rec->buf + rec->committed, carry_len);
  rec->used = rec->committed;

  ObjRecord* next;
  // With an owner slot the full record is kept: it becomes the previous of a fresh one, which
  // takes its place in the slot. The fresh record copies type, starter and header, so it opens in
  // the same way.
  if (rec->owner_slot) {
    RecordSlot* slot = rec->owner_slot;
    auto fresh = new_record(rec->sink);
    fresh->starter = rec->starter;
    fresh->type = rec->type;
    fresh->owner_slot = slot;
    fresh->header = rec->header;
    fresh->previous = std::move(*slot);  // the slot held rec itself
    *slot = std::move(fresh);
    next = slot->get();
  } else {
    // Emitting empties the buffer but leaves type, starter and header, so the same record serves
    // as its own continuation.
    emit_record(rec);
    next = rec;
  }
  if (carry_len > 0) {
    // The header fields must stand before the carried bytes, so the starter runs first.
    run_starter(next);
    append(next, carry, carry_len);
  }
  return next;
}

ObjRecord* force_width(ObjRecord* rec, int w) {
  int other = w == 32 ? 16 : 32;
  // The width holds for a whole record, because one bit of its type byte selects it. A record with
  // no width yet can take either; one of the other width must be ended first.
  if (rec->width == other) rec = continue_record(rec);
  rec->width = static_cast<uint16_t>(w);
  return rec;
}

void commit(ObjRecord* rec) { rec->committed = rec->used; }

ObjRecord* put_byte(ObjRecord* rec, uint32_t v) {
  rec = reserve_space(rec, 1);
  uint8_t b = static_cast<uint8_t>(v);
  append(rec, &b, 1);
  return rec;
}

ObjRecord* put_word(ObjRecord* rec, uint32_t v) {
  rec = reserve_space(rec, 2);
  uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  append(rec, b, 2);
  return rec;
}

ObjRecord* put_word_be(ObjRecord* rec, uint32_t v) {
  rec = reserve_space(rec, 2);
  uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  append(rec, b, 2);
  return rec;
}

ObjRecord* put_dword(ObjRecord* rec, uint32_t v) {
  rec = reserve_space(rec, 4);
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                  static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  append(rec, b, 4);
  return rec;
}

// Writes 2 or 4 bytes as the record's width demands. In a new record of even type 0x1234 becomes
// 34 12, while 0x12345 forces 32 bits and becomes 45 23 01 00. After that, small values in the
// record take 4 bytes too.
ObjRecord* put_offset(ObjRecord* rec, uint32_t v) {
  if (rec->type & 1) rec->width = 32;
  if (v > 0xFFFF) rec = force_width(rec, 32);
  int n = rec->width == 32 ? 4 : 2;
  rec = reserve_space(rec, n);
  // A continuation made by reserve_space starts without a width of its own.
  if (rec->width == 0) rec->width = static_cast<uint16_t>(n * 8);
  if (rec->width == 32) {
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    append(rec, b, 4);
  } else {
    uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    append(rec, b, 2);
  }
  return rec;
}

// Indices below 0x80 take one byte. Larger ones take two, high byte first with its top bit set, so
// 0x123 becomes 81 23. Only 15 bits fit.
ObjRecord* put_index(ObjRecord* rec, uint32_t v) {
  if (v < 0x80) return put_byte(rec, v);
  rec = reserve_space(rec, 2);
  uint8_t b[2] = {static_cast<uint8_t>(0x80 | ((v >> 8) & 0x7F)), static_cast<uint8_t>(v)};
  append(rec, b, 2);
  return rec;
}

// Values up to 0x80 are their own single byte. Above that a marker tells how many bytes follow,
// low byte first: 0x81 becomes 81 81 00 and 0x12345 becomes 84 45 23 01.
ObjRecord* put_comdef_length(ObjRecord* rec, uint32_t v) {
  uint8_t b[5];
  int n;
  if (v <= 0x80) {
    b[0] = static_cast<uint8_t>(v);
    n = 1;
  } else {
    int bytes = v <= 0xFFFF ? 2 : v <= 0xFFFFFF ? 3 : 4;
    b[0] = bytes == 2 ? 0x81 : bytes == 3 ? 0x84 : 0x88;
    for (int i = 0; i < bytes; ++i) b[1 + i] = static_cast<uint8_t>(v >> (8 * i));
    n = bytes + 1;
  }
  rec = reserve_space(rec, n);
  append(rec, b, n);
  return rec;
}

ObjRecord* put_name(ObjRecord* rec, const std::string& text) {
  // The count is one byte: longer names are cut at 255 characters. The names
  // a linker matches are checked before the module is written; module,
  // source file and debug names are only cut.
  size_t len = text.size() > 255 ? 255 : text.size();
  // Count and text are reserved together so that a name stays in one record.
  rec = reserve_space(rec, static_cast<int>(len + 1));
  uint8_t b[256];
  b[0] = static_cast<uint8_t>(len);
  for (size_t i = 0; i < len; ++i) {
    // toupper is defined only for unsigned char values and EOF, so a plain char above 127 must be
    // converted first.
    unsigned char c = static_cast<unsigned char>(text[i]);
    b[1 + i] = rec->sink->uppercase_names ? static_cast<uint8_t>(std::toupper(c)) : c;
  }
  append(rec, b, len + 1);
  return rec;
}

ObjRecord* put_comment_header(ObjRecord* rec, uint8_t attribute, uint8_t cls) {
  rec = put_byte(rec, attribute);
  return put_byte(rec, cls);
}

ObjRecord* put_bytes(ObjRecord* rec, const uint8_t* data, size_t n) {
  rec = reserve_space(rec, static_cast<int>(n));
  append(rec, data, n);
  return rec;
}

void start_nothing(ObjRecord&) {}

void start_ledata(ObjRecord& rec) {
  ObjRecord* r = put_index(&rec, rec.header.segment);
  // Notes where this record's data begins. The caller must have set header.offset before the first
  // write, since the starter reads it here.
  r->header.start_offset = r->header.offset;
  put_offset(r, r->header.offset);
}

void start_pubdef(ObjRecord& rec) {
  ObjRecord* r = put_index(&rec, rec.header.group);
  r = put_index(r, rec.header.segment);
  // PUBDEF has a frame field only when both group and segment index are zero, as for absolute
  // publics.
  if (rec.header.group == 0 && rec.header.segment == 0) put_word(r, rec.header.frame);
}

void start_linnum(ObjRecord& rec) {
  ObjRecord* r = put_index(&rec, rec.header.group);
  put_index(r, rec.header.segment);
}

void start_borland_locals(ObjRecord& rec) {
  put_comment_header(&rec, omf::kCommentNoList, static_cast<uint8_t>(rec.header.comment_class));
}

static void write_record(const ObjRecord* rec) {
  std::FILE* out = rec->sink->out;
  // COMENT has no 32-bit form: a comment holding 4-byte offsets keeps its type.
  uint8_t type = static_cast<uint8_t>(rec->type);
  // The low bit of the type byte marks the 32-bit form of a record.
  if (rec->width == 32 && rec->type != omf::COMENT) type |= 1;
  // The length counts the data and the checksum byte but not the three header bytes.
  uint16_t len = static_cast<uint16_t>(rec->committed + 1);
  uint8_t head[3] = {type, static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8)};
  unsigned sum = head[0] + head[1] + head[2];
  for (int i = 0; i < rec->committed; ++i) sum += rec->buf[i];
  // Makes all bytes of the record add up to 0 modulo 256: 96 02 00 00 sums to 0x98, so the
  // checksum is 0x68.
  uint8_t check = static_cast<uint8_t>(-sum);
  if (!out) return;
  std::fwrite(head, 1, 3, out);
  std::fwrite(rec->buf, 1, rec->committed, out);
  std::fputc(check, out);
}

void emit_record(ObjRecord* rec) {
  // The earlier records of the chain come first, oldest first.
  std::vector<RecordSlot> chain;
  // Unlinking the chain into a vector first means each record emitted below has no predecessors
  // left, so recursion does not deepen with the length of the chain.
  for (RecordSlot p = std::move(rec->previous); p;) {
    RecordSlot q = std::move(p->previous);
    chain.push_back(std::move(p));
    p = std::move(q);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    emit_record(it->get());
    it->reset();
  }
  // A record with nothing committed produces no output, but its child is still written.
  if (rec->committed != 0) write_record(rec);
  if (rec->child) {
    emit_record(rec->child.get());
    rec->child.reset();
  }
  // Leaves the record ready for reuse under a new type. Without an owner slot it will be written
  // at once when it next fills up.
  rec->used = rec->committed = rec->width = 0;
  rec->owner_slot = nullptr;
}

void commit_and_emit(ObjRecord* rec) {
  commit(rec);
  emit_record(rec);
}

}  // namespace fenk
