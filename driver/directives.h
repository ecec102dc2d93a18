// Bracketed directives that the driver executes itself ([section], [bits],
// [extern], ...); all others go to the output format.
#pragma once
#include <cstdint>
#include <string>

#include "core/util.h"

namespace fenk {

struct Context;

enum class DirectiveKind : int {
  None = 0,
  Section = 1,
  Extern = 2,
  Bits = 3,
  Global = 4,
  Common = 5,
  Absolute = 6,
  Debug = 7,
  Warning = 8,
  Cpu = 9,
  List = 10,
  Other = -1,
};

// Recognise a directive line; fills the word and its value text.
DirectiveKind bracketed_directive(const char* bracket, std::string& word, std::string& value);
inline DirectiveKind directive_word(const char* line, std::string& word, std::string& value) {
  // Most lines are not directives: they are told apart here, inline.
  const char* p = line;
  while (is_space(*p)) ++p;
  if (*p != '[') return DirectiveKind::None;
  return bracketed_directive(p, word, value);
}

// The CPU level word (level in bits 24-27) for a name given to [cpu].
uint32_t cpu_from_name(Context& ctx, const std::string& name);
// 16 or 32 for a value given to [bits].
int bits_from_text(Context& ctx, const std::string& text);

// Execute one directive of the given kind.
void execute_directive(Context& ctx, DirectiveKind kind, const std::string& word,
                       const std::string& value);

// A valid identifier for EXTERN, GLOBAL, COMMON and DEBUG.
bool is_valid_identifier(const char* name);

}  // namespace fenk
