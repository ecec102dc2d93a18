// The map directive and the exact text of the map file.
#include "tests/output/bin/bin_fixture.h"

namespace bin_test {
namespace {

// A heading padded with hyphens to 79 characters.
std::string rule(const std::string& text) {
  // The size test keeps the unsigned subtraction from wrapping round for a text longer than 79
  // characters. Such a text is returned without hyphens.
  return text + std::string(text.size() < 79 ? 79 - text.size() : 0, '-');
}

// Builds one small program and compares its map with text put together from header(),
// origin_part() and summary_part(). The tests differ in the words they hand to the map directive,
// which choose the parts and the destination. Tests about names, destinations or long headings run
// the passes themselves.
class BinMap : public BinFixture {
 protected:
  // org 0x100; .text of 4 bytes, .data align=16 of 3 bytes, .bss of 8; labels
  // in each and one with no section.
  void assemble_sample(const std::string& map_words) {
    std::string out;
    // The empty output name is filled in as prog, the source name without its extension. Both
    // names appear in the map header.
    fmt_->output_file_name("prog.asm", out, ErrorReporter{this, &BinFixture::collect});
    int32_t text = begin_pass(1);
    EXPECT_EQ(directive("map", map_words, 1), 1);
    int32_t data = section(".data", 1);
    int32_t bss = section(".bss", 1);
    // These four names are handed over before the final pass defines the automatic section labels,
    // so the map lists them first within their sections.
    define("start", text, 0);
    define("msg", data, 1);
    define("buf", bss, 4);
    define("abs", kNoSegment, 0x1234);
    EXPECT_EQ(directive("map", "all ignored.map", 2), 1);  // acted on in the first pass only
    begin_pass(2);
    // A name the label table does not know is shown with the value it was
    // handed over with.
    labels_.erase("section..text.start");
    directive("org", "0x100");
    raw(text, "abcd");
    // .text ends at 0x104 and align=16 moves .data to 0x110. Its three bytes end at 0x113, so .bss
    // starts at 0x114 and ends at 0x11C. The Stop column is the address just past the last byte.
    raw(section(".data align=16"), "xyz");
    reserve(section(".bss"), 8);
    finish();
  }

  static std::string header() {
    return "\n" + rule("- FENK Map file ") +
           "\n\nSource file:  prog.asm\nOutput file:  prog\n\n";
  }
  static std::string origin_part() { return rule("-- Program origin ") + "\n\n00000100\n\n"; }
  static std::string summary_part() {
    return rule("-- Sections (summary) ") +
           "\n\nVstart    Start     Stop      Length    Class     Name\n"
           "00000100  00000100  00000104  00000004  progbits  .text\n"
           "00000110  00000110  00000113  00000003  progbits  .data\n"
           "00000114  00000114  0000011C  00000008  nobits    .bss\n"
           "\n";
  }
};

TEST_F(BinMap, AllPartsIntoAFile) {
  assemble_sample("all " + map_path());
  // Symbol values are section start plus offset: msg is 0x110 + 1 and buf is 0x114 + 4. In the
  // detailed part .bss shows a valign of 4 that no directive gave, while its align stays
  // undefined. The block for names without a section has a single Value column and ends in one
  // more blank line than the others.
  std::string expected =
      header() + origin_part() + summary_part() + rule("-- Sections (detailed) ") + "\n\n" +
      rule("---- Section .text ") +
      "\n\nclass:     progbits\nlength:    00000004\nstart:     00000100\n"
      "align:     not defined\nfollows:   not defined\nvstart:    00000100\n"
      "valign:    not defined\nvfollows:  not defined\n\n" +
      rule("---- Section .data ") +
      "\n\nclass:     progbits\nlength:    00000003\nstart:     00000110\n"
      "align:     00000010\nfollows:   not defined\nvstart:    00000110\n"
      "valign:    not defined\nvfollows:  not defined\n\n" +
      rule("---- Section .bss ") +
      "\n\nclass:     nobits\nlength:    00000008\nstart:     00000114\n"
      "align:     not defined\nfollows:   not defined\nvstart:    00000114\n"
      "valign:    00000004\nvfollows:  not defined\n\n" +
      rule("-- Symbols ") + "\n\n" + rule("---- No Section ") +
      "\n\nValue     Name\n00001234  abs\n\n\n" + rule("---- Section .text ") +
      "\n\nReal      Virtual   Name\n"
      "00000100  00000100  start\n"
      "00000100  00000100  section..text.start\n"
      "00000100  00000100  section..text.vstart\n\n" +
      rule("---- Section .data ") +
      "\n\nReal      Virtual   Name\n"
      "00000111  00000111  msg\n"
      "00000110  00000110  section..data.start\n"
      "00000110  00000110  section..data.vstart\n\n" +
      rule("---- Section .bss ") +
      "\n\nReal      Virtual   Name\n"
      "00000118  00000118  buf\n"
      "00000114  00000114  section..bss.start\n"
      "00000114  00000114  section..bss.vstart\n\n";
  EXPECT_EQ(map_text(), expected);
  EXPECT_TRUE(messages_.empty()) << joined_messages();
  EXPECT_FALSE(std::filesystem::exists("ignored.map"));
}

TEST_F(BinMap, NoWordsMeansOriginAndSummaryOnStandardOutput) {
  ::testing::internal::CaptureStdout();
  // The capture has to be running before the map is written and is ended by the read below.
  // GoogleTest allows one capture of a stream at a time.
  assemble_sample("");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), header() + origin_part() + summary_part());
}

