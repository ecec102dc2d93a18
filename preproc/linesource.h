// A line source: where the pass loop gets its lines. The preprocessor and
// the plain reader of -a are the two line sources.
#pragma once
#include <functional>
#include <string>

#include "common/report.h"

namespace fenk {

class Evaluator;
struct ListGenerator;

// Pass kinds given to begin_pass.
constexpr int kPassDependencies = 0;
constexpr int kPassSizing = 1;
constexpr int kPassFinal = 2;  // also the preprocess-only run

struct LineSource {
  std::function<void(const std::string& file, int pass_kind, ErrorReporter rep, Evaluator* eval,
                     ListGenerator* list)>
      begin_pass;
  // Next fully processed line into `line`; false at the end of the source.
  std::function<bool(std::string& line)> next_line;
  // 1 after a sizing pass, 0 at the very end.
  std::function<void(int more)> end_pass;
};

}  // namespace fenk
