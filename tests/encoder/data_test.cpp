// Data declarations of every unit size, their errors and TIMES, and incbin
// with skip, length and the include-path search.
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "encoder_fixture.h"

namespace {

using namespace enc_test;

// With the default segments the item is a plain constant. Passing seg makes it relocatable, which
// a word or dword turns into an Address piece and DB rejects.
ExtOperand number(int32_t v, int32_t seg = kNoSegment, int32_t wrt = kNoSegment) {
  ExtOperand e;
  e.item_kind = DataItemKind::Number;
  e.off = v;
  e.seg = seg;
  e.wrt_seg = wrt;
  return e;
}

// Stores the pointer without copying, so the characters must outlive the item. A negative len
// means strlen; a string with a zero byte inside needs its length given, since strlen would stop
// after the first character of "a\0b".
ExtOperand text(const char* s, int32_t len = -1) {
  ExtOperand e;
  e.item_kind = DataItemKind::String;
  e.str_text = s;
  e.str_len = len < 0 ? static_cast<int32_t>(std::strlen(s)) : len;
  return e;
}

// Models a converted float: raw bytes owned by the item but presented as a string. str_text points
// into the item's own heap buffer, and that stays valid when the item is moved, because moving the
// unique_ptr does not relocate the buffer.
ExtOperand float_bytes(std::initializer_list<uint8_t> bytes) {
  ExtOperand e;
  e.item_kind = DataItemKind::String;
  e.bytes = std::make_unique<uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), e.bytes.get());
  e.str_text = reinterpret_cast<const char*>(e.bytes.get());
  e.str_len = static_cast<int32_t>(bytes.size());
  return e;
}

// Builds the list by moving, in argument order. An initializer list would have to copy its
// elements, and ExtOperand owns its bytes through a unique_ptr, which cannot be copied.
template <class... T>
std::vector<ExtOperand> items(T&&... t) {
  std::vector<ExtOperand> v;
  (v.push_back(std::forward<T>(t)), ...);
  return v;
}

// Moves the items into the instruction and sets operand_count to match.
Instruction data(int opcode, std::vector<ExtOperand> items, int32_t times = 1) {
  Instruction i;
  i.opcode = static_cast<int16_t>(opcode);
  i.times = times;
  for (auto& item : items) i.data_items.push_back(std::move(item));
  i.operand_count = static_cast<int16_t>(i.data_items.size());
  return i;
}

// Each string is padded with zeros to a multiple of its unit: "abc" under DW takes 4 bytes, and
// nine characters under DQ take 16. An empty string yields nothing, not one padded unit. A
// rejected item still counts toward the length, so DQ of an integer reports 8 with no bytes
// emitted, and the label under DB still adds its one.
TEST(DataDeclarations, BytesSizesAndErrors) {
  struct Case {
    const char* name;
    Instruction i;
    const char* bytes;
    int32_t length;
    const char* messages;
  };
  Case cases[] = {
      {"db numbers", data(I_DB, items(number(1), number(-1), number(0x1FF))), "01 ff ff", 3, ""},
      {"dw ab", data(I_DW, items(text("ab"))), "61 62", 2, ""},
      {"dw abc", data(I_DW, items(text("abc"))), "61 62 63 00", 4, ""},
      {"dd of 5 characters", data(I_DD, items(text("abcde"))), "61 62 63 64 65 00 00 00", 8, ""},
      {"dt of one character", data(I_DT, items(text("x"))), "78 00 00 00 00 00 00 00 00 00", 10,
       ""},
      {"dq of 9 characters", data(I_DQ, items(text("123456789"))),
       "31 32 33 34 35 36 37 38 39 00 00 00 00 00 00 00", 16, ""},
      {"empty string", data(I_DW, items(text(""))), "", 0, ""},
      {"string with a zero byte", data(I_DB, items(text("a\0b", 3))), "61 00 62", 3, ""},
      {"dw numbers", data(I_DW, items(number(0x1234), number(-2))), "34 12 fe ff", 4, ""},
      {"dd number", data(I_DD, items(number(0x12345678))), "78 56 34 12", 4, ""},
      {"dd float", data(I_DD, items(float_bytes({0x00, 0x00, 0x80, 0x3F}))), "00 00 80 3f", 4, ""},
      {"dq float", data(I_DQ, items(float_bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}))),
       "00 00 00 00 00 00 f0 3f", 8, ""},
      {"nothing items", data(I_DB, items(ExtOperand{}, number(7), ExtOperand{})), "07", 1, ""},
      {"db of a label", data(I_DB, items(number(5, 2), number(6))), "06", 2,
       "E:one-byte relocation attempted"},
      {"dq integer", data(I_DQ, items(number(1))), "", 8, "E:integer supplied to a DQ instruction"},
      {"dt integer", data(I_DT, items(number(1))), "", 10,
       "E:integer supplied to a DT instruction"},
      {"times 3", data(I_DB, items(number(1), number(2)), 3), "01 02 01 02 01 02", 6, ""},
      {"times 0", data(I_DB, items(number(1)), 0), "", 0, ""},
      {"no items", data(I_DW, items()), "", 0, ""},
  };
  for (auto& c : cases) {
    Rig rig;
    // Measuring and assembling must agree for each row, errors included, or the offsets of later
    // code would shift between passes. Both lengths cover the repetitions: two bytes with TIMES 3
    // give 6.
    EXPECT_EQ(rig.measure(c.i), c.length) << c.name;
    EXPECT_EQ(rig.assemble(c.i, 16, 0, 0x20), c.length) << c.name;
    EXPECT_EQ(rig.hex(), c.bytes) << c.name;
    EXPECT_EQ(rig.msgs.str(), c.messages) << c.name;
  }
}

