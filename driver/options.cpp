/*
 * Turns the command line, the FENKENV variable and option files into settings in the context.
 * Three readers, parse_words, split_and_handle and read_response_file, cut their input into words
 * and pass each with its successor to handle_option, which returns 1 if it used the successor as
 * an argument. Options act at once and in order, so later ones build on or replace earlier ones.
 * The message file of -E is opened in two steps, by hold_messages and settle_messages. Options
 * that only print information end the run by throwing AbortRun.
 */
#include "driver/options.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/files.h"
#include "core/util.h"
#include "core/context.h"
#include "driver/diag.h"
#include "driver/registry.h"

namespace fenk {

namespace {

constexpr int kUsage = sev::NoLocation | sev::ShowUsage;
constexpr size_t kAffixLimit = 9;  // characters kept of --prefix / --postfix

// The part of the help text before the warning classes.
const char* const kHelpHead[] = {
    "usage: fenk [-@ response file] [-o outfile] [-f format] [-l listfile]",
    "            [options...] [--] filename",
    "    or fenk -r   for version info (obsolete)",
    "    or fenk -v   for version info (preferred)",
    "",
    "    -t          assemble in Plindor TASM compatible mode",
    "    -g          generate debug information in selected format.",
    "    -e          preprocess only (writes output to stdout by default)",
    "    -a          don't preprocess (assemble only)",
    "    -M          generate Makefile dependencies on stdout",
    "",
    "    -E<file>    redirect error messages to file",
    "    -s          redirect error messages to stdout",
    "",
    "    -F format   select a debugging format",
    "",
    "    -I<path>    adds a pathname to the include file path",
    "    -O<digit>   optimize branch offsets (-O0 disables, default)",
    "    -P<file>    pre-includes a file",
    "    -D<macro>[=<value>] pre-defines a macro",
    "    -U<macro>   undefines a macro",
    "    -X<format>  specifies error reporting format (gnu or vc)",
    "    -w+foo      enables warnings about foo; -w-foo disables them",
    "where foo can be:",
};

// A file read by the helpers below, closed when it goes out of scope.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Reads one line including its line end into `line`; false at end of file
// when nothing was read.
bool read_line(std::FILE* in, std::string& line) {
  line.clear();
  int c;
  bool any = false;
  while ((c = std::getc(in)) != EOF) {
    any = true;
    line += static_cast<char>(c);
    if (c == '\n') break;
  }
  return any;
}

}  // namespace

std::string build_date() {
  // __DATE__ is "Mmm dd yyyy" with a blank before a single-digit day.
  std::string d = __DATE__;
  if (d.size() > 4 && d[4] == ' ') d.erase(4, 1);
  return d;
}

CommandLine::CommandLine(Context& ctx, FormatRegistry& registry, PreprocessorOptions pp,
                         Diagnostics& diag)
    : ctx_(ctx), registry_(registry), pp_(std::move(pp)), diag_(diag) {}

void CommandLine::close_opened_messages() {
  // Only a file opened by an earlier -E is ours to close.
  if (opened_messages_ && ctx_.message_stream == opened_messages_) {
    std::fclose(opened_messages_);
    ctx_.message_stream = stderr;
  }
  opened_messages_ = nullptr;
}

// Looked up anew for each message, so an -X takes effect from the next message on.
ErrorReporter CommandLine::rep() const {
  if (ctx_.report) return ctx_.report;
  return diag_.gnu_style();
}

// Held messages are settled on both ways out, since -h or -v can end the run while text for an -E
// is still in the scratch file.
void CommandLine::parse(int argc, char** argv) {
  try {
    parse_words(argc, argv);
  } catch (const AbortRun&) {
    settle_messages();
    throw;
  }
  settle_messages();
}

// The file of -E is emptied only once the input is known: until then the
// messages wait in a scratch file, so that a message file that is the source
// is refused with the source intact.
void CommandLine::hold_messages(const std::string& name) {
  int fd = open_message_file(name);
  if (fd < 0) {
    ctx_.message_stream = stderr;
    rep()(sev::Fatal | kUsage, "cannot open file `%s' for error messages", name.c_str());
    return;
  }
  std::FILE* held = std::tmpfile();
  if (!held) {
    std::FILE* f = start_message_file(fd);
    opened_messages_ = f;
    ctx_.message_stream = f ? f : stderr;
    return;
  }
  held_fd_ = fd;
  held_name_ = name;
  held_ = held;
  ctx_.message_stream = held;
}

void CommandLine::settle_messages() {
  if (!held_) return;
  std::FILE* held = held_;
  // Cleared before anything is reported, so that a second call, such as the one in parse's
  // handler, finds nothing left to do.
  held_ = nullptr;
  std::string text;
  // A stream that was written has to be repositioned before it can be read.
  std::rewind(held);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, held)) > 0) text.append(buf, n);
  std::fclose(held);
  const std::string& input = ctx_.settings.input_name;
  if (!input.empty() && same_file(held_fd_, input)) {
    close_message_file(held_fd_);
    // Switched before the report below, so that the refusal follows the held text on stderr.
    ctx_.message_stream = stderr;
    std::fwrite(text.data(), 1, text.size(), stderr);
    rep()(sev::Fatal | sev::NoLocation,
          "refusing to write the message file `%s': it is the source file `%s'",
          held_name_.c_str(), input.c_str());
    return;
  }
  std::FILE* f = start_message_file(held_fd_);
  if (f) std::fwrite(text.data(), 1, text.size(), f);
  opened_messages_ = f;
  ctx_.message_stream = f ? f : stderr;
}

