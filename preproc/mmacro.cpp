// Multi-line macros and repeat blocks: definition, calls, parameter
// substitution, %rotate and %rep/%endrep/%exitrep.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/util.h"
#include "core/context.h"
#include "preproc/pp_impl.h"

namespace fenk {

using pp::ArgRef;
using pp::BlockMacro;
using pp::SourceFrame;
using pp::TokenLine;
using pp::TokKind;
using pp::Token;
using pp::TokenList;

namespace {

// Condition codes for %+n and %-n, alphabetical, with their inverses.
struct CondCode {
  const char* name;
  // Null for cxz and ecxz, which have no negated form: %-n on such an argument is reported as an
  // error.
  const char* inverse;
};
// Keep the names in lower case and in strcmp order, or the binary search in find_cond_code misses
// entries.
const CondCode kCondCodes[] = {
    {"a", "na"},   {"ae", "nae"}, {"b", "nb"},   {"be", "nbe"}, {"c", "nc"},   {"cxz", nullptr},
    {"e", "ne"},   {"ecxz", nullptr}, {"g", "ng"}, {"ge", "nge"}, {"l", "nl"},  {"le", "nle"},
    {"na", "a"},   {"nae", "ae"}, {"nb", "b"},   {"nbe", "be"}, {"nc", "c"},   {"ne", "e"},
    {"ng", "g"},   {"nge", "ge"}, {"nl", "l"},   {"nle", "le"}, {"no", "o"},   {"np", "p"},
    {"ns", "s"},   {"nz", "z"},   {"o", "no"},   {"p", "np"},   {"pe", "po"},  {"po", "pe"},
    {"s", "ns"},   {"z", "nz"}};

// Looks up a lower-cased copy, so NZ finds nz; null when the text is no condition code.
const CondCode* find_cond_code(const std::string& text) {
  std::string low = text;
  for (char& c : low)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  int lo = 0, hi = static_cast<int>(sizeof kCondCodes / sizeof kCondCodes[0]) - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = std::strcmp(low.c_str(), kCondCodes[mid].name);
    if (c == 0) return &kCondCodes[mid];
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return nullptr;
}

// A chain in block_macros is keyed by the upper-cased name and may mix definitions that differ in
// case, so each one still has to be tested here. A repeat block has no name and matches nothing.
bool block_name_matches(const BlockMacro& m, const std::string& name) {
  if (!m.name) return false;
  return m.case_sensitive ? *m.name == name : equals_nocase(*m.name, name);
}

// Two ranges overlap when each starts no later than the other ends, and a greedy one has no end.
// So 1-2 and 2-3 overlap at 2, while 1-2 and 3-4 do so only if the first is greedy.
bool ranges_overlap(const BlockMacro& a, int min, int max, bool greedy) {
  return (a.min_args <= max || greedy) && (min <= a.max_args || a.greedy_last);
}

// Reference tokens: %%name, %0, %n, %+n, %-n.
bool is_param_ref(const Token& t) {
  if (t.kind != TokKind::PpIdentifier || t.text.size() < 2) return false;
  char c = t.text[1];
  return c == '%' || pp::is_digit(c) || ((c == '+' || c == '-') && t.text.size() >= 3);
}

// Text without a leading digit gives 0, which the caller turns into index -1, out of range.
long parse_index(const char* s) {
  long v = 0;
  for (; pp::is_digit(*s); s++) {
    v = v * 10 + (*s - '0');
    if (v > INT_MAX) return INT_MAX;
  }
  return v;
}

}  // namespace

// Returns the index in t where each argument starts, past its leading blank. For the tokens of "
// a, {b,c}" that is 1 for a and 4 for the brace, whose inner comma does not split. An empty
// argument between two commas counts, but a comma at the very end adds none.
std::vector<size_t> Preprocessor::Impl::split_call_args(const TokenList& t, size_t p) {
  std::vector<size_t> starts;
  while (p < t.size()) {
    if (t[p].kind == TokKind::Whitespace) p++;
    if (p >= t.size()) break;
    starts.push_back(p);
    if (t[p].is_punct("{")) {
      while (p < t.size() && !t[p].is_punct("}")) p++;
      if (p < t.size()) p++;
      if (p < t.size() && t[p].kind == TokKind::Whitespace) p++;
      // A braced argument ends at the first closing brace, so only a comma or the end may follow.
      // After the error the scan resumes at the next comma, which keeps the later arguments in
      // place.
      if (p < t.size() && !t[p].is_punct(",")) {
        report(sev::Error, "braces do not enclose all of macro parameter");
        while (p < t.size() && !t[p].is_punct(",")) p++;
      }
    } else {
      while (p < t.size() && !t[p].is_punct(",")) p++;
    }
    if (p < t.size()) p++;
  }
  return starts;
}

// Steps outward over repeat blocks, which have no name, so that %1 or %rotate inside a %rep acts
// on the macro call around it.
BlockMacro* Preprocessor::Impl::innermost_named_macro() {
  for (BlockMacro* b = frame().active_macros; b; b = b->outer_active)
    if (b->name) return b;
  return nullptr;
}

// Finds the definition that a call at name_pos selects and fills `starts` with the argument
// positions; null when the line is to be treated as no call.
BlockMacro* Preprocessor::Impl::match_block_macro(const TokenList& line, size_t name_pos,
                                                  std::vector<size_t>& starts) {
  const std::string& name = line[name_pos].text;
  if (!block_macro_names.may_hold(name)) return nullptr;
  auto it = block_macros.find(pp::upper_key(name));
  if (it == block_macros.end()) return nullptr;
  auto& chain = it->second;
  size_t i = chain.size();
  // Looks for a matching name before splitting the arguments, so that a line calling nothing gets
  // no error about braces.
  while (i-- > 0 && !block_name_matches(*chain[i], name)) {
  }
  // When no definition matches, the last i-- wraps the unsigned index round to this value.
  if (i == static_cast<size_t>(-1)) return nullptr;
  starts = split_call_args(line, name_pos + 1);
  int n = static_cast<int>(starts.size());
  // Goes from the newest match to the oldest, so a later definition hides an earlier one that
  // takes the same number of arguments.
  for (size_t j = i + 1; j-- > 0;) {
    BlockMacro& m = *chain[j];
    if (!block_name_matches(m, name)) continue;
    if (n >= m.min_args && (m.greedy_last || n <= m.max_args)) {
      // The data of a call is stored in the BlockMacro itself, so a second call during the first
      // would overwrite the arguments in use. A macro therefore does not expand inside its own
      // expansion, and older definitions are not tried in its place.
      if (m.progress != 0) return nullptr;
      return &m;
    }
  }
  report(sev::Warning | warn_class(kWarnMacroParams),
         "macro `%s' exists, but not taking %d parameters", name.c_str(), n);
  return nullptr;
}

// Queues the expansion and returns true when the line is a macro call, alone or after a label with
// or without a colon. On false nothing has been queued and the line is still the caller's to
// handle.
bool Preprocessor::Impl::start_block_macro(TokenList& line) {
  size_t p = 0;
  if (p < line.size() && line[p].kind == TokKind::Whitespace) p++;
  if (p >= line.size() ||
      (line[p].kind != TokKind::Identifier && line[p].kind != TokKind::PpIdentifier))
    return false;
  std::vector<size_t> starts;
  size_t name_pos = p, label_pos = p;
  bool has_label = false, colon = false;
  // The first word is tried as a macro before it is taken for a label, so in "foo bar" a macro foo
  // wins and bar is its argument.
  BlockMacro* m = match_block_macro(line, p, starts);
  if (!m) {
    p++;
    if (p < line.size() && line[p].kind == TokKind::Whitespace) p++;
    if (p < line.size() && line[p].is_punct(":")) {
      colon = true;
      p++;
      if (p < line.size() && line[p].kind == TokKind::Whitespace) p++;
    }
    if (p >= line.size() || line[p].kind != TokKind::Identifier) return false;
    m = match_block_macro(line, p, starts);
    if (!m) return false;
    has_label = true;
    name_pos = p;
  }
  TokenList label_part;
  if (has_label) label_part.assign(line.begin() + label_pos, line.begin() + name_pos);

  // The call data.
  m->call_tokens.assign(line.begin() + name_pos, line.end());
  int n = static_cast<int>(starts.size());
  m->args.clear();
  // The starts count from the beginning of the line, but call_tokens begins at the macro name,
  // hence the subtraction. The ArgRefs point into call_tokens, which must stay unchanged while the
  // call runs.
  for (size_t s : starts) m->args.push_back(ArgRef{&m->call_tokens, s - name_pos, 0});
  int ndef = static_cast<int>(m->default_args.size());
  // Missing arguments come from the defaults, the first of which belongs to the parameter after
  // the required ones. With min_args 1 and two defaults, a call with one argument takes
  // default_args[0] and [1] and ends with n = 3.
  if (ndef > 0 && n < m->min_args + ndef) {
    for (int pos = n; pos < m->min_args + ndef; pos++) {
      if (pos < m->min_args) {
        m->args.push_back(ArgRef{&m->call_tokens, m->call_tokens.size(), 0});
      } else {
        m->args.push_back(ArgRef{&m->default_tokens, m->default_args[pos - m->min_args], 0});
      }
    }
    n = m->min_args + ndef;
  }
  // The surplus starts are dropped because the last argument then runs on over their commas: with
  // max_args 2, "a, b, c" gives "a" and "b, c".
  if (m->greedy_last && n > m->max_args) n = m->max_args;
  m->args.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    ArgRef& a = m->args[i];
    const TokenList& toks = *a.src;
    bool comma_ended = !(m->greedy_last && i == n - 1);
    size_t s = a.start;
    if (s < toks.size() && toks[s].kind == TokKind::Whitespace) s++;
    bool braced = false;
    // The range is set inside the braces, so they are not part of the argument and commas between
    // them do not end it.
    if (s < toks.size() && toks[s].is_punct("{")) {
      s++;
      braced = true;
    }
    size_t e = s;
    while (e < toks.size()) {
      if (braced) {
        if (toks[e].is_punct("}")) break;
      } else if (comma_ended) {
        if (toks[e].is_punct(",")) break;
        // A blank before the comma is left out of the argument.
        if (toks[e].kind == TokKind::Whitespace && e + 1 < toks.size() && toks[e + 1].is_punct(","))
          break;
      }
      e++;
    }
    a.start = s;
    a.length = e - s;
  }
  m->arg_count = n;
  m->rotation = 0;
  m->progress = 1;
  // The number makes the %%name labels of this call differ from those of other calls.
  m->serial = serial_counter++;
  m->body_line = 0;
  SourceFrame& fr = frame();
  m->outer_active = fr.active_macros;
  fr.active_macros = m;

