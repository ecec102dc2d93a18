// Expression vectors: a sum of terms, each a coefficient times a register, a
// segment base, the constant 1 or an unknown, in ascending order of kind and
// ended by a term of kind kTermEnd.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "core/report.h"
#include "parse/token.h"

namespace fenk {

struct ExprTerm {
  int32_t kind;
  int32_t value;
};

constexpr int32_t kTermEnd = 0;
constexpr int32_t kTermRegFirst = 1;
constexpr int32_t kTermRegLast = 124;
constexpr int32_t kTermUnknown = 125;
constexpr int32_t kTermSimple = 126;
constexpr int32_t kTermWrt = 127;
constexpr int32_t kTermSegBase = 128;  // + segment number

enum class HintKind : int16_t { None = 0, MakeBase = 1, NotBase = 2 };

struct EvalHints {
  int16_t base = 0;
  HintKind type = HintKind::None;
};

// Critical levels; kCritLogic admits the comparison and logical operators.
constexpr int kCritOrdinary = 0;
constexpr int kCritFirstPass = 1;
constexpr int kCritLaterPass = 2;
constexpr int kCritLogic = 0x100;

// Bits of an operand's reference flag word.
constexpr int kRefForward = 1;
constexpr int kRefExternal = 2;

bool expr_is_pure_number(const ExprTerm* e);
bool expr_is_number(const ExprTerm* e);
bool expr_is_relocatable(const ExprTerm* e);
bool expr_has_unknown(const ExprTerm* e);
bool expr_is_unknown(const ExprTerm* e);
int32_t expr_offset_part(const ExprTerm* e);
int32_t expr_segment_part(const ExprTerm* e);
int32_t expr_wrt_part(const ExprTerm* e);

struct OutputFormat;
struct Location;
struct AsmState;

class Evaluator {
 public:
  // A label's value: false when the name is not defined (yet). With
  // `external` not null, also whether the name is declared external
  // (whether or not it is defined): one lookup for both.
  using LabelLookupFn =
      std::function<bool(const char* name, int32_t& segment, int32_t& offset, bool* external)>;

  Evaluator();
  ~Evaluator();
  Evaluator(const Evaluator&) = delete;
  Evaluator& operator=(const Evaluator&) = delete;

  // Once before the first pass. The format is asked for segment bases (SEG);
  // state gives "$", "$$" and the ABSOLUTE block.
  void setup(OutputFormat* format, LabelLookupFn label_lookup, const AsmState* state);

  // Symbols, "$" and "$$" read by all evaluations so far: a caller compares
  // two readings to learn whether anything in between depended on the
  // label values or the location.
  uint64_t references() const { return references_; }

  // Evaluate one expression. tok holds the current token (kind kTokNone: read
  // the first one). Returns the vector, valid until the next call, or null
  // after an error was reported. On return tok is the first token not part of
  // the expression.
  const ExprTerm* eval(ScanFn scan, void* scan_state, ScanToken& tok, int* ref_flags,
                       int critical, ErrorReporter rep, EvalHints* hints);

  // What eval gives for an expression that is the one identifier `name`
  // (which must stay alive while the result is used) with a comma or the
  // end of the line after it: the same lookup, reference count, flags and
  // messages, without a scanner.
  const ExprTerm* eval_name(const char* name, int* ref_flags, int critical, ErrorReporter rep);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  // Kept here rather than in Impl so that the pass loop's frequent reading
  // of it is inline.
  uint64_t references_ = 0;
};

}  // namespace fenk