TEST_F(BinMap, BriefOnStandardError) {
  ::testing::internal::CaptureStderr();
  // Map words are matched without regard to case, and brief selects the same two parts as no words
  // at all.
  assemble_sample("stderr BRIEF");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), header() + origin_part() + summary_part());
}

TEST_F(BinMap, SymbolsAloneAddNoOtherPart) {
  // A tab followed by a space separates the words as well as a single space does. The symbols
  // heading must come straight after the header.
  assemble_sample("symbols\t " + map_path());
  std::string map = map_text();
  EXPECT_EQ(map.rfind(header() + rule("-- Symbols ") + "\n\n" + rule("---- No Section "), 0), 0u)
      << map;
  EXPECT_EQ(map.find("Program origin"), std::string::npos);
}

// A name handed over again keeps the place of its first hand-over and takes
// the new value, whatever order the later pass hands the names over in;
// enough names that the index of names grows.
TEST_F(BinMap, NamesHandedOverAgainKeepTheirFirstPlace) {
  int32_t text = begin_pass(1);
  directive("map", "symbols " + map_path(), 1);
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "n%d", i);
    names.emplace_back(name);
  }
  // The first pass stores the value i and the final pass 2 * i, so a stale value would show in the
  // listing.
  for (int i = 0; i < 3000; ++i) define(names[i].c_str(), text, i);
  text = begin_pass(2);
  // In order from the middle, then the start backwards, then a new name.
  for (int i = 1500; i < 3000; ++i) define(names[i].c_str(), text, 2 * i);
  for (int i = 1499; i >= 0; --i) define(names[i].c_str(), text, 2 * i);
  define("new", text, 7);
  for (const std::string& n : names) labels_.erase(n);  // shown as handed over
  labels_.erase("new");
  finish();
  const std::string map = map_text();
  size_t at = 0;
  for (int i = 0; i < 3000; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%08X  %08X  n%d\n", 2 * i, 2 * i, i);
    // Each search starts where the last name was found, so a name out of place is not found. The
    // newline at the end of the line keeps n1 from matching n10.
    const size_t found = map.find(line, at);
    ASSERT_NE(found, std::string::npos) << line;
    at = found;
  }
  // The search starts at n2999, so the new name has to stand behind the old ones.
  EXPECT_NE(map.find("00000007  00000007  new\n", at), std::string::npos);
  EXPECT_EQ(map.find("  n0\n", map.find("  n0\n") + 1), std::string::npos);  // listed once
}

TEST_F(BinMap, DestinationChosenOnce) {
  begin_pass(1);
  directive("map", "sections " + map_path(), 1);
  // The second path is refused with a warning and no file is created for it, but its word symbols
  // still takes effect.
  directive("map", "symbols " + dir_ + "/other.map", 1);
  EXPECT_EQ(joined_messages(), "warning: map file already specified\n");
  define("here", begin_pass(2), 0);
  finish();
  std::string map = map_text();
  EXPECT_NE(map.find("Sections (detailed)"), std::string::npos);
  EXPECT_NE(map.find("here"), std::string::npos);  // the flags of both directives add up
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/other.map"));
}

TEST_F(BinMap, UnopenableFileDropsTheRequestUntilAskedAgain) {
  begin_pass(1);
  directive("map", "all " + dir_ + "/no/such/dir.map symbols", 1);
  EXPECT_EQ(joined_messages(),
            "warning: unable to open map file `" + dir_ + "/no/such/dir.map'\n");
  // The failed request leaves nothing behind. Neither its all nor its symbols carries over, so a
  // path alone gives the default parts, without symbols.
  directive("map", map_path(), 1);
  begin_pass(2);
  finish();
  std::string map = map_text();
  EXPECT_NE(map.find("Sections (summary)"), std::string::npos);
  EXPECT_EQ(map.find("Symbols"), std::string::npos);
}

TEST_F(BinMap, NoRequestNoMap) {
  ::testing::internal::CaptureStdout();
  begin_pass(2);
  // No section has been named, so the current location still points at the default section, .text.
  raw(ctx_.state.location.segment, "x");
  finish();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(BinMap, LongSectionNamesGetNoHyphens) {
  // The heading is 13 characters, the name and a space. With 64 characters that makes 78 and
  // leaves room for one hyphen; with 65 it makes 79 and leaves none. The word segments selects the
  // detailed part just as sections does.
  std::string name64(64, 'n'), name65(65, 'm');
  begin_pass(1);
  directive("map", "segments " + map_path(), 1);
  section(name64, 1);
  section(name65, 1);
  begin_pass(2);
  finish();
  std::string map = map_text();
  EXPECT_NE(map.find("---- Section " + name64 + " -\n\nclass:"), std::string::npos) << map;
  EXPECT_NE(map.find("---- Section " + name65 + " \n\nclass:"), std::string::npos) << map;
}

}  // namespace
}  // namespace bin_test