void CommandLine::parse_words(int argc, char** argv) {
  ctx_.settings.input_name.clear();
  ctx_.settings.output_name.clear();
  ctx_.settings.listing_name.clear();
  if (!ctx_.report) ctx_.report = diag_.gnu_style();
  // -F uses the output format without a null test, so one must be set before the first word is
  // handled. A format already in the context is kept.
  if (!ctx_.output_format) ctx_.output_format = registry_.default_format();

  // Read first, so that the command line can override it: for -o or -f the last one wins. An input
  // name is not replaced; a second one is an error.
  if (const char* env = std::getenv("FENKENV")) split_and_handle(std::string(env));

  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!word) continue;
    if (word[0] == '@') {
      read_at_file(word + 1);
      continue;
    }
    // -@ is known only here. Inside an option file or the variable it reaches the default case of
    // handle_option like any unknown letter.
    if (!ctx_.settings.options_ended && word[0] == '-' && word[1] == '@') {
      bool used = false;
      std::optional<std::string> name = option_argument(word, next, used);
      if (used) ++i;
      if (!name) continue;
      FilePtr f(open_input_file(name->c_str(), "r"));
      if (f)
        read_response_file(f.get());
      else
        rep()(sev::Error | kUsage, "unable to open response file `%s'", name->c_str());
      continue;
    }
    if (handle_option(word, next)) ++i;
  }

  if (ctx_.settings.input_name.empty()) rep()(sev::Error | kUsage, "no input file specified");
}

void CommandLine::read_at_file(const char* name) {
  FilePtr f(open_input_file(name, "r"));
  // A file that cannot be opened is passed over in silence, unlike that of -@.
  if (!f) return;
  // The line buffer is taken with malloc so that its exhaustion can be told
  // apart from the general out-of-memory path: this one ends with 255.
  auto no_memory = [] {
    std::fputs("out of memory", stdout);
    std::fflush(stdout);
    throw AbortRun{255};
  };
  size_t cap = 2048;
  std::unique_ptr<char, decltype(&std::free)> buf(static_cast<char*>(std::malloc(cap)), &std::free);
  if (!buf) no_memory();
  for (;;) {
    size_t len = 0;
    int c;
    while ((c = std::getc(f.get())) != EOF) {
      if (len + 1 >= cap) {
        // On success realloc has already disposed of the old block, so the owner must release it
        // without freeing it. On failure the old block is still owned and is freed as AbortRun
        // unwinds.
        char* grown = static_cast<char*>(std::realloc(buf.get(), cap * 2));
        if (!grown) no_memory();
        (void)buf.release();
        buf.reset(grown);
        cap *= 2;
      }
      buf.get()[len++] = static_cast<char>(c);
      if (c == '\n') break;
    }
    // An empty line still holds its line end here, so a length of zero means the end of the file.
    if (len == 0 && c == EOF) break;
    // The line end closes the line; it is not part of its last word.
    while (len > 0 && (buf.get()[len - 1] == '\n' || buf.get()[len - 1] == '\r')) --len;
    // Each line is split on its own, so an option and its separate argument must stand on the same
    // line.
    split_and_handle(std::string(buf.get(), len));
    if (c == EOF) break;
  }
}

