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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = preprocess(c.source);
    EXPECT_EQ(r.lines, c.lines);
    EXPECT_TRUE(r.messages.empty());
  }
}

TEST(PassThrough, UnterminatedStringIsStillReported) {
  auto r = preprocess("db 'abc\n");
  EXPECT_EQ(r.lines, L({"db 'abc"}));
  EXPECT_EQ(r.messages, L({"t.asm:1: warning: unterminated string"}));
}

}  // namespace
