// Physical lines, line numbers, markers, the tokeniser and the listing feed.
#include "preproc/pp_impl.h"
#include "tests/preproc/pp_fixture.h"

using pptest::L;
using pptest::Options;
using pptest::preprocess;

namespace {

TEST(Reading, ContinuationJoinsLinesAndCountsThem) {
  auto r = preprocess("mov ax,1 \\\nadd ax,2\nnext\nx \\\r\ny\r\nz\n");
  EXPECT_EQ(r.lines, L({"mov ax,1 add ax,2", "next", "x y", "z"}));
  EXPECT_EQ(r.where, L({"t.asm:2", "t.asm:3", "t.asm:5", "t.asm:6"}));
}

TEST(Reading, DosEndOfFileMarkCutsTheLine) {
  // The literal is split after \x1a because a hex escape takes in every hex digit that follows,
  // and d, e and f are hex digits.
  auto r = preprocess(std::string("abc\x1a" "def\nnext"));
  EXPECT_EQ(r.lines, L({"abc", "next"}));
}

TEST(Reading, VeryLongLine) {
  std::string longline(5000, 'x');
  // The second copy has no newline after it, so this also covers a last line that ends with the
  // file.
  auto r = preprocess(longline + "\n" + longline);
  EXPECT_EQ(r.lines, std::vector<std::string>({longline, longline}));
}

TEST(Reading, LineMarkerSetsNameAndNumber) {
  // The marker gives the number of the line after it: `a` is foo.c:20, not 21.
  auto r = preprocess("# 20 \"foo.c\"\na\nb\n");
  EXPECT_EQ(r.lines, L({"a", "b"}));
  EXPECT_EQ(r.where, L({"foo.c:20", "foo.c:21"}));
}

TEST(Reading, LinesAfterAnIncludeAreNumberedInTheirFile) {
  Options o;
  o.files = {{"i.inc", "one\ntwo\n"}};
  auto r = preprocess("%include \"i.inc\"\nthree\n", o);
  EXPECT_EQ(r.where, L({"i.inc:1", "i.inc:2", "t.asm:2"}));
}

TEST(Reading, MessagesInMacrosCarryNameAndBodyLine) {
  auto r = preprocess("%macro m 0\nok\n%error \"bad\"\n%endmacro\nm\n");
  EXPECT_EQ(r.messages, L({"t.asm:5: error: (m:2) bad"}));
}

TEST(Reading, ListingSeesFileLinesAndExpansions) {
  Options o;
  o.listing = true;
  auto r = preprocess("%macro m 0\nin\n%endmacro\nm\n%rep 1\nr\n%endrep\n", o);
  // The closing down:3 belongs to the end of the main file, whose opening reports no up:3.
  EXPECT_EQ(r.listing, L({"Read:%macro m 0", "Read:in", "Read:%endmacro", "Read:m", "up:1", "Macro:in",
                          "down:1", "Read:%rep 1", "Read:r", "Read:%endrep", "up:1", "Macro:r",
                          "down:1", "down:3"}));
}

TEST(Reading, UnlistedMacroAndIncludeLevels) {
  Options o;
  o.listing = true;
  o.files = {{"i.inc", "x\n"}};
  auto r = preprocess("bits 16\n%include \"i.inc\"\n", o);
  // `bits 16` is itself a macro call here. Its body is listed before substitution, hence `%1`, and
  // its level opens with kind 2 but closes with kind 1.
  EXPECT_EQ(r.listing, L({"Read:bits 16", "up:2", "Macro:[bits %1]", "down:1",
                          "Read:%include \"i.inc\"", "up:3", "Read:x", "down:3", "down:3"}));
}

TEST(Reading, UnlistedRepeatBlock) {
  Options o;
  o.listing = true;
  auto r = preprocess("%rep .nolist 2\nr\n%endrep\n", o);
  // `.nolist` leaves the output alone, and both copies still reach the listing calls; only the
  // kind passed to level_up changes, from 1 to 2.
  EXPECT_EQ(r.lines, L({"r", "r"}));
  EXPECT_EQ(r.listing, L({"Read:%rep .nolist 2", "Read:r", "Read:%endrep", "up:2", "Macro:r", "Macro:r",
                          "down:1", "down:3"}));
}

TEST(Reading, MissingMainFileIsFatal) {
  fenk::Context ctx;
  std::vector<std::string> messages;
  pptest::Capture cap{&ctx, &messages};
  fenk::Preprocessor pp(ctx);
  // The reporter throws on Fatal, so the exception leaves begin_pass itself and no line is
  // requested.
  EXPECT_THROW(pp.source().begin_pass("/nonexistent/x.asm", 1,
                                      fenk::ErrorReporter{&cap, &pptest::capture_report}, nullptr,
                                      nullptr),
               fenk::AbortRun);
  EXPECT_EQ(messages, L({"fenk: fatal: unable to open input file `/nonexistent/x.asm'"}));
}

TEST(Reading, IncludePathsKeepTheirOrder) {
  fenk::Context ctx;
  fenk::Preprocessor pp(ctx);
  EXPECT_TRUE(pp.include_paths().empty());
  pp.add_include_path("a/");
  pp.add_include_path("b/");
  EXPECT_EQ(pp.include_paths(), (std::vector<std::string>{"a/", "b/"}));
}

// The tokeniser: each token as kind letter and text.
std::string tokens_of(const std::string& text) {
  fenk::Context ctx;
  fenk::Preprocessor::Impl impl(ctx);
  std::string out;
  for (const auto& t : impl.split_tokens(text)) {
    static const char kKinds[] = "WCIPQNEPAR";
    // The letters are indexed by the numeric value of TokKind, so their order must follow the
    // enum. Punct is picked out first to get a lower-case p, distinct from the P of tokens such as
    // `%+`.
    char k = t.kind == fenk::pp::TokKind::Punct ? 'p' : kKinds[static_cast<int>(t.kind)];
    out += std::string(1, k) + "[" + t.text + "]";
  }
  return out;
}

TEST(Tokeniser, SplitsAsExpected) {
  const std::pair<const char*, const char*> cases[] = {
      {"%{abc}def", "P[%abc]I[def]"},
      {"%{$strucname}_size:", "P[%$strucname]I[_size]p[:]"},
      {"%+a", "p[%]p[+]I[a]"},
      {"a %+ b", "I[a]W[]P[%+]W[]I[b]"},
      {"%+1 %-2 %0 %12 %%x %!HOME %$ %$$y", "P[%+1]W[]P[%-2]W[]P[%0]W[]P[%12]W[]P[%%x]W[]"
                                            "P[%!HOME]W[]P[%$]W[]P[%$$y]"},
      {"%% % ", "p[%%]W[]p[%]"},
      {"  ; just a comment", ""},
      {"1.5 $ $$ $x $1F", "N[1]I[.5]W[]N[$]W[]N[$]N[$]W[]I[$x]W[]N[$1F]"},
      {"a<<=b>=c<>d", "I[a]p[<<]p[=]I[b]p[>=]I[c]p[<>]I[d]"},
      {"'it''s' \"q\"", "Q['it']Q['s']W[]Q[\"q\"]"},
      {"x ; c", "I[x]"},
  };
  // The source text is streamed into the message because the loop goes on after a failure and
  // would not otherwise show which row failed.
  for (const auto& c : cases) EXPECT_EQ(tokens_of(c.first), c.second) << c.first;
}

TEST(Tokeniser, UnterminatedStringWarnsAndRunsToTheEnd) {
  auto r = preprocess("db 'abc\n");
  EXPECT_EQ(r.lines, L({"db 'abc"}));
  EXPECT_EQ(r.messages, L({"t.asm:1: warning: unterminated string"}));
}

}  // namespace
