#include "core/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fenk {

namespace {

namespace fs = std::filesystem;

// The temporary files that an interrupt must not leave behind. A signal
// handler can only reach them through static storage; the table is changed
// with the handled signals blocked, so the handler never sees half an entry.
constexpr int kMaxTemps = 32;
constexpr size_t kTempNameSize = 4096;
char g_temps[kMaxTemps][kTempNameSize];
volatile sig_atomic_t g_temp_used[kMaxTemps];
bool g_handlers_installed = false;
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_temps_and_die(int sig) {
  for (int i = 0; i < kMaxTemps; ++i)
    if (g_temp_used[i]) unlink(g_temps[i]);
  // The conventional end: killed by the signal itself (status 128 + sig).
  signal(sig, SIG_DFL);
  raise(sig);
}

class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kCleanupSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

void install_handlers() {
  if (g_handlers_installed) return;
  g_handlers_installed = true;
  for (int s : kCleanupSignals) {
    struct sigaction old;
    if (sigaction(s, nullptr, &old) != 0) continue;
    // A signal the caller chose to ignore (nohup) stays ignored, and a
    // handler someone else installed (a host program) stays in charge.
    if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = &remove_temps_and_die;
    sigemptyset(&sa.sa_mask);
    for (int t : kCleanupSignals) sigaddset(&sa.sa_mask, t);
    sigaction(s, &sa, nullptr);
  }
}

void track_temp(const std::string& name) {
  if (name.size() >= kTempNameSize) return;
  SignalBlock block;
  install_handlers();
  for (int i = 0; i < kMaxTemps; ++i) {
    if (g_temp_used[i]) continue;
    std::memcpy(g_temps[i], name.c_str(), name.size() + 1);
    g_temp_used[i] = 1;
    return;
  }
}

void untrack_temp(const std::string& name) {
  SignalBlock block;
  for (int i = 0; i < kMaxTemps; ++i)
    if (g_temp_used[i] && name == g_temps[i]) g_temp_used[i] = 0;
}

// The file a name finally stands for, following symbolic links, so that an
// output written through a link replaces the file and keeps the link.
std::string resolve_links(const std::string& name) {
  fs::path p = name;
  for (int depth = 0; depth < 40; ++depth) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec)) || ec) break;
    fs::path link = fs::read_symlink(p, ec);
    if (ec) break;
    p = link.is_absolute() ? link : p.parent_path() / link;
  }
  return p.string();
}

mode_t new_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

FileStore::~FileStore() { discard_outputs(); }

std::shared_ptr<const SourceText> FileStore::read(const std::string& name) {
  auto found = by_name_.find(name);
  if (found != by_name_.end()) return found->second;
  std::shared_ptr<const SourceText> result;
  // A file already read under another name is not read again (a pipe
  // could not be, and a plain file needs no second copy).
  struct stat st;
  Identity id;
  bool have_id = ::stat(name.c_str(), &st) == 0;
  if (have_id) {
    id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    auto same = by_identity_.find(id);
    if (same != by_identity_.end()) {
      by_name_[name] = same->second;
      return same->second;
    }
  }
  int fd = have_id && !S_ISDIR(st.st_mode) ? ::open(name.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (fd >= 0) {
    auto text = std::make_shared<SourceText>();
    if (S_ISREG(st.st_mode) && st.st_size > 0) text->bytes.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    bool ok = true;
    bool stops = false;
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      const auto got = static_cast<size_t>(n);
      // Each piece is searched while it is in the cache, not the whole text
      // again afterwards.
      stops = stops || std::memchr(buf, '\0', got) || std::memchr(buf, '\x1a', got);
      text->bytes.append(buf, got);
    }
    ::close(fd);
    if (ok) {
      text->has_stops = stops;
      result = std::move(text);
    }
  }
  by_name_[name] = result;
  if (result && have_id) {
    by_identity_[id] = result;
    read_files_.push_back({id, name});
  }
  return result;
}

std::optional<std::string> FileStore::source_clash(const std::string& target) const {
  // Only a plain file is destroyed by writing it: a terminal or a pipe that
  // is both the input and an output is no clash.
  struct stat st;
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  Identity t{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  struct stat in;
  if (!input_.empty() && ::stat(input_.c_str(), &in) == 0 &&
      static_cast<uint64_t>(in.st_dev) == t.dev && static_cast<uint64_t>(in.st_ino) == t.ino)
    return input_;
  for (const auto& [id, name] : read_files_)
    if (id.dev == t.dev && id.ino == t.ino) return name;
  return std::nullopt;
}

namespace {

void report_refusal(ErrorReporter rep, const char* what, const std::string& target,
                    const std::string& source) {
  rep(sev::Fatal | sev::NoLocation, "refusing to write the %s file `%s': it is the source file `%s'",
      what, target.c_str(), source.c_str());
}

}  // namespace

void FileStore::refuse_source(const std::string& target, const char* what,
                              ErrorReporter rep) const {
  if (auto source = source_clash(target)) report_refusal(rep, what, target, *source);
}

std::string FileStore::reserve_output(const std::string& target, const char* what,
                                      ErrorReporter rep) {
  refuse_source(target, what, rep);
  // A second reservation of one target for one purpose replaces the first.
  for (size_t i = 0; i < pending_.size(); ++i) {
    if (pending_[i].given != target || std::strcmp(pending_[i].what, what) != 0) continue;
    ::unlink(pending_[i].temp.c_str());
    untrack_temp(pending_[i].temp);
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }
  std::string final_name = resolve_links(target);
  struct stat st;
  if (::stat(final_name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return target;
  fs::path dir = fs::path(final_name).parent_path();
  std::string base = fs::path(final_name).filename().string();
  std::string temp = (dir.empty() ? std::string() : dir.string() + "/") + "." + base + ".fenk-XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd;
  {
    SignalBlock block;  // the file and its entry in the table come together
    fd = ::mkstemp(name.data());
    if (fd >= 0) track_temp(name.data());
  }
  if (fd < 0) return target;
  ::fchmod(fd, new_file_mode());
  ::close(fd);
  pending_.push_back({final_name, target, name.data(), what});
  return pending_.back().temp;
}

bool FileStore::commit_outputs(ErrorReporter rep) {
  for (const Pending& p : pending_) {
    if (auto source = source_clash(p.target)) {
      discard_outputs();
      report_refusal(rep, p.what, p.given, *source);
      return false;
    }
  }
  bool ok = true;
  for (const Pending& p : pending_) {
    if (std::rename(p.temp.c_str(), p.target.c_str()) != 0) {
      ok = false;
      ::unlink(p.temp.c_str());
      rep(sev::Error | sev::NoLocation, "unable to write %s file `%s'", p.what,
          p.given.c_str());
    }
    untrack_temp(p.temp);
  }
  pending_.clear();
  return ok;
}

void FileStore::discard_outputs(bool remove_targets) {
  for (const Pending& p : pending_) {
    ::unlink(p.temp.c_str());
    untrack_temp(p.temp);
    struct stat st;
    if (remove_targets && ::lstat(p.target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      ::unlink(p.target.c_str());
  }
  pending_.clear();
}

int open_message_file(const std::string& name) {
  return ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
}

bool same_file(int fd, const std::string& name) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && S_ISREG(a.st_mode) && ::stat(name.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::FILE* start_message_file(int fd) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
    // An output that cannot be emptied is still written from its start.
  }
  std::FILE* f = ::fdopen(fd, "w");
  if (!f) ::close(fd);
  return f;
}

void close_message_file(int fd) { ::close(fd); }

}  // namespace fenk
