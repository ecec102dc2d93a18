// The preprocessor's life cycle, source reading, the order in which one line
// is processed, its expression scanner and its reporting.
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/util.h"
#include "core/context.h"
#include "parse/expr.h"
#include "preproc/pp_impl.h"

namespace fenk {

using pp::BlockMacro;
using pp::CondState;
using pp::SourceFrame;
using pp::TokenLine;
using pp::TokKind;
using pp::Token;
using pp::TokenList;

// ---------------------------------------------------------------------------
// Public face

Preprocessor::Preprocessor(Context& ctx) : impl_(std::make_unique<Impl>(ctx)) {}
Preprocessor::~Preprocessor() = default;

void Preprocessor::add_include_path(const std::string& path) {
  impl_->ctx.settings.include_paths.push_back(path);
}
void Preprocessor::add_pre_include(const std::string& file) { impl_->add_pre_include(file); }
void Preprocessor::add_pre_define(const std::string& def) { impl_->add_pre_define(def); }
void Preprocessor::add_pre_undefine(const std::string& name) { impl_->add_pre_undefine(name); }
void Preprocessor::set_extra_macros(const char* const* lines) { impl_->format_macro_lines = lines; }
const std::vector<std::string>& Preprocessor::include_paths() const {
  return impl_->ctx.settings.include_paths;
}
LineSource& Preprocessor::source() { return *impl_; }

Preprocessor::Impl::Impl(Context& c) : ctx(c) {}

Preprocessor::Impl::~Impl() {
  // Frames close their files; everything else is owned by containers.
}

void Preprocessor::Impl::add_pre_include(const std::string& file) {
  TokenList line;
  line.emplace_back(TokKind::PpIdentifier, "%include");
  line.emplace_back(TokKind::Whitespace, "");
  line.emplace_back(TokKind::RawFileName, file);
  preload_lines.push_back(std::move(line));
}

void Preprocessor::Impl::add_pre_define(const std::string& definition) {
  std::string text = definition;
  size_t eq = text.find('=');
  if (eq != std::string::npos) text[eq] = ' ';
  TokenList line;
  line.emplace_back(TokKind::PpIdentifier, "%define");
  line.emplace_back(TokKind::Whitespace, "");
  for (Token& t : split_tokens(text)) line.push_back(std::move(t));
  preload_lines.push_back(std::move(line));
}

void Preprocessor::Impl::add_pre_undefine(const std::string& name) {
  TokenList line;
  line.emplace_back(TokKind::PpIdentifier, "%undef");
  line.emplace_back(TokKind::Whitespace, "");
  for (Token& t : split_tokens(name)) line.push_back(std::move(t));
  preload_lines.push_back(std::move(line));
}

// ---------------------------------------------------------------------------
// Passes

void Preprocessor::Impl::begin_pass(const std::string& file, int pass_kind, ErrorReporter rep,
                                    Evaluator* ev, ListGenerator* lg) {
  window.frame = nullptr;
  pass = pass_kind;
  reporter = rep;
  eval = ev;
  list = lg;
  list_takes_lines = lg && lg != &null_listing();
  context_stack.clear();
  source_stack.clear();
  auto fr = std::make_unique<SourceFrame>();
  fr->open(ctx.files.read(file));
  bool opened = fr->text != nullptr;
  source_stack.push_back(std::move(fr));
  ctx.pos.set_file(file);
  ctx.pos.set_line(0);
  collecting = nullptr;
  collecting_owner.reset();
  line_macros.clear();
  block_macros.clear();
  line_macro_names.clear();
  block_macro_names.clear();
  macro_names.clear();
  repeat_blocks.clear();
  retired_macros.clear();
  serial_counter = 0;
  builtin_active = true;
  builtin_index = ctx.settings.tasm_mode ? 0 : pp::kTasmOnlyLines;
  in_format_lines = false;
  format_lines_used = false;
  pass_through_memo.begin(pass_kind == kPassSizing && rereading);
  if (!opened) report(sev::Fatal | sev::NoLocation, "unable to open input file `%s'", file.c_str());
}

void Preprocessor::Impl::end_pass(int mode) {
  if (collecting) {
    const char* name = collecting->name ? collecting->name->c_str() : "%rep";
    report(sev::Error, "end of file while still defining macro `%s'", name);
    if (!collecting->name) destroy_block(collecting);
    collecting = nullptr;
    collecting_owner.reset();
  }
  window.frame = nullptr;
  context_stack.clear();
  source_stack.clear();
  line_macros.clear();
  block_macros.clear();
  line_macro_names.clear();
  block_macro_names.clear();
  macro_names.clear();
  repeat_blocks.clear();
  retired_macros.clear();
  pass_through_memo.end(mode == 0);
  if (mode == 0) preload_lines.clear();
}

// ---------------------------------------------------------------------------
// Reading physical lines

bool Preprocessor::Impl::read_file_line(SourceFrame& fr, std::string& out, int& continuations,
                                        bool& stops) {
  out.clear();
  continuations = 0;
  stops = false;
  if (!fr.text) return false;
  const std::string& bytes = fr.text->bytes;
  bool any = false;
  while (fr.pos < bytes.size()) {
    // Everything up to the next newline (or the end of the file) at once.
    const char* from = bytes.data() + fr.pos;
    size_t avail = bytes.size() - fr.pos;
    const char* newline = static_cast<const char*>(std::memchr(from, '\n', avail));
    size_t take = newline ? static_cast<size_t>(newline - from) + 1 : avail;
    out.append(from, take);
    stops |= fr.text->has_stops;
    fr.pos += take;
    any = true;
    if (!newline) break;
    size_t n = out.size();
    if (n >= 2 && out[n - 2] == '\\') {
      out.resize(n - 2);
      continuations++;
      continue;
    }
    if (n >= 3 && out[n - 2] == '\r' && out[n - 3] == '\\') {
      out.resize(n - 3);
      continuations++;
      continue;
    }
    break;
  }
  return any;
}

bool Preprocessor::Impl::read_source_line(std::string& out) {
  while (builtin_active) {
    const char* const* list_now = in_format_lines ? format_macro_lines : pp::kBuiltinMacroLines;
    const char* line = list_now[builtin_index];
    if (!line) {
      builtin_active = false;
      break;
    }
    out = line;
    builtin_index++;
    if (!in_format_lines && !pp::kBuiltinMacroLines[builtin_index] && format_macro_lines &&
        format_macro_lines[0] && !format_lines_used) {
      in_format_lines = true;
      format_lines_used = true;
      builtin_index = 0;
    }
    const char* const* after = in_format_lines ? format_macro_lines : pp::kBuiltinMacroLines;
    if (!after[builtin_index]) {
      // The preloaded lines come next, in command-line order.
      auto& q = frame().pending_lines;
      for (size_t i = preload_lines.size(); i-- > 0;) {
        TokenLine tl;
        tl.tokens = preload_lines[i];
        q.push_front(std::move(tl));
      }
    }
    return true;
  }
  int continuations = 0;
  bool stops = false;
  SourceFrame& fr = frame();
  if (!read_file_line(fr, out, continuations, stops)) return false;
  // Line numbers wrap at 32 bits (a %line marker may set any number).
  ctx.pos.set_line(static_cast<int32_t>(
      static_cast<uint32_t>(ctx.pos.line()) +
      static_cast<uint32_t>(fr.line_step) * static_cast<uint32_t>(1 + continuations)));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (stops) {
    size_t cut = out.find('\x1a');
    if (cut != std::string::npos) out.resize(cut);
    // A NUL byte cannot travel in a line of text: the line is reported and
    // dropped whole rather than silently cut short.
    if (out.find('\0') != std::string::npos) {
      report(sev::Error, "source line contains a NUL byte");
      out.clear();
    }
  }
  list_line(ListLevelKind::Read, out);
  return true;
}

void pp::PassThroughMemo::record_any(const std::shared_ptr<const SourceText>& file,
                                     const char* text, size_t length, size_t taken,
                                     const std::string* out, size_t piece) {
  constexpr size_t kMaxFiles = 1u << 14;
  if (length > UINT16_MAX || taken - length > UINT8_MAX) return;
  const auto pos = static_cast<size_t>(text - file->bytes.data());
  const size_t kept = out ? out->size() : 0;
  bool fits = pos <= UINT32_MAX && changes_.size() <= UINT32_MAX &&
              kept_.size() + kept <= UINT32_MAX;
  if (fits && file.get() != last_file_) {
    auto it = file_index_.find(file.get());
    if (it == file_index_.end() && files_.size() < kMaxFiles) {
      it = file_index_.emplace(file.get(), static_cast<uint16_t>(files_.size())).first;
      files_.push_back(file);
    }
    fits = it != file_index_.end();
    if (fits) {
      last_file_ = file.get();
      last_index_ = it->second;
    }
  }
  if (!fits) {
    *this = PassThroughMemo{};
    state_ = State::Unusable;
    return;
  }
  Line l = line_at(pos, length, taken);
  Outcome how = Outcome::Refused;
  if (out && out->size() <= UINT16_MAX) {
    l.length = static_cast<uint16_t>(out->size());
    if (piece != std::string::npos) {
      how = Outcome::InLine;
      l.start = static_cast<uint32_t>(piece);
    } else {
      how = Outcome::Kept;
      l.start = static_cast<uint32_t>(kept_.size());
      kept_ += *out;
    }
  }
  l.file_how = static_cast<uint16_t>(last_index_ << 2 | static_cast<int>(how));
  lines_.push_back(l);
}

bool Preprocessor::Impl::read_plain_line(SourceFrame& fr, const char*& text, size_t& length,
                                         size_t& taken) {
  if (builtin_active || !fr.text || fr.text->has_stops) return false;
  const std::string& bytes = fr.text->bytes;
  if (fr.pos >= bytes.size()) return false;
  const char* from = bytes.data() + fr.pos;
  const size_t avail = bytes.size() - fr.pos;
  const char* newline = static_cast<const char*>(std::memchr(from, '\n', avail));
  const char* to = newline ? newline : from + avail;
  // A backslash before the newline (or before CR LF) joins the next line:
  // read_file_line does that.
  if (newline && to > from && to[-1] == '\\') return false;
  if (newline && to - from >= 2 && to[-1] == '\r' && to[-2] == '\\') return false;
  taken = newline ? static_cast<size_t>(newline - from) + 1 : avail;
  while (to > from && to[-1] == '\r') --to;
  text = from;
  length = static_cast<size_t>(to - from);
  count_plain_line(fr, text, length, taken);
  return true;
}

void Preprocessor::Impl::count_plain_line(SourceFrame& fr, const char* text, size_t length,
                                          size_t taken) {
  fr.pos += taken;
  ctx.pos.set_line(static_cast<int32_t>(static_cast<uint32_t>(ctx.pos.line()) +
                                        static_cast<uint32_t>(fr.line_step)));
  if (list_takes_lines) {
    physical_line.assign(text, length);
    list_line(ListLevelKind::Read, physical_line);
  }
}

bool Preprocessor::Impl::replay_plain_line(SourceFrame& fr, std::string& out, const char*& text,
                                           size_t& length, bool& served) {
  using Memo = pp::PassThroughMemo;
  if (builtin_active || !fr.text) return false;
  const Memo::Line* m = pass_through_memo.take(fr.text.get(), fr.pos);
  if (!m) return false;
  // The bytes are the first pass's: the line is where and what it was.
  text = fr.text->bytes.data() + fr.pos;
  length = m->text_length;
  count_plain_line(fr, text, length, length + m->ending);
  if (!pass_through_memo.trusted(*m)) {
    served = pass_plain_line(fr, text, length, length + m->ending, out);
    return true;
  }
  // The first pass tried this line with the same filter.
  served = m->how() != Memo::Outcome::Refused;
  if (served)
    out.assign(m->how() == Memo::Outcome::InLine ? text + m->start : pass_through_memo.kept(*m),
               m->length);
  return true;
}

bool Preprocessor::Impl::pass_plain_line(SourceFrame& fr, const char* text, size_t length,
                                         size_t taken, std::string& out) {
  if (rewrites_physical_line(text, length)) return false;
  size_t from, to;
  const PlainScan scan = scan_plain_line(text, length, from, to);
  return serve_plain_line(fr, text, length, taken, scan, from, to, out);
}

bool Preprocessor::Impl::serve_plain_line(SourceFrame& fr, const char* text, size_t length,
                                          size_t taken, PlainScan scan, size_t from, size_t to,
                                          std::string& out) {
  size_t piece = from;
  bool passed;
  switch (scan) {
    case PlainScan::Piece:
      // The text is never a piece of `out` itself: appending to the
      // cleared string spares assign's test of that.
      out.clear();
      out.append(text + from, to - from);
      passed = true;
      break;
    case PlainScan::Refused:
      passed = false;
      break;
    default:
      out.assign(text, length);
      passed = pass_through_line(out, piece);
      break;
  }
  if (pass_through_memo.recording())
    pass_through_memo.record(fr.text, text, length, taken, passed ? &out : nullptr, piece);
  return passed;
}

#if defined(__SSE2__)
namespace {
// The byte classes quick_plain_line tells apart, for 16 bytes at once: bit i
// of each mask tells of byte i. `stops` are the bytes that stop its walk,
// and tabs.
struct Classes16 {
  uint64_t tab, digit, alnum, name, space, stops;
};
[[gnu::always_inline]] inline Classes16 classify16(const char* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const auto eq = [](__m128i v, int c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c))); };
  // lo <= v <= hi: v - lo, as an unsigned byte, below hi - lo + 1.
  const auto in = [](__m128i v, int lo, int hi) {
    return _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(-128 + (hi - lo + 1))),
                          _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - lo))));
  };
  const auto bits = [](__m128i v) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(v)));
  };
  Classes16 c;
  c.tab = bits(eq(x, '\t'));
  c.digit = bits(in(x, '0', '9'));
  c.alnum = c.digit | bits(in(_mm_or_si128(x, _mm_set1_epi8(0x20)), 'a', 'z'));
  c.stops = (~bits(in(x, 0x20, 0x7D)) & 0xFFFF) |
            bits(_mm_or_si128(in(x, '!', '\''), in(x, ';', '@')));
  c.name = c.alnum | bits(_mm_or_si128(eq(x, '_'), eq(x, '.')));
  c.space = bits(eq(x, ' '));
  return c;
}
}  // namespace
#endif

