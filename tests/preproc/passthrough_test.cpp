// Lines without directives, parameters or pastes take a short path through
// the preprocessor; what comes out must be what the full path makes.
#include "tests/preproc/pp_fixture.h"

using pptest::L;
using pptest::Options;
using pptest::preprocess;

namespace {

struct Case {
  const char* name;
  const char* source;
  std::vector<std::string> lines;
};

TEST(PassThrough, PlainLinesAndTheLinesMacrosTouch) {
  const Case cases[] = {
      {"blanks_and_comment", "\t  mov   eax ,\t[ebx+ecx*4]   ; note\n        nop;x\n   \n",
       {" mov eax , [ebx+ecx*4]", " nop", ""}},
      {"operators_and_strings", "db 'a;b', \"%\", 1<<2, 3>=4 ;c\n",
       {"db 'a;b', \"%\", 1<<2, 3>=4"}},
      {"numbers_side_by_side", "dd 12$34, $1F\n", {"dd 12$34, $1F"}},
      {"name_defined_later", "x\n%define x 5\nx\n", {"x", "5"}},
      {"name_undefined_again", "%define x 5\n%undef x\nx\n", {"x"}},
      {"case_of_the_name", "%define Foo 1\n%idefine bar 2\nfoo Foo BAR\n", {"foo 1 2"}},
      {"block_macro_and_label", "%macro m 0\nnop\n%endmacro\nm\nhere: m\n",
       {"nop", "here: ", "nop"}},
      {"macro_body_is_kept_as_written", "%macro m 0\n  mov  eax,  1 ; one\n%endmacro\nm\n",
       {" mov eax, 1"}},
      {"skipped_branch", "%if 0\nmov eax, 1\n%else\nmov ebx, 2\n%endif\n",
       {"mov ebx, 2"}},
      {"after_clear", "%define y 3\n%clear\ny\n", {"y"}},
      // Runs of blanks are dropped before a name is looked up, so the name
      // has moved by the time it is looked up.
      {"names_after_runs_of_blanks",
       "%define val 7\n%macro m 0\nnop\n%endmacro\n        m\n\t\tmov  eax,   val\n   x: m\r\n",
       {"nop", " mov eax, 7", "x: ", "nop"}},
      {"joined_line_with_names", "%define val 7\n  val\\\n  val\n", {" 7 7"}},
      // Where the text of a line starts and ends, with and without changes
      // inside it.
      {"edges_of_the_text",
       "nop\nmov eax \nmov eax;c\n  ;c\n $x\nx $\n\tmov eax\nmov  eax\nmov eax \r\n"
       "db \"a;b\" ; c\n   add eax, 1   ; c\n \t inc ecx\n mov eax,\t1\npush 1$2\nlast",
       {"nop", "mov eax", "mov eax", "", " $x", "x $", " mov eax", "mov eax", "mov eax",
        "db \"a;b\"", " add eax, 1", " inc ecx", " mov eax, 1", "push 1$2", "last"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = preprocess(c.source);
    EXPECT_EQ(r.lines, c.lines);
    EXPECT_TRUE(r.messages.empty());
  }
}

// A pass after the first serves the texts the first pass made of the lines
// it passed through (as long as the macro names are the ones it had): they
// must be the texts a fresh pass makes, lines that are a piece of their
// source line and lines that are not alike.
TEST(PassThrough, LaterPassesServeTheFirstPassTexts) {
  const std::string source =
      "    mov eax, ebx ; comment\n"
      "\tadd eax,\t4\n"
      "  \t  sub  eax ,  1   \n"
      "label: db 'a  ;  b', \"%\"\r\n"
      "%define two 2\n"
      "    push two\n"
      "nop\n"
      "   \n"
      "\t;only a comment\n"
      "%macro m 0\n  inc  ecx\n%endmacro\n"
      "  m\n"
      "    mov ecx, 3\n";
  Options once;
  once.pass = fenk::kPassSizing;
  once.listing = true;
  Options twice = once;
  twice.passes = 2;
  Options three = once;
  three.passes = 3;
  const auto first = preprocess(source, once);
  ASSERT_EQ(first.lines, L({" mov eax, ebx", " add eax, 4", " sub eax , 1", "label: db 'a  ;  b', \"%\"",
                            " push 2", "nop", "", "", " inc ecx", " mov ecx, 3"}));
  for (const Options& o : {twice, three}) {
    const auto later = preprocess(source, o);
    EXPECT_EQ(later.lines, first.lines);
    EXPECT_EQ(later.where, first.where);
    EXPECT_EQ(later.listing, first.listing);
    EXPECT_EQ(later.messages, first.messages);
  }
}

// A pass whose macro names differ from the first pass's (here by a name
// defined at its start) works its lines out afresh from where they differ:
// also where the same definition came later in the first pass, and where the
// first pass had as many definitions of other names.
TEST(PassThrough, LaterPassWithOtherMacrosWorksLinesOutAgain) {
  struct {
    const char* name;
    const char* source;
    std::vector<std::string> first, later;
  } cases[] = {
      {"new_name", "nop\n    x VALUE\n  y\n", {"nop", " x VALUE", " y"}, {"nop", " x 7", " y"}},
      {"defined_sooner", "nop\n    x VALUE\n%define VALUE 7\n    x VALUE\n",
       {"nop", " x VALUE", " x 7"}, {"nop", " x 7", " x 7"}},
      // The definitions come from a macro, so both passes read the same
      // lines of the file.
      {"other_names_as_many",
       "nop\n%macro defs 0\n%ifdef VALUE\n%define P 1\n%else\n%define Q 1\n%define R 1\n%endif\n"
       "%endmacro\ndefs\n    x P VALUE\n",
       {"nop", " x P VALUE"}, {"nop", " x 1 7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options o;
    o.pass = fenk::kPassSizing;
    EXPECT_EQ(preprocess(c.source, o).lines, c.first);
    o.passes = 2;
    o.later_pre_defines = {"VALUE=7"};
    EXPECT_EQ(preprocess(c.source, o).lines, c.later);
  }
}

TEST(PassThrough, UnterminatedStringIsStillReported) {
  auto r = preprocess("db 'abc\n");
  EXPECT_EQ(r.lines, L({"db 'abc"}));
  EXPECT_EQ(r.messages, L({"t.asm:1: warning: unterminated string"}));
}

}  // namespace