  // Lines are pushed to the front, so they go in backwards: the closing line first, then the body
  // from its last line to its first, then a label line if needed. They are served in the opposite
  // order.
  TokenLine closing;
  closing.closes = m;
  fr.pending_lines.push_front(std::move(closing));
  bool label_used = false;
  // The body is copied, not moved, because the macro can be called again.
  std::vector<TokenLine> copies(m->body.size());
  for (size_t i = 0; i < m->body.size(); i++) {
    for (const Token& t : m->body[i].tokens) {
      // %00 stands for the label of the call, without its colon, and vanishes when there is none.
      // Using it anywhere in the body makes the macro responsible for the label, so no separate
      // label line is queued below.
      if (t.kind == TokKind::PpIdentifier && t.text.compare(0, 3, "%00") == 0) {
        if (has_label) copies[i].tokens.push_back(label_part[0]);
        label_used = true;
        continue;
      }
      copies[i].tokens.push_back(t);
    }
  }
  for (size_t i = copies.size(); i-- > 0;) fr.pending_lines.push_front(std::move(copies[i]));
  if (has_label && !label_used) {
    TokenLine l;
    l.tokens = std::move(label_part);
    // A label written without a colon gets one, since it now stands alone on its line.
    if (!colon) l.tokens.emplace_back(TokKind::Punct, ":");
    fr.pending_lines.push_front(std::move(l));
  }
  list_level_up(m->unlisted ? ListLevelKind::MacroNoList : ListLevelKind::Macro);
  return true;
}