// How the line at `text` ends when its walk stopped at `end`: at a line
// ending there, or at the newline after a comment there; false when it
// ends otherwise, or a backslash before its ending joins the next line
// (read_file_line's work). Sets q.length and q.taken as read_plain_line
// does. The file's null ends every run of CRs at the latest.
[[gnu::always_inline]] static inline bool end_plain_line(const char* text, const char* end,
                                                         const char* limit,
                                                         Preprocessor::Impl::QuickLine& q) {
  if (*end == '\n' || *end == '\r') {
    const char* newline = end;
    while (*newline == '\r') ++newline;
    if (*newline != '\n' || (end > text && end[-1] == '\\')) return false;
    q.length = static_cast<size_t>(end - text);
    q.taken = static_cast<size_t>(newline - text) + 1;
    return true;
  }
  if (*end != ';') return false;
  const auto* newline =
      static_cast<const char*>(std::memchr(end, '\n', static_cast<size_t>(limit - end)));
  if (!newline) return false;
  // As read_plain_line: the newline comes after the `;'.
  if (newline[-1] == '\\' || (newline[-1] == '\r' && newline[-2] == '\\')) return false;
  const char* to = newline;
  while (to[-1] == '\r') --to;
  q.length = static_cast<size_t>(to - text);
  q.taken = static_cast<size_t>(newline - text) + 1;
  return true;
}

