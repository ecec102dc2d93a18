/*
 * Splits a bracketed line into a word and a value, maps the word to a kind and carries it out by
 * changing the assembler state, the label table or the output format. bracketed_directive()
 * classifies and execute_directive() dispatches; a replayed pass calls the second directly with
 * the recorded kind and texts. Directives run again in later passes, so the handlers consult
 * ctx.state.pass: declarations take effect in one pass, while section, bits and cpu are set anew
 * each time because start_pass() resets them.
 */
#include "driver/directives.h"

#include <cstring>

#include "parse/scanner.h"
#include "core/util.h"
#include "core/context.h"
#include "driver/diag.h"
#include "core/format.h"
#include "parse/expr.h"
#include "symbols/labels.h"

namespace fenk {

namespace {

using scan_chars::is_ident_char;
using scan_chars::is_ident_start;

// Error in the sizing passes, Panic in the final pass.
int pass_severity(const Context& ctx) {
  return ctx.state.pass.final() ? sev::Panic : sev::Error;
}

// `from` may equal the size, which gives an empty string, but must not exceed it, or substr()
// throws. Trailing blanks stay.
std::string skip_blanks(const std::string& s, size_t from = 0) {
  while (from < s.size() && is_space(s[from])) ++from;
  return s.substr(from);
}

// Name and special text of EXTERN/GLOBAL: "name" or "name:special".
void split_name_special(const std::string& value, std::string& name, std::string& special,
                        bool& has_special) {
  // The first colon splits: "$foo:a:b" gives the name "foo" and the special text "a:b". Without a
  // colon, find() returns npos and substr() takes the whole value as the name.
  size_t colon = value.find(':');
  has_special = colon != std::string::npos;
  name = value.substr(0, colon);
  special = has_special ? value.substr(colon + 1) : std::string();
  if (!name.empty() && name[0] == '$') name.erase(0, 1);
}

void do_extern_or_global(Context& ctx, const std::string& value, bool is_extern) {
  std::string name, special;
  bool has_special;
  split_name_special(value, name, special, has_special);
  OutputFormat& of = *ctx.output_format;
  // The name is not checked again here: the first pass did so, and an error in a pass before the
  // final one ends the run.
  if (ctx.state.pass.final() && has_special) {
    of.define_symbol(name.c_str(), 0, 0, kScopeSpecial, special.c_str());
    return;
  }
  if (!ctx.state.pass.first()) return;
  if (!is_valid_identifier(name.c_str())) {
    ctx.report(sev::Error, is_extern ? "identifier expected after EXTERN"
                                     : "identifier expected after GLOBAL");
    return;
  }
  // Null means no colon was given, while "foo:" passes an empty text. The pointer is into a local
  // string and ends with this call.
  const char* sp = has_special ? special.c_str() : nullptr;
  if (!is_extern) {
    ctx.labels->declare_global(name.c_str(), sp, ctx.report);
    return;
  }
  // A repeated EXTERN of the same name is ignored without a message and takes no new segment
  // number.
  if (ctx.labels->is_external(name.c_str())) return;
  // An external is defined once, here, and goes to the output at once
  // whatever the stage.
  ctx.labels->declare_global(name.c_str(), sp, ctx.report);
  ctx.labels->define_external(name.c_str(), ctx.segments.fresh(), of, ctx.report);
}

// For "$buf 16:4" the name is "buf", the size text "16" and the special text "4".
void do_common(Context& ctx, const std::string& value) {
  OutputFormat& of = *ctx.output_format;
  size_t end = 0;
  while (end < value.size() && !is_space(value[end])) ++end;
  std::string name = value.substr(0, end);
  if (!name.empty() && name[0] == '$') name.erase(0, 1);
  std::string rest = skip_blanks(value, end);
  size_t colon = rest.find(':');
  bool has_special = colon != std::string::npos;
  std::string special = has_special ? rest.substr(colon + 1) : std::string();
  // When a single pass both hands over the symbols and is final, this branch serves it:
  // define_common() receives the special text, and the branch below is not entered.
  if (ctx.state.pass.hands_over_symbols()) {
    if (!is_valid_identifier(name.c_str())) {
      ctx.report(sev::Error, "identifier expected after COMMON");
      return;
    }
    if (rest.empty()) {
      ctx.report(sev::Error, "no size specified in COMMON declaration");
      return;
    }
    std::string size_text = rest.substr(0, colon);
    bool bad = false;
    int32_t size = read_number(size_text.c_str(), &bad, ctx.report_default);
    if (bad) {
      ctx.report(sev::Error, "invalid size specified in COMMON declaration");
      return;
    }
    ctx.labels->define_common(name.c_str(), ctx.segments.fresh(), size,
                              has_special ? special.c_str() : nullptr, of, ctx.report);
  } else if (ctx.state.pass.final() && has_special) {
    of.define_symbol(name.c_str(), 0, 0, kScopeSpecial, special.c_str());
  }
}

void do_absolute(Context& ctx, const std::string& value) {
  Scanner& sc = *ctx.scanner;
  sc.reset();
  sc.set_line(value.c_str());
  ScanToken tok;
  tok.kind = kTokNone;
  const ExprTerm* e =
      ctx.eval->eval(&Scanner::scan, &sc, tok, nullptr,
                     ctx.state.pass.first() ? kCritFirstPass : kCritLaterPass, ctx.report, nullptr);
  if (e) {
    // After the error in a sizing pass, the previous absolute segment and offset stay in force and
    // the lines that follow are still placed in absolute mode.
    if (!expr_is_relocatable(e)) {
      ctx.report(ctx.state.pass.final() ? sev::Panic : sev::Error,
                 "cannot use non-relocatable expression as ABSOLUTE address");
    } else {
      ctx.state.absolute_segment = expr_segment_part(e);
      ctx.state.absolute_offset = expr_offset_part(e);
    }
  } else if (ctx.state.pass.first()) {
    // A provisional address lets the first pass go on sizing the following lines; a later pass
    // panics instead, and so never reaches the assignments below.
    ctx.state.absolute_offset = 0x100;
  } else {
    ctx.report(sev::Panic, "invalid ABSOLUTE address in pass two");
  }
  // From here place_line() and store_offset() work on absolute_offset instead of a segment's slot,
  // until a successful section directive clears the flag.
  ctx.state.in_absolute = true;
  ctx.state.location.segment = kNoSegment;
}

void do_debug(Context& ctx, const std::string& value) {
  size_t end = 0;
  while (end < value.size() && !is_space(value[end])) ++end;
  std::string id = value.substr(0, end);
  if (!is_valid_identifier(id.c_str())) {
    ctx.report(ctx.state.pass.first() ? sev::Error : sev::Panic, "identifier expected after DEBUG");
    return;
  }
  // The identifier is checked in every pass, but the debug format is called only in the final one.
  if (ctx.state.pass.final()) {
    std::string rest = skip_blanks(value, end);
    DebugFormat* df = ctx.output_format->current_debug;
    if (df) df->handle_directive(id.c_str(), rest.c_str());
  }
}

void do_warning(Context& ctx, const std::string& value) {
  // The final pass leaves the switches as the earlier passes set them.
  if (ctx.state.pass.final()) return;
  std::string v = skip_blanks(value);
  bool on = true;
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
    // A name without a sign switches the class on; "-orphan-labels" stores true in its warning_off
    // entry.
    on = v[0] == '+';
    v.erase(0, 1);
  }
  int c = find_warning_class(v.c_str());
  if (c > 0)
    ctx.warning_off[c] = !on;
  else
    ctx.report(sev::Error, "invalid warning id in WARNING directive");
}

void do_list(Context& ctx, const std::string& value) {
  std::string v = skip_blanks(value);
  // The comparison is exact; bracketed_directive() has already cut trailing blanks from the value.
  if (v == "+") {
    ctx.state.listing_off = false;
  } else if (v == "-") {
    ctx.state.listing_off = true;
  } else {
    ctx.report(sev::Error, "invalid parameter to \"list\" directive");
  }
}

}  // namespace

