// Whole modules produced by driving the obj format directly: records,
// segments, groups, symbols, fixups and the messages of each.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "obj_harness.h"
#include "omf_reader.h"

using namespace omftest;
using fenk::kNoSegment;

namespace {

// Checks the obj format end to end: each test drives an ObjHarness, takes the finished bytes, and
// compares them with hand-built records or with the fields read_module recovers. Diagnostics are
// compared as whole lists in most tests, so an extra message fails as surely as an absent one.
// Indices in the expected values are one-based and follow declaration order, which makes the order
// of the section, group and external calls part of each test. The last test turns round and feeds
// hand-made faulty records to the reader, since the others depend on it to notice bad output. This
// constant is the pair of records that opens a module named t.asm.
const std::string kHeader = record(0x80, name_hex("t.asm")) +
                            record(0x88, "00 00" + name_hex("The Quorvan Assembler 0.98.39"));

// Reads a module and fails the test when the reader finds a fault.
Module checked(const std::string& bytes) {
  Module m = read_module(bytes);
  // ADD_FAILURE does not stop the test, so each fault is listed and the caller still gets the
  // module to examine.
  for (const std::string& e : m.errors) ADD_FAILURE() << e;
  return m;
}

TEST(ObjModule, SmallModuleBytes) {
  ObjHarness h;
  int32_t code = h.section("code");
  h.label("start", code, 0, 1);
  h.label("inner", code, 1, 0);  // local labels need no record
  // Three bytes, which is the 0300 (low byte first) in the segment record below.
  h.bytes(code, "\xB8\x34\x12");
  std::string got = h.finish();
  // In the 0x98 record, 28 is the attribute byte, 0300 the length, 02 the index of "code" in the
  // name list, and the two 01s point at the empty name for class and overlay. The list starts with
  // an empty name for that purpose.
  std::string want = kHeader + record(0x96, "00" + name_hex("code")) +
                     record(0x98, "28 0300 02 01 01") +
                     record(0x90, "00 01" + name_hex("start") + "0000 00") +
                     record(0xA0, "01 0000 b8 34 12") + record(0x8A, "00");
  // A byte-for-byte comparison, so a change to record order or to the header text shows up here
  // first.
  EXPECT_EQ(got, want);
  EXPECT_TRUE(h.messages.empty());
  EXPECT_EQ(h.output_name, "t.obj");
  checked(got);
}


// Name indices are one-based. Zero or an index past the list gives "?", which matches no expected
// name and so fails the comparison instead of reading out of range.
std::string lname(const Module& m, uint32_t i) { return i >= 1 && i <= m.lnames.size() ? m.lnames[i - 1] : "?"; }

TEST(ObjModule, SegmentAttributes) {
  struct Case {
    const char* directive;
    // Alignment code in the top three bits, combine type in the next three, then the big bit and
    // the use32 bit. For `s STACK align=4` that is 5 << 5 | 5 << 2 = 0xB4; the default 0x28 is
    // byte alignment (1 << 5) with public (2 << 2). A rejected value keeps the default, and of
    // use32 and use16 the later one wins.
    int acbp;
    const char* class_name;
    const char* overlay;
    // Nonzero just for the absolute case, whose alignment code is 0 and whose record carries a
    // frame number.
    uint16_t frame;
    // Null means that the directive must produce no message at all, as with the unknown word
    // `bogus`.
    const char* message;
  } cases[] = {
      {"code public class=CODE align=16", 0x68, "CODE", "", 0, nullptr},
      {"d private", 0x20, "", "", 0, nullptr},
      {"s STACK align=4", 0xB4, "", "", 0, nullptr},
      {"c common use32 align=4096", 0xD9, "", "", 0, nullptr},
      {"u use32 use16 align=2", 0x48, "", "", 0, nullptr},
      {"x overlay=OV Class=K bogus", 0x28, "K", "OV", 0, nullptr},
      {"x align=8", 0x68, "", "", 0,
       "warning: OBJ format does not support alignment of 8: rounding up to 16"},
      {"x align=32", 0x88, "", "", 0,
       "warning: OBJ format does not support alignment of 32: rounding up to 256"},
      {"x align=1024", 0xC8, "", "", 0,
       "warning: OBJ format does not support alignment of 1024: rounding up to 4096"},
      {"x align=3", 0x28, "", "", 0, "error: invalid alignment value 3"},
      {"x align=foo", 0x28, "", "", 0, "error: segment alignment should be numeric"},
      {"x absolute=0xB800", 0x08, "", "", 0xB800, nullptr},
      {"x absolute=zz", 0x28, "", "", 0,
       "error: argument to `absolute' segment attribute should be numeric"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directive);
    ObjHarness h;
    h.section(c.directive);
    Module m = checked(h.finish());
    ASSERT_EQ(m.segdefs.size(), 1u);
    EXPECT_EQ(m.segdefs[0].acbp, c.acbp);
    EXPECT_EQ(m.segdefs[0].frame, c.frame);
    // The first word of the directive is the segment name, so the expected name is cut at the
    // first space.
    EXPECT_EQ(m.segment_name(1), std::string(c.directive).substr(0, std::string(c.directive).find(' ')));
    // An unset class or overlay refers to name 1, the empty string, and so compares equal to "".
    EXPECT_EQ(lname(m, m.segdefs[0].class_name), c.class_name);
    EXPECT_EQ(lname(m, m.segdefs[0].overlay), c.overlay);
    std::vector<std::string> want;
    if (c.message) want.push_back(c.message);
    EXPECT_EQ(h.messages, want);
  }
}

TEST(ObjModule, SegmentRedeclarationAndNames) {
  ObjHarness h;
  int32_t text = h.section(".text");
  // Leading dots are dropped before the lookup, so three spellings give one segment.
  EXPECT_EQ(h.section("text"), text);
  EXPECT_EQ(h.section("..text"), text);
  EXPECT_TRUE(h.messages.empty());
  int32_t data = h.section("data use32");
  EXPECT_NE(data, text);
  EXPECT_EQ(h.last_bits, 32);
  // Naming a segment again without attributes restores its own bit size, here 32, from the first
  // declaration.
  EXPECT_EQ(h.section("data", 2), data);
  EXPECT_EQ(h.last_bits, 32);
  // Attributes repeated in pass 2 are expected, since the same source line is read again; the same
  // text in pass 1 is a redeclaration and draws the warning below.
  EXPECT_EQ(h.section("text private", 2), text);
  EXPECT_EQ(h.last_bits, 16);
  EXPECT_TRUE(h.messages.empty());
  h.section("text private", 1);
  EXPECT_EQ(h.messages, (std::vector<std::string>{
                            "warning: segment attributes specified on redeclaration of segment: ignoring"}));
  // The default section of each pass is the first segment number.
  int bits = 32;
  // bits goes in as 32, so reading 16 afterwards proves that the call set it.
  EXPECT_EQ(h.fmt->select_section(nullptr, 2, &bits), text);
  EXPECT_EQ(bits, 16);
  Module m = checked(h.finish());
  ASSERT_EQ(m.segdefs.size(), 2u);
  EXPECT_EQ(m.segdefs[0].acbp, 0x28);  // the later private changed nothing
  EXPECT_EQ(m.segment_name(2), "data");
}

// The two sizes sit on either side of what a 16-bit length field can hold.
TEST(ObjModule, SixteenBitSegmentSizes) {
  for (uint32_t size : {0xFFFFu, 0x10000u}) {
    SCOPED_TRACE(size);
    ObjHarness h;
    int32_t s = h.section("big");
    h.reserve(s, size);
    Module m = checked(h.finish());
    ASSERT_EQ(m.segdefs.size(), 1u);
    EXPECT_FALSE(m.segdefs[0].is32);
    // A segment of exactly 64K is written with length 0 and the big bit (value 2) set, which keeps
    // the 16-bit record form. 0xFFFF is stored as it is, with the bit clear.
    EXPECT_EQ(m.segdefs[0].acbp & 2, size == 0x10000 ? 2 : 0);
    EXPECT_EQ(m.segdefs[0].length, size == 0x10000 ? 0 : size);
    EXPECT_TRUE(h.messages.empty());
  }
  // 16-bit offsets cannot reach past 64K; use32 segments can.
  ObjHarness h;
  // One byte past the limit. Only the use16 segment may be reported.
  h.reserve(h.section("big"), 0x10001);
  h.reserve(h.section("wide use32"), 0x10001);
  h.finish();
  EXPECT_EQ(h.messages, (std::vector<std::string>{"error: use16 segment `big' is longer than 64K"}));
}

// A group may name segments that do not exist yet; they join when they are declared, and those
// still absent at finish are reported and left out of the record.
TEST(ObjModule, GroupsWithPendingMembers) {
  ObjHarness h;
  h.section("data");
  // bss and never are unknown at this point. The return value 1 means the directive was
  // recognised.
  EXPECT_EQ(h.directive("group", ".dgroup data bss never"), 1);
  h.section("bss");
  // bss already belongs to dgroup, so this draws a warning, yet bss is still listed in both group
  // records.
  h.directive("group", "other bss data2");
  h.section("data2");
  // A second definition is an error and leaves the first member list as it was.
  h.directive("group", "dgroup");
  Module m = checked(h.finish());
  EXPECT_EQ(h.messages,
            (std::vector<std::string>{
                "warning: segment `bss' is already part of a group: first one takes precedence",
                "error: group `dgroup' defined twice",
                "error: group `dgroup' contains undefined segment `never'"}));
  ASSERT_EQ(m.grpdefs.size(), 2u);
  EXPECT_EQ(lname(m, m.grpdefs[0].name), "dgroup");
  // Segments are numbered as declared: data 1, bss 2, data2 3.
  EXPECT_EQ(m.grpdefs[0].segments, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(lname(m, m.grpdefs[1].name), "other");
  EXPECT_EQ(m.grpdefs[1].segments, (std::vector<uint32_t>{2, 3}));
  // LNAMES: empty name, the segments in order, then the groups.
  EXPECT_EQ(m.lnames, (std::vector<std::string>{"", "data", "bss", "data2", "dgroup", "other"}));
}

// Far more members than one group takes must give a single message, not one for each name in
// excess.
TEST(ObjModule, GroupMemberLimit) {
  ObjHarness h;
  std::vector<std::string> names;
  std::string value = "g";
  for (int i = 0; i < 300; ++i) {
    names.push_back("s");
    names.back() += std::to_string(i);
    value += ' ';
    value += names.back();
  }
  h.directive("group", value.c_str());
  // Declaring each name keeps the undefined-segment error out of the message list.
  for (const std::string& n : names) h.section(n.c_str());
  checked(h.finish());
  EXPECT_EQ(h.messages, (std::vector<std::string>{"error: too many segments in group `g'"}));
}

TEST(ObjModule, GroupDirectiveActsInFirstPassOnly) {
  ObjHarness h;
  h.section("a");
  // Pass 2 still claims the directive by returning 1, but it must not create a group. A return of
  // 0 means the word is not one of the format's own.
  EXPECT_EQ(h.directive("group", "g a", 2), 1);
  EXPECT_EQ(h.directive("GROUP", "g a", 1), 0);  // the keyword arrives in lower case
  EXPECT_EQ(h.directive("foo", "", 1), 0);
  Module m = checked(h.finish());
  EXPECT_TRUE(m.grpdefs.empty());
}

TEST(ObjModule, FlatGroupForUse32Segments) {
  ObjHarness h;
  // The flat attribute puts the segment under a FLAT group, which is written without members.
  int32_t data = h.section("data use32 flat");
  int32_t foo = h.external("foo");
  h.address(data, 0, 4, foo);
  Module m = checked(h.finish());
  ASSERT_EQ(m.grpdefs.size(), 1u);
  EXPECT_EQ(lname(m, m.grpdefs[0].name), "FLAT");
  EXPECT_TRUE(m.grpdefs[0].segments.empty());
  // The lowest attribute bit marks use32.
  EXPECT_EQ(m.segdefs[0].acbp & 1, 1);
  ASSERT_EQ(m.fixups.size(), 1u);
  EXPECT_EQ(m.fixups[0].fix_data, 0x16);  // F1 (FLAT), T6 (foo)
  EXPECT_EQ(m.fixups[0].frame_datum, 1u);
  // MODEND is the last record and the fixup record stands just before it; the odd type numbers are
  // the 32-bit forms.
  EXPECT_EQ(m.types().back(), 0x8B);
  EXPECT_EQ(m.types()[m.types().size() - 2], 0x9D);
}

// Externals and commons share one index sequence, so their records must keep declaration order for
// fixups to point at the right symbol.
TEST(ObjModule, ExternalsAndCommons) {
  ObjHarness h;
  h.section("code");
  h.external("e1");
  // Without special text a common is far, with an element size of 1.
  h.common("buf", 100);
  h.common("nbuf", 100, "near");
  // A bare number is the element size: 100 bytes in elements of 4 give 25 elements.
  h.common("arr", 100, "4");
  h.external("e2");
  h.common("huge", 0x20000, "far");
  // near and an element size belong to commons. On a plain external each is an error, but the
  // symbol is still declared, so the later indices do not shift.
  h.external("x", "near");
  h.external("y", "4");
  // The part after the colon is the element size, so 8 bytes become 4 elements of 2. No segment
  // named data exists here, and z still yields no message.
  h.common("z", 8, "wrt data:2");
  Module m = checked(h.finish());
  EXPECT_EQ(h.messages,
            (std::vector<std::string>{
                "error: `x': `far' keyword may only be applied to common variables\n",
                "error: `y': element-size specifications only apply to common variables"}));
  ASSERT_EQ(m.externals.size(), 9u);
  struct Want {
    const char* name;
    bool common, far;
    // A near common has a size and no element count, so those two fields stay 0 for nbuf.
    uint32_t elements, element_size, size;
  } want[] = {
      {"e1", false, false, 0, 0, 0},       {"buf", true, true, 100, 1, 100},
      {"nbuf", true, false, 0, 0, 100},    {"arr", true, true, 25, 4, 100},
      {"e2", false, false, 0, 0, 0},       {"huge", true, true, 0x20000, 1, 0x20000},
      {"x", false, false, 0, 0, 0},        {"y", false, false, 0, 0, 0},
      {"z", true, true, 4, 2, 8},
  };
  for (size_t i = 0; i < 9; ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(m.externals[i].name, want[i].name);
    EXPECT_EQ(m.externals[i].common, want[i].common);
    EXPECT_EQ(m.externals[i].far, want[i].far);
    EXPECT_EQ(m.externals[i].elements, want[i].elements);
    EXPECT_EQ(m.externals[i].element_size, want[i].element_size);
    EXPECT_EQ(m.externals[i].size, want[i].size);
  }
  // Kinds alternate record by record: EXTDEF, COMDEF, EXTDEF, COMDEF, EXTDEF, COMDEF.
  std::vector<int> kinds;
  // Neighbouring symbols of one kind share a record: buf, nbuf and arr sit together in the first
  // COMDEF, x and y in the last EXTDEF.
  for (int t : m.types())
    if (t == 0x8C || t == 0xB0) kinds.push_back(t);
  EXPECT_EQ(kinds, (std::vector<int>{0x8C, 0xB0, 0x8C, 0xB0, 0x8C, 0xB0}));
}


// Two segments (data in dgroup), three externals with and without default WRT.
struct Fx {
  ObjHarness h;
  // The order of creation fixes the indices in the tables below: code is segment 1, data segment
  // 2, dgroup group 1, and ext, extw and extg are externals 1 to 3.
  int32_t code = 0, data = 0, grp = 0, ext = 0, extw = 0, extg = 0;
  Fx() {
    code = h.section("code");
    data = h.section("data");
    h.directive("group", "dgroup data");
    // A number plus one stands for the segment base. The base of the grouped data segment is that
    // of its group, so taking one off gives the number of dgroup.
    grp = h.fmt->segment_base(data + 1) - 1;
    ext = h.external("ext");
    extw = h.external("extw", "wrt code");
    extg = h.external("extg", "wrt dgroup");
    // Two bytes in front put the first fixed field at offset 2, so that a fixup location left at
    // zero cannot pass by chance.
    h.bytes(code, "\x90\x90");
  }
};

TEST(ObjModule, FixupMethods) {
  struct Case {
    const char* what;
    // Emits a single field into a fresh fixture, so the module holds exactly one fixup.
    std::function<void(Fx&)> emit;
    // The top bit marks a fixup, 0x4000 is set for segment-relative and clear for self-relative,
    // four bits give the kind of field, and the low ten give its offset. 0xC402 is thus a 16-bit
    // offset at 2, 0xC802 a segment base, and 0xE402 a 32-bit offset.
    uint16_t locat;
    // Frame method in the high digit, target method in the low one. The target is 4 for a segment,
    // 5 for a group and 6 for an external; the frame is 0, 1 or 2 for a segment, group or
    // external, and 5 for the target's own frame. So 0x14 is a segment target seen from a group.
    uint8_t fix_data;
    // The frame index is 0 when the frame method is 5, because that method carries no index.
    uint32_t frame, target;
    // Not a function of field width alone: `dd label` and `call dword data` both fix four bytes,
    // yet expect 0x9C and 0x9D.
    int fixupp_type;
  } cases[] = {
      {"dw label", [](Fx& f) { f.h.address(f.code, 4, 2, f.code); }, 0xC402, 0x54, 0, 1, 0x9C},
      {"dw grouped label", [](Fx& f) { f.h.address(f.code, 4, 2, f.data); }, 0xC402, 0x14, 1, 2, 0x9C},
      {"dw ext", [](Fx& f) { f.h.address(f.code, 0, 2, f.ext); }, 0xC402, 0x56, 0, 1, 0x9C},
      {"dw ext wrt segment", [](Fx& f) { f.h.address(f.code, 0, 2, f.extw); }, 0xC402, 0x06, 1, 2, 0x9C},
      {"dw ext wrt group", [](Fx& f) { f.h.address(f.code, 0, 2, f.extg); }, 0xC402, 0x16, 1, 3, 0x9C},
      {"dw label wrt dgroup", [](Fx& f) { f.h.address(f.code, 0, 2, f.data, f.grp + 1); }, 0xC402, 0x14, 1, 2, 0x9C},
      {"dw label wrt code", [](Fx& f) { f.h.address(f.code, 0, 2, f.code, f.code + 1); }, 0xC402, 0x04, 1, 1, 0x9C},
      {"dw label wrt ext", [](Fx& f) { f.h.address(f.code, 0, 2, f.code, f.ext + 1); }, 0xC402, 0x24, 1, 1, 0x9C},
      {"dw seg code", [](Fx& f) { f.h.address(f.code, 0, 2, f.code + 1); }, 0xC802, 0x54, 0, 1, 0x9C},
      {"dw seg dgroup", [](Fx& f) { f.h.address(f.code, 0, 2, f.grp + 1); }, 0xC802, 0x55, 0, 1, 0x9C},
      {"dw seg ext", [](Fx& f) { f.h.address(f.code, 0, 2, f.ext + 1); }, 0xC802, 0x56, 0, 1, 0x9C},
      {"dd label", [](Fx& f) { f.h.address(f.code, 0, 4, f.code); }, 0xE402, 0x54, 0, 1, 0x9C},
      {"dd seg code", [](Fx& f) { f.h.address(f.code, 0, 4, f.code + 1); }, 0xC802, 0x54, 0, 1, 0x9C},
      {"call ext", [](Fx& f) { f.h.relative(f.code, 0, 2, f.ext); }, 0x8402, 0x56, 0, 1, 0x9C},
      {"call dword data", [](Fx& f) { f.h.relative(f.code, 0, 4, f.data); }, 0xA402, 0x14, 1, 2, 0x9D},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fx f;
    c.emit(f);
    Module m = checked(f.h.finish());
    EXPECT_TRUE(f.h.messages.empty());
    ASSERT_EQ(m.fixups.size(), 1u);
    const Fixup& x = m.fixups[0];
    EXPECT_EQ(x.locat, c.locat);
    EXPECT_EQ(x.fix_data, c.fix_data);
    EXPECT_EQ(x.frame_datum, c.frame);
    EXPECT_EQ(x.target_datum, c.target);
    // The targets 4, 5 and 6 have the bit set that says no displacement follows.
    EXPECT_FALSE(x.has_displacement);
    std::vector<int> t = m.types();
    // The last record is MODEND, so the fixup record is the one before it.
    EXPECT_EQ(t[t.size() - 2], c.fixupp_type);
  }
}

TEST(ObjModule, FixupFieldValues) {
  // The displacement stays in the data; a 4-byte base reference is written
  // in full with a 2-byte fixup on its low word.
  Fx f;
  // The fields follow the fixture's two bytes, so they start at offsets 2, 4, 8, 10 and 14.
  f.h.address(f.code, 0x1234, 2, f.data);
  f.h.address(f.code, 0x12345678, 4, f.data);
  f.h.relative(f.code, 0x10, 2, f.ext, kNoSegment, 3);  // one byte follows the field
  f.h.address(f.code, 0, 4, f.grp + 1);  // SEG of a grouped label
  // The value does not fit in 16 bits, which is an error for a base reference, but the field and
  // its fixup are still written.
  f.h.address(f.code, 0x10005, 4, f.code + 1);
  Module m = checked(f.h.finish());
  ASSERT_EQ(m.ledata.size(), 1u);
  // The length is given because the data contains zero bytes. The relative field holds 0x11, which
  // is 0x10 plus the 3 - 2 bytes between the end of the field and the end of the instruction.
  EXPECT_EQ(m.ledata[0].data, std::string("\x90\x90\x34\x12\x78\x56\x34\x12\x11\x00"
                                          "\x00\x00\x00\x00\x05\x00\x01\x00",
                                          18));
  EXPECT_EQ(f.h.messages, (std::vector<std::string>{
                              "error: OBJ format cannot handle complex dword-size segment base references"}));
  ASSERT_EQ(m.fixups.size(), 5u);
  // 0xC80A is a base fixup at offset 10, where the fourth field starts.
  EXPECT_EQ(m.fixups[3].locat, 0xC80A);
  EXPECT_EQ(m.fixups[3].fix_data, 0x55);  // F5, T5
}

TEST(ObjModule, SegmentBases) {
  Fx f;
  int32_t abs = f.h.section("vga absolute=0xA000");
  // nowhere is never defined, so the base of this external stays unknown.
  int32_t late = f.h.external("late", "wrt nowhere");
  struct {
    int32_t s, want;
  } cases[] = {
      {f.code + 1, f.code + 1}, {f.data + 1, f.grp + 1},   {f.ext + 1, f.ext + 1},
      {f.extw + 1, f.code + 1}, {f.extg + 1, f.grp + 1},   {late + 1, kNoSegment},
      {abs + 1, fenk::kSegAbsolute + 0xA000},                {999, 999},
  };
  // A plain segment or external is its own base, a grouped segment gives its group, and an
  // external with a default WRT gives what that names. An absolute segment yields its fixed frame,
  // and a number the format does not know comes back unchanged.
  for (auto& c : cases) EXPECT_EQ(f.h.fmt->segment_base(c.s), c.want) << c.s;
}

TEST(ObjModule, DefaultWrtByNameResolvesLater) {
  ObjHarness h;
  int32_t code = h.section("code");
  // dgroup does not exist yet. The name is kept and looked up later, so an external may come
  // before the group it refers to.
  int32_t a = h.external("a", "wrt dgroup");
  int32_t b = h.external("b", "wrt nogroup");
  h.section("data");
  h.directive("group", "dgroup data");
  h.address(code, 0, 2, a);
  h.address(code, 0, 2, b);
  Module m = checked(h.finish());
  EXPECT_EQ(h.messages, (std::vector<std::string>{
                            "error: default WRT specification for external `b' unresolved"}));
  ASSERT_EQ(m.fixups.size(), 2u);
  // a ends up framed by group 1 (0x16). b, whose group never appears, reports an error and falls
  // back to the target's own frame (0x56).
  EXPECT_EQ(m.fixups[0].fix_data, 0x16);
  EXPECT_EQ(m.fixups[1].fix_data, 0x56);
}

TEST(ObjModule, DataSplitsOverLedataRecords) {
  ObjHarness h;
  int32_t code = h.section("code");
  // Too large for a single data record, so it is cut into three that must join without gaps.
  std::string blob(2500, '\xCC');
  h.bytes(code, blob);
  h.address(code, 0, 2, code);  // lands after the split
  // A reservation writes no bytes but moves the offset on, so data after it has to open a new
  // record.
  h.reserve(code, 0x100);
  h.bytes(code, "\x01\x02");
  Module m = checked(h.finish());
  ASSERT_EQ(m.ledata.size(), 4u);
  uint32_t expect = 0;
  for (size_t i = 0; i < 3; ++i) {
    // Each record must begin where the previous one ended.
    EXPECT_EQ(m.ledata[i].offset, expect);
    expect += static_cast<uint32_t>(m.ledata[i].data.size());
  }
  // 2500 bytes of the blob plus the 2-byte address.
  EXPECT_EQ(expect, 2502u);
  EXPECT_EQ(m.ledata[3].offset, 2502u + 0x100);
  EXPECT_EQ(m.ledata[3].data, "\x01\x02");
  ASSERT_EQ(m.fixups.size(), 1u);
  // The record index is zero-based, so this is the third. The fixup offset counts from the start
  // of its own record, not from the start of the segment.
  EXPECT_EQ(m.fixups[0].ledata, 2u);
  EXPECT_EQ(m.fixups[0].data_offset, 2500 - m.ledata[2].offset);
  // Reserved space counts towards the length although no record holds it: 2502 + 256 + 2 = 2760.
  EXPECT_EQ(m.segdefs[0].length, 2502u + 0x100 + 2);
}

TEST(ObjModule, LedataAbove64kUses32BitForm) {
  ObjHarness h;
  int32_t code = h.section("code use32");
  // Moves the next byte to 0x10000, the first offset that a 16-bit field cannot hold.
  h.reserve(code, 0x10000);
  h.bytes(code, "\xC3");
  Module m = checked(h.finish());
  ASSERT_EQ(m.ledata.size(), 1u);
  EXPECT_TRUE(m.ledata[0].is32);
  EXPECT_EQ(m.ledata[0].offset, 0x10000u);
}

TEST(ObjModule, EntryPoint) {
  {
    ObjHarness h;
    h.section("text");
    int32_t code = h.section("code");
    h.directive("group", "cgroup code");
    h.bytes(code, "\x90\xC3");
    // The name alone makes this the entry point; the scope is local.
    h.label("..start", code, 1, 0);
    std::string got = h.finish();
    Module m = checked(got);
    EXPECT_TRUE(m.modend.has_start);
    EXPECT_EQ(m.modend.module_type, 0xC1);
    // After C1, the 10 selects a group frame and a segment target with a displacement. Then come
    // group 1, segment 2 and offset 1. Six body bytes and four around them make the ten compared.
    EXPECT_EQ(got.substr(got.size() - 10), record(0x8A, "C1 10 01 02 0100"));
    // The link pass separator precedes the data.
    bool separator = false;
    for (const Comment& c : m.comments) separator |= c.type == 0x40 && c.cls == 0xA2 && c.rest == "\x01";
    EXPECT_TRUE(separator);
  }
  {
    ObjHarness h;
    int32_t code = h.section("code use32");
    h.label("..start", code, 0x12345, 0);
    std::string got = h.finish();
    // Without a group the frame is the segment itself (method 0, index 1). The offset 0x12345
    // needs four bytes, so the 32-bit record type is used and the record grows to twelve bytes.
    EXPECT_EQ(got.substr(got.size() - 12), record(0x8B, "C1 00 01 01 45230100"));
  }
  {
    ObjHarness h;
    h.section("code");
    // An absolute address belongs to no segment of this module, so the format reports an error and
    // writes no start address.
    h.label("..start", fenk::kSegAbsolute | 0x40, 0, 0);
    Module m = checked(h.finish());
    EXPECT_EQ(h.messages, (std::vector<std::string>{"error: entry point is not in this module"}));
    EXPECT_FALSE(m.modend.has_start);
  }
}

TEST(ObjModule, PublicsInSegmentsAndAbsolute) {
  ObjHarness h;
  int32_t a = h.section("a");
  int32_t b = h.section("b");
  h.directive("group", "g b");
  // The calls mix segments on purpose: publics are collected by segment in the output, and
  // absolute ones by frame.
  h.label("pa", a, 1, 1);
  // An offset past 0xFFFF forces the 32-bit record form for pb, though its segment is use16.
  h.label("pb", b, 0x10000, 1);
  h.label("k1", kNoSegment, 5, 1);
  h.label("k2", kNoSegment, 6, 1);
  h.label("k3", fenk::kSegAbsolute | 0xB800, 7, 1);
  h.label("k4", kNoSegment, 8, 0);  // local: no record
  h.label("..@1.loc", a, 2, 1);     // macro-local names are ordinary symbols
  // Draws an error, but the symbol is still written as an ordinary public.
  h.label("..bogus", a, 3, 1);
  std::string got = h.finish();
  Module m = checked(got);
  EXPECT_EQ(h.messages, (std::vector<std::string>{"error: unrecognised special symbol `..bogus'"}));
  struct Want {
    const char* name;
    // Group and segment are both 0 for absolute symbols, and the frame then tells them apart: 0
    // for k1 and k2, 0xB800 for k3.
    uint32_t group, segment, frame, offset;
    bool is32;
  } want[] = {
      {"pa", 0, 1, 0, 1, false},  {"..@1.loc", 0, 1, 0, 2, false}, {"..bogus", 0, 1, 0, 3, false},
      {"pb", 1, 2, 0, 0x10000, true}, {"k1", 0, 0, 0, 5, false},   {"k2", 0, 0, 0, 6, false},
      {"k3", 0, 0, 0xB800, 7, false},
  };
  ASSERT_EQ(m.pubdefs.size(), 7u);
  for (size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(m.pubdefs[i].name, want[i].name);
    EXPECT_EQ(m.pubdefs[i].group, want[i].group);
    EXPECT_EQ(m.pubdefs[i].segment, want[i].segment);
    EXPECT_EQ(m.pubdefs[i].frame, want[i].frame);
    EXPECT_EQ(m.pubdefs[i].offset, want[i].offset);
    EXPECT_EQ(m.pubdefs[i].is32, want[i].is32);
  }
  int pubdef_records = 0;
  for (int t : m.types()) pubdef_records += t == 0x90 || t == 0x91;
  EXPECT_EQ(pubdef_records, 4);  // a, b, frame 0, frame 0xB800
}

TEST(ObjModule, DefaultSegment) {
  ObjHarness h;
  int bits = 32;
  // With no section declared, a null name creates the default segment, with the same attributes as
  // a segment declared without any.
  int32_t first = h.fmt->select_section(nullptr, 1, &bits);
  h.bytes(first, "\xC3");
  Module m = checked(h.finish());
  ASSERT_EQ(m.segdefs.size(), 1u);
  EXPECT_EQ(m.segment_name(1), "__FENKDEFSEG");
  EXPECT_EQ(m.segdefs[0].acbp, 0x28);
  EXPECT_TRUE(h.messages.empty());
}

TEST(ObjModule, ImportsAndExports) {
  ObjHarness h;
  h.directive("import", "msgbox user32.dll MessageBoxA");
  // A numeric third word imports by ordinal: the record's flag byte becomes 01 and 7 is stored as
  // two bytes, 0700.
  h.directive("import", "ord7 kernel 7");
  // With no third word the record ends in an empty name, a single 00.
  h.directive("import", "plain kernel");
  h.directive("import", "lonely");
  h.directive("export", "f");
  // The second word is written ahead of the first. The flag byte C0 is 0x80 for the ordinal plus
  // 0x40 for resident, and the ordinal 3 follows as 0300.
  h.directive("export", "f _f resident 3");
  // The flag byte 25 is 0x20 for nodata plus the parameter count 5 in the low bits.
  h.directive("export", "g _g nodata parm=5");
  // A directive that ends in an error leaves no record, so h and i do not appear in the expected
  // bytes.
  h.directive("export", "h _h parm=x");
  h.directive("export", "i _i weird");
  h.directive("export", "");
  h.directive("import", "late lib", 2);  // acts in the first pass only
  std::string got = h.finish();
  EXPECT_EQ(h.messages,
            (std::vector<std::string>{
                "error: `import' directive requires symbol name and library name",
                "error: value `x' for `parm' is non-numeric",
                "error: unrecognised export qualifier `weird'",
                "error: `export' directive requires export name"}));
  // The import and export records keep the order of the directives and come before the name list,
  // which holds just the empty name because there are no segments.
  std::string want = kHeader +
      record(0x88, "00 A0 01 00" + name_hex("msgbox") + name_hex("user32.dll") + name_hex("MessageBoxA")) +
      record(0x88, "00 A0 01 01" + name_hex("ord7") + name_hex("kernel") + "0700") +
      record(0x88, "00 A0 01 00" + name_hex("plain") + name_hex("kernel") + "00") +
      record(0x88, "00 A0 02 00" + name_hex("f") + "00") +
      record(0x88, "00 A0 02 C0" + name_hex("_f") + name_hex("f") + "0300") +
      record(0x88, "00 A0 02 25" + name_hex("_g") + name_hex("g")) +
      record(0x96, "00") + record(0x8A, "00");
  EXPECT_EQ(got, want);
}

TEST(ObjModule, UppercaseNames) {
  ObjHarness h(false, "Mod.asm");
  int32_t code = h.section("Code class=Text");
  // Given after the segment and in pass 2, it still changes each name checked below, the module
  // name and the segment's own included.
  EXPECT_EQ(h.directive("uppercase", "", 2), 1);
  h.label("Start", code, 0, 1);
  h.external("Ext");
  std::string got = h.finish();
  Module m = checked(got);
  EXPECT_EQ(m.module_name, "MOD.ASM");
  EXPECT_EQ(m.lnames, (std::vector<std::string>{"", "CODE", "TEXT"}));
  EXPECT_EQ(m.pubdefs.at(0).name, "START");
  EXPECT_EQ(m.externals.at(0).name, "EXT");
  // The first byte is the text length, 0x1D = 29. The assembler's own name is upper-cased too.
  EXPECT_EQ(m.comments.at(0).rest, "\x1D" "THE QUORVAN ASSEMBLER 0.98.39");
}

TEST(ObjModule, BadOutputIsReported) {
  struct Case {
    const char* what;
    std::function<void(Fx&)> emit;
    // Exactly one message for each case. The last case separates empty special text from none: a
    // null pointer is accepted on an external, an empty string is not.
    const char* message;
  } cases[] = {
      {"code in absolute space", [](Fx& f) { f.h.bytes(kNoSegment, "\x90"); },
       "error: attempt to assemble code in [ABSOLUTE] space"},
      {"one-byte relocation", [](Fx& f) { f.h.address(f.code, 0, 1, f.data); },
       "error: `obj' output driver does not support one-byte relocations"},
      {"relative to absolute", [](Fx& f) { f.h.relative(f.code, 0x100, 2, kNoSegment); },
       "error: relative call to absolute address not supported by OBJ format"},
      {"far absolute", [](Fx& f) { f.h.address(f.code, 0, 2, fenk::kSegAbsolute | 0x1234); },
       "error: far-absolute relocations not supported by OBJ format"},
      {"special text on a public", [](Fx& f) { f.h.label("pub", f.code, 0, 1, "function"); },
       "error: OBJ supports no special symbol features for this symbol type"},
      {"special text on an absolute", [](Fx& f) { f.h.label("k", kNoSegment, 0, 1, "x"); },
       "error: OBJ supports no special symbol features for this symbol type"},
      {"empty special text on an external", [](Fx& f) { f.h.external("e", ""); },
       "error: OBJ supports no special symbol features for this symbol type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fx f;
    c.emit(f);
    // These errors do not stop the run, so the module must still read back without faults.
    checked(f.h.finish());
    EXPECT_EQ(f.h.messages, (std::vector<std::string>{c.message}));
  }
  // Reservations in absolute space are accepted silently.
  Fx f;
  f.h.reserve(kNoSegment, 4);
  f.h.finish();
  EXPECT_TRUE(f.h.messages.empty());
}

// Numbers the format never handed out mean a bug in the caller, so they abort the run instead of
// adding an error. finish is not called here, which leaves closing the stream to the harness
// destructor.
TEST(ObjModule, InternalFailuresPanic) {
  Fx f;
  EXPECT_THROW(f.h.bytes(1000, "\x90"), fenk::AbortRun);
  // back() is enough, since the panic is recorded last, just before the throw.
  EXPECT_EQ(f.h.messages.back(), "panic: code directed to nonexistent segment?");
  EXPECT_THROW(f.h.address(f.code, 0, 2, 1000), fenk::AbortRun);
  EXPECT_EQ(f.h.messages.back(), "panic: unrecognised segment value in obj_write_fixup");
  // The target is valid this time, so the check of the WRT value is the one that fails.
  EXPECT_THROW(f.h.address(f.code, 0, 2, f.code, 1001), fenk::AbortRun);
  EXPECT_EQ(f.h.messages.back(), "panic: unrecognised WRT value in obj_write_fixup");
}

}  // namespace

namespace {

// The reader itself must catch the faults of modules no linker can use.
TEST(ObjModule, ReaderFindsModulesNoLinkerCanRead) {
  // The empty name is index 1, a is 2 and b is 3; the segment records below use 02 as name and 01
  // for class and overlay.
  const std::string names = record(0x96, "00" + name_hex("a") + name_hex("b"));
  // The length is four bytes with the low byte first, so 00000200 reads as 0x20000.
  const std::string seg32 = record(0x99, "29 00000200 02 01 01");  // use32, 128K
  const std::string seg16 = record(0x98, "28 0010 02 01 01");
  struct Case {
    const char* what;
    // Each body breaks one rule. The first starts at 0xFFFE (FEFF) and holds three bytes, so the
    // last would fall at 0x10000.
    std::string body;
    std::string error;
  } cases[] = {
      {"16-bit LEDATA past 0xFFFF", names + seg32 + record(0xA0, "01 FEFF 01 02 03"),
       "16-bit LEDATA reaches past offset 0xFFFF"},
      {"use16 segment past 64K", names + record(0x99, "28 01000100 02 01 01"),
       "use16 segment longer than 64K"},
      {"absolute segment past 64K", names + record(0x99, "01 4000 00 01000100 02 01 01"),
       "absolute segment longer than 64K"},
      {"self-relative base fixup",
       names + seg16 + record(0xA0, "01 0000 00 00") + record(0x9C, "88 00 54 01"),
       "self-relative fixup of a segment base"},
      {"duplicate publics", names + seg16 + record(0x90, "00 01" + name_hex("x") + "0000 00" +
                                                           name_hex("x") + "0100 00"),
       "public x defined twice"},
      {"duplicate externals", record(0x8C, name_hex("e") + "00" + name_hex("e") + "00"),
       "external e declared twice"},
      {"4-byte offset in a 2-byte local-symbol comment",
       names + seg32 + record(0x88, "40 E6" + name_hex("v") + "1900 00 01 45230100"),
       "local symbol segment index undefined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The body is wrapped in a proper header and end record, so a reported fault comes from the
    // body.
    Module m = read_module(kHeader + c.body + record(0x8A, "00"));
    // The expected text may stand anywhere in the list, because one fault can lead the reader to
    // report others.
    EXPECT_NE(std::find(m.errors.begin(), m.errors.end(), c.error), m.errors.end())
        << (m.errors.empty() ? "no error" : m.errors.front());
  }
  // The same local symbol in the 4-byte class reads back clean.
  Module wide = checked(kHeader + names + seg32 +
                        record(0x88, "40 F6" + name_hex("v") + "1900 00 01 45230100") +
                        record(0x8A, "00"));
  ASSERT_EQ(wide.borland_symbols.size(), 1u);
  // Class F6 takes the four bytes 45230100 as a single offset, 0x12345. The same body under class
  // E6 is the last faulty case above.
  EXPECT_EQ(wide.borland_symbols[0].offset, 0x12345u);
}

}  // namespace
