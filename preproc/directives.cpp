// Directive recognition and dispatch, includes with the dependency output,
// %error, %line, %clear and the TASM-style stack-frame directives.
#include <cstdio>
#include <cstring>

#include "core/util.h"
#include "core/context.h"
#include "preproc/pp_impl.h"

namespace fenk {

using pp::SourceFrame;
using pp::TokKind;
using pp::Token;
using pp::TokenList;
using namespace pp;

namespace {

// Recognises preprocessor directives and carries them out. run_directive finds the directive's
// number through this case-blind lookup, decides from the skipping and collecting state whether it
// applies now, and calls its handler. Handlers get the line with the directive as its first token.
// do_include pushes a new source frame, do_line adjusts the position, and do_stacksize sets the
// frame layout that do_arg_local reads. do_arg_local in turn builds directives as text and sends
// them back through run_directive.
int find_directive(const std::string& text) {
  std::string low = text;
  for (char& c : low)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return find_name(low.c_str(), kDirectiveNames, D_COUNT);
}

}  // namespace

// True means that a handler took the line. False covers ordinary lines, directives that are
// skipped or collected, and unknown ones, which are reported first.
bool Preprocessor::Impl::run_directive(TokenList& line) {
  size_t p = 0;
  if (p < line.size() && line[p].kind == TokKind::Whitespace) p++;
  if (p >= line.size()) return false;
  const Token& t = line[p];
  if (t.kind != TokKind::PpIdentifier || t.text.size() < 2 || t.text[1] == '%' ||
      t.text[1] == '$' || t.text[1] == '!')
    return false;
  int d = find_directive(t.text);
  // Outside TASM mode these three count as unknown and get the same error as a misspelt directive.
  if (!ctx.settings.tasm_mode && (d == D_ARG || d == D_LOCAL || d == D_STACKSIZE)) d = -1;
  bool cond = d >= 0 && is_condition_directive(d);
  SourceFrame& fr = frame();
  // Conditions get through even in skipped text, since do_if must push a state for each nested %if
  // to keep the stack balanced.
  if ((skipping() || (fr.active_macros && fr.active_macros->progress == 0)) && !cond) return false;
  if (collecting) {
    // A repeat block inside the one being collected is stored in its body
    // like any other line and runs afresh at each repetition; only the
    // %endrep that balances the collected block's own %rep ends it.
    if (!collecting->name && d == D_REP) {
      collecting->nested_reps++;
      return false;
    }
    if (!collecting->name && d == D_ENDREP && collecting->nested_reps > 0) {
      collecting->nested_reps--;
      return false;
    }
    // While a body is collected, other directives are left in it unexecuted, conditions included.
    // %endrep counts only if the block has no name, that is, if it is a repeat.
    bool allowed = d == D_MACRO || d == D_IMACRO || d == D_ENDMACRO || d == D_ENDM ||
                   (!collecting->name && d == D_ENDREP);
    if (!allowed) return false;
  }
  // This check comes after the skipping and collecting checks, so unknown directives in such text
  // are not reported.
  if (d < 0) {
    report(sev::Error, "unknown preprocessor directive `%s'", t.text.c_str());
    return false;
  }
  // The handlers expect the directive at index 0. `t' refers into the list and may name another
  // token after the erase, so the message below reads line[0] instead.
  if (p > 0) line.erase(line.begin());
  switch (d) {
    case D_DEFINE: do_define(line, false, false); break;
    case D_IDEFINE: do_define(line, true, false); break;
    case D_XDEFINE: do_define(line, false, true); break;
    case D_IXDEFINE: do_define(line, true, true); break;
    case D_UNDEF: do_undef(line); break;
    case D_ASSIGN: do_assign(line, false); break;
    case D_IASSIGN: do_assign(line, true); break;
    case D_STRLEN: do_strlen(line); break;
    case D_SUBSTR: do_substr(line); break;
    case D_PUSH: do_push(line, false); break;
    case D_REPL: do_push(line, true); break;
    case D_POP: do_pop(line); break;
    case D_ELSE: do_else(line); break;
    case D_ENDIF: do_endif(line); break;
    case D_MACRO: do_macro(line, false); break;
    case D_IMACRO: do_macro(line, true); break;
    case D_ENDMACRO:
    case D_ENDM: do_endmacro(line); break;
    case D_ROTATE: do_rotate(line); break;
    case D_REP: do_rep(line); break;
    case D_ENDREP: do_endrep(line); break;
    case D_EXITREP: do_exitrep(line); break;
    case D_INCLUDE: do_include(line); break;
    case D_ERROR: do_error(line); break;
    case D_LINE: do_line(line); break;
    case D_CLEAR: do_clear(line); break;
    case D_STACKSIZE: do_stacksize(line); break;
    case D_ARG: do_arg_local(line, false); break;
    case D_LOCAL: do_arg_local(line, true); break;
    // The conditions are told apart by range, so the D_IF to D_IFSTR and D_ELIF to D_ELIFSTR
    // values must each stay contiguous. `d' is also the index into kDirectiveNames, which has to
    // keep the same order.
    default:
      if (d >= D_IF && d <= D_IFSTR)
        do_if(line, d);
      else if (d >= D_ELIF && d <= D_ELIFSTR)
        do_elif(line, d);
      else
        report(sev::Fatal, "preprocessor directive `%s' not yet implemented", line[0].text.c_str());
  }
  return true;
}

std::shared_ptr<const SourceText> Preprocessor::Impl::open_included_file(const std::string& name) {
  // The name is tried as given, then behind each include path in order, and the first file that
  // can be read wins. Path and name are joined without a separator, so "inc/" finds "inc/a.asm"
  // but "inc" would look for "inca.asm".
  std::vector<std::string> candidates{name};
  for (const std::string& dir : ctx.settings.include_paths) candidates.push_back(dir + name);
  for (const std::string& c : candidates) {
    std::shared_ptr<const SourceText> f = ctx.files.read(c);
    if (!f) continue;
    // Only pass 0 prints dependencies, so later passes do not repeat them. The count includes the
    // blank before the name: at column 50 a 14-character name gives 65, which is over 62, so the
    // line is continued first and the count restarts at 2 for the indent.
    if (pass == 0) {
      dependency_column += static_cast<int>(c.size()) + 1;
      if (dependency_column > 62) {
        std::fputs(" \\\n  ", stdout);
        dependency_column = 2;
      }
      std::fprintf(stdout, " %s", c.c_str());
    }
    return f;
  }
  report(sev::Fatal, "unable to open include file `%s'", name.c_str());
  return nullptr;
}

void Preprocessor::Impl::do_include(TokenList& line) {
  size_t p = 1;
  if (p < line.size() && line[p].kind == TokKind::Whitespace) p++;
  if (p >= line.size() ||
      (line[p].kind != TokKind::QuotedString && line[p].kind != TokKind::RawFileName)) {
    report(sev::Error, "`%%include' expects a file name");
    return;
  }
  if (p + 1 < line.size()) report(sev::Warning, "trailing garbage after `%%include' ignored");
  std::string name = line[p].text;
  // Quotes are cut off a quoted name, while a raw file name is used whole. The length check keeps
  // size() - 2 from wrapping round on a lone quote.
  if (line[p].kind == TokKind::QuotedString)
    name = name.size() >= 2 ? name.substr(1, name.size() - 2) : std::string();
  name = expand_text_macros(name);
  // A file that includes itself would otherwise nest until no more files
  // can be opened.
  if (source_stack.size() > kMaxIncludeDepth) {
    report(sev::Fatal, "include file `%s' nested too deeply", name.c_str());
    return;
  }
  std::shared_ptr<const SourceText> f = open_included_file(name);
  if (!f) return;
  auto fr = std::make_unique<SourceFrame>();
  fr->open(std::move(f));
  // The position takes the name from the directive, not the path it was found under. What set_file
  // and set_line return is kept in the new frame as the outer name and line.
  fr->outer_file_name = ctx.pos.set_file(name);
  fr->outer_line = ctx.pos.set_line(0);
  source_stack.push_back(std::move(fr));
  list_level_up(ListLevelKind::Include);
}

void Preprocessor::Impl::do_error(TokenList& line) {
  TokenList rest(line.begin() + 1, line.end());
  expand_line_macros(rest);
  size_t q = skip_blanks(rest, 0);
  // A quoted message is an error, and tokens after it are ignored. Without quotes the rest of the
  // line is only a warning. Both go through "%s" because the text may contain percent signs.
  if (q < rest.size() && rest[q].kind == TokKind::QuotedString) {
    const std::string& s = rest[q].text;
    std::string text = s.size() >= 2 ? s.substr(1, s.size() - 2) : std::string();
    report(sev::Error, "%s", expand_text_macros(text).c_str());
    return;
  }
  TokenList tail(rest.begin() + q, rest.end());
  report(sev::Warning, "%s", join_tokens(tail, false).c_str());
}

void Preprocessor::Impl::do_line(TokenList& line) {
  size_t p = skip_blanks(line, 1);
  if (p >= line.size() || line[p].kind != TokKind::Number) {
    report(sev::Error, "`%%line' expects line number");
    return;
  }
  bool err = false;
  int32_t n = read_number(line[p].text.c_str(), &err, pp_reporter());
  int32_t m = 1;
  if (p + 1 < line.size() && line[p + 1].is_punct("+")) {
    p += 2;
    if (p >= line.size() || line[p].kind != TokKind::Number) {
      report(sev::Error, "`%%line' expects line increment");
      return;
    }
    m = read_number(line[p].text.c_str(), &err, pp_reporter());
  }
  p = skip_blanks(line, p + 1);
  // The marker names the line that follows it: reading that line adds the
  // step, so the count starts one step before (32-bit, wrapping).
  ctx.pos.set_line(static_cast<int32_t>(static_cast<uint32_t>(n) - static_cast<uint32_t>(m)));
  // The step is stored in the current frame, so it does not carry over to the file that included
  // this one.
  frame().line_step = m;
  if (p < line.size()) {
    TokenList tail(line.begin() + p, line.end());
    ctx.pos.set_file(join_tokens(tail, false));
  }
}

void Preprocessor::Impl::do_clear(TokenList& line) {
  if (line.size() > 1) report(sev::Warning, "trailing garbage after `%%clear' ignored");
  // Macros being expanded stay alive until the pass ends.
  for (auto& entry : block_macros)
    for (auto& m : entry.second) retired_macros.push_back(std::move(m));
  // The pointers in this table were just moved out, so it must be emptied before anything looks up
  // a macro. The name tables below are cleared along with it.
  block_macros.clear();
  line_macros.clear();
  block_macro_names.clear();
  line_macro_names.clear();
  macro_names.clear();
  pass_through_memo.change(pp::PassThroughMemo::kClear);
}

void Preprocessor::Impl::do_stacksize(TokenList& line) {
  size_t p = 1;
  if (p < line.size() && line[p].kind == TokKind::Whitespace) p++;
  if (p >= line.size() || line[p].kind != TokKind::Identifier) {
    report(sev::Error, "`%%stacksize' missing size parameter");
    return;
  }
  // The word is compared as written, without macro expansion. An invalid one is reported and the
  // earlier layout stays in force.
  const std::string& w = line[p].text;
  if (equals_nocase(w, "flat")) {
    // With "flat" the first argument is at ebp+8 and the first local at ebp-4, and every slot
    // takes at least 4 bytes.
    frame_size = 4, frame_pointer_name = "ebp", arg_base = 8, local_base = 4;
  } else if (equals_nocase(w, "large")) {
    frame_size = 2, frame_pointer_name = "bp", arg_base = 4, local_base = 2;
  } else if (equals_nocase(w, "small")) {
    frame_size = 2, frame_pointer_name = "bp", arg_base = 6, local_base = 2;
  } else {
    report(sev::Error, "`%%stacksize' invalid size type");
  }
}

void Preprocessor::Impl::do_arg_local(TokenList& line, bool is_local) {
  const char* dn = is_local ? "local" : "arg";
  // The offset starts from the base at each directive and is not written back, so a second %arg
  // line begins at the first slot again.
  int offset = is_local ? local_base : arg_base;
  size_t p = 1;
  for (;;) {
    if (p < line.size() && line[p].kind == TokKind::Whitespace) p++;
    if (p >= line.size() || line[p].kind != TokKind::Identifier) {
      report(sev::Error, "`%%%s' missing argument parameter", dn);
      return;
    }
    std::string name = line[p++].text;
    if (p >= line.size() || !line[p].is_punct(":")) {
      report(sev::Error, "Syntax error processing `%%%s' directive", dn);
      return;
    }
    p++;
    if (p >= line.size() || line[p].kind != TokKind::Identifier) {
      report(sev::Error, "`%%%s' missing size type parameter", dn);
      return;
    }
    // The type may itself be a macro: its text is split and expanded, and the first resulting
    // token is compared regardless of case.
    TokenList type = split_tokens(line[p++].text);
    expand_line_macros(type);
    static const struct {
      const char* word;
      int size;
    } kTypes[] = {{"byte", 1}, {"word", 2}, {"dword", 4}, {"qword", 8}, {"tword", 10}};
    int tsize = -1;
    if (!type.empty())
      for (const auto& ty : kTypes)
        if (equals_nocase(type[0].text, ty.word)) tsize = ty.size;
    if (tsize < 0) {
      report(sev::Error, "Invalid size type for `%%%s' missing directive", dn);
      return;
    }
    // A slot is never smaller than frame_size. With "flat", `%arg a:word, b:dword' puts a at ebp+8
    // and b at ebp+12, though a word has only 2 bytes.
    int size = tsize > frame_size ? tsize : frame_size;
    // The name becomes an ordinary %define, in parentheses so that the address stays one unit
    // inside a larger expression. Names defined before an error further along the line remain
    // defined.
    std::string def = "%define " + name + " (" + frame_pointer_name + (is_local ? "-" : "+") +
                      std::to_string(offset) + ")";
    TokenList dl = split_tokens(def);
    run_directive(dl);
    offset += size;
    if (is_local) {
      // This adds the slot size to the context's own %$localsize, which must already hold a
      // number: from 0, one dword under "flat" makes it 4.
      TokenList al = split_tokens("%assign %$localsize %$localsize+" + std::to_string(size));
      run_directive(al);
    }
    if (p < line.size() && line[p].kind == TokKind::Whitespace) p++;
    if (p < line.size() && line[p].is_punct(",")) {
      p++;
      continue;
    }
    return;
  }
}

}  // namespace fenk
