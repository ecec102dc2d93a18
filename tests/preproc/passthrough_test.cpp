// Lines without directives, parameters or pastes take a short path through
// the preprocessor; what comes out must be what the full path makes.
#include <cstring>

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

namespace {

// The usual line is read and told in one walk over its bytes (most often
// from the masks of a window of the file's bytes made for many lines); a file with
// an end-of-file mark has every line read and told the general way
// (read_source_line, pass_through_line). Both must come to the same lines,
// positions and messages, for odd lines with every ending, at the end of
// the file as elsewhere (where the walk must not read past the bytes), and
// with names that may be macros.
TEST(PassThrough, QuickReaderAgreesWithTheGeneralReader) {
  const std::string lines[] = {
      "    mov eax, ebx", "mov word [eax+ebp*2+13], 0x7f67", "", "    ", "  ; c", ";c", "L1:",
      "    jg F0 ; far", "mov  eax, 1", "mov eax,\t1", "mov eax \t", " mov eax  ", "  \tmov eax",
      "\tnop", "1.5", "x 10_000 0x1F.y 1.e", "dd 1_M, 2_m", "dd 12$34, $1F", "db 'a;b', \"%\"", "db 'abc",
      "db 'a\rb'", "x %+ y", "#x", "a\\", "a \\", "a\\;c", "mov eax, 1 \\ ; c", "a\rb", "a \r",
      "cpuid", "use32", "at x", "a", "SECTION .text", "m", "m1 m", "_m .m mm", "x ! y & z",
      "a<b", "q?", "@@", "x~y", "\x7f", "\xc3\xa9", "a\v b", "a\fb",
      "mov eax, [ebx+ecx*4+0x12345678] ; a long line that runs past sixty-four bytes",
      std::string(63, ' ') + "deep", std::string(60, 'n') + " m", std::string(64, 'z'),
      "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t,u,v,w,x,y,z,a,b,c,d,e,f"};
  const char* const endings[] = {"\n", "\r\n", "\r\r\n"};
  const char* const macros[] = {"", "%define m 1\n%define _M 2\n%macro at 1\nnop\n%endmacro\n"};
  const auto agree = [](const std::string& source) {
    auto quick = preprocess(source);
    const bool ended = !source.empty() && source.back() == '\n';
    auto general = preprocess(source + (ended ? "\x1a" : "\n\x1a"));
    // The mark's line comes out empty.
    ASSERT_FALSE(general.lines.empty());
    EXPECT_EQ(general.lines.back(), "");
    general.lines.pop_back();
    general.where.pop_back();
    EXPECT_EQ(quick.lines, general.lines);
    EXPECT_EQ(quick.where, general.where);
    EXPECT_EQ(quick.messages, general.messages);
  };
  std::string plain;
  for (const auto& line : lines)
    for (const char* ending : endings) plain += line + ending;
  // The usual lines are told from windows of 64 bytes of the file: a line
  // of every length before them puts every one of them across a window's
  // edge somewhere, and names defined between them must be seen by the
  // lines after the definitions.
  for (size_t shift = 0; shift < 64; ++shift) {
    SCOPED_TRACE(shift);
    agree(std::string(shift, 'w') + "\n" + plain + macros[1] + plain);
  }
  for (const char* defs : macros) {
    const std::string all = defs + plain;
    SCOPED_TRACE(defs);
    agree(all);
    // Each line last in the file, ended or not, with a few bytes after it
    // (a line ending in a backslash would join the mark's line).
    for (const auto& line : lines) {
      if (!line.empty() && line.back() == '\\') continue;
      for (const char* ending : {"", "\n", "\r\n"}) {
        for (size_t after : {0, 1, 14, 15, 16, 17}) {
          if (line.empty() && !*ending && after == 0 && !*defs) continue;  // no line at all
          SCOPED_TRACE(testing::Message() << '"' << line << "\" " << std::strlen(ending) << " "
                                          << after);
          agree(defs + line + ending + std::string(after, 'y'));
        }
      }
    }
  }
}

}  // namespace
