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

// Special words of the operand syntax (alphabetical).
enum SpecialWord : int32_t {
  kSpecialByte = 0,
  kSpecialDword = 1,
  kSpecialFar = 2,
  kSpecialLong = 3,
  kSpecialNear = 4,
  kSpecialNosplit = 5,
  kSpecialQword = 6,
  kSpecialShort = 7,
  kSpecialStrict = 8,
  kSpecialTo = 9,
  kSpecialTword = 10,
  kSpecialWord = 11,
};

// Prefix ids continue the register numbers (1-80).
enum PrefixId : int32_t {
  kPrefixA16 = 81,
  kPrefixA32 = 82,
  kPrefixLock = 83,
  kPrefixO16 = 84,
  kPrefixO32 = 85,
  kPrefixRep = 86,
  kPrefixRepe = 87,
  kPrefixRepne = 88,
  kPrefixRepnz = 89,
  kPrefixRepz = 90,
  kPrefixTimes = 91,
};

struct ScanToken {
  int16_t kind = kTokNone;
  int32_t value = 0;   // number, register, instruction, prefix or special-word id
  int32_t value2 = 0;  // condition index; length of a quoted string
  const char* text = nullptr;  // identifier/float text; start of quoted characters
};

// A token source for the evaluator: fills the token, returns its kind.
using ScanFn = int (*)(void* state, ScanToken& tok);

}  // namespace fenk
