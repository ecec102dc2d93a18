/*
 * Feeds a listing generator the source lines, emitted data and level changes an assembly would
 * produce, then compares the written file character by character. Within a test, each source line
 * is sent first and its data afterwards, although the data is printed to the left of the text, so
 * a row can only be written once its data is complete. The fixture opens the generator on a
 * scratch file, and finish closes it before reading the result. Two tests without the fixture
 * cover a listing that cannot be opened and the null listing.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/state.h"
#include "listing/listing.h"

namespace fenk {
namespace {

namespace fs = std::filesystem;
using K = ListLevelKind;

// Pads a row so that source text starts after 40 characters: 6 for the number plus 34 blanks when
// there is no data. With B80100 it is 6+1+8+1+6, which leaves 18.
std::string sp(int n) { return std::string(size_t(n), ' '); }

struct Recorder {
  std::vector<std::string> messages;
  // Static, so it can be passed as a plain function pointer; ctx brings back the Recorder that
  // reporter() stored. Text beyond 511 characters is cut.
  static void fn(void* ctx, int, const char* fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    static_cast<Recorder*>(ctx)->messages.push_back(buf);
  }
  ErrorReporter reporter() { return ErrorReporter{this, &Recorder::fn}; }
};

class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name in the path gives each test of the fixture its own directory.
    dir_ = fs::temp_directory_path() /
           ("fenk_listing_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    path_ = (dir_ / "t.lst").string();
    list_ = make_listing(state_);
    list_->open(path_, rec_.reporter());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Closing comes first because the last row and any buffered text may not be in the file yet.
  // Call it once, after the last line and emit.
  std::string finish() {
    list_->close();
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The byte count travels in the same word as the output kind, so the two are combined with OR.
  void bytes(int32_t offset, std::vector<uint8_t> b) {
    list_->emit(offset, b.data(), OutKind::RawData | uint32_t(b.size()));
  }
  // Passes the address of a 32-bit value whatever the field size. The listing shows it low byte
  // first, so 0x1234 prints as 34120000 for size 4 and 3412 for size 2.
  void value(int32_t offset, uint32_t kind, uint32_t size, uint32_t v) {
    list_->emit(offset, &v, kind | size);
  }

  fs::path dir_;
  std::string path_;
  // Declared before list_, so it is destroyed after it; tests also change this state while the
  // listing is open.
  AsmState state_;
  Recorder rec_;
  std::unique_ptr<ListGenerator> list_;
};

TEST_F(ListingTest, ColumnsAndOutputKinds) {
  list_->line(K::Read, "start: mov ax, 1");
  bytes(0, {0xB8, 0x01, 0x00});
  list_->line(K::Read, "; nothing");
  list_->line(K::Read, "db 0,1,2,3,4,5,6,7,8,9");
  // Nine bytes fit on a row, so the tenth goes to row 4 at offset 3+9 = 0xC.
  bytes(3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  list_->line(K::Read, "dd label");
  value(0x0D, OutKind::Address, 4, 0x1234);
  list_->line(K::Read, "dw label");
  value(0x11, OutKind::Address, 2, 0x1234);
  list_->line(K::Read, "jmp near x");
  bytes(0x13, {0xE9});
  // Joins the opcode byte on the same row. Relative fields are put in round brackets, absolute
  // addresses in square ones.
  value(0x14, OutKind::Rel2, 2, 0x0102);
  list_->line(K::Read, "call y");
  bytes(0x16, {0xE8});
  value(0x17, OutKind::Rel4, 4, 0x11223344);
  list_->line(K::Read, "resb 16");
  list_->emit(0x1B, nullptr, OutKind::Reserve | 16);
  list_->line(K::Read, "db 1");
  bytes(-1, {0xAB});  // offsets are shown as 32-bit values
  list_->line(K::Read, "db label");
  value(2, OutKind::Address, 1, 0x1234);  // a one-byte field shows one byte

  EXPECT_EQ(finish(),
            "     1 00000000 B80100" + sp(18) + "start: mov ax, 1\n" +
            "     2" + sp(34) + "; nothing\n" +
            "     3 00000003 000102030405060708-" + sp(5) + "db 0,1,2,3,4,5,6,7,8,9\n" +
            "     4 0000000C 09" + sp(17) + "\n" +
            "     5 0000000D [34120000]" + sp(14) + "dd label\n" +
            "     6 00000011 [3412]" + sp(18) + "dw label\n" +
            "     7 00000013 E9(0201)" + sp(16) + "jmp near x\n" +
            "     8 00000016 E8(44332211)" + sp(12) + "call y\n" +
            "     9 0000001B <res 00000010>" + sp(10) + "resb 16\n" +
            "    10 FFFFFFFF AB" + sp(22) + "db 1\n" +
            "    11 00000002 [34]" + sp(20) + "db label\n");
  EXPECT_TRUE(rec_.messages.empty());
}

TEST_F(ListingTest, MacroLevelMarkers) {
  list_->line(K::Read, "outer");
  list_->level_up(K::Macro);
  list_->line(K::Macro, "nop");
  bytes(0, {0x90});
  // With the level already open this makes 12. The two-digit marker uses the blank that precedes a
  // one-digit one, so the source column does not move.
  for (int i = 0; i < 11; ++i) list_->level_up(K::Macro);
  list_->line(K::Macro, "deep");
  bytes(1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  for (int i = 0; i < 12; ++i) list_->level_down(K::Macro);
  list_->line(K::Read, "after");

  EXPECT_EQ(finish(),
            "     1" + sp(34) + "outer\n" +
            "     2 00000000 90" + sp(17) + " <1> nop\n" +
            "     3 00000001 010203040506070809-<12> deep\n" +
            "     4 0000000A 0A" + sp(17) + "<12>\n" +
            "     5" + sp(34) + "after\n");
}

TEST_F(ListingTest, UnlistedMacrosAndIncludes) {
  list_->line(K::Macro, "%define X 1");  // command-line predefinition: hidden
  list_->line(K::Read, "m");
  // An unlisted macro still counts as a level, which is why the include inside it is marked <2>.
  list_->level_up(K::MacroNoList);
  list_->line(K::Macro, "mov ax, 1");  // hidden, its bytes still count
  bytes(0, {0xB8, 0x01, 0x00});
  list_->level_up(K::Include);  // an include inside the unlisted macro is listed
  list_->line(K::Read, "inc line");
  bytes(3, {0x90});
  list_->level_down(K::Include);
  list_->line(K::Macro, "hidden again");
  // The hidden line has no row of its own, so this byte joins the last listed one, giving 9040.
  // Unlike lines skipped by listing_off, hidden macro lines take no number.
  bytes(4, {0x40});
  list_->level_down(K::MacroNoList);
  list_->level_up(K::Macro);
  list_->line(K::Macro, "listed");
  list_->level_down(K::Macro);
  list_->line(K::Read, "after");

  EXPECT_EQ(finish(),
            "     1 00000000 B80100" + sp(18) + "m\n" +
            "     2 00000003 9040" + sp(15) + " <2> inc line\n" +
            "     3" + sp(29) + " <1> listed\n" +
            "     4" + sp(34) + "after\n");
}

TEST_F(ListingTest, ListOffSkipsLinesButCountsThem) {
  list_->line(K::Read, "a");
  list_->line(K::Read, "[list -]");
  // Set after the directive's own line has been sent, so "[list -]" is still listed. The next
  // three lines use numbers 3 to 5 unseen, and d becomes row 6.
  state_.listing_off = true;
  list_->line(K::Read, "b");
  bytes(0, {0x90});
  list_->line(K::Read, "c");
  list_->line(K::Read, "[list +]");
  state_.listing_off = false;
  list_->line(K::Read, "d");
  bytes(7, {0xC3});

  EXPECT_EQ(finish(),
            "     1" + sp(34) + "a\n" +
            "     2" + sp(34) + "[list -]\n" +
            "     6 00000007 C3" + sp(22) + "d\n");
}

TEST_F(ListingTest, IncbinAndTimesMarkers) {
  list_->line(K::Read, "incbin 'f'");
  // An emit of size zero adds no bytes but gives the empty row its offset, 0x10.
  list_->emit(0x10, nullptr, OutKind::RawData | 0);
  list_->level_up(K::Incbin);
  bytes(0x10, {1, 2, 3, 4});  // the file's bytes are not listed
  list_->level_down(K::Incbin);
  list_->line(K::Read, "times 3 nop");
  bytes(0x14, {0x90});
  // Here the row already starts at 0x14 and keeps that offset; the repeats after the first byte
  // collapse into <rept>.
  list_->emit(0x15, nullptr, OutKind::RawData | 0);
  list_->level_up(K::Times);
  bytes(0x15, {0x90});
  bytes(0x16, {0x90});
  list_->level_down(K::Times);
  list_->line(K::Read, "end");

  EXPECT_EQ(finish(),
            "     1 00000010 <incbin>" + sp(16) + "incbin 'f'\n" +
            "     2 00000014 90<rept>" + sp(16) + "times 3 nop\n" +
            "     3" + sp(34) + "end\n");
}

TEST_F(ListingTest, LongSourceLineIsCut) {
  std::string text(300, 'x');
  text.replace(0, 3, "db ");
  list_->line(K::Read, text.c_str());
  // 215 characters of source after the 40 columns before it make a row of 255, without the
  // newline.
  EXPECT_EQ(finish(), "     1" + sp(34) + text.substr(0, 215) + "\n");
}

TEST(Listing, UnopenableFileReportsAndListsNothing) {
  AsmState state;
  Recorder rec;
  auto list = make_listing(state);
  list->line(K::Read, "before open");  // closed: ignored
  list->open("/nonexistent-dir-fenk/t.lst", rec.reporter());
  // Stops the test here if nothing was reported, since the next check reads element 0.
  ASSERT_EQ(rec.messages.size(), 1u);
  EXPECT_EQ(rec.messages[0], "unable to open listing file `/nonexistent-dir-fenk/t.lst'");
  uint8_t b = 0x90;
  list->line(K::Read, "nop");
  list->emit(0, &b, OutKind::RawData | 1);
  list->level_up(K::Macro);
  list->level_down(K::Macro);
  list->close();
  // A second close, even after a failed open, must do nothing.
  list->close();
}

TEST(Listing, NullListingAcceptsEverything) {
  ListGenerator& list = null_listing();
  uint8_t b = 0x90;
  list.open("unused.lst", silent_reporter());
  list.line(K::Read, "nop");
  list.emit(0, &b, OutKind::RawData | 1);
  list.level_up(K::Incbin);
  list.level_down(K::Incbin);
  list.close();
  EXPECT_FALSE(fs::exists("unused.lst"));
}

}  // namespace
}  // namespace fenk