bool Preprocessor::Impl::quick_plain_line(const SourceFrame& fr, QuickLine& q) const {
#if defined(__SSE2__)
  const std::string& bytes = fr.text->bytes;
  const char* const text = bytes.data() + fr.pos;
  const char* const limit = bytes.data() + bytes.size();
  // The indentation, spaces (the file's null ends them at the latest); one
  // ending in a tab is left to the usual way.
  const char* body = text;
  while (*body == ' ') ++body;
  if (*body == '\t') return false;
  // Bit i of each mask tells of body[i]: a character of a name (a letter,
  // digit, `_' or `.'), a letter or digit, a digit, a blank, a tab. `stop`
  // is the first byte that is none of these nor other punctuation: a
  // control character, a byte from 0x7E on, or one of ! " # $ % & ' ; < = >
  // ? @ (which a usual line seldom has: those lines are read the usual way).
  uint64_t name = 0, alnum = 0, digit = 0, blank = 0, tab = 0;
  size_t stop = 0;
  for (size_t at = 0;; at += 16) {
    // 16 bytes at a time, all of them the file's: the last bytes of the
    // file are read the usual way.
    if (at == 64 || limit - (body + at) < 16) return false;
    const Classes16 c = classify16(body + at);
    name |= c.name << at;
    alnum |= c.alnum << at;
    digit |= c.digit << at;
    blank |= (c.space | c.tab) << at;
    tab |= c.tab << at;
    const uint64_t other = c.stops & ~c.tab;
    if (other != 0) {
      stop = at + static_cast<size_t>(std::countr_zero(other));
      break;
    }
  }
  if (!end_plain_line(text, body + stop, limit, q)) return false;
  return tell_plain_line(text, body, stop, name, alnum, digit, blank, tab, q);
#else
  (void)fr;
  (void)q;
  return false;
#endif
}

