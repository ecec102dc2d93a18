// Bad input to the scanner, the number reader and the line parser seen from
// the command line: exact messages and status, through both readers (the
// preprocessor's tokeniser adds its own warning for an unterminated string).
#include <gtest/gtest.h>

#include "tests/support/run_fenk.h"

namespace {

using fenk_test::RunResult;
using fenk_test::RunSetup;
using fenk_test::run_fenk;

TEST(FrontEndBadInput, MessagesThroughBothReaders) {
  const std::string a4095(4095, 'a');
  struct {
    const char* name;
    std::string source;
    int status;
    std::string messages;        // through the preprocessor
    std::string plain_messages;  // through the plain reader
  } cases[] = {
      {"malformed_numbers",
       "mov ax, 0x\nmov ax, 12q3\nmov ax, 0b102\nmov ax, 1e\nmov ax, 0xh\n", 1,
       "t.asm:1: error: expression syntax error\nt.asm:2: error: expression syntax error\n"
       "t.asm:3: error: expression syntax error\nt.asm:4: error: expression syntax error\n"
       "t.asm:5: error: expression syntax error\n",
       ""},
      {"number_beyond_32_bits", "dd 099999999999h\n", 0,
       "t.asm:1: warning: numeric constant 099999999999h does not fit in 32 bits\n", ""},
      {"unterminated_strings", "db 'abc\ndw \"x\n", 1,
       "t.asm:1: warning: unterminated string\nt.asm:1: error: expression syntax error\n"
       "t.asm:2: warning: unterminated string\nt.asm:2: error: expression syntax error\n",
       "t.asm:1: error: expression syntax error\nt.asm:2: error: expression syntax error\n"},
      // Identifiers are kept to 4095 characters: two 5000-character names
      // that differ only after that are the same label.
      {"identifiers_cut_at_4095",
       a4095 + std::string(905, 'x') + ": nop\n" + a4095 + std::string(905, 'y') + ": nop\n", 1,
       "t.asm:2: error: symbol `" + a4095 + "' redefined\n", ""},
  };
  for (const auto& c : cases) {
    for (bool plain : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (plain ? " -a" : ""));
      RunSetup job;
      job.source = c.source;
      job.args = {"t.asm", "-o", "t.bin"};
      if (plain) job.args.insert(job.args.begin(), "-a");
      RunResult r = run_fenk(job);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.err, plain && !c.plain_messages.empty() ? c.plain_messages : c.messages);
      EXPECT_EQ(r.exists("t.bin"), c.status == 0);
    }
  }
}

}  // namespace
