// emit and finish: section placement, relocation of recorded fields, the
// written image and the layout's refusals.
#include "tests/output/bin/bin_fixture.h"

namespace bin_test {
namespace {

// Lays out small programs through the bin format and compares the finished image byte for byte. A
// test calls passes() first, which creates the sections in the order of its names and returns the
// number of the default section, .text. It then repeats the SECTION lines with their attributes,
// emits bytes, addresses and reservations, and calls finish() for the image. Messages gather in
// messages_ along the way, so tests that provoke some before finish() check and clear them first.
// Two parameterised classes reuse passes() for tables of section orders and of layouts that end in
// a fatal message.
class BinLayout : public BinFixture {
 protected:
  // A first pass that only mentions the sections, then the start of the
  // final pass (which defines the automatic section labels).
  int32_t passes(const std::vector<std::string>& names) {
    // Attributes given in pass 1 are ignored, so a name such as "buf nobits" creates the section
    // here but does not yet make it nobits. The final pass has to give the attributes again.
    begin_pass(1);
    for (const std::string& n : names) section(n, 1);
    return begin_pass(2);
  }
};

TEST_F(BinLayout, OnlyTextIsTheImageRelativeToZero) {
  int32_t text = passes({});
  raw(text, bytes({0xB8}));
  address(text, 4, 2, text);  // mov ax, label at offset 4
  // A one-byte field takes the low byte of the address. The last field has no section, so -1 is
  // written unrelocated as four FF bytes.
  address(text, 4, 1, text);
  address(text, -1, 4, kNoSegment);
  EXPECT_EQ(finish(), bytes({0xB8, 0x04, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_TRUE(messages_.empty()) << joined_messages();
}

TEST_F(BinLayout, OriginAndDataSectionAfterText) {
  int32_t text = passes({".data"});
  directive("org", "0x100");
  raw(text, bytes({0x90, 0x90, 0x90}));
  // .text is 3 + 2 = 5 bytes long and ends at 0x105, so .data starts at 0x108 and this field holds
  // 0x109. The image is counted from the origin, so three zero bytes fill offsets 5 to 7.
  address(text, 1, 2, section(".data"));  // .data starts at 0x105 rounded up to 4
  int32_t data = section(".data");
  raw(data, bytes({0xAA}));
  // The address is 0x108, of which one byte keeps 0x08. The next field is .text at 0x100 plus
  // 0x10, written as 0x110.
  address(data, 0, 1, data);
  address(data, 0x10, 4, text);
  EXPECT_EQ(finish(), bytes({0x90, 0x90, 0x90, 0x09, 0x01, 0x00, 0x00, 0x00,  //
                             0xAA, 0x08, 0x10, 0x01, 0x00, 0x00}));
  EXPECT_TRUE(messages_.empty()) << joined_messages();
}

TEST_F(BinLayout, NobitsSectionsFollowInTheVirtualSpace) {
  int32_t text = passes({".data", ".bss", "buf nobits"});
  int32_t data = section(".data");
  int32_t bss = section(".bss");
  // The name alone does not make this section nobits as it does for .bss, so the word has to be
  // repeated before space is reserved.
  int32_t buf = section("buf nobits");
  raw(data, bytes({0xD1, 0xD2}));
  reserve(bss, 4);
  reserve(buf, 1);
  raw(text, bytes({0x01}));
  // .text is 7 bytes long, so .data covers 8 to 10 and .bss starts at 12. The three fields are 12
  // + 2 = 0x0E, then 12 + 4 = 0x10 for buf, then 0x0C. The image stops at offset 10 because
  // neither nobits section adds bytes to it.
  address(text, 2, 2, bss);  // .bss after the end of .data (10) rounded up to 4
  address(text, 0, 2, buf);  // buf after .bss, the section created before it
  address(text, 0, 2, start_index(".bss"));
  EXPECT_EQ(finish(), bytes({0x01, 0x0E, 0x00, 0x10, 0x00, 0x0C, 0x00, 0x00, 0xD1, 0xD2}));
  EXPECT_TRUE(messages_.empty()) << joined_messages();
}

TEST_F(BinLayout, NobitsWithStartAndVirtualStart) {
  int32_t text = passes({".bss", ".udata"});
  // For a nobits section one address serves both spaces: start= also moves the labels inside .bss,
  // and vstart= also moves the start label of .udata. The image stays at the 8 bytes of .text
  // although .bss lies at 0x8000.
  int32_t bss = section(".bss start=0x8000");
  int32_t udata = section(".udata nobits vstart=0x9000");
  reserve(bss, 0x10);
  reserve(udata, 2);
  address(text, 4, 2, bss);
  address(text, 0, 2, start_index(".bss"));
  address(text, 1, 2, udata);
  address(text, 0, 2, start_index(".udata"));
  EXPECT_EQ(finish(), bytes({0x04, 0x80, 0x00, 0x80, 0x01, 0x90, 0x00, 0x90}));
}

TEST_F(BinLayout, VirtualStartAndSectionLabels) {
  int32_t text = passes({".x"});
  raw(text, bytes({0xC3}));
  // vstart changes what labels inside .x are worth but not where its bytes go. One byte of .text
  // rounded up to 4 puts .x at image offset 4, which is the value of its start label, while offset
  // 2 inside it reads as 0x4002.
  int32_t x = section(".x vstart=0x4000");
  raw(x, bytes({0x11, 0x22}));
  address(x, 2, 2, x);                        // a label's address: virtual
  address(x, 0, 2, start_index(".x"));        // section..x.start: the load address
  address(x, 0, 2, labels_.at("section..x.vstart").segment);
  EXPECT_EQ(finish(), bytes({0xC3, 0, 0, 0, 0x11, 0x22, 0x02, 0x40, 0x04, 0x00, 0x00, 0x40}));
}

TEST_F(BinLayout, RelativeFieldsCountFromTheVirtualEndOfTheField) {
  int32_t text = passes({".x"});
  directive("org", "0x100");
  raw(text, bytes({0xE9}));
  // The field occupies 0x101 and 0x102, so the distance is 0x1234 - 0x103 = 0x1131.
  relative(text, OutKind::Rel2, 0x1234, kNoSegment);  // jmp to an absolute address
  raw(text, bytes({0xE8}));
  int32_t x = section(".x vstart=0x4000");
  // This field ends at 0x108 and the target is the virtual start, giving 0x4000 - 0x108 = 0x3EF8.
  // The load address of .x, also 0x108, would have given 0.
  relative(text, OutKind::Rel4, 0, x);  // call the start of .x
  // The field ends at 0x4002 in the virtual space, so the distance to 0x4000 is -2, written FE FF.
  relative(x, OutKind::Rel2, 0, x);    // jmp to itself
  EXPECT_EQ(finish(), bytes({0xE9, 0x31, 0x11, 0xE8, 0xF8, 0x3E, 0x00, 0x00,  //
                             0xFE, 0xFF}));
}

TEST_F(BinLayout, ReservationsAndEmptySections) {
  int32_t text = passes({".empty", ".data", ".bss"});
  raw(text, bytes({1, 2}));
  // Space reserved in a progbits section becomes a zero byte and a warning. With it .text is 3
  // bytes long, so one more zero pads up to .data at 4. The empty section adds nothing, and the
  // 100 bytes of .bss stay out of the image.
  reserve(text, 1);
  section(".empty");
  int32_t data = section(".data");
  raw(data, bytes({3, 4}));
  reserve(section(".bss"), 100);
  EXPECT_EQ(finish(), bytes({1, 2, 0, 0, 3, 4}));
  EXPECT_EQ(joined_messages(), "warning: uninitialised space declared in .text section: zeroing\n");
}

TEST_F(BinLayout, FirstSectionAlignedFromTheOrigin) {
  int32_t text = passes({});
  directive("org", "0x101");
  section(".text align=16");
  // The image begins at the origin, not at the first section. Aligning 0x101 to 16 gives 0x110, so
  // 15 zero bytes come before 0xAB and the label reads 0x110.
  raw(text, bytes({0xAB}));
  address(text, 0, 2, text);
  std::string image = finish();
  EXPECT_EQ(image, std::string(15, '\0') + bytes({0xAB, 0x10, 0x01}));
}

// Section order: each case gives the SECTION lines of the final pass (every
// section gets one byte, its first letter after the dot) and the image.
struct OrderCase {
  const char* title;
  // Their order matters twice: it is the order in which the first pass creates the sections, and
  // the order in which the final pass reads the attributes.
  std::vector<std::string> lines;
  std::string image;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.title; }

// BinLayout is already a test fixture, so the parameter comes in through WithParamInterface.
// TestWithParam would add a second Test base.
class BinOrder : public BinLayout, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(BinOrder, Image) {
  const OrderCase& c = GetParam();
  std::vector<std::string> names;
  // A line without attributes has no space. find() then returns npos and substr() takes the whole
  // line as the name.
  for (const std::string& l : c.lines) names.push_back(l.substr(0, l.find(' ')));
  int32_t text = passes(names);
  raw(text, "T");
  for (size_t i = 0; i < c.lines.size(); ++i)
    raw(section(c.lines[i]), std::string(1, static_cast<char>(std::toupper(names[i][1]))));
  std::string image = finish();
  // Padding is made visible as dots so that the expected images can be read as text. No section
  // here emits a zero or a dot of its own.
  for (char& ch : image)
    if (!ch) ch = '.';
  EXPECT_EQ(image, c.image) << c.title;
  EXPECT_TRUE(messages_.empty()) << joined_messages();
}

// With one byte a section and the default alignment of 4, neighbours are three dots apart. In the
// start= case .b lands at 0x10, .c runs on behind it at 0x14, and .a waits at 0x20 after eleven
// dots. In the last case align=16 moves .a to offset 16, and align=1 lets .b follow at 17 without
// padding.
INSTANTIATE_TEST_SUITE_P(
    Table, BinOrder,
    ::testing::Values(
        OrderCase{"follows= written before the section it names",
                  {".b follows=.a", ".a"},
                  "T...A...B"},
        OrderCase{"a chain of follows in reverse order",
                  {".a follows=.b", ".b follows=.c", ".c"},
                  "T...C...B...A"},
        OrderCase{"a section that lands behind the section it follows stays there",
                  {".b follows=.a", ".c follows=.text", ".a"},
                  "T...C...A...B"},
        OrderCase{"a run ends before a section that follows another one",
                  {".b follows=.a", ".c follows=.d", ".a", ".d"},
                  "T...D...C...A...B"},
        OrderCase{"a long chain in reverse order",
                  {".e follows=.d", ".d follows=.c", ".c follows=.b", ".b follows=.a", ".a"},
                  "T...A...B...C...D...E"},
        OrderCase{"a run that holds the section the next run follows",
                  {".a follows=.c", ".b", ".c follows=.b"},
                  "T...B...C...A"},
        OrderCase{"a reverse chain hung from a section after it",
                  {".c follows=.b", ".b follows=.a", ".d", ".a follows=.d"},
                  "T...D...A...B...C"},
        OrderCase{"start addresses put chains in order",
                  {".a start=0x20", ".b start=0x10", ".c"},
                  "T...............B...C...........A"},
        OrderCase{"alignment of a section", {".a align=16", ".b align=1"},
                  "T...............AB"}));

// Layouts that cannot be made: each case ends in a Fatal.
struct RefusalCase {
  std::vector<std::string> lines;
  // Empty means that no org directive is given.
  std::string origin;
  std::string messages;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.lines.front() << " ..."; }

class BinRefusals : public BinLayout, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(BinRefusals, Message) {
  const RefusalCase& c = GetParam();
  std::vector<std::string> names;
  for (const std::string& l : c.lines) names.push_back(l.substr(0, l.find(' ')));
  passes(names);
  if (!c.origin.empty()) directive("org", c.origin);
  for (const std::string& l : c.lines) {
    int32_t s = section(l);
    // The text of the line also decides what goes into the section: nobits and .bss lines get a
    // reservation, a line with the word big gets 0x30 bytes, and the others get one byte.
    if (l.find("nobits") != std::string::npos || l.rfind(".bss", 0) == 0)
      reserve(s, 1);
    else
      raw(s, std::string(l.find("big") != std::string::npos ? 0x30 : 1, 'x'));
  }
  // The word big is no section attribute and draws a warning, which must not mix with the messages
  // of finish().
  messages_.clear();
  EXPECT_EQ(finish(), "<fatal>");
  EXPECT_EQ(joined_messages(), c.messages);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BinRefusals,
    ::testing::Values(
        RefusalCase{{".a", ".b follows=.a", ".c follows=.a"}, "",
                    "fatal: sections .c and .b can't both follow section .a\n"},
        RefusalCase{{".a follows=.nope"}, "",
                    "fatal: section .a follows an invalid or unknown section (.nope)\n"},
        RefusalCase{{".bss", ".a follows=.bss"}, "",
                    "fatal: section .a follows an invalid or unknown section (.bss)\n"},
        RefusalCase{{".a follows=.b", ".b follows=.a"}, "",
                    "fatal: circular follows path detected (section .a)\n"},
        RefusalCase{{".a follows=.a"}, "", "fatal: circular follows path detected (section .a)\n"},
        RefusalCase{{".text start=0x100"}, "0x200",
                    "fatal: section .text begins before program origin\n"},
        RefusalCase{{".a start=0x100 big", ".b start=0x120"}, "",
                    "fatal: sections .a and .b overlap!\n"},
        RefusalCase{{".a start=0x100", ".b align=0x100", ".c start=0x120"}, "",
                    "fatal: sections .a ~ .b and .c overlap!\n"},
        RefusalCase{{".a start=0x10", ".text start=0x08 big"}, "",
                    "fatal: sections .text and .a overlap!\n"},
        RefusalCase{{".bss start=0x100 vstart=0x200"}, "",
                    "fatal: cannot mix real and virtual attributes in nobits section (.bss)\n"},
        RefusalCase{{".x vfollows=.nope"}, "",
                    "fatal: section .x vfollows unknown section (.nope)\n"},
        RefusalCase{{".x vfollows=.x"}, "",
                    "error: cannot compute vstart for section .x\n"
                    "fatal: circular vfollows path detected\n"},
        RefusalCase{{".x vfollows=.y", ".y vfollows=.x", ".z vfollows=.text"}, "",
                    "error: cannot compute vstart for section .x\n"
                    "error: cannot compute vstart for section .y\n"
                    "fatal: circular vfollows path detected\n"},
        RefusalCase{{".bss follows=.u", ".u nobits vfollows=.bss"}, "",
                    "error: cannot compute vstart for section .bss\n"
                    "error: cannot compute vstart for section .u\n"
                    "fatal: circular vfollows path detected\n"}));

TEST_F(BinLayout, VfollowsChainsResolveInAnyOrder) {
  // The sections are created in the reverse of the order in which their addresses can be known: .c
  // waits for .b, and .b for .a. A single walk in creation order would not resolve them.
  int32_t text = passes({".c", ".b", ".a"});
  raw(text, "T");
  int32_t c = section(".c vfollows=.b");
  int32_t b = section(".b vfollows=.a");
  int32_t a = section(".a vstart=0x1000");
  raw(a, "AAAAA");
  raw(b, "B");
  raw(c, "C");
  address(text, 0, 2, c);  // .a at 0x1000, length 5; .b at 0x1008; .c at 0x100C
  address(text, 0, 2, b);
  std::string image = finish();
  ASSERT_GE(image.size(), 5u);
  EXPECT_EQ(image.substr(0, 5), bytes({'T', 0x0C, 0x10, 0x08, 0x10}));
}

// Bytes handed over at once land as the same bytes one by one would: in the
// section of the piece before, in another one, in a section its first
// bytes make progbits, and in a nobits one (a warning for each byte).
TEST_F(BinLayout, BytesAtOnceAreBytesOneByOne) {
  int32_t text = passes({".data", ".bss", ".more"});
  int32_t data = section(".data");
  int32_t bss = section(".bss");
  int32_t more = section(".more");
  const uint8_t b[] = {0x90, 0x91, 0x92};
  // .text receives 90 91, then 93, then 92 after the visit to .data, four bytes in all. .data
  // therefore fills 4 to 7, and .more starts at 8 after one zero. The call with length 0 changes
  // nothing.
  fmt_->emit_bytes(text, b, 2);
  raw(text, "\x93");
  fmt_->emit_bytes(data, b, 3);
  fmt_->emit_bytes(text, b + 2, 1);
  fmt_->emit_bytes(more, b, 1);
  fmt_->emit_bytes(bss, b, 2);
  fmt_->emit_bytes(text, b, 0);
  EXPECT_EQ(joined_messages(),
            "warning: attempt to initialise memory in a nobits section: ignored\n"
            "warning: attempt to initialise memory in a nobits section: ignored\n");
  // The trailing 1 passes the directive off as a first-pass one. The map request is acted on in
  // that pass only, and here the final pass has already begun.
  directive("map", "brief " + map_path(), 1);
  EXPECT_EQ(finish(), bytes({0x90, 0x91, 0x93, 0x92, 0x90, 0x91, 0x92, 0x00, 0x90}));
  EXPECT_NE(map_text().find("00000004  00000004  00000007  00000003  progbits  .data\n"),
            std::string::npos)
      << map_text();
}

TEST_F(BinLayout, OutputThatCannotBePlaced) {
  int32_t text = passes({".bss"});
  int32_t bss = section(".bss");
  address(text, 1, 2, kNoSegment, text);  // WRT: dropped, value written
  raw(kNoSegment, "x");                   // inside ABSOLUTE: dropped
  reserve(kNoSegment, 4);                 // accepted, nothing happens
  address(text, 0, 2, text + 1);          // a segment base
  address(text, 5, 2, 1000);              // a segment that is not ours (an external)
  // The external has no address, so the 7 is used as it stands. The field ends at offset 8, and 7
  // - 8 = -1 gives FF FF. Refused references still take up their bytes, which keeps later offsets
  // in place.
  relative(text, OutKind::Rel2, 7, 1000);
  // Two bytes handed over in one raw() call give one warning, whereas emit_bytes() gives one for
  // each byte. With the reservation below, .bss is 3 bytes long and runs from 8 to 0x0B in the
  // map.
  raw(bss, "ab");                         // ignored, but the length counts
  reserve(bss, 1);
  EXPECT_EQ(joined_messages(),
            "error: WRT not supported by binary output format\n"
            "error: attempt to assemble code in [ABSOLUTE] space\n"
            "error: binary output format does not support segment base references\n"
            "error: binary output format does not support external references\n"
            "error: binary output format does not support external references\n"
            "warning: attempt to initialise memory in a nobits section: ignored\n");
  messages_.clear();
  // An unknown section number ends in a panic. The layout is unchanged by it, so finish() can
  // still write the eight bytes of .text.
  EXPECT_THROW(raw(4000, "x"), AbortRun);
  EXPECT_EQ(joined_messages(), "panic: code directed to nonexistent segment?\n");
  directive("map", "brief " + map_path(), 1);
  EXPECT_EQ(finish(), bytes({0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0xFF, 0xFF}));
  EXPECT_NE(map_text().find("00000008  00000008  0000000B  00000003  nobits    .bss\n"),
            std::string::npos)
      << map_text();
}

}  // namespace
}  // namespace bin_test