bool Preprocessor::Impl::tell_plain_line(const char* text, const char* body, size_t stop,
                                         uint64_t name, uint64_t alnum, uint64_t digit,
                                         uint64_t blank, uint64_t tab, QuickLine& q) const {
  // What scan_plain_line finds in the bytes before the stop, which start
  // with no blank.
  const uint64_t before = (uint64_t{1} << stop) - 1;  // stop < 64
  name &= before;
  alnum &= before;
  digit &= before;
  blank &= before;
  tab &= before;
  const uint64_t solid = before & ~blank;
  if (solid == 0) {
    // Blanks at most: an empty text.
    q.scan = PlainScan::Piece;
    q.from = q.to = 0;
    return true;
  }
  const int last = 63 - std::countl_zero(solid);
  // The names: a run of name characters is one name, unless it starts with
  // a digit: then it is a number up to its first character that is no
  // letter or digit (`_' or `.'), where a name starts that takes the rest.
  const uint64_t runs = name & ~(name << 1);
  // Adding a number's first bit to the letters and digits carries to the
  // bit after the number.
  uint64_t names = (runs & ~digit) | (((runs & digit) + alnum) & ~alnum & name);
  for (; names != 0; names &= names - 1) {
    const int i = std::countr_zero(names);
    const auto c0 = static_cast<unsigned char>(body[i]);
    const auto c1 = static_cast<unsigned char>((name >> (i + 1) & 1) != 0 ? body[i + 1] : 0);
    if (macro_names.may_start(c0, c1) &&
        macro_names.may_hold(body + i, static_cast<size_t>(std::countr_zero(~(name >> i))))) {
      q.scan = PlainScan::Refused;
      return true;
    }
  }
  // Each blank inside the text is a single space: the text is a piece of
  // the line.
  const uint64_t inside = blank & ((uint64_t{2} << last) - 1);
  if ((inside & (tab | inside >> 1)) != 0) {
    q.scan = PlainScan::Edited;
    return true;
  }
  const auto lead = static_cast<size_t>(body - text);
  q.scan = PlainScan::Piece;
  q.from = lead > 0 ? lead - 1 : 0;
  q.to = lead + static_cast<size_t>(last) + 1;
  return true;
}

