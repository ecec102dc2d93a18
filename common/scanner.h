// The standard scanner: splits one assembly line into ScanTokens.
#pragma once
#include <deque>
#include <string>

#include "common/report.h"
#include "common/token.h"

namespace fenk {

class Scanner {
 public:
  // rep receives the number reader's overflow warning.
  explicit Scanner(ErrorReporter rep = silent_reporter()) : rep_(rep) {}
  void set_reporter(ErrorReporter rep) { rep_ = rep; }

  // Point the scanner at a line (which must outlive the tokens).
  void set_line(const char* text) { cursor_ = text; }
  const char* cursor() const { return cursor_; }
  void set_cursor(const char* p) { cursor_ = p; }

  // The ScanFn: `state` is the Scanner.
  static int scan(void* state, ScanToken& tok);
  int next(ScanToken& tok);

  // Drop all copies made for identifiers and float literals.
  void reset();
  const char* copy(const char* start, size_t length);
  void drop_last();

 private:
  const char* cursor_ = "";
  ErrorReporter rep_;
  std::deque<std::string> copies_;
};

}  // namespace fenk