// `name` must not be null. The loop may start at the second character only because a terminator
// fails the first test.
bool is_valid_identifier(const char* name) {
  if (!is_ident_start(*name)) return false;
  for (const char* p = name + 1; *p; ++p)
    if (!is_ident_char(*p)) return false;
  return true;
}

// `bracket` must point at the '['. For "[section .text ] ; code" the word is "section" and the
// value ".text". None means that the line goes to the parser as ordinary source, and the two
// strings may then be unchanged.
DirectiveKind bracketed_directive(const char* bracket, std::string& word, std::string& value) {
  const char* start = bracket + 1;
  const char* close = std::strchr(start, ']');
  if (!close) return DirectiveKind::None;
  // Only blanks or a comment may follow the closing bracket; anything else makes this no
  // directive.
  for (const char* q = close + 1; *q && *q != ';'; ++q)
    if (!is_space(*q)) return DirectiveKind::None;
  const char* w = start;
  while (w < close && !is_blank(*w)) ++w;
  word.assign(start, w);
  while (w < close && is_space(*w)) ++w;
  const char* vend = close;
  while (vend > w && is_space(vend[-1])) --vend;
  value.assign(w, vend);

  static const struct {
    const char* name;
    DirectiveKind kind;
  } kWords[] = {
      {"segment", DirectiveKind::Section}, {"section", DirectiveKind::Section},
      {"extern", DirectiveKind::Extern},   {"bits", DirectiveKind::Bits},
      {"global", DirectiveKind::Global},   {"common", DirectiveKind::Common},
      {"absolute", DirectiveKind::Absolute}, {"debug", DirectiveKind::Debug},
      {"warning", DirectiveKind::Warning}, {"cpu", DirectiveKind::Cpu},
      {"list", DirectiveKind::List},
  };
  for (auto& k : kWords)
    if (text_compare_nocase(word.c_str(), k.name) == 0) return k.kind;
  // An unknown word is still a directive: execute_directive() offers it to the output format and
  // reports it only when the format refuses it.
  return DirectiveKind::Other;
}