void Preprocessor::Impl::fill_window(size_t at) {
#if defined(__SSE2__)
  QuickWindow& w = window;
  w.base = at;
  const char* const p = w.data + at;
  uint64_t other = 0, name = 0, alnum = 0, digit = 0, space = 0;
  for (size_t i = 0; i < 64; i += 16) {
    const Classes16 c = classify16(p + i);
    other |= c.stops << i;
    name |= c.name << i;
    alnum |= c.alnum << i;
    digit |= c.digit << i;
    space |= c.space << i;
  }
  w.other = other;
  w.name = name;
  w.alnum = alnum;
  w.digit = digit;
  w.space = space;
#else
  (void)at;
#endif
}

bool Preprocessor::Impl::window_plain_line(const SourceFrame& fr, QuickLine& q) {
#if defined(__SSE2__)
  QuickWindow& w = window;
  const char* const text = w.data + fr.pos;
  // The indentation (spaces) and the stop after it in the window, else the
  // window moves to the line (when 64 bytes of the file are there to fill
  // it). A tab stops the walk here: a line with one (in its indentation or
  // before the stop) is read the way it is when the window is closed.
  size_t b = 0;
  for (bool filled = false;; filled = true) {
    const size_t s = fr.pos - w.base;
    if (s < 64) {
      b = s + static_cast<size_t>(std::countr_zero(~(w.space >> s)));
      if (b < 64 && (w.other >> b) != 0) break;
    }
    if (filled || w.limit - text < 64) return false;
    fill_window(fr.pos);
  }
  const char* const body = w.data + w.base + b;
  const auto stop = static_cast<size_t>(std::countr_zero(w.other >> b));
  if (!end_plain_line(text, body + stop, w.limit, q)) return false;
  // No tab before the stop: the blanks are spaces.
  return tell_plain_line(text, body, stop, w.name >> b, w.alnum >> b, w.digit >> b, w.space >> b,
                         0, q);
#else
  (void)fr;
  (void)q;
  return false;
#endif
}