// A word waits in prev until the next one is known, since that may be its argument. Text that does
// not begin with a dash supplies its own separator, so words can contain blanks: `!-o!my
// file.obj!src.asm' gives -o the argument `my file.obj', then src.asm as the input.
void CommandLine::split_and_handle(const std::string& text) {
  char sep = ' ';
  size_t i = 0;
  if (!text.empty() && text[0] != '-') {
    sep = text[0];
    i = 1;
  }
  std::optional<std::string> prev;
  while (i < text.size()) {
    while (i < text.size() && text[i] == sep) ++i;
    if (i >= text.size()) break;
    size_t start = i;
    while (i < text.size() && text[i] != sep) ++i;
    std::string word = text.substr(start, i - start);
    if (prev) {
      if (handle_option(prev->c_str(), word.c_str())) {
        prev.reset();
        continue;
      }
    }
    prev = std::move(word);
  }
  if (prev) handle_option(prev->c_str(), nullptr);
}

// Each line is one parameter, inner blanks included, and may be the argument of the line before.
// With `-o' and then `my file.obj', handle_option uses the second line, which is cleared so that
// it is not handled again as a parameter of its own.
void CommandLine::read_response_file(std::FILE* in) {
  std::string prev, line;
  while (read_line(in, line)) {
    size_t cut = line.find_first_of("\r\n\x1a");
    if (cut != std::string::npos) line.erase(cut);
    while (!line.empty() && is_space(line.back())) line.pop_back();
    size_t lead = 0;
    while (lead < line.size() && is_space(line[lead])) ++lead;
    line.erase(0, lead);
    if (handle_option(prev.c_str(), line.c_str())) line.clear();
    prev = line;
  }
  if (!prev.empty()) handle_option(prev.c_str(), nullptr);
}

// Text attached to the option wins and next is left alone: the single word `-o out.obj', as a
// response file line may give it, yields `out.obj'. An empty next counts as missing. The result is
// nullopt only after the error was reported.
std::optional<std::string> CommandLine::option_argument(const char* word, const char* next,
                                                        bool& used_next) {
  used_next = false;
  if (word[2]) {
    const char* p = word + 2;
    while (is_space(*p)) ++p;
    return std::string(p);
  }
  if (next && *next) {
    used_next = true;
    return std::string(next);
  }
  rep()(sev::Error | kUsage, "option `-%c' requires an argument", word[1]);
  return std::nullopt;
}

void CommandLine::add_input_name(const char* word) {
  if (!ctx_.settings.input_name.empty()) {
    rep()(sev::Error | kUsage, "more than one input file specified");
    return;
  }
  ctx_.settings.input_name = word;
}