// The item's offset is passed on as the value, next to its segment and WRT segment. The size in
// the type follows the unit, 2 for DW and 4 for DD.
TEST(DataDeclarations, RelocatedWordsAndDwords) {
  Rig rig;
  rig.assemble(data(I_DW, items(number(0x10, 4), number(3, 2, 6))));
  ASSERT_EQ(rig.pieces.size(), 2u);
  EXPECT_EQ(rig.pieces[0].type, OutKind::Address | 2);
  EXPECT_EQ(rig.pieces[0].target, 4);
  EXPECT_EQ(rig.pieces[0].value, 0x10);
  EXPECT_EQ(rig.pieces[1].target, 2);
  EXPECT_EQ(rig.pieces[1].wrt, 6);
  Rig rig32;
  rig32.assemble(data(I_DD, items(number(0x10, 4))));
  ASSERT_EQ(rig32.pieces.size(), 1u);
  EXPECT_EQ(rig32.pieces[0].type, OutKind::Address | 4);
}

// The first copy is listed before "up 5" and the repeat between "up 5" and "down 5". Starting at
// 8, the three characters and their padding byte bring the repeat to offset 12.
TEST(DataDeclarations, TimesTellsTheListing) {
  Rig rig;
  rig.assemble(data(I_DW, items(text("abc")), 2), 16, 0, 8);
  const std::vector<std::string> listed = {"emit 8 00000003 61 62 63",
                                           "emit 11 00000001 00",
                                           "emit 12 00000000",
                                           "up 5",
                                           "emit 12 00000003 61 62 63",
                                           "emit 15 00000001 00",
                                           "down 5"};
  EXPECT_EQ(rig.list_calls, listed);
}

// A zero count is valid and emits nothing, as the table above shows, while a negative one stops
// the run.
TEST(DataDeclarations, NegativeTimesIsAPanic) {
  Rig rig;
  EXPECT_THROW(rig.assemble(data(I_DB, items(number(1)), -1)), AbortRun);
  EXPECT_EQ(rig.msgs.str(), "P:instruction->times < 0 (-1) in assemble()");
}

