// Messages of the object format that a source can reach and that the
// module tests do not: exact text and severity, and no module left behind.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/run_fenk.h"

namespace {

using fenk_test::RunResult;
using fenk_test::RunSetup;
using fenk_test::run_fenk;

// n lines: `before`, the line's number from 0, `after`.
std::string lines(const char* before, const char* after, int n) {
  std::string s;
  // Numbering from 0 makes the last line carry n - 1, so 32768 lines end with name 32767.
  for (int i = 0; i < n; ++i) {
    s += before;
    s += std::to_string(i);
    s += after;
  }
  return s;
}

TEST(ObjMessages, ErrorsLeaveNoModule) {
  struct {
    const char* name;
    std::string source;
    std::string messages;
  } cases[] = {
      {"relocatable_element_size", "segment code\nl: nop\n[common cv 4:l]\n",
       "t.asm:3: error: cannot use relocatable expression as common-variable element size\n"},
      {"group_without_name", "[group]\nsegment code\nnop\n",
       "t.asm:1: error: `group' directive requires a group name\n"},
      {"too_many_externals", lines("[extern e", "]\n", 32768) + "segment code\ndw e5\n",
       "t.asm:32770: error: OBJ format cannot index more than 32767 externals\n"},
      {"too_many_segments", lines("segment s", "\n", 32768),
       "t.asm:32768: error: OBJ format cannot index more than 32767 names\n"
       "t.asm:32768: error: OBJ format cannot index more than 32767 segments\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunSetup job;
    job.source = c.source;
    job.args = {"-f", "obj", "t.asm", "-o", "t.obj"};
    RunResult r = run_fenk(job);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.messages);
    EXPECT_FALSE(r.exists("t.obj"));
  }
}

// Exactly 32767 externals, e0 to e32766, must pass without a message. The data word refers to the
// last one declared, so the highest index is really used and not only counted.
TEST(ObjMessages, IndexLimitIsInclusive) {
  RunSetup job;
  job.source = lines("[extern e", "]\n", 32767) + "segment code\ndw e32766\n";
  job.args = {"-f", "obj", "t.asm", "-o", "t.obj"};
  RunResult r = run_fenk(job);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.exists("t.obj"));
}

}  // namespace