namespace {

// Whether the pasting after parameter substitution joins t to prev.
bool pastes_onto(const Token& prev, const Token& t) {
  // A number joins a name before it, so foo%1 with argument 3 becomes the one token foo3, but a
  // name does not join a number before it.
  return (prev.kind == TokKind::Whitespace && t.kind == TokKind::Whitespace) ||
         (prev.kind == TokKind::Identifier &&
          (t.kind == TokKind::Identifier || t.kind == TokKind::Number)) ||
         (prev.kind == TokKind::Number && t.kind == TokKind::Number);
}

}  // namespace

// Replaces the parameter references of a body line by the data of the innermost named call, then
// joins the neighbouring tokens this produces. Inserted argument tokens are not searched for
// references again.
void Preprocessor::Impl::substitute_macro_args(TokenList& line) {
  // Most lines refer to no parameter and paste nothing: they stay as they are.
  bool unchanged = true;
  for (size_t i = 0; i < line.size() && unchanged; i++)
    unchanged = !is_param_ref(line[i]) && !(i > 0 && pastes_onto(line[i - 1], line[i]));
  if (unchanged) {
    for (Token& t : line) t.owner = nullptr;
    return;
  }
  TokenList out;
  out.reserve(line.size());
  for (Token& t : line) {
    t.owner = nullptr;
    if (!is_param_ref(t)) {
      out.push_back(std::move(t));
      continue;
    }
    BlockMacro* m = innermost_named_macro();
    if (!m) {
      report(sev::Error, "`%s': not in a macro call", t.text.c_str());
      continue;
    }
    char c = t.text[1];
    if (c == '%') {
      char buf[32];
      std::snprintf(buf, sizeof buf, "..@%lu.", static_cast<unsigned long>(m->serial));
      out.emplace_back(TokKind::Identifier, buf + t.text.substr(2));
      continue;
    }
    if (c == '0') {
      Token num;
      set_number_token(num, m->arg_count);
      out.push_back(std::move(num));
      continue;
    }
    bool cc = (c == '+' || c == '-');
    long k = parse_index(t.text.c_str() + (cc ? 2 : 1)) - 1;
    bool in_range = k >= 0 && k < m->arg_count;
    // Rotation shifts the index, not the arguments. With three arguments and rotation 1, %1 reads
    // the second and %3 wraps round to the first.
    if (in_range && m->arg_count > 1) k = (k + m->rotation) % m->arg_count;
    // A plain %n beyond the arguments given is replaced by nothing, without a message; %+n and %-n
    // report an error instead.
    if (!cc) {
      if (in_range) {
        const ArgRef& a = m->args[k];
        for (size_t i = 0; i < a.length; i++) {
          out.push_back((*a.src)[a.start + i]);
          out.back().owner = nullptr;
        }
      }
      continue;
    }
    const CondCode* code = nullptr;
    if (in_range) {
      const ArgRef& a = m->args[k];
      const TokenList& toks = *a.src;
      size_t s = a.start;
      if (s < toks.size() && toks[s].kind == TokKind::Whitespace) s++;
      if (s < toks.size() && toks[s].kind == TokKind::Identifier) {
        size_t e = s + 1;
        if (e < toks.size() && toks[e].kind == TokKind::Whitespace) e++;
        // The name must be the whole argument: a further token, as in "nz+1", makes it no
        // condition code.
        if (e >= toks.size() || toks[e].is_punct(",")) code = find_cond_code(toks[s].text);
      }
    }
    if (!code) {
      report(sev::Error, "macro parameter %d is not a condition code", static_cast<int>(k + 1));
      continue;
    }
    // With argument z, j%+1 becomes jz and j%-1 becomes jnz once the pieces are pasted below.
    if (c == '+') {
      out.emplace_back(TokKind::Identifier, code->name);
    } else if (!code->inverse) {
      report(sev::Error, "condition code `%s' is not invertible", code->name);
    } else {
      out.emplace_back(TokKind::Identifier, code->inverse);
    }
  }
  // Paste adjacent pieces once over the line.
  TokenList res;
  res.reserve(out.size());
  // A token that has just been extended takes no further piece, so the names a, b, c, d in a row
  // become ab and cd.
  bool joined_last = false;
  for (Token& t : out) {
    if (!res.empty() && !joined_last) {
      Token& prev = res.back();
      if (pastes_onto(prev, t)) {
        prev.text += t.text;
        joined_last = true;
        continue;
      }
    }
    joined_last = false;
    res.push_back(std::move(t));
  }
  line = std::move(res);
}