// Empty words are ignored, which read_response_file relies on while it has no previous line. After
// `--', a word with a leading dash is an input name too.
int CommandLine::handle_option(const char* word, const char* next) {
  if (!word || !*word) return 0;
  Settings& s = ctx_.settings;
  if (word[0] != '-' || s.options_ended) {
    add_input_name(word);
    return 0;
  }

  char letter = word[1];
  switch (letter) {
    case 'o': case 'l': case 'f': case 'F': case 'O': case 'E': case 'X':
    case 'D': case 'd': case 'I': case 'i': case 'P': case 'p': case 'U': case 'u': {
      bool used = false;
      std::optional<std::string> arg = option_argument(word, next, used);
      if (!arg) return 0;
      switch (letter) {
        case 'o': s.output_name = *arg; break;
        case 'l': s.listing_name = *arg; break;
        case 'f': {
          OutputFormat* f = registry_.find_output_format(*arg);
          if (!f) {
            rep()(sev::Fatal | kUsage, "unrecognised output format `%s' - use -hf for a list",
                  arg->c_str());
            return 0;
          }
          ctx_.output_format = f;
          // Choosing a format resets its debug format, so an -F has to follow the -f it belongs
          // to.
          f->current_debug = f->debug_formats.empty() ? null_debug_format() : f->debug_formats[0];
          break;
        }
        case 'F': {
          OutputFormat& f = *ctx_.output_format;
          DebugFormat* d = FormatRegistry::find_debug_format(f, *arg);
          if (!d) {
            rep()(sev::Fatal | kUsage, "unrecognized debug format `%s' for output format `%s'",
                  arg->c_str(), f.short_name);
            return 0;
          }
          f.current_debug = d;
          break;
        }
        case 'O': set_optimization(*arg); break;
        case 'E':
          // The order matters: settle_messages may open the file of an earlier -E and record it in
          // opened_messages_, and close_opened_messages then closes it before the new one is taken
          // up.
          settle_messages();
          close_opened_messages();
          hold_messages(*arg);
          break;
        case 'X':
          if (text_compare_nocase(arg->c_str(), "vc") == 0)
            ctx_.report = diag_.vc_style();
          else if (text_compare_nocase(arg->c_str(), "gnu") == 0)
            ctx_.report = diag_.gnu_style();
          else
            rep()(sev::Fatal | kUsage, "unrecognized error reporting format `%s'", arg->c_str());
          break;
        case 'I': case 'i':
          if (pp_.add_include_path) pp_.add_include_path(*arg);
          break;
        case 'P': case 'p':
          if (pp_.add_pre_include) pp_.add_pre_include(*arg);
          break;
        case 'D': case 'd':
          if (pp_.add_pre_define) pp_.add_pre_define(*arg);
          break;
        case 'U': case 'u':
          if (pp_.add_pre_undefine) pp_.add_pre_undefine(*arg);
          break;
      }
      return used ? 1 : 0;
    }
    case 'g': s.debug_info_on = true; return 0;
    case 's':
      // Held text belongs to the earlier -E, so it is delivered before the stream turns to stdout.
      settle_messages();
      close_opened_messages();
      ctx_.message_stream = stdout;
      return 0;
    case 'w': set_warning(word); return 0;
    case 'e': s.run_mode = RunMode::PreprocessOnly; return 0;
    case 'M': s.run_mode = RunMode::Dependencies; return 0;
    case 'a': s.plain_reader = true; return 0;
    case 't': s.tasm_mode = true; return 0;
    // The run ends with status 0 and later words are not looked at. Earlier ones have had their
    // effect, so an -f before -y chooses the format whose debug formats are listed.
    case 'h': print_help(word[2] == 'f'); throw AbortRun{0};
    case 'v': case 'r': print_version(); throw AbortRun{0};
    case 'y': print_debug_formats(); throw AbortRun{0};
    case '-': return handle_long_option(word, next);
    default: {
      OutputFormat* f = ctx_.output_format;
      // The format gets the whole word, not just the letter; a nonzero result means it took the
      // option.
      if (f && f->set_info(kInfoOptionSwitch, word)) return 0;
      // A lone "-" has no option letter to name.
      char shown[2] = {letter, '\0'};
      rep()(sev::Error | kUsage, "unrecognised option `-%s'", shown);
      return 0;
    }
  }
}