// Whether rewrite_physical_line can change the line.
bool Preprocessor::Impl::rewrites_physical_line(const char* text, size_t length) const {
  return (length >= 2 && text[0] == '#' && is_space(text[1])) || ctx.settings.tasm_mode;
}

// Line markers become %line directives; in TASM mode a few bare words become
// directives.
std::string Preprocessor::Impl::rewrite_physical_line(const std::string& text) {
  if (text.size() >= 2 && text[0] == '#' && is_space(text[1])) {
    const char* p = text.c_str() + 2;
    long n = std::strtol(p, nullptr, 10);
    while (*p && (pp::is_digit(*p) || is_space(*p))) p++;
    if (*p == '"') p++;
    const char* q = p;
    while (*q && *q != '"') q++;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%%line %d ", static_cast<int>(n));
    return buf + std::string(p, q);
  }
  if (ctx.settings.tasm_mode) {
    static const char* const kWords[] = {"arg",    "elif",   "else",    "endif", "if",
                                         "ifdef",  "ifdifi", "ifndef",  "include", "local"};
    size_t s = 0;
    while (s < text.size() && is_space(text[s])) s++;
    size_t e = s;
    while (e < text.size() && !is_space(text[e])) e++;
    std::string word = text.substr(s, e - s);
    for (const char* w : kWords) {
      if (equals_nocase(word, w)) {
        if (equals_nocase(word, "ifdifi")) return "%ifdef BOGUS";
        std::string directive(1, '%');
        directive.append(text, s, std::string::npos);
        return directive;
      }
    }
  }
  return text;
}

// ---------------------------------------------------------------------------
// The order of processing

bool Preprocessor::Impl::skipping() const {
  if (source_stack.empty()) return false;
  const auto& cs = source_stack.back()->cond_stack;
  if (cs.empty()) return false;
  CondState s = cs.back();
  return s != CondState::TakingBranch && s != CondState::TakingElse;
}

bool Preprocessor::Impl::next_line(std::string& out) {
  // The usual line: a plain line of the file with nothing queued before it,
  // passed through (or as the record has it). Any other line, and one of
  // these that takes the full path, is left to next_line_in_full.
  //
  // While the window is open, the tests below held when it was opened and
  // only the full path can have changed what they test: the line is told
  // from the window.
  if (window.frame) {
    SourceFrame& fr = *window.frame;
    QuickLine q;
    if (window_plain_line(fr, q)) {
      const char* const plain = window.data + fr.pos;
      count_plain_line(fr, plain, q.length, q.taken);
      if (serve_plain_line(fr, plain, q.length, q.taken, q.scan, q.from, q.to, out)) return true;
      physical_line.assign(plain, q.length);
      physical_line_read = true;
      return next_line_in_full(out);
    }
  }
  if (!source_stack.empty()) {
    SourceFrame& fr = frame();
    if (fr.pending_lines.empty() && !collecting && !skipping() &&
        !(fr.active_macros && fr.active_macros->progress == 0)) {
      const char* plain = nullptr;
      size_t length = 0;
      size_t taken = 0;
      bool served = false;
      bool read = false;
      QuickLine q;
      if (pass_through_memo.replaying() && replay_plain_line(fr, out, plain, length, served)) {
        if (served) return true;
        read = true;
      } else if (!builtin_active && fr.text && !fr.text->has_stops && !ctx.settings.tasm_mode &&
                 (open_window(fr), quick_plain_line(fr, q))) {
        plain = fr.text->bytes.data() + fr.pos;
        length = q.length;
        count_plain_line(fr, plain, length, q.taken);
        if (serve_plain_line(fr, plain, length, q.taken, q.scan, q.from, q.to, out)) return true;
        read = true;
      } else if (read_plain_line(fr, plain, length, taken)) {
        if (pass_plain_line(fr, plain, length, taken, out)) return true;
        read = true;
      }
      if (read) {
        physical_line.assign(plain, length);
        physical_line_read = true;
      }
    }
  }
  return next_line_in_full(out);
}

