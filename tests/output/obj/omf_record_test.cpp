// The OMF record builder: field encodings, continuation without splitting a
// unit, the 16/32-bit forms and the order of record chains.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "obj_harness.h"
#include "omf_reader.h"
#include "output/obj/omf_record.h"

using namespace fenk;
using omftest::record;

namespace {

// Collects everything written through one sink.
class Written {
 public:
  Written() { sink.out = open_memstream(&buf_, &size_); }
  ~Written() { std::free(buf_); }
  // The stream updates buf_ and size_ only on a flush or close, so the flush must come before the
  // copy.
  std::string bytes() {
    std::fflush(sink.out);
    return std::string(buf_, size_);
  }
  // Call this after the last bytes(), which still flushes the stream. The destructor frees the
  // buffer but does not close the stream.
  void close() { std::fclose(sink.out); }
  RecordSink sink;

 private:
  char* buf_ = nullptr;
  size_t size_ = 0;
};

std::string one_field(ObjRecord* (*put)(ObjRecord*, uint32_t), uint32_t v) {
  Written w;
  auto rec = new_record(&w.sink);
  rec->type = 0x96;
  put(rec.get(), v);
  commit_and_emit(rec.get());
  std::string b = w.bytes();
  w.close();
  // Drops the type and two length bytes in front and the checksum behind, 4 bytes in all.
  return b.substr(3, b.size() - 4);  // the body alone
}

TEST(OmfRecord, IndexAndCommunalLengthEncodings) {
  // The values sit on both sides of each change of form: an index outgrows one byte at 0x80, a
  // communal length at 0x81. Strings with a zero byte state their size, because a bare literal
  // would end there.
  struct Case {
    ObjRecord* (*put)(ObjRecord*, uint32_t);
    uint32_t value;
    std::string bytes;
  } cases[] = {
      {put_index, 0x7F, "\x7F"},
      {put_index, 0x80, std::string("\x80\x80", 2)},
      {put_index, 0x1234, "\x92\x34"},
      {put_comdef_length, 0x80, "\x80"},
      {put_comdef_length, 0x81, std::string("\x81\x81\x00", 3)},
      {put_comdef_length, 0xFFFF, "\x81\xFF\xFF"},
      {put_comdef_length, 0x10000, std::string("\x84\x00\x00\x01", 4)},
      {put_comdef_length, 0x1000000, std::string("\x88\x00\x00\x00\x01", 5)},
      {put_word_be, 0xC401, "\xC4\x01"},
  };
  for (const Case& c : cases) EXPECT_EQ(one_field(c.put, c.value), c.bytes) << c.value;
}

// Only committed bytes are written: a name that was put but not committed leaves nothing, not even
// a record header.
TEST(OmfRecord, EmptyRecordIsNotWritten) {
  Written w;
  auto rec = new_record(&w.sink);
  rec->type = 0x96;
  put_name(rec.get(), "lost");  // never committed
  emit_record(rec.get());
  EXPECT_EQ(w.bytes(), "");
  w.close();
}

TEST(OmfRecord, ManyNamesContinueWithoutSplittingAName) {
  Written w;
  auto owned = new_record(&w.sink);
  ObjRecord* rec = owned.get();
  rec->type = 0x96;
  std::vector<std::string> names;
  // The names and their length bytes come to 1544 bytes, more than the 1024 that the reader
  // accepts in one record, so a continuation is forced.
  for (int i = 0; i < 60; ++i) {
    names.push_back(std::string(20 + i % 7, static_cast<char>('a' + i % 26)) + std::to_string(i));
    // The call may return a new record, so later calls must go on with the result.
    rec = put_name(rec, names.back());
    commit(rec);
  }
  emit_record(rec);
  std::string bytes = w.bytes();
  w.close();
  // Read back as consecutive LNAMES records: every name whole and in order.
  std::vector<std::string> got;
  size_t pos = 0;
  int count = 0;
  while (pos < bytes.size()) {
    ASSERT_EQ(static_cast<uint8_t>(bytes[pos]), 0x96);
    size_t len = static_cast<uint8_t>(bytes[pos + 1]) | static_cast<uint8_t>(bytes[pos + 2]) << 8;
    EXPECT_LE(len, static_cast<size_t>(kRecordDataMax + 1));
    // The last byte counted by len is the checksum, so the names end one byte earlier.
    size_t p = pos + 3, end = pos + 3 + len - 1;
    while (p < end) {
      size_t n = static_cast<uint8_t>(bytes[p]);
      ASSERT_LE(p + 1 + n, end) << "a name straddles two records";
      got.push_back(bytes.substr(p + 1, n));
      p += 1 + n;
    }
    pos += 3 + len;
    ++count;
  }
  EXPECT_EQ(got, names);
  EXPECT_GE(count, 2);
}

TEST(OmfRecord, LargeOffsetMovesTheUnitIntoA32BitRecord) {
  Written w;
  auto owned = new_record(&w.sink);
  ObjRecord* rec = owned.get();
  rec->type = 0x90;
  // The starter writes the group and segment that open the body. A continuation needs them again,
  // which is why both expected bodies begin with 00 01.
  rec->starter = start_pubdef;
  rec->header.segment = 1;
  rec = put_name(rec, "a");
  rec = put_offset(rec, 0x10);
  rec = put_byte(rec, 0);
  commit(rec);
  // The name is put before the offset proves too large for two bytes. As neither is committed yet,
  // both must move together to the 0x91 record.
  rec = put_name(rec, "b");
  rec = put_offset(rec, 0x12345);
  rec = put_byte(rec, 0);
  commit(rec);
  // This offset would fit in two bytes, but the unit stays in the open 32-bit record and is
  // written as 20000000.
  rec = put_name(rec, "c");
  rec = put_offset(rec, 0x20);
  rec = put_byte(rec, 0);
  commit(rec);
  emit_record(rec);
  std::string want = record(0x90, "00 01 01 61 1000 00") +
                     record(0x91, "00 01 01 62 45230100 00 01 63 20000000 00");
  EXPECT_EQ(w.bytes(), want);
  w.close();
}

TEST(OmfRecord, ChainWritesEarlierRecordsAndChildrenInOrder) {
  // A LEDATA record kept in a slot, continued twice, each part with its own
  // FIXUPP child: LEDATA, FIXUPP, LEDATA, FIXUPP, LEDATA.
  Written w;
  RecordSlot slot = new_record(&w.sink);
  slot->type = 0xA0;
  slot->starter = start_ledata;
  slot->owner_slot = &slot;
  slot->header.segment = 1;
  uint32_t position = 0;
  std::string chunk(1000, '\x90');
  for (int part = 0; part < 3; ++part) {
    // Fetched again in each round, because a continuation may have put another record in the slot.
    ObjRecord* rec = slot.get();
    // Set before space is reserved, so that a continuation starts with the right offset. Two
    // chunks of 1000 bytes do not fit in one record, hence the expected 0, 1000 and 2000.
    rec->header.offset = position;
    rec = reserve_space(rec, static_cast<int>(chunk.size()));
    rec = put_bytes(rec, reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
    commit(rec);
    position += static_cast<uint32_t>(chunk.size());
    // The last part gets no child, so the chain ends with a LEDATA record.
    if (part < 2) {
      rec->child = new_record(&w.sink);
      rec->child->type = 0x9C;
      rec->child->owner_slot = &rec->child;
      ObjRecord* fix = put_word_be(rec->child.get(), 0xC400 + part);
      fix = put_byte(fix, 0x54);
      fix = put_index(fix, 1);
      commit(fix);
    }
  }
  emit_record(slot.get());
  std::string bytes = w.bytes();
  w.close();
  std::vector<int> types;
  std::vector<uint32_t> offsets;
  for (size_t pos = 0; pos < bytes.size();) {
    size_t len = static_cast<uint8_t>(bytes[pos + 1]) | static_cast<uint8_t>(bytes[pos + 2]) << 8;
    types.push_back(static_cast<uint8_t>(bytes[pos]));
    // The one-byte segment index is at pos + 3, which puts the low offset byte at pos + 4.
    if (types.back() == 0xA0)
      offsets.push_back(static_cast<uint8_t>(bytes[pos + 4]) |
                        static_cast<uint8_t>(bytes[pos + 5]) << 8);
    pos += 3 + len;
  }
  EXPECT_EQ(types, (std::vector<int>{0xA0, 0x9C, 0xA0, 0x9C, 0xA0}));
  EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 1000, 2000}));
}

TEST(OmfRecord, UppercaseAppliesToEveryName) {
  Written w;
  // The switch belongs to the sink, so put_name converts the text without any argument for it.
  w.sink.uppercase_names = true;
  auto rec = new_record(&w.sink);
  rec->type = 0x80;
  put_name(rec.get(), "Mixed.asm");
  commit_and_emit(rec.get());
  EXPECT_EQ(w.bytes(), record(0x80, omftest::name_hex("MIXED.ASM")));
  w.close();
}

}  // namespace
