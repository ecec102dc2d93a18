// Tokens of an assembly line, as the standard scanner and the preprocessor's
// expression scanner hand them to the evaluator and the line parser.
#pragma once
#include <cstdint>

namespace fenk {

// Token kinds; 1-255 are single characters standing for themselves ("=" also
// for "=="). -1 means "no token read yet" to the evaluator.
enum TokenKind : int16_t {
  kTokNone = -1,
  kTokEnd = 0,
  kTokIdentifier = 256,
  kTokNumber = 257,
  kTokRegister = 258,
  kTokInstruction = 259,
  kTokBadNumber = 260,
  kTokDollar = 261,
  kTokDoubleDollar = 262,
  kTokSpecial = 263,
  kTokPrefix = 264,
  kTokShl = 265,
  kTokShr = 266,
  kTokSignedDiv = 267,
  kTokSignedMod = 268,
  kTokGreaterEq = 269,
  kTokLessEq = 270,
  kTokNotEqual = 271,
  kTokLogicalAnd = 272,
  kTokLogicalOr = 273,
  kTokLogicalXor = 274,
  kTokSeg = 275,
  kTokWrt = 276,
  kTokFloat = 277,
};

// Special words of the operand syntax, sorted; the word is the name in lower
// case. FENK_SPECIAL_WORDS(X) calls X(Name) for each.
#define FENK_SPECIAL_WORDS(X) \
  X(Byte) X(Dword) X(Far) X(Long) X(Near) X(Nosplit) X(Qword) X(Short) X(Strict) X(To) X(Tword) \
  X(Word)

enum SpecialWord : int32_t {
#define FENK_ENUMERATE(NAME) kSpecial##NAME,
  FENK_SPECIAL_WORDS(FENK_ENUMERATE)
#undef FENK_ENUMERATE
  kSpecialCount
};

// Instruction prefixes, sorted, the same way. Their ids continue the register
// numbers (1-80).
#define FENK_PREFIXES(X) \
  X(A16) X(A32) X(Lock) X(O16) X(O32) X(Rep) X(Repe) X(Repne) X(Repnz) X(Repz) X(Times)

enum PrefixId : int32_t {
  kPrefixBeforeFirst = 80,
#define FENK_ENUMERATE(NAME) kPrefix##NAME,
  FENK_PREFIXES(FENK_ENUMERATE)
#undef FENK_ENUMERATE
  kPrefixAfterLast
};
constexpr int kPrefixCount = kPrefixAfterLast - kPrefixA16;

struct ScanToken {
  int16_t kind = kTokNone;
  int32_t value = 0;   // number, register, instruction, prefix or special-word id
  int32_t value2 = 0;  // condition index; length of a quoted string
  const char* text = nullptr;  // identifier/float text; start of quoted characters
};

// A token source for the evaluator: fills the token, returns its kind.
using ScanFn = int (*)(void* state, ScanToken& tok);

}  // namespace fenk