// The value must be a word of its own, with no attached form, and an empty one is accepted, unlike
// in option_argument.
int CommandLine::handle_long_option(const char* word, const char* next) {
  const char* name = word + 2;
  if (!*name) {
    ctx_.settings.options_ended = true;
    return 0;
  }
  bool prefix = text_compare_nocase(name, "prefix") == 0;
  bool postfix = text_compare_nocase(name, "postfix") == 0;
  if (!prefix && !postfix) {
    rep()(sev::Error | kUsage, "unrecognised option `--%s'", name);
    return 0;
  }
  if (!next) {
    rep()(sev::Error | kUsage, "option `--%s' requires an argument", name);
    return 0;
  }
  std::string value(next, strnlen(next, kAffixLimit));
  (prefix ? ctx_.settings.global_prefix : ctx_.settings.global_postfix) = value;
  return 1;
}

// Numbers and flags can be mixed, and the last number counts: `3v' sets level 3 and turns
// report_passes on. A wrong character stops the scan, with what came before it already applied.
void CommandLine::set_optimization(const std::string& arg) {
  Settings& s = ctx_.settings;
  // Large levels are capped so that the pass limit (level + 2) stays in range.
  constexpr long kMaxLevel = 1000000000;
  size_t i = 0;
  while (i < arg.size()) {
    unsigned char c = static_cast<unsigned char>(arg[i]);
    if (std::isdigit(c)) {
      long n = 0;
      while (i < arg.size() && std::isdigit(static_cast<unsigned char>(arg[i]))) {
        if (n < kMaxLevel) n = n * 10 + (arg[i] - '0');
        ++i;
      }
      if (n > kMaxLevel) n = kMaxLevel;
      // 0 becomes -1, 1 becomes 0, and levels from 2 up are stored as they are.
      s.opt_level = n <= 0 ? -1 : n == 1 ? 0 : static_cast<int>(n);
    } else if (c == 'v' || c == '+') {
      s.report_passes = true;
      ++i;
    } else {
      rep()(sev::Fatal | sev::NoLocation,
            "command line optimization level must be 'v', 0..3 or <nn>");
      return;
    }
  }
}

void CommandLine::set_warning(const char* word) {
  char sign = word[2];
  // The sign is tested first because a bare `-w' ends before word + 3. Zero stands for no class,
  // so a missing sign and an unknown name share one error.
  int c = (sign == '+' || sign == '-') ? find_warning_class(word + 3) : 0;
  if (!c) {
    rep()(sev::Error | kUsage, "invalid option to `-w'");
    return;
  }
  ctx_.warning_off[c] = sign == '-';
}

void CommandLine::print_help(bool list_formats) {
  std::FILE* out = info_stream;
  for (const char* line : kHelpHead) std::fprintf(out, "%s\n", line);
  for (int c = 1; c <= kWarnClassCount; ++c) {
    const WarningClassInfo& w = warning_class_info(c);
    std::fprintf(out, "    %-23s %s (default %s)\n", w.name, w.description,
                 ctx_.warning_off[c] ? "off" : "on");
  }
  std::fputs("\nresponse files should contain command line parameters, one per line.\n", out);
  if (list_formats) {
    std::fputs("\nvalid output formats for -f are (`*' denotes default):\n", out);
    registry_.list_output_formats(ctx_.output_format, out);
  } else {
    std::fputs("\nFor a list of valid output formats, use -hf.\n", out);
    std::fputs("For a list of debug formats, use -f <form> -y.\n", out);
  }
  std::fflush(out);
}

void CommandLine::print_version() {
  std::fprintf(info_stream, "FENK version 0.98.39 compiled on %s\n", build_date().c_str());
  std::fflush(info_stream);
}

void CommandLine::print_debug_formats() {
  OutputFormat* f = ctx_.output_format ? ctx_.output_format : registry_.default_format();
  std::fprintf(info_stream,
               "\nvalid debug formats for '%s' output format are ('*' denotes default):\n",
               f->short_name);
  FormatRegistry::list_debug_formats(*f, info_stream);
  std::fflush(info_stream);
}

// The parser lives for this call only and works on its own copy of pp; the settings it makes stay
// behind in ctx.
void parse_command_line(Context& ctx, FormatRegistry& reg, const PreprocessorOptions& pp,
                        Diagnostics& diag, int argc, char** argv) {
  CommandLine cl(ctx, reg, pp, diag);
  cl.parse(argc, argv);
}

}  // namespace fenk
