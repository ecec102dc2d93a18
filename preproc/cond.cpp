// Conditional assembly: the state machine of %if ... %endif and the tests.
#include <climits>
#include <cstring>
#include <string>

#include "core/util.h"
#include "core/context.h"
#include "preproc/pp_impl.h"

namespace fenk {

using pp::Cond;
using pp::CondState;
using pp::TokKind;
using pp::Token;
using pp::TokenList;

namespace {

// Conditional assembly: each source frame keeps a stack of CondStates, one for each open %if,
// which do_if pushes, do_elif and do_else change and do_endif pops. do_if and do_elif pass the
// tokens after the directive to test_condition, and its verdict becomes the new state here. A true
// test takes the branch and a false one goes on seeking. A failed test gives SkipAll, so neither a
// following %elif nor %else is taken. read_count_range supplies the parameter range when a test
// asks for a macro.
CondState state_for(Cond c) {
  switch (c) {
    case Cond::True:
      return CondState::TakingBranch;
    case Cond::False:
      return CondState::SeekingBranch;
    default:
      return CondState::SkipAll;
  }
}

}  // namespace

// Reads "n", "n-m", "n-*", then "+" and (for definitions) ".nolist" from the
// expanded tokens after a macro name. `pos` ends at the last token read.
bool Preprocessor::Impl::read_count_range(TokenList& toks, size_t& pos, int& min, int& max,
                                          bool& greedy, const char* directive, bool is_macro_def) {
  // For a definition, `directive' is only what stands before "macro" ("i" gives `%imacro');
  // otherwise it is the whole name with its percent sign. The finished texts contain a percent
  // sign, so they are reported through "%s" and not as formats.
  char count_msg[80], after_msg[80];
  if (is_macro_def) {
    std::snprintf(count_msg, sizeof count_msg, "`%%%smacro' expects a parameter count", directive);
    std::snprintf(after_msg, sizeof after_msg, "`%%%smacro' expects a parameter count after `-'",
                  directive);
  } else {
    std::snprintf(count_msg, sizeof count_msg, "`%s' expects a parameter count or nothing", directive);
    std::snprintf(after_msg, sizeof after_msg, "`%s' expects a parameter count after `-'", directive);
  }
  size_t q = skip_blanks(toks, 0);
  // With no count at all a definition gets an error and 0 parameters, while a test keeps the min
  // and max its caller set beforehand.
  if (q >= toks.size()) {
    pos = q;
    if (is_macro_def) {
      report(sev::Error, "%s", count_msg);
      min = max = 0;
    }
    return false;
  }
  // A count that cannot be read leaves `out' unchanged, so after a bad maximum max still equals
  // min.
  auto read_count = [&](const Token& t, int& out) {
    bool err = false;
    int32_t v = read_number(t.text.c_str(), &err, pp_reporter());
    if (err)
      report(sev::Error, "unable to parse parameter count `%s'", t.text.c_str());
    else
      out = v;
  };
  if (toks[q].kind == TokKind::Number) {
    read_count(toks[q], min);
    max = min;
  } else {
    report(sev::Error, "%s", count_msg);
    if (is_macro_def) min = max = 0;
  }
  // The `-' has to be the very next token; a blank before it ends the range. `2-4' gives 2 and 4,
  // `2-*' gives 2 and no upper limit.
  if (q + 1 < toks.size() && toks[q + 1].is_punct("-")) {
    q += 2;
    if (q < toks.size() && toks[q].is_punct("*")) {
      max = INT_MAX;
    } else if (q < toks.size() && toks[q].kind == TokKind::Number) {
      read_count(toks[q], max);
      if (min > max) report(sev::Error, "minimum parameter count exceeds maximum");
    } else {
      report(sev::Error, "%s", after_msg);
      // The `-' was the last token: step back onto it so that pos stays inside the list.
      if (q >= toks.size()) q = toks.size() - 1;
    }
  }
  if (q + 1 < toks.size() && toks[q + 1].is_punct("+")) {
    greedy = true;
    q++;
  }
  pos = q;
  return true;
}

Cond Preprocessor::Impl::test_condition(TokenList args, int d) {
  const char* dname = pp::kDirectiveNames[d];
  // What follows "%if" or "%elif" names the test, and a leading `n' negates it: "%ifndef" becomes
  // a negated "def". "num" begins with an `n' of its own and is exempt, while "%ifnnum" still
  // becomes a negated "num". A plain "%if" leaves an empty name and reaches the expression branch
  // at the end.
  const char* kind = dname + (std::strncmp(dname, "%elif", 5) == 0 ? 5 : 3);
  bool negate = false;
  if (kind[0] == 'n' && std::strcmp(kind, "num") != 0) {
    negate = true;
    kind++;
  }
  Cond r = Cond::False;
  std::string k = kind;
  if (k == "ctx") {
    size_t p = 0;
    // Only the innermost context is compared. With no context open the names are not even looked
    // at and the test is false.
    while (!context_stack.empty() && p < args.size()) {
      p = skip_blanks(args, p);
      if (p >= args.size() || args[p].kind != TokKind::Identifier) {
        report(sev::Error, "`%s' expects context identifiers", dname);
        return Cond::Error;
      }
      if (equals_nocase(args[p].text, context_stack.back()->name)) r = Cond::True;
      p++;
    }
  } else if (k == "def") {
    size_t p = 0;
    // The names are tested as written, without expansion. One defined name makes the test true, so
    // %ifndef with several names holds only if none is defined.
    while (p < args.size()) {
      p = skip_blanks(args, p);
      bool name_ok = p < args.size() &&
                     (args[p].kind == TokKind::Identifier ||
                      (args[p].kind == TokKind::PpIdentifier && args[p].text.compare(0, 2, "%$") == 0));
      if (!name_ok) {
        report(sev::Error, "`%s' expects macro identifiers", dname);
        return Cond::Error;
      }
      if (line_macro_exists(nullptr, args[p].text, 0, true, nullptr)) r = Cond::True;
      p++;
    }
  } else if (k == "id" || k == "num" || k == "str") {
    expand_line_macros(args);
    size_t p = skip_blanks(args, 0);
    TokKind want = k == "id" ? TokKind::Identifier
                             : k == "num" ? TokKind::Number : TokKind::QuotedString;
    // Only the first token after expansion counts. An empty list is not an error but false, which
    // makes the negated form true.
    r = (p < args.size() && args[p].kind == want) ? Cond::True : Cond::False;
  } else if (k == "idn" || k == "idni") {
    expand_line_macros(args);
    size_t comma = 0;
    while (comma < args.size() && !args[comma].is_punct(",")) comma++;
    if (comma >= args.size()) {
      report(sev::Error, "`%s' expects two comma-separated arguments", dname);
      return Cond::Error;
    }
    // `a' walks the tokens before the comma and `b' those after it, each stepping over blanks on
    // its own.
    size_t a = 0, b = comma + 1;
    bool same = true;
    while (a != comma && b < args.size()) {
      if (args[b].is_punct(",")) {
        report(sev::Error, "`%s': more than one comma on line", dname);
        return Cond::Error;
      }
      if (args[a].kind == TokKind::Whitespace) {
        a++;
        continue;
      }
      if (args[b].kind == TokKind::Whitespace) {
        b++;
        continue;
      }
      if (args[a].kind != args[b].kind) {
        same = false;
        break;
      }
      // The copy takes over the other string's quote character at both ends, so 'ab' and "ab"
      // compare equal.
      std::string bt = args[b].text;
      if (args[a].kind == TokKind::QuotedString && !bt.empty() && !args[a].text.empty()) {
        bt.front() = args[a].text[0];
        bt.back() = args[a].text[0];
      }
      bool eq = k == "idn" ? bt == args[a].text : equals_nocase(bt, args[a].text);
      if (!eq) {
        same = false;
        break;
      }
      a++;
      b++;
    }
    // Both sides must be used up: in `x y,x' the right side ends first, `a' has not reached the
    // comma, and the test is false.
    r = (same && a == comma && b >= args.size()) ? Cond::True : Cond::False;
  } else if (k == "macro") {
    size_t p = skip_blanks(args, args.empty() ? 0 : 1);
    expand_name_run(args, p);
    if (p >= args.size() || args[p].kind != TokKind::Identifier) {
      report(sev::Error, "`%s' expects a macro name", dname);
      return Cond::Error;
    }
    std::string name = args[p].text;
    // These defaults stand when no count is given, so a bare name matches a macro with any number
    // of parameters. That is why the result of read_count_range can be ignored.
    int min = 0, max = INT_MAX;
    bool greedy = false;
    TokenList rest(args.begin() + p + 1, args.end());
    expand_line_macros(rest);
    size_t q;
    read_count_range(rest, q, min, max, greedy, dname, false);
    auto it = block_macros.find(pp::upper_key(name));
    if (it != block_macros.end()) {
      for (const auto& m : it->second) {
        if (!m->name || *m->name != name) continue;
        // The two ranges have to overlap, and a greedy side has no upper limit. Asking for 1-2
        // finds a macro taking 2-4 (2 <= 2 and 1 <= 4) but not one taking exactly 3.
        if ((m->min_args <= max || greedy) && (min <= m->max_args || m->greedy_last)) {
          r = Cond::True;
          break;
        }
      }
    }
  } else {
    expand_line_macros(args);
    EvalOutcome o = evaluate(args, 0, pass | kCritLogic);
    if (!o.expr) return Cond::Error;
    if (o.trailing) report(sev::Warning, "trailing garbage after expression ignored");
    int32_t v;
    if (!simple_value(o.expr, v)) {
      report(sev::Error, "non-constant value given to `%s'", dname);
      return Cond::Error;
    }
    r = v != 0 ? Cond::True : Cond::False;
  }
  // Failed tests have returned before this point, so negation cannot turn an error into a true
  // condition.
  if (negate) r = r == Cond::True ? Cond::False : Cond::True;
  return r;
}

void Preprocessor::Impl::do_if(TokenList& line, int d) {
  // Inside skipped text the condition is not evaluated, but a state is still pushed so that the
  // matching %endif has one to pop.
  if (skipping()) {
    frame().cond_stack.push_back(CondState::SkipAll);
    return;
  }
  Cond c = test_condition(TokenList(line.begin() + 1, line.end()), d);
  frame().cond_stack.push_back(state_for(c));
}

void Preprocessor::Impl::do_elif(TokenList& line, int d) {
  auto& cs = frame().cond_stack;
  if (cs.empty()) {
    report(sev::Fatal, "`%s': no matching `%%if'", pp::kDirectiveNames[d]);
    return;
  }
  // A new test is made only in these two states. After a taken branch the state becomes SkipAll,
  // and the arguments of later %elif lines are not evaluated.
  switch (cs.back()) {
    case CondState::SeekingBranch:
    case CondState::SkippingElse: {
      TokenList args(line.begin() + 1, line.end());
      substitute_macro_args(args);
      Cond c = test_condition(std::move(args), d);
      frame().cond_stack.back() = state_for(c);
      break;
    }
    default:
      cs.back() = CondState::SkipAll;
  }
}

void Preprocessor::Impl::do_else(TokenList& line) {
  if (line.size() > 1) report(sev::Warning, "trailing garbage after `%%else' ignored");
  auto& cs = frame().cond_stack;
  if (cs.empty()) {
    report(sev::Fatal, "`%%else': no matching `%%if'");
    return;
  }
  // A SkipAll left by a failed test or an outer skipped block turns into SkippingElse here, so its
  // %else is not taken.
  CondState s = cs.back();
  cs.back() = (s == CondState::SeekingBranch || s == CondState::SkippingElse) ? CondState::TakingElse
                                                                                : CondState::SkippingElse;
}

void Preprocessor::Impl::do_endif(TokenList& line) {
  if (line.size() > 1) report(sev::Warning, "trailing garbage after `%%endif' ignored");
  auto& cs = frame().cond_stack;
  if (cs.empty()) {
    report(sev::Fatal, "`%%endif': no matching `%%if'");
    return;
  }
  // Popping brings the state of the enclosing %if back into force.
  cs.pop_back();
}

}  // namespace fenk