// ---------------------------------------------------------------------------
// Directives

void Preprocessor::Impl::do_macro(TokenList& line, bool nocase) {
  // Completes the directive name in the messages, giving %macro or %imacro.
  const char* i = nocase ? "i" : "";
  if (collecting) {
    report(sev::Fatal, "`%%%smacro': already defining a macro", i);
    return;
  }
  size_t p = 1;
  if (p < line.size() && line[p].kind == TokKind::Whitespace) p++;
  expand_name_run(line, p);
  if (p >= line.size() || line[p].kind != TokKind::Identifier) {
    report(sev::Error, "`%%%smacro' expects a macro name", i);
    return;
  }
  auto m = std::make_unique<BlockMacro>();
  m->name = line[p].text;
  m->case_sensitive = !nocase;
  // Macros are expanded in the rest of the line, so the counts and the defaults may themselves
  // come from macros.
  TokenList rest(line.begin() + p + 1, line.end());
  expand_line_macros(rest);
  size_t q = 0;
  bool greedy = false;
  read_count_range(rest, q, m->min_args, m->max_args, greedy, i, true);
  m->greedy_last = greedy;
  if (q + 1 < rest.size() && rest[q + 1].kind == TokKind::Identifier &&
      equals_nocase(rest[q + 1].text, ".nolist")) {
    m->unlisted = true;
    q++;
  }
  // An overlap only earns a warning: the old definition stays in the chain, and match_block_macro
  // prefers the newer one.
  auto it = block_macros.find(pp::upper_key(*m->name));
  if (it != block_macros.end()) {
    for (const auto& old : it->second) {
      if (old->name && *old->name == *m->name &&
          ranges_overlap(*old, m->min_args, m->max_args, m->greedy_last)) {
        report(sev::Warning, "redefining multi-line macro `%s'", m->name->c_str());
        break;
      }
    }
  }
  if (q + 1 < rest.size()) {
    m->default_tokens.assign(rest.begin() + q + 1, rest.end());
    // These positions index default_tokens, which the macro owns, so the defaults outlive the
    // %macro line.
    m->default_args = split_call_args(m->default_tokens, 0);
  }
  collecting = m.get();
  // The macro is held here until do_endmacro files it; it cannot be called before that.
  collecting_owner = std::move(m);
}