bool Preprocessor::Impl::next_line_in_full(std::string& out) {
  window.frame = nullptr;
  for (;;) {
    if (source_stack.empty()) return false;
    // Ends of expansions (and the restart of repeat blocks).
    for (;;) {
      SourceFrame& fr = frame();
      if (fr.pending_lines.empty() || !fr.pending_lines.front().closes) break;
      BlockMacro* b = fr.pending_lines.front().closes;
      if (!b->name && b->progress > 1) {
        // An empty body produces nothing however often it is repeated.
        b->progress = b->body.empty() ? 1 : b->progress - 1;
        for (size_t i = b->body.size(); i-- > 0;) {
          TokenLine copy;
          for (const Token& t : b->body[i].tokens)
            if (!t.text.empty() || t.kind == TokKind::Whitespace) copy.tokens.push_back(t);
          fr.pending_lines.push_front(std::move(copy));
        }
        continue;
      }
      if (collecting) {
        if (collecting->name)
          report(sev::Panic, "defining with name in expansion");
        else if (fr.active_macros && fr.active_macros->name)
          report(sev::Fatal, "`%%rep' without `%%endrep' within expansion of macro `%s'",
                 fr.active_macros->name->c_str());
      }
      if (fr.active_macros) fr.active_macros = fr.active_macros->outer_active;
      fr.pending_lines.pop_front();
      if (b->name) {
        b->progress = 0;
        b->args.clear();
        b->call_tokens.clear();
        b->arg_count = 0;
      } else {
        destroy_block(b);
      }
      list_level_down(ListLevelKind::Macro);
    }

    // The next line: queued, or read from the file.
    TokenList& line = current_line;
    {
      SourceFrame& fr = frame();
      if (!fr.pending_lines.empty()) {
        line = std::move(fr.pending_lines.front().tokens);
        fr.pending_lines.pop_front();
        if (fr.active_macros) fr.active_macros->body_line++;
        list_line(ListLevelKind::Macro, join_tokens(line, false));
      } else {
        std::string& text = physical_line;
        // A line that no macro, directive or paste touches is served as it
        // is; the full path would make the same text of it. The usual line
        // is taken straight from the file's bytes.
        const bool may_pass =
            !collecting && !skipping() && !(fr.active_macros && fr.active_macros->progress == 0);
        const char* plain = nullptr;
        size_t plain_length = 0;
        size_t plain_taken = 0;
        bool have = false;
        bool served = false;
        if (physical_line_read) {
          // next_line read it and left it to the full path.
          physical_line_read = false;
          have = true;
        } else if (may_pass && pass_through_memo.replaying() &&
                   replay_plain_line(fr, out, plain, plain_length, served)) {
          if (served) return true;
          text.assign(plain, plain_length);
          have = true;
        } else if (may_pass && read_plain_line(fr, plain, plain_length, plain_taken)) {
          if (pass_plain_line(fr, plain, plain_length, plain_taken, out)) return true;
          text.assign(plain, plain_length);
          have = true;
        } else if (read_source_line(text)) {
          have = true;
          if (may_pass && !rewrites_physical_line(text.data(), text.size())) {
            out = text;
            size_t piece;
            if (pass_through_line(out, piece)) return true;
          }
        }
        if (have) {
          if (rewrites_physical_line(text.data(), text.size()))
            line = split_tokens(rewrite_physical_line(text));
          else
            split_tokens_into(text, line);
        } else {
          fr.text.reset();
          if (!fr.cond_stack.empty()) {
            fr.cond_stack.clear();
            report(sev::Fatal, "expected `%%endif' before end of file");
          }
          if (source_stack.size() > 1) {
            ctx.pos.set_line(fr.outer_line);
            ctx.pos.set_file(fr.outer_file_name);
          }
          source_stack.pop_back();
          list_level_down(ListLevelKind::Include);
          if (source_stack.empty()) return false;
          continue;
        }
      }
    }

    if (!collecting && !skipping()) substitute_macro_args(line);
    if (run_directive(line)) continue;
    if (collecting) {
      TokenLine tl;
      tl.tokens = std::move(line);
      collecting->body.push_back(std::move(tl));
      continue;
    }
    if (skipping()) continue;
    if (frame().active_macros && frame().active_macros->progress == 0) continue;
    expand_line_macros(line);
    if (start_block_macro(line)) continue;
    resolve_tokens(line, true);
    out.clear();
    append_tokens(line, out);
    return true;
  }
}

// ---------------------------------------------------------------------------
// Reporting, listing and evaluation

void Preprocessor::Impl::report(int severity, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vreport(severity, fmt, ap);
  va_end(ap);
}

void Preprocessor::Impl::vreport(int severity, const char* fmt, va_list ap) {
  if (!reporter || skipping()) return;
  char text[1024];
  std::vsnprintf(text, sizeof text, fmt, ap);
  BlockMacro* active = source_stack.empty() ? nullptr : source_stack.back()->active_macros;
  if (active && active->name)
    reporter(severity | sev::NotInFinal, "(%s:%d) %s", active->name->c_str(), active->body_line, text);
  else
    reporter(severity | sev::NotInFinal, "%s", text);
}

