// A line source: where the pass loop gets its lines. The preprocessor and
// the plain reader of -a are the two line sources.
#pragma once
#include <string>

#include "core/report.h"

namespace fenk {

class Evaluator;
struct ListGenerator;

// Pass kinds given to begin_pass.
constexpr int kPassDependencies = 0;
constexpr int kPassSizing = 1;
constexpr int kPassFinal = 2;  // also the preprocess-only run

struct LineSource {
  LineSource() = default;
  virtual ~LineSource() = default;
  LineSource(const LineSource&) = delete;
  LineSource& operator=(const LineSource&) = delete;

  virtual void begin_pass(const std::string& file, int pass_kind, ErrorReporter rep,
                          Evaluator* eval, ListGenerator* list) = 0;
  // Next fully processed line into `line`; false at the end of the source.
  virtual bool next_line(std::string& line) = 0;
  // 1 after a sizing pass, 0 at the very end.
  virtual void end_pass(int more) = 0;
  // Whether the passes after the next one will probably read the source
  // again (the default): a line source may then keep, in that pass, what
  // spares them work. The driver says false when the first pass records
  // itself for the later passes, which then read no source unless the
  // record is given up; they are right either way, only slower.
  virtual void expect_rereading(bool likely) { (void)likely; }
};

}  // namespace fenk
