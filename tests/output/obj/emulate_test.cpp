// Modules linked by the test linker and run in an x86 emulator: the fixups
// must make the program do what its source says.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "link16.h"
#include "obj_harness.h"
#include "omf_reader.h"

using namespace omftest;

namespace {

const char* const kPython = "/usr/bin/python3";

bool emulator_available() {
  std::string cmd = std::string(kPython) + " -c 'import unicorn' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

struct RunOutcome {
  int status = -1;
  std::string out;
};

RunOutcome run_image(const LinkedImage& img) {
  char dir[] = "/tmp/fenk-obj-XXXXXX";
  if (!mkdtemp(dir)) return {};
  std::string path = std::string(dir) + "/image.bin";
  std::ofstream(path, std::ios::binary) << img.image;
  char args[128];
  std::snprintf(args, sizeof args, " %u %u %u %u %u", img.load_segment, img.cs, img.ip, img.ss,
                img.sp);
  std::string cmd = std::string(kPython) + " " FENK_SOURCE_DIR "/tests/output/obj/run16.py " +
                    path + args;
  RunOutcome r;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::remove(path.c_str());
  rmdir(dir);
  return r;
}

Module checked(const std::string& bytes) {
  Module m = read_module(bytes);
  for (const std::string& e : m.errors) ADD_FAILURE() << e;
  return m;
}

// Main module: loads DS with SEG of its grouped data (not the group's first
// segment), prints a message
// through a near call to an external, makes a direct and an indirect far
// call into a second code segment and exits with status 7.
std::string main_module() {
  ObjHarness h(false, "main.asm");
  int32_t code = h.section("code public class=CODE");
  int32_t code2 = h.section("code2 class=CODE align=16");
  int32_t cnst = h.section("const class=DATA");
  int32_t data = h.section("data class=DATA");
  int32_t stack = h.section("stack stack class=STACK align=16");
  h.directive("group", "dgroup const data");
  int32_t dgroup_base = h.fmt->segment_base(data + 1);
  int32_t print = h.external("print");
  h.label("..start", code, 0, 0);
  h.bytes(code, "\xB8");  // mov ax, seg msg
  h.address(code, 0, 2, dgroup_base);
  h.bytes(code, "\x8E\xD8\xBA");  // mov ds, ax / mov dx, msg
  h.address(code, 0, 2, data);
  h.bytes(code, "\xE8");  // call print
  h.relative(code, 0, 2, print);
  h.bytes(code, "\x9A");  // call far farproc
  h.address(code, 0, 2, code2);
  h.address(code, 0, 2, h.fmt->segment_base(code2 + 1));
  h.bytes(code, "\xFF\x1E");  // call far [fptr]
  h.address(code, 3, 2, data);
  h.bytes(code, "\xB8\x07\x4C\xCD\x21");  // mov ax, 4C07h / int 21h
  h.bytes(code2, "\xB4\x02\xB2\x46\xCD\x21\xCB");  // farproc: print "F", retf
  h.bytes(code2, "\xB4\x02\xB2\x47\xCD\x21\xCB");  // farproc2: print "G", retf
  h.bytes(cnst, "v1$");  // offsets in dgroup differ from those in data
  h.bytes(data, "Hi$");                            // msg
  h.address(data, 7, 2, code2);                    // fptr: dd farproc2
  h.address(data, 0, 2, h.fmt->segment_base(code2 + 1));
  h.reserve(stack, 256);
  return h.finish();
}

// Library module: the public print routine, in a segment that combines with
// the main module's code segment.
std::string library_module() {
  ObjHarness h(false, "lib.asm");
  int32_t code = h.section("code public class=CODE");
  h.label("print", code, 0, 1);
  h.bytes(code, "\xB4\x09\xCD\x21\xC3");  // mov ah, 9 / int 21h / ret
  return h.finish();
}

TEST(ObjEmulated, LinkedProgramRuns) {
  if (!emulator_available()) GTEST_SKIP() << "python3-unicorn is not installed";
  std::vector<Module> mods = {checked(main_module()), checked(library_module())};
  LinkedImage img = link16(mods, 0x1000);
  EXPECT_TRUE(img.errors.empty()) << img.errors.front();
  ASSERT_TRUE(img.has_entry);
  RunOutcome r = run_image(img);
  EXPECT_EQ(r.out, "HiFG");
  EXPECT_EQ(r.status, 7);
}

}  // namespace
