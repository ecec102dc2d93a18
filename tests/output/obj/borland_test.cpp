// The Borland debug records: types, source files with their line numbers,
// and the local symbols of each segment.
#include <gtest/gtest.h>

#include "obj_harness.h"
#include "omf_reader.h"

using namespace omftest;
using fenk::kNoSegment;

namespace {

// Turns each reader error into a non-fatal failure and still returns the module, so a test can go
// on to compare what was read.
Module checked(const std::string& bytes) {
  Module m = read_module(bytes);
  for (const std::string& e : m.errors) ADD_FAILURE() << e;
  return m;
}

// These type records precede a module's own types. Their indexes, stored low byte first, run from
// 0x18 to 0x1E, so the first array type a test creates gets 0x1F. Index 0x19 is the one plain
// labels refer to.
const std::string kFixedTypes = record(0x88, "40 E3 1800 0600 2A") + record(0x88, "40 E3 1900 0000 24 00") +
                                record(0x88, "40 E3 1A00 0000 24 01") +
                                record(0x88, "40 E3 1B00 0000 23 00 00 00") +
                                record(0x88, "40 E3 1C00 0000 23 00 04 00") +
                                record(0x88, "40 E3 1D00 0000 23 00 01 00") +
                                record(0x88, "40 E3 1E00 0000 23 00 05 00");

// Compares the whole byte stream, so record order counts as well as content. A type value holds
// the element kind in its low bits and the count from bit 8 up: three words make array type 0x1F
// of 6 bytes, while a single byte uses type 0x08 directly and adds no type record. The global tbl
// appears both in the 0x90 record and among the locals.
TEST(Borland, WholeDebugModule) {
  ObjHarness h(true);
  int32_t code = h.section("code");
  h.line("t.asm", 3, code);
  h.label("start", code, 0, 0);
  h.type_value(fenk::DebugTypeCode::Label);
  h.bytes(code, "\x90");
  h.line("t.asm", 4, code);
  h.label("tbl", code, 1, 1);
  h.type_value(fenk::DebugTypeCode::Word | 3 << 8);
  h.bytes(code, std::string("\x01\x00\x02\x00\x03\x00", 6));
  h.label("one", code, 7, 0);
  h.type_value(fenk::DebugTypeCode::Byte | 1 << 8);
  h.bytes(code, "\x05");
  std::string got = h.finish(true);
  std::string want =
      record(0x80, name_hex("t.asm")) +
      record(0x88, "00 00" + name_hex("The Quorvan Assembler 0.98.39")) + record(0x88, "40 A1") +
      record(0x96, "00" + name_hex("code")) + record(0x98, "28 0800 02 01 01") +
      record(0x90, "00 01" + name_hex("tbl") + "0100 00") + record(0x88, "40 A2 01") +
      record(0x88, "40 EA 04 00") + kFixedTypes + record(0x88, "40 E3 1F00 0600 1A 0A") +
      record(0x88, "40 E8 00" + name_hex("t.asm") + "00000000") +
      record(0x94, "00 01 0300 0000 0400 0100") +
      record(0x88, "40 E6" + name_hex("start") + "1900 00 01 0000" + name_hex("tbl") +
                       "1F00 00 01 0100" + name_hex("one") + "0800 00 01 0700") +
      record(0xA0, "01 0000 90 01 00 02 00 03 00 05") + record(0x8A, "00");
  EXPECT_EQ(got, want);
  EXPECT_TRUE(h.messages.empty());
  checked(got);
}

TEST(Borland, NoRecordsWithoutDebugFlag) {
  ObjHarness h(true);
  int32_t code = h.section("code");
  h.line("t.asm", 1, code);
  h.label("x", code, 0, 0);
  h.bytes(code, "\x90");
  Module m = checked(h.finish(false));
  EXPECT_TRUE(m.lines.empty());
  // The debug comments in the full module above carry type byte 0x40, so its absence shows that
  // finish(false) dropped what the line and label calls had reported.
  for (const Comment& c : m.comments) EXPECT_NE(c.type, 0x40);
}

TEST(Borland, FilesAndSegmentsOfLineNumbers) {
  ObjHarness h(true);
  int32_t a = h.section("a");
  int32_t b = h.section("b");
  h.line("main.asm", 1, a);
  h.bytes(a, "\x90");
  h.line("inc.inc", 7, a);
  h.bytes(a, "\x90");
  h.line("MAIN.ASM", 2, b);  // the same file, in another segment
  h.bytes(b, "\x90\x90");
  h.line("main.asm", 3, b);
  h.line("main.asm", 4, kNoSegment);  // no segment: ignored
  std::string got = h.finish(true);
  Module m = checked(got);
  // Per file: its 0xE8 comment, then its LINNUM records, one per segment run.
  std::vector<std::string> seq;
  // In a 0xE8 body, byte 1 is the class, byte 3 the name length and the name starts at byte 4. The
  // size check keeps shorter comments from being indexed past their end.
  for (const RawRecord& r : m.records) {
    if (r.type == 0x88 && r.body.size() > 3 && static_cast<uint8_t>(r.body[1]) == 0xE8)
      seq.push_back("file " + r.body.substr(4, static_cast<uint8_t>(r.body[3])));
    if (r.type == 0x94) seq.push_back("lines seg " + std::to_string(static_cast<uint8_t>(r.body[1])));
  }
  EXPECT_EQ(seq, (std::vector<std::string>{"file main.asm", "lines seg 1", "lines seg 2",
                                           "file inc.inc", "lines seg 1"}));
  ASSERT_EQ(m.lines.size(), 4u);
  EXPECT_EQ(m.lines[0].line, 1);
  EXPECT_EQ(m.lines[0].offset, 0u);
  EXPECT_EQ(m.lines[1].line, 2);
  EXPECT_EQ(m.lines[2].line, 3);
  EXPECT_EQ(m.lines[2].offset, 2u);
  EXPECT_EQ(m.lines[3].line, 7);
  EXPECT_EQ(m.lines[3].offset, 1u);
}

// The symbol ..start is written as start_of_program, while ext and the segmentless k get no entry.
// Entries keep the order of definition, not of address: the offsets run 2, 1, 3, 4.
TEST(Borland, LocalsAndWhatTheyLeaveOut) {
  ObjHarness h(true);
  int32_t code = h.section("code");
  h.directive("group", "cg code");
  h.label("..start", code, 2, 0);
  h.external("ext");
  h.label("k", kNoSegment, 5, 1);
  h.label("m", code, 1, 0, nullptr);
  h.type_value(fenk::DebugTypeCode::Dword | 2 << 8);
  h.label("f", code, 3, 0);
  h.type_value(fenk::DebugTypeCode::Float | 1 << 8);
  h.label("q", code, 4, 0);
  h.type_value(fenk::DebugTypeCode::Tbyte | 4 << 8);
  h.type_value(fenk::DebugTypeCode::Byte);  // no label waiting: ignored
  h.reserve(code, 0x20);
  Module m = checked(h.finish(true));
  const Comment* locals = nullptr;
  std::vector<std::string> arrays;
  for (const Comment& c : m.comments) {
    if (c.cls == 0xE6) locals = &c;
    if (c.cls == 0xE3 && static_cast<uint8_t>(c.rest[0]) >= 0x1F) arrays.push_back(c.rest);
  }
  ASSERT_NE(locals, nullptr);
  // An entry is a length-prefixed name, two type bytes, the group, the segment and two offset
  // bytes. The group is 1 here because code belongs to cg. The explicit length is needed because
  // the text contains zero bytes.
  EXPECT_EQ(locals->rest, std::string("\x10start_of_program\x19\x00\x01\x01\x02\x00"
                                      "\x01m\x1F\x00\x01\x01\x01\x00"
                                      "\x01" "f\x0E\x00\x01\x01\x03\x00"
                                      "\x01q\x20\x00\x01\x01\x04\x00",
                                      47));
  // The third and fourth bytes are count times element size: 2 dwords give 8, 4 tbytes give 40, or
  // 0x28. The single float makes no array, so q gets the next index, 0x20.
  EXPECT_EQ(arrays, (std::vector<std::string>{std::string("\x1F\x00\x08\x00\x1A\x0C", 6),
                                              std::string("\x20\x00\x28\x00\x1A\x10", 6)}));
}

TEST(Borland, LocalsAbove64kUseTheWideCommentClass) {
  // COMENT has no 32-bit record type: entries with 4-byte offsets go into
  // comments of class 0xF6, the others stay in class 0xE6, in order.
  ObjHarness h(true);
  int32_t code = h.section("code use32");
  h.label("low", code, 0x10, 0);
  h.label("high", code, 0x12345, 0);
  h.label("edge", code, 0xFFFF, 0);
  h.reserve(code, 0x12346);
  Module m = checked(h.finish(true));
  std::vector<std::string> locals;
  for (const RawRecord& r : m.records) {
    EXPECT_NE(r.type, 0x89);
    uint8_t cls = r.body.size() > 1 ? static_cast<uint8_t>(r.body[1]) : 0;
    if (r.type == 0x88 && (cls == 0xE6 || cls == 0xF6)) locals.push_back(r.body);
  }
  // A change of class ends the current comment, so low and edge stay apart although both are of
  // class 0xE6. 0xFFFF is the last offset that fits in two bytes.
  EXPECT_EQ(locals, (std::vector<std::string>{
                        std::string("\x40\xE6\x03low\x19\x00\x00\x01\x10\x00", 12),
                        std::string("\x40\xF6\x04high\x19\x00\x00\x01\x45\x23\x01\x00", 15),
                        std::string("\x40\xE6\x04" "edge\x19\x00\x00\x01\xFF\xFF", 13)}));
  ASSERT_EQ(m.borland_symbols.size(), 3u);
  EXPECT_EQ(m.borland_symbols[1].offset, 0x12345u);
}

}  // namespace
