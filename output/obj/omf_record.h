// The OMF record builder: an in-memory record that accepts fields, continues
// itself in a new record of the same type when it fills up, keeps the records
// that must follow it (a LEDATA record's FIXUPP record) and writes finished
// records with their length and checksum.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace fenk {

// A record never holds more data bytes than this; its length field is at
// most one more (the checksum byte).
constexpr int kRecordDataMax = 1021;

// OMF record type bytes (even, 16-bit form).
namespace omf {
constexpr uint16_t THEADR = 0x80;
constexpr uint16_t COMENT = 0x88;
constexpr uint16_t MODEND = 0x8A;
constexpr uint16_t EXTDEF = 0x8C;
constexpr uint16_t PUBDEF = 0x90;
constexpr uint16_t LINNUM = 0x94;
constexpr uint16_t LNAMES = 0x96;
constexpr uint16_t SEGDEF = 0x98;
constexpr uint16_t GRPDEF = 0x9A;
constexpr uint16_t FIXUPP = 0x9C;
constexpr uint16_t LEDATA = 0xA0;
constexpr uint16_t COMDEF = 0xB0;
}  // namespace omf

// Comment classes of the Borland local-symbol records: entries with 2-byte
// offsets, and entries with 4-byte offsets.
constexpr uint32_t kBorlandLocals16 = 0xE6;
constexpr uint32_t kBorlandLocals32 = 0xF6;

// Where finished records go, and the module-wide name setting.
struct RecordSink {
  std::FILE* out = nullptr;
  bool uppercase_names = false;
};

struct ObjRecord;
using RecordSlot = std::unique_ptr<ObjRecord>;
// Writes a record's header fields when it receives its first content.
using RecordStarter = void (*)(ObjRecord& rec);

void start_nothing(ObjRecord& rec);
void start_ledata(ObjRecord& rec);
void start_pubdef(ObjRecord& rec);
void start_linnum(ObjRecord& rec);
void start_borland_locals(ObjRecord& rec);

struct ObjRecord {
  explicit ObjRecord(RecordSink* s) : sink(s) {}
  ~ObjRecord();
  ObjRecord(const ObjRecord&) = delete;
  ObjRecord& operator=(const ObjRecord&) = delete;

  RecordStarter starter = start_nothing;
  uint16_t used = 0;
  uint16_t committed = 0;  // 0: the starter has not run yet
  uint16_t width = 0;      // 0, 16 or 32
  uint16_t type = 0;
  RecordSlot child;                  // written right after this record
  RecordSlot* owner_slot = nullptr;  // where this record is kept, if anywhere
  RecordSlot previous;               // earlier record of a continued chain
  uint32_t params[3] = {0, 0, 0};
  RecordSink* sink;
  uint8_t buf[1024];
};

// A cleared record with start_nothing and no type.
std::unique_ptr<ObjRecord> new_record(RecordSink* sink);

// Field writers. Each makes room first and returns the record to go on
// writing to, which is a continuation when the record filled up.
ObjRecord* put_byte(ObjRecord* rec, uint32_t v);
ObjRecord* put_word(ObjRecord* rec, uint32_t v);
ObjRecord* put_word_be(ObjRecord* rec, uint32_t v);
ObjRecord* put_dword(ObjRecord* rec, uint32_t v);
ObjRecord* put_offset(ObjRecord* rec, uint32_t v);
ObjRecord* put_index(ObjRecord* rec, uint32_t v);
ObjRecord* put_comdef_length(ObjRecord* rec, uint32_t v);
ObjRecord* put_name(ObjRecord* rec, const std::string& text);
ObjRecord* put_bytes(ObjRecord* rec, const uint8_t* data, size_t n);

// Make room for n bytes (continuing the record if needed; running the
// starter on first content).
ObjRecord* reserve_space(ObjRecord* rec, int n);
ObjRecord* force_width(ObjRecord* rec, int w);
void commit(ObjRecord* rec);
ObjRecord* continue_record(ObjRecord* rec);
// Write the record's earlier chain, itself and its child chain, then clear it.
void emit_record(ObjRecord* rec);
void commit_and_emit(ObjRecord* rec);

// Room left for data in the record before it must be continued.
inline int record_room(const ObjRecord* rec) { return kRecordDataMax - rec->used; }

}  // namespace fenk
