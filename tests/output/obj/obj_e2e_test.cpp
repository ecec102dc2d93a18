// Whole runs of fenk with -f obj: sources in, modules (read back by the
// independent reader, and linked and run where it matters), messages and
// exit status out.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <tuple>

#include "link16.h"
#include "omf_reader.h"
#include "tests/support/run_fenk.h"

using namespace omftest;
using fenk_test::RunResult;
using fenk_test::RunSetup;

namespace {

// Assembles the source as t.asm into t.obj. Extra options go in front of the file names. The
// result carries status, messages and output files, so failing sources can be tested through it
// too.
RunResult assemble_obj(const std::string& source, std::vector<std::string> extra = {}) {
  RunSetup job;
  job.source = source;
  job.args = {"-f", "obj"};
  job.args.insert(job.args.end(), extra.begin(), extra.end());
  job.args.insert(job.args.end(), {"t.asm", "-o", "t.obj"});
  return fenk_test::run_fenk(job);
}

// A bad exit status is a non-fatal failure shown with the assembler's messages; reading still goes
// on, and each reader error adds a failure of its own.
Module checked_module(const RunResult& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  Module m = read_module(r.file("t.obj"));
  for (const std::string& e : m.errors) ADD_FAILURE() << e;
  return m;
}

// Each output letter tests a different kind of reference: "Hi" needs the segment and offset of msg
// plus a near call to an external, "F" a direct far call and "G" a far call through a pointer in
// data. Since const comes first in dgroup, the offset of msg within the group differs from its
// offset in data, so a segment and an offset taken from different frames would print the wrong
// bytes. The group is declared after the code that depends on it.
const char* const kMain = R"(segment code public class=CODE
..start:
  mov ax, seg msg
  mov ds, ax
  mov dx, msg
  call print
  call far farproc
  call far [fptr]
  mov ax, 4c07h
  int 21h
extern print
segment code2 class=CODE align=16
farproc:
  mov ah, 2
  mov dl, 'F'
  int 21h
  retf
farproc2:
  mov ah, 2
  mov dl, 'G'
  int 21h
  retf
segment const class=DATA
  db 'v1$'
segment data class=DATA
msg: db 'Hi$'
fptr: dw farproc2, seg farproc2
group dgroup const data
segment stack stack class=STACK align=16
  resb 256
)";

// Name, class and combine type match the main module's code segment, so the linker joins the two
// and the near call can reach print within one frame.
const char* const kLibrary = R"(segment code public class=CODE
global print
print:
  mov ah, 9
  int 21h
  ret
)";

