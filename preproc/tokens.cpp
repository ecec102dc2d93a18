// The preprocessor's tokeniser and detokeniser, and its constant tables.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/util.h"
#include "preproc/pp_impl.h"

namespace fenk {
namespace pp {

const char* const kBuiltinMacroLines[] = {
#include "preproc/stdmac.inc"
    nullptr};

namespace {
#define FENK_PP_DIRECTIVE(NAME) constexpr LowerName kWord_##NAME{"%" #NAME};
#include "preproc/directives.inc"
#undef FENK_PP_DIRECTIVE
}  // namespace

const char* const kDirectiveNames[D_COUNT] = {
#define FENK_PP_DIRECTIVE(NAME) kWord_##NAME.text,
#include "preproc/directives.inc"
#undef FENK_PP_DIRECTIVE
};

bool is_condition_directive(int d) {
  return (d >= D_ELIF && d <= D_ENDIF) || (d >= D_IF && d <= D_IFSTR);
}

std::string upper_key(const std::string& s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}


}  // namespace pp

using pp::TokKind;
using pp::Token;
using pp::TokenList;

namespace {

// The operators of two characters: >> << // <= >= == != <> && || ^^.
bool is_two_char_operator(char a, char b) {
  switch (a) {
    case '>': return b == '>' || b == '=';
    case '<': return b == '<' || b == '=' || b == '>';
    case '/': return b == '/';
    case '=':
    case '!': return b == '=';
    case '&':
    case '|':
    case '^': return b == a;
    default: return false;
  }
}

}  // namespace

TokenList Preprocessor::Impl::split_tokens(const std::string& line) {
  TokenList out;
  split_tokens_into(line, out);
  return out;
}

void Preprocessor::Impl::split_tokens_into(const std::string& line, TokenList& out) {
  using namespace pp;
  // The tokens already in `out` are overwritten in place, so their storage
  // serves line after line.
  size_t count = 0;
  auto put = [&out, &count](TokKind kind, const char* from, const char* to) {
    if (count < out.size()) {
      Token& t = out[count];
      t.kind = kind;
      t.text.assign(from, to);
      t.owner = nullptr;
      t.param_index = 0;
    } else {
      out.emplace_back(kind, std::string(from, to));
    }
    ++count;
  };
  const char* p = line.c_str();
  const char* end = p + line.size();
  while (p < end) {
    const char* s = p;
    TokKind kind;
    if (*p == '%') {
      char c = p + 1 < end ? p[1] : '\0';
      char c2 = p + 2 < end ? p[2] : '\0';
      if (is_digit(c) || ((c == '+' || c == '-') && is_digit(c2)) ||
          (c == '+' && (p + 2 >= end || is_space(c2)))) {
        p += 2;
        while (p < end && is_digit(*p)) p++;
        kind = TokKind::PpIdentifier;
      } else if (c == '{') {
        const char* q = p + 2;
        while (q < end && *q != '}') q++;
        std::string text(1, '%');
        text.append(p + 2, q);
        p = q < end ? q + 1 : q;
        put(TokKind::PpIdentifier, text.data(), text.data() + text.size());
        continue;
      } else if (p + 1 < end && is_ident_char(c)) {
        p += 2;
        while (p < end && is_ident_char(*p)) p++;
        kind = TokKind::PpIdentifier;
      } else if ((c == '!' || c == '%') && p + 2 < end && is_ident_char(c2)) {
        p += 3;
        while (p < end && is_ident_char(*p)) p++;
        kind = TokKind::PpIdentifier;
      } else {
        p += (c == '%') ? 2 : 1;
        kind = TokKind::Punct;
      }
    } else if (is_ident_start(*p) || (*p == '$' && p + 1 < end && is_ident_start(p[1]))) {
      p++;
      while (p < end && is_ident_char(*p)) p++;
      kind = TokKind::Identifier;
    } else if (*p == '\'' || *p == '"') {
      char q = *p++;
      while (p < end && *p != q) p++;
      if (p < end) {
        p++;
      } else {
        report(sev::Warning, "unterminated string");
      }
      kind = TokKind::QuotedString;
    } else if (is_digit(*p) || *p == '$') {
      p++;
      while (p < end && (is_letter(*p) || is_digit(*p))) p++;
      kind = TokKind::Number;
    } else if (is_space(*p)) {
      while (p < end && is_space(*p)) p++;
      if (p >= end || *p == ';') break;  // trailing blanks and a comment
      put(TokKind::Whitespace, s, s);
      continue;
    } else if (*p == ';') {
      break;
    } else {
      p++;
      kind = TokKind::Punct;
      if (p < end && is_two_char_operator(s[0], s[1])) p++;
    }
    put(kind, s, p);
  }
  out.resize(count);
}

bool Preprocessor::Impl::pass_through_line(std::string& line, size_t& piece) const {
  using namespace pp;
  // The result is never longer than the line, so it is made in place: w
  // never passes p. Tokens are copied as they stand and every run of blanks
  // becomes one blank. The line holds no null (see read_source_line): the
  // null after it ends every loop without comparing with the end.
  char* const start = line.data();
  char* w = start;
  const char* p = start;
  const char* const end = start + line.size();
  bool after_number = false;
  // The result is the line's own bytes from `piece` on until a run of blanks
  // other than the indentation changes it.
  piece = 0;
  // The tokens are found as split_tokens finds them. An operator of two
  // characters needs no test of its own: its second character is copied as
  // a punctuation character would be, which gives the same text.
  for (;;) {
    const char c = *p;
    if (is_ident_start(c) || (c == '$' && is_ident_start(p[1]))) {
      // The name is looked up in its copy: the copy may overwrite the
      // characters it was made from.
      char* const name = w;
      do *w++ = *p++;
      while (is_ident_char(*p));
      if (macro_names.may_hold(name, static_cast<size_t>(w - name))) return false;
      after_number = false;
    } else if (c == ' ' && !is_space(p[1])) {
      // A single blank between two tokens, the usual case.
      ++p;
      if (*p == ';' || *p == '\0') break;
      *w++ = ' ';
      after_number = false;
    } else if (is_space(c)) {
      // Indentation is mostly runs of spaces: eight at a time.
      constexpr uint64_t kEightSpaces = 0x2020202020202020u;
      uint64_t eight;
      while (end - p >= 8 && (std::memcpy(&eight, p, 8), eight == kEightSpaces)) p += 8;
      while (is_space(*p)) p++;
      if (*p == ';' || *p == '\0') break;
      if (piece != std::string::npos)
        piece = w == start && p[-1] == ' ' ? static_cast<size_t>(p - 1 - start) : std::string::npos;
      *w++ = ' ';
      after_number = false;
    } else if (is_digit(c) || c == '$') {
      if (after_number) return false;
      do *w++ = *p++;
      while (is_letter(*p) || is_digit(*p));
      after_number = true;
    } else if (c == '\'' || c == '"') {
      *w++ = *p++;
      while (*p != c) {
        if (*p == '\0') return false;
        *w++ = *p++;
      }
      *w++ = *p++;
      after_number = false;
    } else if (c == ';' || c == '\0') {
      break;
    } else {
      // A `%' outside a string starts a directive, a parameter or a paste.
      if (c == '%') return false;
      *w++ = c;
      p++;
      after_number = false;
    }
  }
  line.resize(static_cast<size_t>(w - start));
  return true;
}

Preprocessor::Impl::PlainScan Preprocessor::Impl::scan_plain_line(const char* text, size_t length,
                                                                 size_t& from, size_t& to) const {
  using namespace pp;
  // pass_through_line's walk without writing: the text is the piece of the
  // line from its last blank of indentation (or its start) to its trailing
  // blanks or comment, unless a run of blanks inside it is more than one
  // space. The byte after the line (its ending, or the file's null) is no
  // character of a name or number, so only the loops over blanks and
  // strings look at the end.
  const char* p = text;
  const char* const end = text + length;
  from = 0;
  if (p < end && is_space(*p)) {
    while (p < end && is_space(*p)) ++p;
    if (p == end || *p == ';') {
      to = 0;
      return PlainScan::Piece;
    }
    if (p[-1] != ' ') return PlainScan::Edited;
    from = static_cast<size_t>(p - 1 - text);
  }
  bool after_number = false;
  for (;;) {
    if (p == end) break;
    const char c = *p;
    if (is_ident_start(c) || (c == '$' && p + 1 < end && is_ident_start(p[1]))) {
      const char* const name = p;
      do ++p;
      while (is_ident_char(*p));
      if (macro_names.may_hold(name, static_cast<size_t>(p - name))) return PlainScan::Refused;
      after_number = false;
    } else if (c == ' ' && (p + 1 == end || !is_space(p[1]))) {
      if (p + 1 == end || p[1] == ';') {
        to = static_cast<size_t>(p - text);
        return PlainScan::Piece;
      }
      ++p;
      after_number = false;
    } else if (is_space(c)) {
      const char* const blanks = p;
      while (p < end && is_space(*p)) ++p;
      if (p < end && *p != ';') return PlainScan::Edited;
      to = static_cast<size_t>(blanks - text);
      return PlainScan::Piece;
    } else if (is_digit(c) || c == '$') {
      if (after_number) return PlainScan::Refused;
      do ++p;
      while (is_letter(*p) || is_digit(*p));
      after_number = true;
    } else if (c == '\'' || c == '"') {
      ++p;
      while (p < end && *p != c) ++p;
      if (p == end) return PlainScan::Refused;
      ++p;
      after_number = false;
    } else if (c == ';') {
      break;
    } else {
      // A `%' outside a string starts a directive, a parameter or a paste.
      if (c == '%') return PlainScan::Refused;
      ++p;
      after_number = false;
    }
  }
  to = static_cast<size_t>(p - text);
  return PlainScan::Piece;
}

std::string Preprocessor::Impl::join_tokens(TokenList& line, bool rewrite) {
  resolve_tokens(line, rewrite);
  std::string out;
  append_tokens(line, out);
  return out;
}

void Preprocessor::Impl::resolve_tokens(TokenList& line, bool rewrite) {
  for (Token& t : line) {
    if (t.kind == TokKind::PpIdentifier && t.text.size() >= 2 && t.text[0] == '%' &&
        t.text[1] == '!') {
      const char* v = std::getenv(t.text.c_str() + 2);
      t.text = v ? v : "";
    }
  }
  if (rewrite) {
    for (Token& t : line) {
      if (t.kind == TokKind::PpIdentifier && t.text.size() >= 2 && t.text[0] == '%' &&
          t.text[1] == '$') {
        pp::PpContext* c = find_context(t.text, false);
        if (c) {
          size_t i = 1;
          while (i < t.text.size() && t.text[i] == '$') i++;
          char buf[32];
          std::snprintf(buf, sizeof buf, "..@%lu.", static_cast<unsigned long>(c->serial));
          t.text = buf + t.text.substr(i);
        }
      }
    }
  }
}

void Preprocessor::Impl::append_tokens(const TokenList& line, std::string& out) {
  for (const Token& t : line) {
    if (t.kind == TokKind::Whitespace)
      out += ' ';
    else
      out += t.text;
  }
}

}  // namespace fenk
