// The files of one run: every source, included and incbin file is read once
// and served from memory to every later pass; outputs are written to
// temporary files beside their targets and renamed over them only when the
// run succeeds. All platform file calls (stat, rename, signals) live here.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/report.h"

namespace fenk {

// The bytes of one file as read in this run.
struct SourceText {
  std::string bytes;
  // Whether the bytes hold a NUL or an end-of-file character (26), which
  // lines are checked for only then.
  bool has_stops = false;
};

// The length of a UTF-8 byte-order mark at the start of `bytes` (3), or 0.
inline size_t utf8_bom_length(const std::string& bytes) {
  return bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
}

class FileStore {
 public:
  FileStore() = default;
  ~FileStore();  // removes the temporary files of outputs not committed
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;

  // The whole contents of the file `name`, read at the first request of the
  // run and the same copy at every later one, whatever happens to the file
  // meanwhile. Pipes, FIFOs and terminals are read to their end once. A name
  // that could not be read (missing, a directory, a read error) stays
  // unreadable for the run: nullptr. Two names of one file share one copy.
  std::shared_ptr<const SourceText> read(const std::string& name);

  // The main input, compared with every output even before it is read.
  void set_input(const std::string& name) { input_ = name; }

  // The name of a source file (the input or a file read so far) that is the
  // same plain file as `target`, by device and inode, so that other spellings
  // and links are caught; none when there is none.
  std::optional<std::string> source_clash(const std::string& target) const;

  // Reports the Fatal that refuses to write the `what` file ("output",
  // "listing", "map", "message") `target` when it is a source file.
  void refuse_source(const std::string& target, const char* what, ErrorReporter rep) const;

  // Prepares an output file: refuses a source file (Fatal), then creates an
  // empty temporary file beside the target, with the mode a new file gets,
  // and returns its name, to be opened for writing by the caller. A target
  // that is not a plain file (a device, a FIFO) or whose directory takes no
  // new file is written directly: its own name is returned.
  std::string reserve_output(const std::string& target, const char* what, ErrorReporter rep);

  // Renames every temporary file over its target (after checking the
  // targets against the sources read since they were reserved). False, with
  // an Error reported, when a rename failed.
  bool commit_outputs(ErrorReporter rep);

  // Removes every temporary file not yet committed; with `remove_targets`
  // their targets as well (plain files only), since a failed run leaves
  // no output behind.
  void discard_outputs(bool remove_targets = false);

 private:
  struct Identity {
    uint64_t dev = 0;
    uint64_t ino = 0;
    bool operator<(const Identity& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
  };
  struct Pending {
    std::string target;  // the final file (links resolved)
    std::string given;   // the name as given, for messages
    std::string temp;
    const char* what;
  };

  std::string input_;
  std::map<std::string, std::shared_ptr<const SourceText>> by_name_;
  std::map<Identity, std::shared_ptr<const SourceText>> by_identity_;
  std::vector<std::pair<Identity, std::string>> read_files_;
  std::vector<Pending> pending_;
};

// Opens the file of -E for writing without truncating it yet, so that a
// message file that turns out to be the source loses nothing; -1 on failure.
int open_message_file(const std::string& name);
// Whether the open file `fd` is a plain file and the same file as `name`.
bool same_file(int fd, const std::string& name);
// Empties the open message file `fd` (a plain file; a device or FIFO is left
// as it is) and returns a stream writing to it; nullptr when that fails.
std::FILE* start_message_file(int fd);
// Closes a message file that is not to be written after all.
void close_message_file(int fd);

}  // namespace fenk