TEST(ObjEndToEnd, AssembledProgramLinksAndRuns) {
  // Running the image needs Python's unicorn module; without it the test is skipped, not failed.
  if (std::system("/usr/bin/python3 -c 'import unicorn' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-unicorn is not installed";
  Module main_mod = checked_module(assemble_obj(kMain));
  Module lib_mod = checked_module(assemble_obj(kLibrary));
  LinkedImage img = link16({main_mod, lib_mod}, 0x1000);
  // The streamed front() is evaluated only when the assertion fails, and then the list has at
  // least one entry.
  ASSERT_TRUE(img.errors.empty()) << img.errors.front();
  // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/fenk-obj-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string path = std::string(dir) + "/image.bin";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the emulator script opens it.
  std::ofstream(path, std::ios::binary) << img.image;
  char args[128];
  std::snprintf(args, sizeof args, " %u %u %u %u %u", img.load_segment, img.cs, img.ip, img.ss,
                img.sp);
  std::string cmd =
      "/usr/bin/python3 " FENK_SOURCE_DIR "/tests/output/obj/run16.py " + path + args;
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose waits for the script and yields its wait status, from which the exit code is taken
  // below. The expected 7 is the value the program loads into al before its final int 21h.
  int st = pclose(p);
  // rmdir removes only empty directories, so the image has to go first.
  std::remove(path.c_str());
  rmdir(dir);
  EXPECT_EQ(out, "HiFG");
  EXPECT_EQ(WEXITSTATUS(st), 7);
}

// Each row gives a source, the complete message text and the exit status, so an extra or missing
// message fails the row. The size limits are tested from both sides: 65536 bytes pass in absolute
// and use16 segments, 65537 do not. An alignment of 8 or 64 is a power of two that the format
// lacks and is rounded up with a warning, whereas 3 is an error.
TEST(ObjEndToEnd, Diagnostics) {
  struct Case {
    const char* source;
    const char* err;
    int status;
  } cases[] = {
      {"segment a align=8\n",
       "t.asm:1: warning: OBJ format does not support alignment of 8: rounding up to 16\n", 0},
      {"segment a align=64\n",
       "t.asm:1: warning: OBJ format does not support alignment of 64: rounding up to 256\n", 0},
      {"segment a align=3\n", "t.asm:1: error: invalid alignment value 3\n", 1},
      {"segment a\nsegment a private\n",
       "t.asm:2: warning: segment attributes specified on redeclaration of segment: ignoring\n", 0},
      {"extern x:near\n",
       "t.asm:1: error: `x': `far' keyword may only be applied to common variables\n\n", 1},
      {"extern y:4\n",
       "t.asm:1: error: `y': element-size specifications only apply to common variables\n", 1},
      {"common c 4:x\n", "t.asm:1: error: symbol `x' not defined before use\n", 1},
      {"segment a\ngroup g a zz\n", "t.asm:2: error: group `g' contains undefined segment `zz'\n", 1},
      {"group g\ngroup g\n", "t.asm:2: error: group `g' defined twice\n", 1},
      {"import q\n", "t.asm:1: error: `import' directive requires symbol name and library name\n", 1},
      {"export f g bogus\n", "t.asm:1: error: unrecognised export qualifier `bogus'\n", 1},
      {"segment a\ndb 1\nabsolute 0\nx: db 1\n",
       "t.asm:4: error: attempt to assemble code in [ABSOLUTE] space\n", 1},
      {"segment a\nmov al, lbl\nsegment b\nlbl:\n",
       "t.asm:2: error: `obj' output driver does not support one-byte relocations\n", 1},
      {"..foo:\n", "t.asm:1: error: unrecognised special symbol `..foo'\n", 1},
      // Modules no linker could read.
      {"segment a absolute=0\nresb 65537\n",
       "t.asm:2: error: absolute segment `a' is longer than 64K\n", 1},
      {"segment a absolute=0\nresb 65536\n", "", 0},
      {"segment a absolute=12345h\nx: resb 1\n",
       "t.asm:1: error: absolute segment frame 0x12345 does not fit in 16 bits\n", 1},
      {"segment a\njmp a\n",
       "t.asm:2: error: relative call to segment base not supported by OBJ format\n", 1},
      {"group g\nsegment a\ncall g\n",
       "t.asm:3: error: relative call to segment base not supported by OBJ format\n", 1},
      {"segment a use32\njmp a\n",
       "t.asm:2: error: relative call to segment base not supported by OBJ format\n", 1},
      {"segment a\ntimes 65537 db 0\n", "t.asm:2: error: use16 segment `a' is longer than 64K\n", 1},
      {"segment a\ntimes 65536 db 0\n", "", 0},
      // User errors, not internal failures.
      {"segment a absolute=0\nx: resb 1\nsegment b\ndw x wrt a\n",
       "t.asm:4: error: WRT to an absolute segment not supported by OBJ format\n", 1},
      {"segment b\nx: dw x wrt 5\n",
       "t.asm:2: error: WRT to an absolute segment not supported by OBJ format\n", 1},
      {"group g\nsegment b\ncall far g\n",
       "t.asm:3: error: far reference to a segment or group base not supported by OBJ format\n",
       1},
      {"segment a\nnop\nsegment b\njmp far a\n",
       "t.asm:4: error: far reference to a segment or group base not supported by OBJ format\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    RunResult r = assemble_obj(c.source);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    // Rows that end with status 0, including those with warnings, must still leave a module that
    // the reader accepts.
    if (c.status == 0) {
      EXPECT_TRUE(r.exists("t.obj"));
      checked_module(r);
    }
  }
}

// A name is stored behind a single length byte, so 255 characters is the limit. The string b just
// fits, and a is one too long even before a digit is added. In the first case both globals are
// reported, and on the last source line, so checking does not stop at the first long name.
TEST(ObjEndToEnd, NamesLongerThanTheFieldAreErrors) {
  const std::string a(256, 'a'), b = std::string(255, 'b');
  struct Case {
    std::string source;
    std::string err;
  } cases[] = {
      {"segment s\nglobal " + a + "1, " + a + "2\n" + a + "1:\n" + a + "2:\n",
       "t.asm:4: error: `" + a + "1': OBJ format limits names to 255 characters\n"
       "t.asm:4: error: `" + a + "2': OBJ format limits names to 255 characters\n"},
      {"extern " + a + "\n", "t.asm:1: error: `" + a + "': OBJ format limits names to 255 characters\n"},
      {"segment " + a + "\n", "t.asm:1: error: `" + a + "': OBJ format limits names to 255 characters\n"},
      {"segment s class=" + a + "\n",
       "t.asm:1: error: `" + a + "': OBJ format limits names to 255 characters\n"},
      {"group " + a + "\n", "t.asm:1: error: `" + a + "': OBJ format limits names to 255 characters\n"},
      {"segment s\nglobal " + b + "\n" + b + ":\n", ""},
  };
  for (const Case& c : cases) {
    // A short prefix is enough to tell the cases apart and keeps the long names out of the trace.
    SCOPED_TRACE(c.source.substr(0, 20));
    RunResult r = assemble_obj(c.source);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    if (c.err.empty()) checked_module(r);
  }
}

// The padding puts here at 0xFFFE, so its four bytes run to 0x10001. After it comes after at
// 0x10002, whose 20 bytes end the segment at 0x10016.
TEST(ObjEndToEnd, RecordsReachingPast64K) {
  // Data straddling offset 0xFFFF in a use32 segment: the record holding it
  // is of the 32-bit form, and the module reads back and links.
  const char* source = R"(segment big use32 class=CODE
times 0FFFEh db 90h
here: dd here
after: times 20 db 1
)";
  // The second pass adds debug records, which must leave the data as it was and also hold symbols
  // on both sides of the 64K line.
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug);
    Module m = checked_module(
        assemble_obj(source, debug ? std::vector<std::string>{"-g", "-F", "borland"}
                                   : std::vector<std::string>{}));
    const LeData* straddling = nullptr;
    // Picks the record that holds the byte at 0xFFFE, wherever the writer chose to split the data.
    for (const LeData& d : m.ledata)
      if (d.offset <= 0xFFFE && d.offset + d.data.size() > 0xFFFE) straddling = &d;
    ASSERT_NE(straddling, nullptr);
    EXPECT_TRUE(straddling->is32);
    LinkedImage img = link16({m}, 0x1000);
    ASSERT_TRUE(img.errors.empty()) << img.errors.front();
    ASSERT_GE(img.image.size(), 0x10016u);
    // The only segment starts at image offset 0, so segment offsets and image positions agree. The
    // dword holds its own offset, 0xFFFE, low byte first, and the first two bytes of after follow
    // it.
    EXPECT_EQ(img.image.substr(0xFFFE, 6), std::string("\xFE\xFF\x00\x00\x01\x01", 6));
    if (debug) {
      // Local symbols past 0xFFFF go into the 4-byte offset class.
      std::vector<std::tuple<std::string, bool, uint32_t>> syms;
      for (const BorlandSymbol& s : m.borland_symbols) syms.emplace_back(s.name, s.is32, s.offset);
      EXPECT_EQ(syms, (std::vector<std::tuple<std::string, bool, uint32_t>>{
                          {"here", false, 0xFFFE}, {"after", true, 0x10002}}));
    }
  }
}

