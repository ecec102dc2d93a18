// Single-line macros: storage, the context stack, the definition directives
// and the expansion of a line.
#include <algorithm>
#include <cstdio>
#include <list>
#include <string>

#include "core/util.h"
#include "core/context.h"
#include "preproc/pp_impl.h"

namespace fenk {

using pp::LineMacro;
using pp::MacroChain;
using pp::PpContext;
using pp::TokKind;
using pp::Token;
using pp::TokenList;

namespace {

bool starts_local(const std::string& s) { return s.size() >= 2 && s[0] == '%' && s[1] == '$'; }

bool name_matches(const LineMacro& m, const std::string& name, bool honour_case) {
  if (honour_case && m.case_sensitive) return m.name == name;
  return equals_nocase(m.name, name);
}

// First definition of `name` (most recent first) under each macro's own rule.
LineMacro* first_named(MacroChain& chain, const std::string& name) {
  for (size_t i = chain.size(); i-- > 0;)
    if (name_matches(*chain[i], name, true)) return chain[i].get();
  return nullptr;
}

bool find_in_chain(MacroChain& chain, const std::string& name, int count, bool honour_case,
                   LineMacro** def) {
  for (size_t i = chain.size(); i-- > 0;) {
    LineMacro& m = *chain[i];
    if (!name_matches(m, name, honour_case)) continue;
    if (count <= 0 || m.param_count == 0 || m.param_count == count) {
      if (def) *def = (m.param_count == count || count == -1) ? &m : nullptr;
      return true;
    }
  }
  if (def) *def = nullptr;
  return false;
}

bool is_name_token(const Token& t) {
  return t.kind == TokKind::Identifier || (t.kind == TokKind::PpIdentifier && starts_local(t.text));
}

}  // namespace

// ---------------------------------------------------------------------------
// Contexts and lookup

MacroChain& pp::ContextStack::chain(PpContext* c, const std::string& key) {
  auto found = c->local_macros.find(key);
  if (found != c->local_macros.end()) return found->second;
  // Holders stay in stack order: a context below the top (a %$$ name) goes
  // before the holders above it.
  std::vector<PpContext*>& h = holders_[key];
  auto pos = h.end();
  while (pos != h.begin() && (*(pos - 1))->level > c->level) --pos;
  h.insert(pos, c);
  return c->local_macros[key];
}

PpContext* Preprocessor::Impl::find_context(const std::string& name, bool outward) {
  if (!starts_local(name)) return nullptr;
  if (context_stack.empty()) {
    report(sev::Error, "`%s': context stack is empty", name.c_str());
    return nullptr;
  }
  size_t depth = 0;
  for (size_t i = 2; i < name.size() && name[i] == '$'; i++) depth++;
  size_t n = context_stack.size();
  if (depth >= n) {
    report(sev::Error, "`%s': context stack is only %d level%s deep", name.c_str(),
           static_cast<int>(n), n == 1 ? "" : "s");
    return nullptr;
  }
  size_t idx = n - 1 - depth;
  if (!outward) return context_stack[idx];
  // The first context at idx or below that holds a definition of the name.
  const std::string key = pp::upper_key(name);
  const std::vector<PpContext*>* h = context_stack.holders(key);
  if (!h) return nullptr;
  for (size_t j = h->size(); j-- > 0;) {
    PpContext* c = (*h)[j];
    if (c->level > idx) continue;
    if (first_named(c->local_macros.find(key)->second, name)) return c;
  }
  return nullptr;
}

// The chain a name starting with %$ finds in context c, or null.
MacroChain* Preprocessor::Impl::local_chain(PpContext* c, const std::string& name) {
  auto it = c->local_macros.find(pp::upper_key(name));
  return it == c->local_macros.end() ? nullptr : &it->second;
}

MacroChain& Preprocessor::Impl::global_chain(const std::string& name) {
  std::string key = pp::upper_key(name);
  line_macro_names.add(key);
  pass_through_memo.change(macro_names.add(key));
  return line_macros[key];
}

MacroChain* Preprocessor::Impl::target_chain(const std::string& name) {
  PpContext* c = find_context(name, false);
  if (c) return &context_stack.chain(c, pp::upper_key(name));
  return &global_chain(name);
}

bool Preprocessor::Impl::line_macro_exists(PpContext* c, const std::string& name, int count,
                                           bool honour_case, LineMacro** def) {
  if (def) *def = nullptr;
  MacroChain* chain = nullptr;
  if (!c && starts_local(name)) {
    c = find_context(name, false);
    if (!c) return false;
  }
  if (c) {
    chain = local_chain(c, name);
  } else {
    auto it = line_macros.find(pp::upper_key(name));
    if (it != line_macros.end()) chain = &it->second;
  }
  if (!chain) return false;
  return find_in_chain(*chain, name, count, honour_case, def);
}

void Preprocessor::Impl::set_number_token(Token& t, int64_t value) {
  t.kind = TokKind::Number;
  t.text = std::to_string(static_cast<int32_t>(value));
  t.owner = nullptr;
}

// ---------------------------------------------------------------------------
// Expansion

bool Preprocessor::Impl::expands_to_itself(const TokenList& line) const {
  const Token* prev = nullptr;
  for (const Token& t : line) {
    switch (t.kind) {
      case TokKind::ExpansionEnd:
      case TokKind::PpIdentifier:
        return false;
      case TokKind::Identifier:
        if (!t.text.empty() && (t.text[0] == '%' || line_macro_names.may_hold(t.text)))
          return false;
        if (prev && prev->kind == TokKind::Identifier) return false;
        break;
      case TokKind::Number:
        if (prev && prev->kind == TokKind::Identifier) return false;
        break;
      default:
        break;
    }
    prev = &t;
  }
  return true;
}

// Why expansion ends. A line is expanded from the head of a work list: a
// macro name is replaced there by its body, followed by an ExpansionEnd
// marker, and the body is rescanned. While the macro's marker is still ahead
// in the work list the macro's `expanding' flag is set and its name does not
// expand, so no macro expands inside its own expansion. Only a call that is
// expanded may end a guard early, and only by consuming input:
//  - a call whose closing `)' lies past a marker removes that marker, so the
//    macro may expand again, but only by consuming the `)' and what follows
//    it, which comes from the line or from an outer expansion;
//  - a call with no closing `)' consumes the rest of the line, markers
//    included; those markers are kept after the new expansion instead, so the
//    macros they guard stay guarded until it has been rescanned (otherwise
//    two such calls could feed each other for ever).
// A call that is not expanded consumes nothing and removes no marker.
// Pasting names makes new names and rescans the line, which is bounded by a
// number of rescans. Finite but explosive growth (each level doubling its
// argument, or calls each walking the rest of a long line) is bounded by the
// tokens placed and walked for one line.

LineMacro* Preprocessor::Impl::lookup_line_macro(const Token& t, MacroChain*& chain) {
  chain = nullptr;
  if (t.text.empty() || (t.kind != TokKind::Identifier && t.kind != TokKind::PpIdentifier))
    return nullptr;
  PpContext* c = find_context(t.text, true);
  if (c) {
    chain = local_chain(c, t.text);
  } else if (line_macro_names.may_hold(t.text)) {
    auto g = line_macros.find(pp::upper_key(t.text));
    if (g != line_macros.end()) chain = &g->second;
  }
  return chain ? first_named(*chain, t.text) : nullptr;
}

bool Preprocessor::Impl::collect_call(pp::WorkList& work, pp::WorkList::iterator name,
                                      pp::MacroCall& call) {
  auto j = std::next(name);
  for (; j != work.end(); ++j) {
    if (j->kind == TokKind::ExpansionEnd)
      call.markers.push_back(j);
    else if (j->kind != TokKind::Whitespace)
      break;
  }
  if (j == work.end() || !j->is_punct("(")) return false;
  std::vector<TokenList>& args = call.args;
  args.emplace_back();
  TokenList blanks;
  int depth = 0, brace = 0;
  auto k = std::next(j);
  for (;; ++k, ++call.walked) {
    if (k == work.end()) {
      report(sev::Error, "macro call expects terminating `)'");
      break;
    }
    const Token& x = *k;
    if (x.kind == TokKind::ExpansionEnd) {
      call.markers.push_back(k);
      continue;
    }
    if (x.kind == TokKind::Whitespace && brace <= 0) {
      if (!args.back().empty()) blanks.push_back(x);
      continue;
    }
    if (x.is_punct(",") && depth == 0 && brace <= 0) {
      args.emplace_back();
      blanks.clear();
      brace = 0;
      continue;
    }
    if (x.is_punct("{") && (brace > 0 || (brace == 0 && args.back().empty()))) {
      if (brace++ == 0) continue;
    } else if (x.is_punct("}") && brace > 0) {
      if (--brace == 0) {
        brace = -1;
        continue;
      }
    } else if (x.is_punct("(") && brace == 0) {
      depth++;
    } else if (x.is_punct(")") && brace <= 0) {
      if (--depth < 0) {
        call.closed = true;
        break;
      }
    }
    if (brace == -1) {
      report(sev::Error, "braces do not enclose all of macro parameter");
      brace = 0;
    }
    for (Token& b : blanks) args.back().push_back(b);
    blanks.clear();
    args.back().push_back(x);
  }
  call.end = call.closed ? std::next(k) : k;
  return true;
}

LineMacro* Preprocessor::Impl::definition_for_count(MacroChain& chain, const LineMacro* first,
                                                    const std::string& name, int nargs) {
  // The definitions from `first' on, in lookup order, with this count.
  bool seen = false;
  for (size_t i = chain.size(); i-- > 0;) {
    LineMacro* d = chain[i].get();
    if (d == first) seen = true;
    if (!seen || !name_matches(*d, name, true)) continue;
    if (d->param_count == nargs) return d;
  }
  report(sev::Warning | warn_class(kWarnMacroParams),
         "macro `%s' exists, but not taking %d parameters", name.c_str(), nargs);
  return nullptr;
}

size_t Preprocessor::Impl::place_expansion(pp::WorkList& work, pp::WorkList::iterator name,
                                           LineMacro* chosen, pp::MacroCall* call) {
  if (!call) {
    work.erase(name);
  } else if (call->closed) {
    for (auto mk : call->markers)
      if (mk->owner) mk->owner->expanding = false;
    work.erase(name, call->end);
  } else {
    // The call ran to the end of the line: its markers stay behind the
    // expansion (see above).
    for (auto p = name; p != call->end;)
      p = p->kind == TokKind::ExpansionEnd ? std::next(p) : work.erase(p);
  }
  Token marker(TokKind::ExpansionEnd, "");
  marker.owner = chosen;
  work.push_front(marker);
  chosen->expanding = true;
  size_t placed = 1;
  for (size_t i = chosen->body.size(); i-- > 0;) {
    const Token& b = chosen->body[i];
    if (b.kind == TokKind::MacroArgRef) {
      const TokenList& a = call->args[b.param_index];
      for (size_t q = a.size(); q-- > 0;) {
        work.push_front(a[q]);
        work.front().owner = nullptr;
      }
      placed += a.size();
    } else {
      work.push_front(b);
      placed++;
    }
  }
  return placed;
}

bool Preprocessor::Impl::paste_names(TokenList& output) {
  // In place: output[0, kept) is the result.
  auto is_ident = [](const Token& t) {
    return t.kind == TokKind::Identifier || t.kind == TokKind::PpIdentifier;
  };
  bool pasted = false;
  size_t kept = 0;
  for (size_t i = 0; i < output.size(); i++) {
    Token& n = output[i];
    if (kept > 0 && is_ident(output[kept - 1])) {
      if (is_ident(n) || n.kind == TokKind::Number) {
        output[kept - 1].text += n.text;
        pasted = true;
        continue;
      }
      if (n.kind == TokKind::Whitespace && i + 1 < output.size() &&
          output[i + 1].kind == TokKind::PpIdentifier && output[i + 1].text == "%+") {
        i++;
        if (i + 1 < output.size() && output[i + 1].kind == TokKind::Whitespace) i++;
        continue;
      }
    }
    if (kept != i) output[kept] = std::move(n);
    kept++;
  }
  output.resize(kept);
  return pasted;
}

void Preprocessor::Impl::expand_line_macros(TokenList& line) {
  if (line.empty()) return;
  if (expands_to_itself(line)) {
    for (Token& t : line) t.owner = nullptr;
    return;
  }
  pp::WorkList work(std::make_move_iterator(line.begin()), std::make_move_iterator(line.end()));
  // The moved-from input would otherwise hold its storage while a long line
  // is expanded.
  TokenList().swap(line);
  TokenList output;
  output.reserve(work.size());
  int rescans = 0;
  size_t rescan_work = 0;
  // Tokens placed by expansions and walked by calls, against their bounds.
  size_t placed = 0, walked = 0;
  const size_t placed_limit = kMinExpansionTokens + kExpansionWorkPerToken * work.size();
  const size_t walked_limit = kMinCallWalk + kExpansionWorkPerToken * work.size();
  bool exhausted = false;
  for (;;) {
    while (!work.empty()) {
      auto it = work.begin();
      Token& t = *it;
      MacroChain* chain = nullptr;
      LineMacro* m = exhausted ? nullptr : lookup_line_macro(t, chain);
      if (m && m->param_count == 0 && m->body.empty()) {
        if (m->name == "__FILE__") {
          t.kind = TokKind::QuotedString;
          t.text = ctx.pos.file().value_or("");
          quote_text(t.text);
          continue;
        }
        if (m->name == "__LINE__") {
          set_number_token(t, ctx.pos.line());
          continue;
        }
        work.erase(it);
        continue;
      }
      if (m) {
        LineMacro* chosen = m;
        pp::MacroCall call;
        bool has_call = false;
        if (m->param_count > 0) {
          chosen = nullptr;
          has_call = collect_call(work, it, call);
          walked += call.walked;
          if (has_call)
            chosen = definition_for_count(*chain, m, t.text, static_cast<int>(call.args.size()));
        }
        // A closed call removes the markers it spans, its own included.
        bool guarded = chosen && chosen->expanding &&
                       !(has_call && call.closed && call.spans_marker_of(chosen));
        const bool expand = chosen && !guarded;
        if (expand) placed += place_expansion(work, it, chosen, has_call ? &call : nullptr);
        if (placed > placed_limit || walked > walked_limit) {
          // The rest of the line goes out as it stands.
          report(sev::Error, "macro expansion grows too large");
          exhausted = true;
        }
        if (expand) continue;
      }
      // The token goes to the output, or a marker releases its macro.
      if (t.kind == TokKind::ExpansionEnd) {
        if (t.owner) t.owner->expanding = false;
      } else {
        t.owner = nullptr;
        output.push_back(std::move(t));
      }
      work.erase(it);
    }
    if (exhausted || !paste_names(output)) {
      line = std::move(output);
      break;
    }
    // Every rescan walks the whole line again. Past a few rescans the bound
    // is on that work, so that pasting without end on a long line stops in
    // seconds rather than after a thousand walks over it.
    rescan_work += output.size();
    ++rescans;
    if (rescans > max_paste_rescans ||
        (rescans > kMinPasteRescans && rescan_work > kMaxPasteRescanWork)) {
      report(sev::Error, "token pasting in macro expansion does not come to an end");
      line = std::move(output);
      break;
    }
    work.assign(std::make_move_iterator(output.begin()), std::make_move_iterator(output.end()));
    output.clear();
  }
  if (line.empty()) line.emplace_back(TokKind::Whitespace, "");
}

void Preprocessor::Impl::expand_name_run(TokenList& line, size_t pos) {
  if (pos + 1 >= line.size()) return;
  auto run_kind = [](const Token& t) {
    return t.kind == TokKind::Identifier || t.kind == TokKind::PpIdentifier ||
           t.kind == TokKind::Number;
  };
  size_t e = pos + 1;
  while (e < line.size() && run_kind(line[e])) e++;
  if (e == pos + 1) return;
  TokenList run(line.begin() + pos, line.begin() + e);
  expand_line_macros(run);
  TokenList rebuilt(line.begin(), line.begin() + pos);
  for (Token& t : run) rebuilt.push_back(std::move(t));
  for (size_t i = e; i < line.size(); i++) rebuilt.push_back(std::move(line[i]));
  line = std::move(rebuilt);
}

std::string Preprocessor::Impl::expand_text_macros(const std::string& text) {
  TokenList l = split_tokens(text);
  expand_line_macros(l);
  return join_tokens(l, false);
}

// ---------------------------------------------------------------------------
// Definition directives. Each gets the directive line with the directive's
// own token at index 0.

bool Preprocessor::Impl::directive_name(TokenList& line, size_t& pos, const char* message) {
  pos = 1;
  if (pos < line.size() && line[pos].kind == TokKind::Whitespace) pos++;
  expand_name_run(line, pos);
  if (pos >= line.size() || !is_name_token(line[pos])) {
    report(sev::Error, "%s", message);
    return false;
  }
  return true;
}

void Preprocessor::Impl::store_line_macro(MacroChain& chain, const std::string& name, int count,
                                          TokenList body, bool honour_case, bool case_sensitive) {
  LineMacro* def = nullptr;
  bool found = find_in_chain(chain, name, count, honour_case, &def);
  if (found && !def) {
    report(sev::Warning, "single-line macro `%s' defined both with and without parameters",
           name.c_str());
    return;
  }
  if (!found) {
    chain.push_back(std::make_unique<LineMacro>());
    def = chain.back().get();
  }
  def->name = name;
  def->case_sensitive = case_sensitive;
  def->param_count = count;
  def->body = std::move(body);
  def->expanding = false;
}

void Preprocessor::Impl::do_define(TokenList& line, bool nocase, bool expand) {
  char msg[64];
  std::snprintf(msg, sizeof msg, "`%%%s%sdefine' expects a macro identifier", nocase ? "i" : "",
                expand ? "x" : "");
  size_t p;
  if (!directive_name(line, p, msg)) return;
  std::string name = line[p].text;
  p++;
  if (expand) {
    TokenList rest(line.begin() + p, line.end());
    expand_line_macros(rest);
    line.resize(p);
    for (Token& t : rest) line.push_back(std::move(t));
  }
  std::vector<std::string> params;
  if (p < line.size() && line[p].is_punct("(")) {
    p++;
    for (;;) {
      p = skip_blanks(line, p);
      if (p >= line.size()) {
        report(sev::Error, "parameter identifier expected");
        return;
      }
      if (line[p].kind != TokKind::Identifier) {
        report(sev::Error, "`%s': parameter identifier expected", line[p].text.c_str());
        return;
      }
      params.push_back(line[p].text);
      p = skip_blanks(line, p + 1);
      if (p < line.size() && line[p].is_punct(",")) {
        p++;
        continue;
      }
      if (p < line.size() && line[p].is_punct(")")) {
        p++;
        break;
      }
      report(sev::Error, "`)' expected to terminate macro template");
      return;
    }
  }
  if (p < line.size() && line[p].kind == TokKind::Whitespace) p++;
  TokenList body(line.begin() + p, line.end());
  for (Token& t : body) {
    t.owner = nullptr;
    if (t.kind != TokKind::Identifier) continue;
    for (size_t i = params.size(); i-- > 0;) {
      if (params[i] == t.text) {
        t.kind = TokKind::MacroArgRef;
        t.param_index = static_cast<int>(i);
        break;
      }
    }
  }
  MacroChain* chain = target_chain(name);
  store_line_macro(*chain, name, static_cast<int>(params.size()), std::move(body), !nocase, !nocase);
}

void Preprocessor::Impl::do_undef(TokenList& line) {
  size_t p;
  if (!directive_name(line, p, "`%undef' expects a macro identifier")) return;
  std::string name = line[p].text;
  if (p + 1 < line.size()) report(sev::Warning, "trailing garbage after macro name ignored");
  MacroChain* chain = target_chain(name);
  for (size_t i = chain->size(); i-- > 0;)
    if (name_matches(*(*chain)[i], name, true)) chain->erase(chain->begin() + i);
}

void Preprocessor::Impl::do_assign(TokenList& line, bool nocase) {
  char msg[64];
  std::snprintf(msg, sizeof msg, "`%%%sassign' expects a macro identifier", nocase ? "i" : "");
  size_t p;
  if (!directive_name(line, p, msg)) return;
  std::string name = line[p].text;
  TokenList rest(line.begin() + p + 1, line.end());
  expand_line_macros(rest);
  EvalOutcome r = evaluate(rest, 0, pass);
  if (!r.expr) return;
  if (r.trailing) report(sev::Warning, "trailing garbage after expression ignored");
  int32_t value;
  if (!simple_value(r.expr, value)) {
    report(sev::Error, "non-constant value given to `%%%sassign'", nocase ? "i" : "");
    return;
  }
  TokenList body(1);
  set_number_token(body[0], value);
  MacroChain* chain = target_chain(name);
  store_line_macro(*chain, name, 0, std::move(body), !nocase, !nocase);
}

void Preprocessor::Impl::do_strlen(TokenList& line) {
  size_t p;
  if (!directive_name(line, p, "`%strlen' expects a macro identifier as first parameter")) return;
  std::string name = line[p].text;
  TokenList rest(line.begin() + p + 1, line.end());
  expand_line_macros(rest);
  size_t q = skip_blanks(rest, 0);
  if (q >= rest.size() || rest[q].kind != TokKind::QuotedString) {
    report(sev::Error, "`%%strlen` requires string as second parameter");
    return;
  }
  TokenList body(1);
  set_number_token(body[0], static_cast<int64_t>(rest[q].text.size()) - 2);
  MacroChain* chain = target_chain(name);
  store_line_macro(*chain, name, 0, std::move(body), true, true);
}

void Preprocessor::Impl::do_substr(TokenList& line) {
  size_t p;
  if (!directive_name(line, p, "`%substr' expects a macro identifier as first parameter")) return;
  std::string name = line[p].text;
  TokenList rest(line.begin() + p + 1, line.end());
  expand_line_macros(rest);
  size_t q = skip_blanks(rest, rest.empty() ? 0 : 1);
  if (q >= rest.size() || rest[q].kind != TokKind::QuotedString) {
    report(sev::Error, "`%%substr` requires string as second parameter");
    return;
  }
  std::string str = rest[q].text;
  EvalOutcome r = evaluate(rest, q + 1, pass);
  if (!r.expr) return;
  int32_t n;
  if (!simple_value(r.expr, n)) {
    report(sev::Error, "non-constant value given to `%%substr`");
    return;
  }
  int64_t len = static_cast<int64_t>(str.size());
  TokenList body(1);
  body[0].kind = TokKind::QuotedString;
  if (n > 0 && n < len - 1)
    body[0].text = std::string("'") + str[n] + "'";
  else
    body[0].text = "''";
  MacroChain* chain = target_chain(name);
  store_line_macro(*chain, name, 0, std::move(body), true, true);
}

void Preprocessor::Impl::do_push(TokenList& line, bool replace) {
  const char* which = replace ? "repl" : "push";
  size_t p = 1;
  if (p < line.size() && line[p].kind == TokKind::Whitespace) p++;
  expand_name_run(line, p);
  if (p >= line.size() || line[p].kind != TokKind::Identifier) {
    report(sev::Error, "`%%%s' expects a context identifier", which);
    return;
  }
  if (p + 1 < line.size()) report(sev::Warning, "trailing garbage after `%%%s' ignored", which);
  if (replace) {
    if (context_stack.empty()) {
      report(sev::Error, "`%%repl': context stack is empty");
      return;
    }
    context_stack.back()->name = line[p].text;
    return;
  }
  auto c = std::make_unique<PpContext>();
  c->name = line[p].text;
  c->serial = serial_counter++;
  context_stack.push_back(std::move(c));
}

void Preprocessor::Impl::do_pop(TokenList& line) {
  if (line.size() > 1) report(sev::Warning, "trailing garbage after `%%pop' ignored");
  if (context_stack.empty()) {
    report(sev::Error, "`%%pop': context stack is already empty");
    return;
  }
  context_stack.pop_back();
}

}  // namespace fenk
