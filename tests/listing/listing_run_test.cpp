// The listing written by a whole run of the program with -l.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_fenk.h"

namespace {

std::string sp(int n) { return std::string(size_t(n), ' '); }

TEST(ListingRun, WholeListing) {
  fenk_test::RunSetup job;
  job.source =
      "%macro two 0\n"
      "nop\n"
      "inc ax\n"
      "%endmacro\n"
      "start: mov ax, 1\n"
      "two\n"
      "incbin \"data.bin\"\n"
      "times 2 incbin \"data.bin\", 2, 3\n"
      "dq 0.1\n"
      "dt -1.0\n"
      "dd start\n"
      "[list -]\n"
      "db 1\n"
      "[list +]\n"
      "resb 4\n";
  // These eight bytes move the offset from 5 to 0xD. The repeated incbin skips 2 bytes and takes
  // 3, twice over, so dq starts at 0x13.
  job.files["data.bin"] = "ABCDEFGH";
  job.args = {"-f", "bin", "t.asm", "-o", "t.bin", "-l", "t.lst"};
  fenk_test::RunResult r = fenk_test::run_fenk(job);
  ASSERT_EQ(r.status, 0) << r.err;
  // The ten bytes of dt fill one row with nine and a closing "-". The last goes on a row without
  // source text, which still takes number 13. With listing off, "db 1" and "[list +]" use up
  // numbers 16 and 17, and the hidden byte still occupies 0x29, so resb is shown as row 18 at
  // 0x2A.
  EXPECT_EQ(r.file("t.lst"),
            "     1" + sp(34) + "%macro two 0\n" +
            "     2" + sp(34) + "nop\n" +
            "     3" + sp(34) + "inc ax\n" +
            "     4" + sp(34) + "%endmacro\n" +
            "     5 00000000 B80100" + sp(18) + "start: mov ax, 1\n" +
            "     6" + sp(34) + "two\n" +
            "     7 00000003 90" + sp(17) + " <1> nop\n" +
            "     8 00000004 40" + sp(17) + " <1> inc ax\n" +
            "     9 00000005 <incbin>" + sp(16) + "incbin \"data.bin\"\n" +
            "    10 0000000D <incbin><rept>" + sp(10) + "times 2 incbin \"data.bin\", 2, 3\n" +
            "    11 00000013 9A9999999999B93F" + sp(8) + "dq 0.1\n" +
            "    12 0000001B 0000000000000080FF-" + sp(5) + "dt -1.0\n" +
            "    13 00000024 BF" + sp(17) + "\n" +
            "    14 00000025 [00000000]" + sp(14) + "dd start\n" +
            "    15" + sp(34) + "[list -]\n" +
            "    18 0000002A <res 00000004>" + sp(10) + "resb 4\n");
}

}  // namespace