// GROUP and Import show that directive names are accepted in any letter case, and the group may
// name data before that segment is defined.
TEST(ObjEndToEnd, FormatKeywordsAndCommons) {
  Module m = checked_module(assemble_obj(R"(GROUP dgroup data
segment data
x: dw x
Import msgbox user32.dll MessageBoxA
export x _x resident 3
common buf 100
common nbuf 100:near
common arr 100:2*2
)"));
  ASSERT_EQ(m.grpdefs.size(), 1u);
  EXPECT_EQ(m.grpdefs[0].segments, (std::vector<uint32_t>{1}));
  ASSERT_EQ(m.externals.size(), 3u);
  // A common is far unless marked near. A far one is stored as a count and an element size: buf
  // has 100 elements, and arr, with elements of 2*2 = 4 bytes, has 100 / 4 = 25. The near one has
  // just its size of 100 bytes.
  EXPECT_TRUE(m.externals[0].far);
  EXPECT_EQ(m.externals[0].elements, 100u);
  EXPECT_FALSE(m.externals[1].far);
  EXPECT_EQ(m.externals[1].size, 100u);
  EXPECT_EQ(m.externals[2].elements, 25u);
  EXPECT_EQ(m.externals[2].element_size, 4u);
  ASSERT_EQ(m.fixups.size(), 1u);
  // 0x14 selects a group as the frame and a segment as the target, without a displacement, so the
  // reference to x is measured from dgroup.
  EXPECT_EQ(m.fixups[0].fix_data, 0x14);
  std::vector<int> classes;
  for (const Comment& c : m.comments)
    if (c.cls == 0xA0) classes.push_back(static_cast<uint8_t>(c.rest[0]));
  // The first byte of a 0xA0 comment tells an import, 1, from an export, 2; they appear in source
  // order.
  EXPECT_EQ(classes, (std::vector<int>{1, 2}));

  Module up = checked_module(assemble_obj("uppercase\nsegment Code\nglobal Foo\nFoo: db 1\n"));
  EXPECT_EQ(up.module_name, "T.ASM");
  EXPECT_EQ(up.pubdefs.at(0).name, "FOO");
  // Names that only upper case makes equal would be duplicates.
  RunResult clash = assemble_obj(
      "uppercase\nsegment a\nglobal foo, Foo\nfoo: nop\nFoo: nop\nextern bar, Bar, baz\n"
      "dw bar, Bar\nglobal BAZ\nBAZ:\n");
  EXPECT_EQ(clash.err,
            "t.asm:9: error: `foo' and `Foo' are the same name in upper case\n"
            "t.asm:9: error: `bar' and `Bar' are the same name in upper case\n");
  EXPECT_EQ(clash.status, 1);
}

TEST(ObjEndToEnd, BorlandDebugRecords) {
  const char* source = R"(segment code
start:
  nop
  nop
words: dw 1, 2, 3
  %include "inc.inc"
segment data use32
big: resb 10
)";
  // Does the work of assemble_obj with an include file added, so that line numbers come from two
  // sources.
  auto run = [&](std::vector<std::string> args) {
    RunSetup job;
    job.source = source;
    job.files["inc.inc"] = "inner: db 9\n";
    job.args = {"-f", "obj"};
    job.args.insert(job.args.end(), args.begin(), args.end());
    job.args.insert(job.args.end(), {"t.asm", "-o", "t.obj"});
    return checked_module(fenk_test::run_fenk(job));
  };
  Module m = run({"-g", "-F", "borland"});
  std::vector<std::string> files;
  std::vector<std::pair<int, uint32_t>> lines;
  // The rest of a comment starts after its type and class bytes, so the name length is at index 1
  // and the name at index 2.
  for (const Comment& c : m.comments)
    if (c.type == 0x40 && c.cls == 0xE8) files.push_back(c.rest.substr(2, static_cast<uint8_t>(c.rest[1])));
  for (const LineNum& l : m.lines) lines.emplace_back(l.line, l.offset);
  EXPECT_EQ(files, (std::vector<std::string>{"t.asm", "inc.inc"}));
  EXPECT_EQ(lines, (std::vector<std::pair<int, uint32_t>>{{3, 0}, {4, 1}, {5, 2}, {8, 0}, {1, 8}}));
  // Locals: each label with the type of its line; three words make an array.
  const Comment* locals = nullptr;
  for (const Comment& c : m.comments)
    if (c.cls == 0xE6) locals = &c;
  ASSERT_NE(locals, nullptr);
  // The words and the ten reserved bytes make array types 0x1F and 0x20, while the single byte at
  // inner uses type 0x08. The last entry names segment 2. The literal is split before "big"
  // because b would otherwise be read as part of the hex escape.
  EXPECT_EQ(locals->rest, std::string("\x05start\x19\x00\x00\x01\x00\x00"
                                      "\x05words\x1F\x00\x00\x01\x02\x00"
                                      "\x05inner\x08\x00\x00\x01\x08\x00"
                                      "\x03" "big\x20\x00\x00\x02\x00\x00",
                                      46));

  // Without -g there is nothing of it.
  Module plain = run({"-F", "borland"});
  EXPECT_TRUE(plain.lines.empty());
}

}  // namespace
