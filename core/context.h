// Everything one run of the assembler shares: state, settings, the source
// position, the segment counter, the reporter and the subsystem instances.
// Subsystems receive a Context& at construction; a test builds a fresh one.
#pragma once
#include <cstdio>

#include "core/files.h"
#include "core/report.h"
#include "core/segment.h"
#include "core/srcpos.h"
#include "core/state.h"

namespace fenk {

struct OutputFormat;
struct ListGenerator;
class Evaluator;
class LabelTable;
class Scanner;
class Preprocessor;

struct Context {
  AsmState state;
  Settings settings;
  SourcePosition pos;
  SegmentNumbers segments;

  // warning_off[c] is true when warning class c (1..5) is switched off.
  bool warning_off[6] = {false, true, true, true, false, true};

  // Every file the run reads (each once) and the outputs it writes.
  FileStore files;

  std::FILE* message_stream = stderr;
  // The output file while it is open; a Fatal closes and deletes it.
  std::FILE* output_stream = nullptr;

  // The reporter in force (-X selects the style) and the default-style one
  // that the number and memory services keep from start-up.
  ErrorReporter report;
  ErrorReporter report_default;

  OutputFormat* output_format = nullptr;

  // Subsystem instances of this run (owned by the driver, or by a test).
  LabelTable* labels = nullptr;
  Evaluator* eval = nullptr;
  Scanner* scanner = nullptr;
  Preprocessor* pp = nullptr;
  ListGenerator* listing = nullptr;
};

}  // namespace fenk
