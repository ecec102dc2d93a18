// The command line: words from FENKENV, @ files, -@ response files and the
// real arguments, each turned into a setting of the run.
#pragma once
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "preproc/preproc.h"

namespace fenk {

struct Context;
class Diagnostics;
class FormatRegistry;

// Where -I, -P, -D and -U are handed on, in command-line order.
struct PreprocessorOptions {
  std::function<void(const std::string&)> add_include_path;
  std::function<void(const std::string&)> add_pre_include;
  std::function<void(const std::string&)> add_pre_define;
  std::function<void(const std::string&)> add_pre_undefine;
};

// Handles the words of one command line. The settings go to ctx.settings,
// the chosen format to ctx.output_format, the reporter style to ctx.report,
// and ctx.message_stream / ctx.warning_off are updated. Information requests
// (-h, -hf, -v, -r, -y) write to `info_stream` and throw AbortRun{0}.
class CommandLine {
 public:
  CommandLine(Context& ctx, FormatRegistry& registry, PreprocessorOptions pp, Diagnostics& diag);

  // The whole procedure: FENKENV first, then the arguments after argv[0].
  void parse(int argc, char** argv);

  // Handles one word with the word after it (or null); returns 1 when the
  // next word was used as this word's argument.
  int handle_option(const char* word, const char* next);
  // The argument of an option: the rest of the word, or the next word.
  std::optional<std::string> option_argument(const char* word, const char* next, bool& used_next);
  // Splits a text (environment value, @ file line) into words and handles them.
  void split_and_handle(const std::string& text);
  // Handles a -@ response file: one parameter per line.
  void read_response_file(std::FILE* in);

  void print_help(bool list_formats);
  void print_version();
  void print_debug_formats();

  std::FILE* info_stream = stdout;

 private:
  void read_at_file(const char* name);
  void set_optimization(const std::string& arg);
  void set_warning(const char* word);
  int handle_long_option(const char* word, const char* next);
  void add_input_name(const char* word);
  ErrorReporter rep() const;
  void close_opened_messages();
  void parse_words(int argc, char** argv);
  void hold_messages(const std::string& name);
  void settle_messages();

  Context& ctx_;
  FormatRegistry& registry_;
  PreprocessorOptions pp_;
  Diagnostics& diag_;
  std::FILE* opened_messages_ = nullptr;  // the file of the last -E
  // The -E file while the command line is read: opened, not yet emptied,
  // and the scratch file that holds its messages meanwhile.
  std::FILE* held_ = nullptr;
  int held_fd_ = -1;
  std::string held_name_;
};

// The build date as "Oct 11 2019" (a day below 10 has one digit: "Oct 1 2019").
std::string build_date();

void parse_command_line(Context& ctx, FormatRegistry& reg, const PreprocessorOptions& pp,
                        Diagnostics& diag, int argc, char** argv);

inline void parse_command_line(Context& ctx, FormatRegistry& reg, Preprocessor& pp,
                               Diagnostics& diag, int argc, char** argv) {
  PreprocessorOptions hooks{
      [&pp](const std::string& s) { pp.add_include_path(s); },
      [&pp](const std::string& s) { pp.add_pre_include(s); },
      [&pp](const std::string& s) { pp.add_pre_define(s); },
      [&pp](const std::string& s) { pp.add_pre_undefine(s); },
  };
  parse_command_line(ctx, reg, hooks, diag, argc, argv);
}

}  // namespace fenk
