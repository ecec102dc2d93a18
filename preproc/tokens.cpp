// The preprocessor's tokeniser and detokeniser, and its constant tables.
#include <cstdio>
#include <cstdlib>

#include "preproc/pp_impl.h"

namespace fenk {
namespace pp {

const char* const kBuiltinMacroLines[] = {
#include "preproc/stdmac.inc"
    nullptr};

const char* const kDirectiveNames[D_COUNT] = {
    "%arg",       "%assign",    "%clear",    "%define",     "%elif",      "%elifctx",
    "%elifdef",   "%elifid",    "%elifidn",  "%elifidni",   "%elifmacro", "%elifnctx",
    "%elifndef",  "%elifnid",   "%elifnidn", "%elifnidni",  "%elifnmacro", "%elifnnum",
    "%elifnstr",  "%elifnum",   "%elifstr",  "%else",       "%endif",     "%endm",
    "%endmacro",  "%endrep",    "%error",    "%exitrep",    "%iassign",   "%idefine",
    "%if",        "%ifctx",     "%ifdef",    "%ifid",       "%ifidn",     "%ifidni",
    "%ifmacro",   "%ifnctx",    "%ifndef",   "%ifnid",      "%ifnidn",    "%ifnidni",
    "%ifnmacro",  "%ifnnum",    "%ifnstr",   "%ifnum",      "%ifstr",     "%imacro",
    "%include",   "%ixdefine",  "%line",     "%local",      "%macro",     "%pop",
    "%push",      "%rep",       "%repl",     "%rotate",     "%stacksize", "%strlen",
    "%substr",    "%undef",     "%xdefine"};

bool is_condition_directive(int d) {
  return (d >= D_ELIF && d <= D_ENDIF) || (d >= D_IF && d <= D_IFSTR);
}

std::string upper_key(const std::string& s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

static char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_nocase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace pp

using pp::TokKind;
using pp::Token;
using pp::TokenList;

TokenList Preprocessor::Impl::split_tokens(const std::string& line) {
  using namespace pp;
  TokenList out;
  const char* p = line.c_str();
  const char* end = p + line.size();
  static const char* const kTwoChar[] = {">>", "<<", "//", "<=", ">=", "==",
                                         "!=", "<>", "&&", "||", "^^"};
  while (p < end) {
    const char* s = p;
    TokKind kind;
    if (*p == '%') {
      char c = p + 1 < end ? p[1] : '\0';
      char c2 = p + 2 < end ? p[2] : '\0';
      if (is_digit(c) || ((c == '+' || c == '-') && is_digit(c2)) ||
          (c == '+' && (p + 2 >= end || is_blank(c2)))) {
        p += 2;
        while (p < end && is_digit(*p)) p++;
        kind = TokKind::PpIdentifier;
      } else if (c == '{') {
        const char* q = p + 2;
        while (q < end && *q != '}') q++;
        std::string text = "%" + std::string(p + 2, q);
        p = q < end ? q + 1 : q;
        out.emplace_back(TokKind::PpIdentifier, std::move(text));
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
    } else if (is_blank(*p)) {
      while (p < end && is_blank(*p)) p++;
      if (p >= end || *p == ';') break;  // trailing blanks and a comment
      out.emplace_back(TokKind::Whitespace, std::string());
      continue;
    } else if (*p == ';') {
      break;
    } else {
      p++;
      kind = TokKind::Punct;
      if (p < end) {
        for (const char* op : kTwoChar) {
          if (s[0] == op[0] && s[1] == op[1]) {
            p++;
            break;
          }
        }
      }
    }
    out.emplace_back(kind, std::string(s, p));
  }
  return out;
}

std::string Preprocessor::Impl::join_tokens(TokenList& line, bool rewrite) {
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
  std::string out;
  for (const Token& t : line) {
    if (t.kind == TokKind::Whitespace)
      out += ' ';
    else
      out += t.text;
  }
  return out;
}

}  // namespace fenk