uint32_t cpu_from_name(Context& ctx, const std::string& name) {
  static const struct {
    const char* name;
    int level;
    bool exact;
  } kNames[] = {
      {"8086", 0, true},         {"186", 1, true},        {"286", 2, true},
      {"386", 3, true},          {"486", 4, true},        {"586", 5, true},
      {"pentium", 5, false},     {"686", 6, true},        {"ppro", 6, false},
      {"pentiumpro", 6, false},  {"p2", 6, false},        {"p3", 7, false},
      {"katmai", 7, false},      {"p4", 8, false},        {"willamette", 8, false},
      {"prescott", 9, false},    {"ia64", 15, false},     {"ia-64", 15, false},
      {"itanium", 15, false},    {"itanic", 15, false},   {"merced", 15, false},
  };
  for (auto& n : kNames) {
    bool match = n.exact ? name == n.name : text_compare_nocase(name.c_str(), n.name) == 0;
    // The level goes to bits 24-27, so "486" gives 4 << 24, or 0x04000000; 15 is the largest level
    // that fits.
    if (match) return static_cast<uint32_t>(n.level) << 24;
  }
  ctx.report(ctx.state.pass.final() ? sev::Fatal : sev::Error, "unknown 'cpu' type");
  return kAllCpuLevels;
}

int bits_from_text(Context& ctx, const std::string& text) {
  // atoi() stops at the first character that is not a digit, so "32abc" counts as 32, while text
  // without a leading number gives 0 and is reported below.
  int v = std::atoi(text.c_str());
  if (v == 16) return 16;
  if (v == 32) {
    // The level in force at this moment decides, so the order of [cpu] and [bits] matters: after
    // [cpu 286] the level is 2 and 32 is refused, after [cpu 386] it is 3 and accepted.
    if (((ctx.state.cpu >> 24) & 15) >= 3) return 32;
    ctx.report(sev::Error, "cannot specify 32-bit segment on processor below a 386");
    return 16;
  }
  ctx.report(ctx.state.pass.final() ? sev::Fatal : sev::Error,
             "`%s' is not a valid segment size; must be 16 or 32", text.c_str());
  return 16;
}

void execute_directive(Context& ctx, DirectiveKind kind, const std::string& word,
                       const std::string& value) {
  OutputFormat& of = *ctx.output_format;
  switch (kind) {
    case DirectiveKind::Section: {
      // The format receives the address of the bits setting and may change it with the section.
      // Every pass after the first is passed as 2, whatever its real number.
      int32_t seg = of.select_section(value.c_str(), ctx.state.pass.first() ? 1 : 2, &ctx.state.bits);
      if (seg == kNoSegment) {
        ctx.report(pass_severity(ctx), "segment name `%s' not recognised", value.c_str());
      } else {
        // Both assignments are needed to leave absolute mode. The offset is not set here, since
        // place_line() looks it up for the next line.
        ctx.state.in_absolute = false;
        ctx.state.location.segment = seg;
      }
      break;
    }
    case DirectiveKind::Extern: do_extern_or_global(ctx, value, true); break;
    case DirectiveKind::Global: do_extern_or_global(ctx, value, false); break;
    case DirectiveKind::Bits: ctx.state.bits = bits_from_text(ctx, value); break;
    case DirectiveKind::Common: do_common(ctx, value); break;
    case DirectiveKind::Absolute: do_absolute(ctx, value); break;
    case DirectiveKind::Debug: do_debug(ctx, value); break;
    case DirectiveKind::Warning: do_warning(ctx, value); break;
    case DirectiveKind::Cpu: ctx.state.cpu = cpu_from_name(ctx, value); break;
    case DirectiveKind::List: do_list(ctx, value); break;
    case DirectiveKind::Other:
      if (!of.handle_directive(word.c_str(), value.c_str(), ctx.state.pass.first() ? 1 : 2))
        ctx.report(pass_severity(ctx), "unrecognised directive [%s]", word.c_str());
      break;
    case DirectiveKind::None: break;
  }
}

}  // namespace fenk
