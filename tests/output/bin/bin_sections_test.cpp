// The bin record, SECTION attributes, ORG and the labels the format accepts.
#include <cstring>

#include "tests/output/bin/bin_fixture.h"

namespace bin_test {
namespace {

// Checks what the bin format accepts before any layout is made: its record of names and macros,
// SECTION attributes, the origin and symbol definitions. The fixture tests start a pass, feed
// directives or symbols in, and compare the collected messages. Where the stored result matters
// too, they ask for a map, call finish() and read the value back from the map text. The pass
// number matters throughout: attributes count in later passes only, and the origin is forgotten
// when a new pass begins.
TEST(BinRecord, NamesMacrosAndFixedOperations) {
  Context ctx;
  auto f = make_bin_format(ctx);
  EXPECT_STREQ(f->short_name, "bin");
  EXPECT_STREQ(f->full_name, "flat-form binary files (e.g. DOS .COM, .SYS)");
  ASSERT_EQ(f->debug_formats.size(), 1u);
  EXPECT_STREQ(f->debug_formats[0]->short_name, "null");
  EXPECT_EQ(f->current_debug, f->debug_formats[0]);

  std::vector<std::string> macros;
  // The list of macro lines ends with a null pointer, and the order of the lines is part of the
  // comparison.
  for (const char* const* m = f->standard_macros; *m; ++m) macros.push_back(*m);
  EXPECT_EQ(macros, (std::vector<std::string>{"%define __SECT__ [section .text]",
                                              "%imacro org 1+.nolist", "[org %1]", "%endmacro",
                                              "%macro __FENK_CDecl__ 1", "%endmacro"}));
  EXPECT_EQ(f->set_info(kInfoOptionSwitch, "-x"), 0);
  EXPECT_EQ(f->segment_base(7), 7);

  std::string out;
  f->output_file_name("prog.asm", out, silent_reporter());
  EXPECT_EQ(out, "prog");
  // A name that is already set is kept as it is. The extension is dropped only when the name is
  // derived from the source.
  out = "given.com";
  f->output_file_name("prog.asm", out, silent_reporter());
  EXPECT_EQ(out, "given.com");
}

class BinSections : public BinFixture {};

TEST_F(BinSections, DefaultSectionIsTextAndNewSectionsGetTwoNumbers) {
  int32_t text = begin_pass(1);
  EXPECT_EQ(text, ctx_.state.location.segment);
  int32_t data = section(".data", 1);
  EXPECT_NE(data, text);
  EXPECT_EQ(section(".data", 1), data);  // found again, not created
  EXPECT_EQ(section(".Data", 1) == data, false);  // names are case-sensitive
  EXPECT_EQ(begin_pass(2), text);

  // Every section got its automatic labels: load space and virtual space.
  EXPECT_EQ(labels_.at("section..data.vstart").segment, data);
  EXPECT_EQ(labels_.at("section..data.start").offset, 0);
  // The start label has a number of its own, different from the one used for the contents. That is
  // how load address and virtual address can differ for one section.
  EXPECT_NE(start_index(".data"), data);
  EXPECT_EQ(labels_.at("section..text.vstart").segment, text);
  // ... only once per run.
  labels_.clear();
  begin_pass(2);
  EXPECT_TRUE(labels_.empty());
  EXPECT_TRUE(messages_.empty()) << joined_messages();
}

TEST_F(BinSections, AttributesAreIgnoredInTheFirstPass) {
  begin_pass(1);
  // In a later pass both align=3 and the unknown word would give a message, so silence here shows
  // that the attributes were not read.
  section(".x start=0x100 align=3 bogus", 1);
  EXPECT_TRUE(messages_.empty()) << joined_messages();
}

// Each case: SECTION values given in one later pass, the messages they give,
// and a text the detailed map of the section must contain.
struct AttributeCase {
  std::vector<std::string> lines;
  std::string messages;
  // Empty means that the map is not looked at, which suits the cases where only the messages
  // matter.
  std::string detail;
};

void PrintTo(const AttributeCase& c, std::ostream* os) { *os << c.lines.front(); }

class BinAttributes : public BinFixture, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(BinAttributes, MessagesAndResult) {
  const AttributeCase& c = GetParam();
  // There is no first pass here, so each section is created by the same line whose attributes are
  // read.
  begin_pass(2);
  for (const std::string& line : c.lines) section(line);
  // Compared and cleared before finish(), so that messages from the layout cannot mix with those
  // from the attributes.
  EXPECT_EQ(joined_messages(), c.messages);
  messages_.clear();
  ASSERT_EQ(directive("map", "sections " + map_path(), 1), 1);
  finish();
  if (!c.detail.empty()) {
    std::string name = c.lines.front().substr(0, c.lines.front().find(' '));
    std::string map = map_text();
    // The space after the name keeps .x from matching a longer name that begins the same way.
    size_t at = map.find("---- Section " + name + " ");
    ASSERT_NE(at, std::string::npos) << map;
    // Cuts the map down to the block of one section, so that a value from another section cannot
    // satisfy the check. For the last block find() returns npos, and the huge count makes substr()
    // stop at the end of the text.
    std::string block = map.substr(at, map.find("\n---- ", at + 1) - at);
    EXPECT_NE(block.find(c.detail), std::string::npos) << block;
  }
}

// Repeated alignments keep the larger value in either order. A start that is no multiple of the
// alignment, such as 0x108 with 16, keeps the start and drops the alignment. A start or vstart
// given twice keeps the first value, and the same value again is accepted. A quoted parenthesis
// does not close an expression, so (')'+1) is 0x29 + 1 = 0x2A. After a refused vfollows= or an
// empty follows= the section name is read again as an attribute of its own, hence the extra
// warning.
INSTANTIATE_TEST_SUITE_P(
    Table, BinAttributes,
    ::testing::Values(
        AttributeCase{{".data align=16 align=8"}, "", "align:     00000010"},
        AttributeCase{{".data align=8 align=16"}, "", "align:     00000010"},
        AttributeCase{{".code start=0x100 align=16"}, "",
                      "start:     00000100\nalign:     00000010"},
        AttributeCase{{".code align=16 start=0x108"},
                      "error: `start' address conflicts with section alignment\n",
                      "start:     00000108\nalign:     not defined"},
        AttributeCase{{".code start=0x104 align=16"},
                      "error: `align' value conflicts with section start address\n",
                      "start:     00000104\nalign:     not defined"},
        AttributeCase{{".code start=0x100", ".code start=0x200"},
                      "error: section start address redefined\n", "start:     00000100"},
        AttributeCase{{".code start=0x100", ".code START=256"}, "", "start:     00000100"},
        AttributeCase{{".x start=(0x100+0x10)"}, "", "start:     00000110"},
        AttributeCase{{".x start=(1+(2)) align=1"}, "", "start:     00000003"},
        AttributeCase{{".x start=(')'+1)"}, "", "start:     0000002A"},
        AttributeCase{{".x start=(1+2"}, "error: expecting `)'\n", ""},
        AttributeCase{{".x start=('a"}, "error: invalid syntax in `section' directive\n", ""},
        AttributeCase{{".x start= align=16"},
                      "warning: No value given to attribute in `section' directive\n",
                      "align:     00000010"},
        AttributeCase{{".x start=()"},
                      "warning: No value given to attribute in `section' directive\n", ""},
        AttributeCase{{".x start=nowhere"},
                      "error: symbol `nowhere' undefined\n"
                      "error: Invalid attribute value specified in `section' directive.\n",
                      ""},
        AttributeCase{{".x start=$"},
                      "error: section attribute value must be a critical expression\n", ""},
        AttributeCase{{".x foo=3 align=8"},
                      "warning: ignoring unknown section attribute: \"foo=3\"\n",
                      "align:     00000008"},
        AttributeCase{{".x align=3", ".x align=0"},
                      "error: argument to `align' is not a power of two\n"
                      "error: argument to `align' is not a power of two\n",
                      "align:     00000004"},  // the layout's default
        AttributeCase{{".x progbits nobits"},
                      "error: attempt to change section type from progbits to nobits\n",
                      "class:     progbits"},
        AttributeCase{{".text nobits"},
                      "error: attempt to change section type from progbits to nobits\n",
                      "class:     progbits"},
        AttributeCase{{".b nobits", ".b progbits"},
                      "error: attempt to change section type from nobits to progbits\n",
                      "class:     nobits"},
        AttributeCase{{".b nobitsx"}, "warning: ignoring unknown section attribute: \"nobitsx\"\n",
                      "class:     progbits"},
        AttributeCase{{".bss"}, "", "class:     nobits"},
        AttributeCase{{".other"}, "", "class:     progbits"},
        AttributeCase{{".y follows=.text"}, "", "follows:   .text\n"},
        AttributeCase{{".y follows=.text\tvstart=0x40"}, "", "vstart:    00000040"},
        AttributeCase{{".y follows= .text"},
                      "error: expecting section name for `follows' attribute\n"
                      "warning: ignoring unknown section attribute: \".text\"\n",
                      "follows:   not defined"},
        AttributeCase{{".y start=0x100 follows=.text"},
                      "error: cannot combine `start' and `follows' section attributes\n",
                      "follows:   .text"},
        AttributeCase{{".y follows=.text start=0x100"},
                      "error: cannot combine `start' and `follows' section attributes\n",
                      "follows:   .text"},
        AttributeCase{{".y vstart=0x400 vfollows=.x"},
                      "error: cannot combine `vstart' and `vfollows' section attributes\n"
                      "warning: ignoring unknown section attribute: \".x\"\n",
                      "vstart:    00000400"},
        AttributeCase{{".y vfollows=.text vstart=0x400"},
                      "error: cannot combine `vstart' and `vfollows' section attributes\n",
                      "vfollows:  .text"},
        AttributeCase{{".y vfollows="},
                      "error: expecting section name for `vfollows' attribute\n", ""},
        AttributeCase{{".y vstart=0x100", ".y vstart=0x200"},
                      "error: section virtual start address (vstart) redefined\n",
                      "vstart:    00000100"},
        AttributeCase{{".y valign=16 vstart=0x108"},
                      "error: `vstart' address conflicts with `valign' value\n",
                      "vstart:    00000108\nvalign:    not defined"},
        AttributeCase{{".y vstart=0x108 valign=16"},
                      "error: `valign' value conflicts with `vstart' address\n",
                      "vstart:    00000108\nvalign:    not defined"},
        AttributeCase{{".y valign=6"}, "error: argument to `valign' is not a power of two\n",
                      ""},
        AttributeCase{{".y valign=32 valign=8"}, "", "valign:    00000020"}));

class BinOrg : public BinFixture {};

TEST_F(BinOrg, OriginIsSetOnceAPassAndChecked) {
  begin_pass(1);
  // The result 1 means that the directive belongs to this format, even when its value is refused.
  // 0, as for section and orgx below, leaves it to others, and orgx shows that the whole word must
  // match.
  EXPECT_EQ(directive("org", "0x100", 1), 1);
  EXPECT_EQ(directive("ORG", "0x100", 1), 1);  // the same value again is fine
  EXPECT_TRUE(messages_.empty()) << joined_messages();
  EXPECT_EQ(directive("org", "0x200", 1), 1);
  EXPECT_EQ(directive("org", "$", 1), 1);
  // An empty value gives two errors, one from the expression and one from the directive, so three
  // bad values make four messages.
  EXPECT_EQ(directive("org", "", 1), 1);
  EXPECT_EQ(joined_messages(),
            "error: program origin redefined\n"
            "error: org value must be a critical expression\n"
            "error: expression syntax error\n"
            "error: No or invalid offset specified in ORG directive.\n");
  messages_.clear();
  // Without the reset, the 0x200 below would be refused as a redefinition of 0x100.
  begin_pass(2);  // a new pass forgets the origin
  directive("org", "0x200");
  EXPECT_TRUE(messages_.empty()) << joined_messages();
  EXPECT_EQ(directive("section", ".x"), 0);
  EXPECT_EQ(directive("orgx", "1"), 0);
}

TEST_F(BinOrg, SymbolsTheFormatRefuses) {
  int32_t text = begin_pass(1);
  define("plain", text, 4);
  // Names that begin with two dots are refused as special symbols unless an @ follows, as it does
  // here.
  define("..@macro.1", text, 5);
  define("..start", text, 0);
  define("..", text, 0);
  // The value and section are fine. The extra text after the name is what gets this symbol
  // refused, and the common scope does the same for the next one.
  define("glob", text, 6, "function");
  define("comm", text, 4, nullptr, kScopeCommon);
  fmt_->define_symbol("later", 0, 0, kScopeSpecial, "data");
  EXPECT_EQ(joined_messages(),
            "error: unrecognised special symbol `..start'\n"
            "error: unrecognised special symbol `..'\n"
            "error: binary format does not support any special symbol types\n"
            "error: binary output format does not support common variables\n"
            "error: binary format does not support any special symbol types\n");
  messages_.clear();
  // The map is asked for after the symbols were handed over, yet they are listed: names are kept
  // whether or not a map has been requested by then.
  directive("map", "symbols " + map_path(), 1);
  raw(text, "\x90");
  finish();
  std::string map = map_text();
  // The blank line straight after the second name shows that nothing else was recorded. No final
  // pass has begun, so there are no automatic section labels either.
  EXPECT_NE(map.find("00000004  00000004  plain\n00000005  00000005  ..@macro.1\n\n"),
            std::string::npos)
      << map;
  EXPECT_EQ(map.find("glob"), std::string::npos);
  EXPECT_EQ(map.find("comm"), std::string::npos);
}

}  // namespace
}  // namespace bin_test