ErrorReporter Preprocessor::Impl::pp_reporter() {
  return ErrorReporter{this, [](void* self, int severity, const char* fmt, va_list ap) {
                         static_cast<Impl*>(self)->vreport(severity, fmt, ap);
                       }};
}

void Preprocessor::Impl::list_line(ListLevelKind kind, const std::string& text) {
  if (list) list->line(kind, text.c_str());
}
void Preprocessor::Impl::list_level_up(ListLevelKind kind) {
  if (list) list->level_up(kind);
}
void Preprocessor::Impl::list_level_down(ListLevelKind kind) {
  if (list) list->level_down(kind);
}

namespace {
struct ScanState {
  Preprocessor::Impl* self;
  const TokenList* toks;
  size_t pos;
};
}  // namespace

int Preprocessor::Impl::pp_scanner(void* state, ScanToken& tok) {
  auto* st = static_cast<ScanState*>(state);
  const TokenList& toks = *st->toks;
  while (st->pos < toks.size() &&
         (toks[st->pos].kind == TokKind::Whitespace || toks[st->pos].text.empty()))
    st->pos++;
  tok.value = 0;
  tok.value2 = 0;
  tok.text = nullptr;
  if (st->pos >= toks.size()) return tok.kind = kTokEnd;
  const Token& t = toks[st->pos++];
  const std::string& s = t.text;
  if ((t.kind == TokKind::Number || t.kind == TokKind::Identifier) && s == "$")
    return tok.kind = kTokDollar;
  if (s == "$$") return tok.kind = kTokDoubleDollar;
  if (t.kind == TokKind::Identifier) {
    tok.text = s.c_str() + (s[0] == '$' ? 1 : 0);
    return tok.kind = equals_nocase(s, "seg") ? kTokSeg : kTokIdentifier;
  }
  if (t.kind == TokKind::Number) {
    bool err = false;
    ErrorReporter rep = st->self->ctx.report_default ? st->self->ctx.report_default
                                                     : st->self->pp_reporter();
    tok.value = read_number(s.c_str(), &err, rep);
    return tok.kind = err ? kTokBadNumber : kTokNumber;
  }
  if (t.kind == TokKind::QuotedString) {
    if (s.size() >= 2 && s.back() == s.front()) {
      bool warn = false;
      tok.value = char_constant_value(s.c_str() + 1, static_cast<int>(s.size() - 2), &warn);
      if (warn) st->self->report(sev::Warning, "character constant too long");
      return tok.kind = kTokNumber;
    }
    return tok.kind = kTokBadNumber;
  }
  if (t.kind == TokKind::Punct && s.size() == 2) {
    static const struct {
      const char* op;
      int16_t kind;
    } kOps[] = {{"<<", kTokShl},      {">>", kTokShr},          {"//", kTokSignedDiv},
                {"%%", kTokSignedMod}, {"==", '='},              {"<>", kTokNotEqual},
                {"!=", kTokNotEqual},  {"<=", kTokLessEq},       {">=", kTokGreaterEq},
                {"&&", kTokLogicalAnd}, {"^^", kTokLogicalXor},  {"||", kTokLogicalOr}};
    for (const auto& op : kOps)
      if (s == op.op) return tok.kind = op.kind;
  }
  return tok.kind = static_cast<unsigned char>(s[0]);
}

Preprocessor::Impl::EvalOutcome Preprocessor::Impl::evaluate(const TokenList& toks, size_t pos,
                                                             int critical) {
  EvalOutcome r;
  if (!eval) {
    report(sev::Error, "expression syntax error");
    return r;
  }
  ScanState st{this, &toks, pos};
  ScanToken tok;
  tok.kind = kTokNone;
  r.expr = eval->eval(&Impl::pp_scanner, &st, tok, nullptr, critical, pp_reporter(), nullptr);
  r.trailing = r.expr && tok.kind != kTokEnd;
  return r;
}

bool Preprocessor::Impl::simple_value(const ExprTerm* e, int32_t& value) {
  value = 0;
  for (const ExprTerm* p = e; p->kind != kTermEnd; p++) {
    if (p->kind == kTermSimple)
      value = p->value;
    else if (p->value != 0)
      return false;
  }
  return true;
}

}  // namespace fenk
