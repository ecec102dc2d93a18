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

// SEGDEF ACBP byte: alignment in bits 5-7 (0: absolute), combination in
// bits 2-4, B (a 16-bit segment of exactly 64K, length written as 0) and P
// (use32).
constexpr int kAcbpAlignShift = 5;
constexpr int kAcbpCombineShift = 2;
constexpr uint8_t kAcbpBig = 0x02;
constexpr uint8_t kAcbpUse32 = 0x01;

// GRPDEF component: a segment index follows.
constexpr uint8_t kGroupSegmentIndex = 0xFF;

// COMDEF data types: far (element count and size) and near (size).
constexpr uint8_t kComdefFar = 0x61;
constexpr uint8_t kComdefNear = 0x62;

// COMENT attribute byte: 0x40 asks that tools which list comments leave
// the comment out.
constexpr uint8_t kCommentPlain = 0x00;
constexpr uint8_t kCommentNoList = 0x40;

// COMENT classes.
constexpr uint8_t kClassTranslator = 0x00;
constexpr uint8_t kClassOmfExtension = 0xA0;  // first data byte: the subtype below
constexpr uint8_t kExtensionImpdef = 0x01;
constexpr uint8_t kExtensionExpdef = 0x02;
constexpr uint8_t kClassDebugInfo = 0xA1;    // the module carries debug information
constexpr uint8_t kClassLinkPass = 0xA2;     // data 0x01: end of the first link pass
constexpr uint8_t kLinkPassSeparator = 0x01;
// Borland debug records.
constexpr uint8_t kClassBorlandType = 0xE3;
constexpr uint8_t kClassBorlandLocals16 = 0xE6;  // local symbols with 2-byte offsets
constexpr uint8_t kClassBorlandLocals32 = 0xF6;  // local symbols with 4-byte offsets
constexpr uint8_t kClassBorlandSourceFile = 0xE8;
constexpr uint8_t kClassBorlandHeader = 0xEA;

// FIXUPP subrecords. The locat word is written high byte first: bit 15
// marks a FIXUP (not a THREAD) subrecord, bit 14 a segment-relative fixup
// (clear: self-relative), bits 10-13 hold the location type and bits 0-9
// the offset of the field within its LEDATA record's data.
constexpr uint16_t kLocatFixup = 0x8000;
constexpr uint16_t kLocatSegmentRelative = 0x4000;
constexpr int kLocatLocationShift = 10;
constexpr uint16_t kLocatDataOffsetMask = 0x3FF;

enum Location : uint16_t {
  kLocationOffset16 = 1,  // 16-bit offset
  kLocationBase16 = 2,    // 16-bit segment base
  kLocationOffset32 = 9,  // 32-bit offset
};

constexpr uint16_t locat_bits(Location location) {
  return static_cast<uint16_t>(kLocatFixup | location << kLocatLocationShift);
}

// How a fixup (or the MODEND start address) names its frame: the frame
// datum is a segment, group or external index, or there is none and the
// target's own frame is used.
enum FrameMethod : uint8_t {
  kFrameSegment = 0,   // F0
  kFrameGroup = 1,     // F1
  kFrameExternal = 2,  // F2
  kFrameTarget = 5,    // F5
};

// How it names its target. T0 carries a displacement field; T4 to T6 are
// T0 to T2 without one (a fixup's displacement is the value in the data).
enum TargetMethod : uint8_t {
  kTargetSegmentWithDisplacement = 0,  // T0
  kTargetSegment = 4,                  // T4
  kTargetGroup = 5,                    // T5
  kTargetExternal = 6,                 // T6
};

// The fix data byte: frame method in bits 4-6, target method in bits 0-2.
constexpr uint8_t fix_data(FrameMethod frame, TargetMethod target) {
  return static_cast<uint8_t>(frame << 4 | target);
}

// MODEND module type of a main module with a start address.
constexpr uint8_t kModEndMainWithStart = 0xC1;
// MODEND module type of a module without one.
constexpr uint8_t kModEndPlain = 0x00;
}  // namespace omf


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

// The header fields that a record's starter writes, and that a continuation
// of the record writes again. Each record type uses its own few of them.
struct RecordHeader {
  uint32_t group = 0;          // PUBDEF, LINNUM: group index, 0 for none
  uint32_t segment = 0;        // LEDATA, PUBDEF, LINNUM: segment index
  uint32_t frame = 0;          // PUBDEF with neither group nor segment: the frame
  uint32_t offset = 0;         // LEDATA: segment offset of the next data byte
  uint32_t start_offset = 0;   // LEDATA: segment offset of the record's first data byte
  uint32_t comment_class = 0;  // Borland local-symbol COMENT: its class
};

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
  RecordHeader header;
  RecordSink* sink;
  uint8_t buf[1024];
};

// A cleared record with start_nothing and no type.
std::unique_ptr<ObjRecord> new_record(RecordSink* sink);

// The attribute and class bytes that begin a COMENT record's body.
ObjRecord* put_comment_header(ObjRecord* rec, uint8_t attribute, uint8_t cls);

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