void Preprocessor::Impl::do_endmacro(TokenList& line) {
  // A block without a name is a %rep being collected, which %endmacro does not end.
  if (!collecting || !collecting->name) {
    report(sev::Error, "`%s': not defining a macro", line[0].text.c_str());
    return;
  }
  std::string key = pp::upper_key(*collecting->name);
  // Without this entry match_block_macro would turn the name away before searching the table.
  block_macro_names.add(key);
  // Later passes compare the changes of macro_names with the recorded ones in order, so each
  // change has to be passed on to the memo.
  pass_through_memo.change(macro_names.add(key));
  block_macros[key].push_back(std::move(collecting_owner));
  collecting = nullptr;
}

void Preprocessor::Impl::do_rotate(TokenList& line) {
  size_t p = 1;
  if (p < line.size() && line[p].kind == TokKind::Whitespace) p++;
  if (p >= line.size()) {
    report(sev::Error, "`%%rotate' missing rotate count");
    return;
  }
  TokenList rest(line.begin() + p, line.end());
  expand_line_macros(rest);
  EvalOutcome r = evaluate(rest, 0, pass);
  if (!r.expr) return;
  if (r.trailing) report(sev::Warning, "trailing garbage after expression ignored");
  int32_t v;
  if (!simple_value(r.expr, v)) {
    report(sev::Error, "non-constant value given to `%%rotate'");
    return;
  }
  BlockMacro* m = innermost_named_macro();
  if (!m) {
    report(sev::Error, "`%%rotate' invoked outside a macro call");
    return;
  }
  if (m->arg_count == 0) {
    report(sev::Error, "`%%rotate' invoked within macro without parameters");
    return;
  }
  // The sum is made in 64 bits, since the count may be any 32-bit value.
  int64_t rot = static_cast<int64_t>(m->rotation) + v;
  int64_t n = m->arg_count;
  // Brings a negative rotation into range: with three arguments, -1 gives 3 - 1 = 2, so %1 reads
  // the last argument. For -3 this gives 3, which the remainder below turns into 0.
  if (rot < 0) rot = n - ((-rot) % n);
  m->rotation = static_cast<int>(rot % n);
}