// Gives every test a fresh directory of small input files and deletes it afterwards.
class Incbin : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side from sharing, and deleting, each
    // other's files.
    dir_ =
        std::filesystem::path(::testing::TempDir()) / ("fenk_incbin_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "one");
    std::filesystem::create_directories(dir_ / "two");
    write(dir_ / "twelve.bin", "ABCDEFGHIJKL");
    write(dir_ / "two" / "only-here.bin", "xyz");
    // Both directories hold a shadow.bin, with different contents, so the byte that comes out
    // tells which directory was used.
    write(dir_ / "one" / "shadow.bin", "1");
    write(dir_ / "two" / "shadow.bin", "2");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Binary mode keeps the bytes exactly as given on every platform.
  static void write(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // The file name must be the first item, with skip and length after it. The string is kept in
  // names_ because text() stores only a pointer.
  Instruction incbin(const std::string& name, std::vector<ExtOperand> more = {},
                     int32_t times = 1) {
    names_.push_back(name);
    std::vector<ExtOperand> items;
    items.push_back(text(names_.back().c_str()));
    for (auto& m : more) items.push_back(std::move(m));
    return data(I_INCBIN, std::move(items), times);
  }

  std::filesystem::path dir_;
  // A deque does not move its existing strings when one is appended, so instructions built earlier
  // in the same test keep valid name pointers.
  std::deque<std::string> names_;
};

// The length is capped at what follows the skip: 10 of 12 bytes skipped leaves 2, even if 4 are
// asked for. A skip past the end gives 0, not a negative length, and no message.
TEST_F(Incbin, SkipAndLength) {
  struct Case {
    const char* name;
    std::vector<int32_t> args;
    const char* bytes;
  } cases[] = {
      {"whole file", {}, "41 42 43 44 45 46 47 48 49 4a 4b 4c"},
      {"skip 10", {10}, "4b 4c"},
      {"skip 10, length 4", {10, 4}, "4b 4c"},
      {"skip 2, length 3", {2, 3}, "43 44 45"},
      {"length 0", {0, 0}, ""},
      {"skip to the end", {12}, ""},
      {"skip beyond the end", {20}, ""},
      {"skip beyond the end with a length", {20, 5}, ""},
  };
  for (const auto& c : cases) {
    std::vector<ExtOperand> more;
    for (int32_t a : c.args) more.push_back(number(a));
    Rig rig;
    Instruction i = incbin(path("twelve.bin"), std::move(more));
    // Derives the length from the hex text, where n bytes take 3n-1 characters: "4b 4c" has 5, and
    // (5+1)/3 is 2. Empty text gives 1/3, which is 0.
    const int32_t expect = static_cast<int32_t>(std::string(c.bytes).size() + 1) / 3;
    EXPECT_EQ(rig.measure(i), expect) << c.name;
    EXPECT_EQ(rig.assemble(i, 16, 0, 0x40), expect) << c.name;
    EXPECT_EQ(rig.hex(), c.bytes) << c.name;
    EXPECT_EQ(rig.msgs.str(), "") << c.name;
  }
}

// Skip 1 and length 2 select "BC", 42 43. All three copies are listed inside one level-4 block at
// offsets 4, 6 and 8, so the level-5 pair that closes the listing has nothing inside it.
TEST_F(Incbin, TimesAndListing) {
  Rig rig;
  Instruction i = incbin(path("twelve.bin"), items(number(1), number(2)), 3);
  EXPECT_EQ(rig.measure(i), 6);
  EXPECT_EQ(rig.assemble(i, 16, 0, 4), 6);
  EXPECT_EQ(rig.hex(), "42 43 42 43 42 43");
  const std::vector<std::string> listed = {"emit 4 00000000",
                                           "up 4",
                                           "emit 4 00000002 42 43",
                                           "emit 6 00000002 42 43",
                                           "emit 8 00000002 42 43",
                                           "down 4",
                                           "emit 10 00000000",
                                           "up 5",
                                           "down 5"};
  EXPECT_EQ(rig.list_calls, listed);
}

// The file goes out in pieces of at most 2048 bytes: 2048 + 2048 + 904 = 5000.
TEST_F(Incbin, LargeFileInChunks) {
  write(dir_ / "big.bin", std::string(5000, 'z'));
  Rig rig;
  Instruction i = incbin(path("big.bin"));
  EXPECT_EQ(rig.assemble(i), 5000);
  ASSERT_EQ(rig.pieces.size(), 3u);
  EXPECT_EQ(rig.pieces[0].type, OutKind::RawData | 2048);
  EXPECT_EQ(rig.pieces[2].type, OutKind::RawData | 904);
  EXPECT_EQ(rig.image(), std::string(5000, 'z'));
}

// The first directory that has the file wins, so shadow.bin comes from "one" as 31. Both calls use
// one rig, and the hex text therefore holds the two files in a row.
TEST_F(Incbin, IncludePathSearch) {
  Rig rig;
  rig.ctx.settings.include_paths = {(dir_ / "one").string() + "/", (dir_ / "two").string() + "/"};
  EXPECT_EQ(rig.assemble(incbin("only-here.bin")), 3);
  EXPECT_EQ(rig.assemble(incbin("shadow.bin")), 1);
  EXPECT_EQ(rig.hex(), "78 79 7a 31");
  EXPECT_EQ(rig.msgs.str(), "");
}

// Measuring and assembling each report the missing file, and str() joins the two errors with a
// bar. The length is 0 both times and the run goes on without a panic.
TEST_F(Incbin, MissingFileInEveryPass) {
  Rig rig;
  EXPECT_EQ(rig.measure(incbin("no-such-file.bin")), 0);
  EXPECT_EQ(rig.assemble(incbin("no-such-file.bin")), 0);
  EXPECT_EQ(rig.msgs.str(),
            "E:`incbin': unable to open file `no-such-file.bin'|"
            "E:`incbin': unable to open file `no-such-file.bin'");
  EXPECT_TRUE(rig.pieces.empty());
}

// A name cut short would not match the file on disk, and the single byte q (71) would not appear.
TEST_F(Incbin, LongFileNameIsUsedWhole) {
  const std::string name(120, 'n');
  write(dir_ / name, "q");
  Rig rig;
  EXPECT_EQ(rig.assemble(incbin(path(name))), 1);
  EXPECT_EQ(rig.hex(), "71");
}

TEST_F(Incbin, ReadPastTheEndIsReported) {
  // A negative skip cannot be sought to; the copy meets the end of the file.
  Rig rig;
  std::vector<ExtOperand> more;
  more.push_back(number(-4));
  // The returned length is ignored; this test is about the message.
  rig.assemble(incbin(path("twelve.bin"), std::move(more)));
  const std::string expect =
      "E:`incbin': unexpected EOF while reading file `" + path("twelve.bin") + "'";
  EXPECT_EQ(rig.msgs.str(), expect);
}

}  // namespace
