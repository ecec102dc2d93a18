// The run's file store: one copy per distinct file, the same answer for a
// name all run long, and outputs that appear only when committed.
#include "core/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using fenk::FileStore;

namespace {

class FileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fenk-store-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write(const std::string& name, const std::string& data) const {
    std::ofstream(path(name), std::ios::binary) << data;
  }
  std::string dir_;
};

TEST_F(FileStoreTest, EveryNameOfAFileSharesOneCopyForTheWholeRun) {
  write("a.asm", "db 1\n");
  fs::create_symlink("a.asm", path("l.asm"));
  FileStore store;
  auto a = store.read(path("a.asm"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->bytes, "db 1\n");
  EXPECT_EQ(store.read(dir_ + "/./a.asm"), a);
  EXPECT_EQ(store.read(path("l.asm")), a);
  // Changed, removed or created after the first request: the run keeps the
  // answer it got first.
  write("a.asm", "db 2\n");
  fs::remove(path("a.asm"));
  EXPECT_EQ(store.read(path("a.asm")), a);
  EXPECT_EQ(store.read(path("new.asm")), nullptr);
  write("new.asm", "nop\n");
  EXPECT_EQ(store.read(path("new.asm")), nullptr);
  EXPECT_EQ(store.read(dir_), nullptr);  // a directory is no source
}

TEST_F(FileStoreTest, StopBytesAreNoted) {
  write("plain", "abc\n");
  write("nul", std::string("a\0b", 3));
  write("eof", "a\x1a" "b");
  FileStore store;
  EXPECT_FALSE(store.read(path("plain"))->has_stops);
  EXPECT_TRUE(store.read(path("nul"))->has_stops);
  EXPECT_TRUE(store.read(path("eof"))->has_stops);
}

TEST_F(FileStoreTest, OutputsAppearOnlyWhenCommitted) {
  write("out.bin", "OLD");
  {
    FileStore store;
    std::string temp = store.reserve_output(path("out.bin"), "output", fenk::ErrorReporter{});
    EXPECT_NE(temp, path("out.bin"));
    std::ofstream(temp) << "NEW";
    EXPECT_EQ(fs::file_size(path("out.bin")), 3u);
    // Dropped: the store removes its temporary file, the target stays.
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  FileStore store;
  std::string temp = store.reserve_output(path("out.bin"), "output", fenk::ErrorReporter{});
  std::ofstream(temp) << "NEW";
  EXPECT_TRUE(store.commit_outputs(fenk::ErrorReporter{}));
  std::ifstream in(path("out.bin"));
  std::string got;
  in >> got;
  EXPECT_EQ(got, "NEW");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  // A device is written in place.
  EXPECT_EQ(store.reserve_output("/dev/null", "output", fenk::ErrorReporter{}), "/dev/null");
}

}  // namespace