void Preprocessor::Impl::do_rep(TokenList& line) {
  size_t p = 1;
  while (p < line.size() && line[p].kind == TokKind::Whitespace) p++;
  bool unlisted = false;
  if (p < line.size() && line[p].kind == TokKind::Identifier &&
      equals_nocase(line[p].text, ".nolist")) {
    unlisted = true;
    p++;
    while (p < line.size() && line[p].kind == TokKind::Whitespace) p++;
  }
  int64_t progress = 0;
  if (p < line.size()) {
    TokenList rest(line.begin() + p, line.end());
    expand_line_macros(rest);
    EvalOutcome r = evaluate(rest, 0, pass);
    if (!r.expr) return;
    if (r.trailing) report(sev::Warning, "trailing garbage after expression ignored");
    int32_t v;
    if (!simple_value(r.expr, v)) {
      report(sev::Error, "non-constant value given to `%%rep'");
      return;
    }
    // Widened before the addition, so the largest 32-bit count does not overflow. %rep 3 is stored
    // as 4 and %rep 0 as 1, because 0 marks a block that has been ended.
    progress = static_cast<int64_t>(v) + 1;
  } else {
    // The block is still collected, with progress 0, so that its %endrep finds something to close.
    report(sev::Error, "`%%rep' expects a repeat count");
  }
  auto b = std::make_unique<BlockMacro>();
  b->unlisted = unlisted;
  b->progress = progress;
  b->outer_active = frame().active_macros;
  collecting = b.get();
  // std::move is only a cast here, so b.get() still yields the address used as the key. The map
  // owns the block until destroy_block.
  repeat_blocks.emplace(b.get(), std::move(b));
}

void Preprocessor::Impl::do_endrep(TokenList&) {
  if (!collecting) {
    report(sev::Error, "`%%endrep': no matching `%%rep'");
    return;
  }
  BlockMacro* b = collecting;
  SourceFrame& fr = frame();
  // Only the closing line is queued; the first repetition, like the later ones, starts from there.
  TokenLine closing;
  closing.closes = b;
  fr.pending_lines.push_front(std::move(closing));
  // The block's outer_active was set at %rep, so the chain still leads to the macro call around
  // it.
  fr.active_macros = b;
  list_level_up(b->unlisted ? ListLevelKind::MacroNoList : ListLevelKind::Macro);
  collecting = nullptr;
}

void Preprocessor::Impl::do_exitrep(TokenList&) {
  for (TokenLine& l : frame().pending_lines) {
    // Closing lines of named macros are passed over, so %exitrep also works in a macro called from
    // the repeat block. Only the queue of the current source frame is searched.
    if (l.closes && !l.closes->name) {
      l.closes->progress = 0;
      return;
    }
  }
  report(sev::Error, "`%%exitrep' not within `%%rep' block");
}

// Frees the block, so no queued closing line and no active_macros or outer_active link may still
// point to it.
void Preprocessor::Impl::destroy_block(BlockMacro* b) { repeat_blocks.erase(b); }

}  // namespace fenk
