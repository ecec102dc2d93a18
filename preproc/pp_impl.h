// Internal state and operations of the macro preprocessor, shared by the
// preproc/*.cpp files. Not for use outside preproc/ (tests may include it).
#pragma once
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/files.h"
#include "core/report.h"
#include "parse/scanner.h"
#include "parse/token.h"
#include "parse/expr.h"
#include "core/listing.h"
#include "preproc/preproc.h"

namespace fenk {

class Evaluator;
struct Context;

namespace pp {

enum class TokKind : uint8_t {
  Whitespace,
  Comment,
  Identifier,
  PpIdentifier,
  QuotedString,
  Number,
  ExpansionEnd,
  Punct,
  MacroArgRef,
  RawFileName,
};

struct LineMacro;
struct BlockMacro;

struct Token {
  TokKind kind = TokKind::Whitespace;
  std::string text;  // empty for Whitespace and ExpansionEnd
  LineMacro* owner = nullptr;  // ExpansionEnd: the macro whose expansion it closes
  int param_index = 0;         // MacroArgRef only

  Token() = default;
  Token(TokKind k, std::string t) : kind(k), text(std::move(t)) {}
  bool is(TokKind k) const { return kind == k; }
  bool is_punct(const char* s) const { return kind == TokKind::Punct && text == s; }
};

using TokenList = std::vector<Token>;

// The queue of pending lines. Each source frame has a queue of token lines
// that are served before the next line is read from its file. A macro call
// puts a copy of the body at the front of the queue, followed by a closing
// line (`closes` set to the macro): the body runs line by line, calls and
// repeat blocks inside it put their own lines in front, and reaching the
// closing line ends the expansion. A repeat block is the same with a twist:
// at its closing line, while repetitions are left, a fresh copy of the body
// goes in front of the closing line again. So the queue holds only what is
// live (one copy of each running body, not the repetitions done), and
// %exitrep needs only to find the first closing line of a repeat block in
// the queue and mark that block done: the lines still queued before it are
// then skipped.
//
// One line of a body or of the queue; `closes` marks the empty line that
// ends the expansion of that block.
struct TokenLine {
  BlockMacro* closes = nullptr;
  TokenList tokens;
};

struct LineMacro {
  std::string name;
  bool case_sensitive = true;
  int param_count = 0;
  bool expanding = false;
  TokenList body;  // in source order
};

// Definitions sharing one key (the upper-cased name), most recent last.
using MacroChain = std::vector<std::unique_ptr<LineMacro>>;

struct PpContext {
  std::string name;
  uint32_t serial = 0;
  size_t level = 0;  // its place in the stack, 0 at the bottom
  // Local definitions by key (the upper-cased name), each chain most recent
  // last.
  std::unordered_map<std::string, MacroChain> local_macros;
};

// The context stack, top last, with an index from each key of a local macro
// to the contexts that have had a definition under it, in stack order: the
// search outward for a name costs what the name finds, not the depth of the
// stack.
class ContextStack {
 public:
  bool empty() const { return stack_.empty(); }
  size_t size() const { return stack_.size(); }
  PpContext* back() const { return stack_.back().get(); }
  PpContext* operator[](size_t i) const { return stack_[i].get(); }
  void push_back(std::unique_ptr<PpContext> c) {
    c->level = stack_.size();
    stack_.push_back(std::move(c));
  }
  void pop_back() {
    PpContext* top = stack_.back().get();
    for (const auto& entry : top->local_macros) {
      auto it = holders_.find(entry.first);
      it->second.pop_back();  // the top context is the last holder of its keys
      if (it->second.empty()) holders_.erase(it);
    }
    stack_.pop_back();
  }
  void clear() {
    holders_.clear();
    stack_.clear();
  }
  // The chain of context c for `key', made (and indexed) when missing.
  MacroChain& chain(PpContext* c, const std::string& key);
  // The contexts holding a chain for `key', bottom first (null for none).
  const std::vector<PpContext*>* holders(const std::string& key) const {
    auto it = holders_.find(key);
    return it == holders_.end() ? nullptr : &it->second;
  }

 private:
  std::vector<std::unique_ptr<PpContext>> stack_;
  std::unordered_map<std::string, std::vector<PpContext*>> holders_;
};

// Where an actual argument of a running call lives.
struct ArgRef {
  const TokenList* src = nullptr;
  size_t start = 0;
  size_t length = 0;
};

struct BlockMacro {
  std::optional<std::string> name;  // none for a repeat block
  bool case_sensitive = false;
  int min_args = 0;
  int max_args = 0;
  bool greedy_last = false;
  bool unlisted = false;
  // A macro: 1 while one of its calls runs, else 0. A repeat block: the
  // repetitions still to start plus one, 0 once %exitrep has ended it.
  int64_t progress = 0;
  TokenList default_tokens;
  std::vector<size_t> default_args;
  std::vector<TokenLine> body;  // in source order
  BlockMacro* outer_active = nullptr;
  // While the body of a repeat block is collected: the %rep lines in it
  // whose %endrep has not been read yet.
  int nested_reps = 0;
  // Data of the running call.
  TokenList call_tokens;
  std::vector<ArgRef> args;
  int arg_count = 0;
  int rotation = 0;
  uint32_t serial = 0;
  int body_line = 0;
};

// The tokens of a line being expanded.
using WorkList = std::list<Token>;

// A call of a macro with parameters, found after its name in a work list.
struct MacroCall {
  std::vector<TokenList> args;
  WorkList::iterator end;  // the first token after the call
  bool closed = false;     // ended by its `)', not by the end of the line
  std::vector<WorkList::iterator> markers;  // the ExpansionEnd markers it spans
  size_t walked = 0;                        // tokens looked at
  bool spans_marker_of(const LineMacro* m) const {
    for (const auto& mk : markers)
      if (mk->owner == m) return true;
    return false;
  }
};

enum class CondState : uint8_t { TakingBranch, SeekingBranch, TakingElse, SkippingElse, SkipAll };

struct SourceFrame {
  // The file's bytes, read once in the run (shared with every other frame
  // and pass that reads the same file), and the reader's place in them.
  std::shared_ptr<const SourceText> text;
  size_t pos = 0;
  std::vector<CondState> cond_stack;  // innermost last
  std::deque<TokenLine> pending_lines;
  std::optional<std::string> outer_file_name;
  int32_t outer_line = 0;
  int32_t line_step = 1;
  BlockMacro* active_macros = nullptr;
  // Starts reading `t` (none for a frame without a file), after a UTF-8
  // byte-order mark at its very start.
  void open(std::shared_ptr<const SourceText> t) {
    text = std::move(t);
    pos = text ? utf8_bom_length(text->bytes) : 0;
  }
};

// Directive identifiers, in the order of the (sorted) directive table.
enum Directive : int {
#define FENK_PP_DIRECTIVE(NAME) D_##NAME,
#include "preproc/directives.inc"
#undef FENK_PP_DIRECTIVE
  D_COUNT
};

// Outcome of a condition test.
enum class Cond : uint8_t { False, True, Error };

// The tokeniser's character classes are the scanner's.
using scan_chars::is_digit;
using scan_chars::is_ident_char;
using scan_chars::is_ident_start;
using scan_chars::is_letter;

// a-z raised, every other byte as it is: what the macro tables hash.
namespace char_class {
struct Table {
  uint8_t upper[256] = {};
  constexpr Table() {
    for (int c = 0; c < 256; ++c)
      upper[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
};
inline constexpr Table kTable{};
}  // namespace char_class

std::string upper_key(const std::string& s);

// A quick test of whether a name can be a key of a macro table (keys are
// upper-cased names), true for every key the table has had since the filter
// was last cleared. False means the name is no key, so the table need not be
// searched. Two tables of bits are asked in turn: one by the first two
// characters as written (a key sets the bits of all their cases; a key of
// one character those of every second character), which tells most names
// apart at the cost of one load, and one by a hash of the name.
class NameFilter {
 public:
  // Adds a key. Returns the change it made (kNoChange when every bit it
  // sets was set): two keys that make the same change leave any filter in
  // the same state.
  static constexpr uint32_t kNoChange = 0;
  uint32_t add(const std::string& name) {
    const uint32_t h = hash(name.data(), name.size()) & (kBits - 1);
    const auto first = static_cast<unsigned char>(name.empty() ? 0 : name[0]);
    const bool one = name.size() <= 1;
    const auto second = static_cast<unsigned char>(one ? 0 : name[1]);
    bool changed = !test(bits_, h);
    set(bits_, h);
    for (const unsigned char a : cases(first)) {
      if (one) {
        for (unsigned b = 0; b < 256; ++b) changed |= set_pair(a, b);
      } else {
        for (const unsigned char b : cases(second)) changed |= set_pair(a, b);
      }
    }
    if (!changed) return kNoChange;
    return 1u << 31 | h << 17 | uint32_t{one} << 16 | uint32_t{first} << 8 | second;
  }
  bool may_hold(const std::string& name) const { return may_hold(name.data(), name.size()); }
  // The first of may_hold's two tests, for a name that starts with `first`
  // and `second` (0 for a name of one character): false means no key.
  bool may_start(unsigned char first, unsigned char second) const {
    return test(pairs_, first | uint32_t{second} << 8);
  }
  bool may_hold(const char* s, size_t n) const {
    const auto first = static_cast<unsigned char>(n > 0 ? s[0] : 0);
    const auto second = static_cast<unsigned char>(n > 1 ? s[1] : 0);
    if (!test(pairs_, first | uint32_t{second} << 8)) return false;
    return test(bits_, hash(s, n) & (kBits - 1));
  }
  // The hash of a name (any case) of n characters: its first and last
  // characters and its length, enough to tell apart the few names a source
  // defines while costing nothing per character.
  static uint32_t hash(const char* s, size_t n) {
    if (n == 0) return 0;
    const uint32_t first = char_class::kTable.upper[static_cast<unsigned char>(s[0])];
    const uint32_t last = char_class::kTable.upper[static_cast<unsigned char>(s[n - 1])];
    const uint32_t second = char_class::kTable.upper[static_cast<unsigned char>(s[n > 1])];
    const uint32_t length = n < 255 ? static_cast<uint32_t>(n) : 255;
    return ((first | second << 8 | last << 16 | length << 24) * 2654435761u) >> 20;
  }
  void clear() {
    for (uint64_t& w : bits_) w = 0;
    for (uint64_t& w : pairs_) w = 0;
  }

 private:
  static constexpr uint32_t kBits = 4096;
  // A character of an upper-cased key and its small letter (the same twice
  // for characters that are no letter).
  static std::array<unsigned char, 2> cases(unsigned char c) {
    return {c, static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c)};
  }
  template <size_t N>
  static bool test(const uint64_t (&words)[N], uint32_t bit) {
    return (words[bit >> 6] >> (bit & 63)) & 1;
  }
  template <size_t N>
  static void set(uint64_t (&words)[N], uint32_t bit) {
    words[bit >> 6] |= uint64_t{1} << (bit & 63);
  }
  bool set_pair(unsigned a, unsigned b) {
    const uint32_t bit = a | b << 8;
    const bool fresh = !test(pairs_, bit);
    set(pairs_, bit);
    return fresh;
  }
  uint64_t bits_[kBits / 64] = {};
  uint64_t pairs_[65536 / 64] = {};
};

// The pass-through texts of the first sizing pass, kept for the passes that
// read the source again. A line's pass-through text depends on the line and
// on the filter of macro names alone, and the filter on the changes made to
// it since the pass began: keys that set new bits and clears. The first pass
// records those changes in order and, for every line it tried to pass
// through, where the line lies, how many changes came before it and what the
// pass-through made of it. A later pass compares each change it makes with
// the next one recorded; while they agree, its filter after n changes is the
// first pass's filter after n changes, and the next recorded line, when it
// is read at the same place after as many changes, gets the recorded outcome
// without being worked out again (the bytes are the first pass's too). Any
// other line is worked out as the first pass did it, and once a change
// differs, every line of the rest of the pass is.
class PassThroughMemo {
 public:
  // How a line came out: passed through as `length` bytes of the line from
  // `start` on, passed through as the kept text from `start`, or not passed
  // through (also recorded for a text too long to be told here: the later
  // pass then works it out itself).
  enum class Outcome : uint8_t { InLine, Kept, Refused };
  struct Line {
    uint32_t pos = 0;      // where the line starts in the file's bytes
    uint32_t changes = 0;  // filter changes before it
    uint32_t start = 0;    // of the text, in the line or in the kept texts
    uint16_t length = 0;   // of the text
    uint16_t file_how = 0;     // the index in files_, times 4, plus the Outcome
    uint16_t text_length = 0;  // the line without its ending
    uint8_t ending = 0;        // the bytes after it that the line takes (CRs, newline)
    size_t file() const { return file_how >> 2; }
    Outcome how() const { return static_cast<Outcome>(file_how & 3); }
  };

  // At the start of a pass: a sizing pass records when nothing is recorded
  // yet; any pass replays what a finished recording holds.
  void begin(bool sizing) {
    if (state_ == State::Finished) {
      replaying_ = true;
      next_line_ = lines_.begin();
      next_change_ = 0;
    } else if (state_ == State::Empty && sizing) {
      state_ = State::Recording;
    }
  }
  // At the end of a pass; `last` at the very end, which drops the record.
  void end(bool last) {
    replaying_ = false;
    if (state_ == State::Recording) state_ = State::Finished;
    if (last) *this = PassThroughMemo{};
  }
  bool recording() const { return state_ == State::Recording; }
  bool replaying() const { return replaying_; }

  // A change of the filter (NameFilter::add's code, or kClear).
  static constexpr uint32_t kClear = 1;
  void change(uint32_t code) {
    if (code == NameFilter::kNoChange) return;
    if (recording()) {
      changes_.push_back(code);
    } else if (replaying_) {
      if (next_change_ < changes_.size() && changes_[next_change_] == code)
        ++next_change_;
      else
        replaying_ = false;
    }
  }

  // Recording: the outcome of the line of `length` bytes at `text` in
  // `file`, which takes `taken` bytes of it; `out` is its pass-through text
  // when it passed through, which is the line's bytes from `piece` on unless
  // that is std::string::npos. A line whose lengths the record cannot hold
  // is left out.
  void record(const std::shared_ptr<const SourceText>& file, const char* text, size_t length,
              size_t taken, const std::string* out, size_t piece) {
    // The usual line: in the file of the line before, a piece of itself or
    // refused, and short enough.
    const auto pos = static_cast<size_t>(text - file->bytes.data());
    if (file.get() == last_file_ && length <= UINT16_MAX && taken - length <= UINT8_MAX &&
        pos <= UINT32_MAX && changes_.size() <= UINT32_MAX &&
        (!out || (piece != std::string::npos && out->size() <= UINT16_MAX))) {
      Line l = line_at(pos, length, taken);
      Outcome how = Outcome::Refused;
      if (out) {
        how = Outcome::InLine;
        l.start = static_cast<uint32_t>(piece);
        l.length = static_cast<uint16_t>(out->size());
      }
      l.file_how = static_cast<uint16_t>(last_index_ << 2 | static_cast<int>(how));
      lines_.push_back(l);
      return;
    }
    record_any(file, text, length, taken, out, piece);
  }
  // Replaying: the record of the line that starts at `pos` in `file` when it
  // is the next one recorded, taken; else null. The line is that of the
  // first pass; its outcome holds when trusted().
  const Line* take(const SourceText* file, size_t pos) {
    if (!replaying_ || next_line_ == lines_.end() || next_line_->pos != pos ||
        files_[next_line_->file()].get() != file)
      return nullptr;
    return &*next_line_++;
  }
  bool trusted(const Line& l) const { return replaying_ && l.changes == next_change_; }
  const char* kept(const Line& l) const { return kept_.data() + l.start; }

 private:
  // record() for every line.
  // A line's place, its lengths and the changes before it, the fields
  // every outcome has (the lengths fit: the caller checked).
  Line line_at(size_t pos, size_t length, size_t taken) const {
    Line l;
    l.pos = static_cast<uint32_t>(pos);
    l.changes = static_cast<uint32_t>(changes_.size());
    l.text_length = static_cast<uint16_t>(length);
    l.ending = static_cast<uint8_t>(taken - length);
    return l;
  }
  [[gnu::noinline]] void record_any(const std::shared_ptr<const SourceText>& file, const char* text,
                                    size_t length, size_t taken, const std::string* out,
                                    size_t piece);
  // Unusable: the first pass held more than the record can tell.
  enum class State : uint8_t { Empty, Recording, Finished, Unusable };
  State state_ = State::Empty;
  bool replaying_ = false;
  std::vector<uint32_t> changes_;
  std::vector<Line> lines_;
  // The files the lines are in, kept alive while their addresses identify
  // them, and the index of each in files_.
  std::vector<std::shared_ptr<const SourceText>> files_;
  std::unordered_map<const SourceText*, uint16_t> file_index_;
  const SourceText* last_file_ = nullptr;
  uint16_t last_index_ = 0;
  std::string kept_;  // the texts that are not a piece of their line
  std::vector<Line>::const_iterator next_line_;
  size_t next_change_ = 0;
};

// The index of the first token at or after p that is not white space.
inline size_t skip_blanks(const TokenList& l, size_t p) {
  while (p < l.size() && l[p].kind == TokKind::Whitespace) p++;
  return p;
}

}  // namespace pp

struct Preprocessor::Impl final : LineSource {
  using Token = pp::Token;
  using TokenList = pp::TokenList;
  using TokKind = pp::TokKind;

  explicit Impl(Context& c);
  ~Impl() override;

  Context& ctx;

  // Run-wide configuration.
  std::vector<TokenList> preload_lines;
  const char* const* format_macro_lines = nullptr;
  int frame_size = 4;
  std::string frame_pointer_name = "ebp";
  int arg_base = 8;
  int local_base = 4;
  int dependency_column = 0;
  int max_paste_rescans = 1000;
  // Rescans always allowed, and the bound on tokens walked by rescans after them.
  static constexpr int kMinPasteRescans = 16;
  static constexpr size_t kMaxPasteRescanWork = 20000000;
  static constexpr size_t kMaxIncludeDepth = 1000;
  // The bounds on the tokens placed by expansions (which may all be live at
  // once) and on the tokens walked by calls in one line: each a fixed
  // allowance plus a multiple of the line's own tokens.
  static constexpr size_t kMinExpansionTokens = 1000000;
  static constexpr size_t kMinCallWalk = 4000000;
  static constexpr size_t kExpansionWorkPerToken = 16;

  // Per-pass state.
  std::vector<std::unique_ptr<pp::SourceFrame>> source_stack;  // innermost last
  pp::ContextStack context_stack;
  std::unordered_map<std::string, pp::MacroChain> line_macros;
  std::unordered_map<std::string, std::vector<std::unique_ptr<pp::BlockMacro>>> block_macros;
  // Every key the two tables have had since they were last cleared, and
  // the keys of both in one filter for the lines that pass through.
  pp::NameFilter line_macro_names;
  pp::NameFilter block_macro_names;
  pp::NameFilter macro_names;
  pp::PassThroughMemo pass_through_memo;
  std::unordered_map<pp::BlockMacro*, std::unique_ptr<pp::BlockMacro>> repeat_blocks;
  // Macros removed by %clear, kept until the pass ends (one of their calls
  // may still be running).
  std::vector<std::unique_ptr<pp::BlockMacro>> retired_macros;
  pp::BlockMacro* collecting = nullptr;
  std::unique_ptr<pp::BlockMacro> collecting_owner;  // a named macro being defined
  uint32_t serial_counter = 0;
  // Standard lines: index into the built-in list, then into the format list.
  bool builtin_active = false;
  size_t builtin_index = 0;
  bool in_format_lines = false;
  bool format_lines_used = false;
  int pass = 0;
  bool rereading = true;  // see LineSource::expect_rereading
  ErrorReporter reporter;
  Evaluator* eval = nullptr;
  ListGenerator* list = nullptr;
  // Whether `list` is a listing that takes lines (not the null listing).
  bool list_takes_lines = false;
  // Storage next_line reuses from line to line.
  std::string physical_line;
  // Whether physical_line holds a line next_line read for the full path.
  bool physical_line_read = false;
  TokenList current_line;

  // LineSource operations.
  void begin_pass(const std::string& file, int pass_kind, ErrorReporter rep, Evaluator* ev,
                  ListGenerator* lg) override;
  bool next_line(std::string& out) override;
  void expect_rereading(bool likely) override { rereading = likely; }
  // Every line next_line does not serve itself.
  [[gnu::noinline]] bool next_line_in_full(std::string& out);
  void end_pass(int mode) override;

  // Command-line entry points.
  void add_pre_include(const std::string& file);
  void add_pre_define(const std::string& definition);
  void add_pre_undefine(const std::string& name);

  // Tokens (tokens.cpp).
  TokenList split_tokens(const std::string& text);
  // The same into `out`, reusing the tokens it holds.
  void split_tokens_into(const std::string& text, TokenList& out);
  std::string join_tokens(TokenList& line, bool rewrite);
  // What join_tokens does to the tokens: %!name becomes the environment
  // variable's value and, with `rewrite`, %$name its context-local name.
  void resolve_tokens(TokenList& line, bool rewrite);
  // What a physical line (which holds no null) becomes when it goes
  // through the preprocessor unchanged: its tokens joined, made in place.
  // False, with `line` undefined, when the line has a `%' outside a string,
  // an unterminated string, numbers that would be pasted or a name that may
  // be a macro; such a line takes the full path. When the text is a piece of
  // the line as it was (all but the usual indentation and a comment),
  // `piece` is where that piece starts in it, else std::string::npos.
  bool pass_through_line(std::string& line, size_t& piece) const;
  // What pass_through_line would make of a physical line of `length` bytes
  // at `text`, found without writing: Piece when its text is the line's
  // bytes [from, to), Refused when it would return false, Edited when the
  // text differs from the line inside (pass_through_line makes it then).
  enum class PlainScan : uint8_t { Piece, Refused, Edited };
  PlainScan scan_plain_line(const char* text, size_t length, size_t& from, size_t& to) const;
  // The texts of the tokens, a blank for each whitespace, added to `out`.
  static void append_tokens(const TokenList& line, std::string& out);

  // Reading and reporting (lines.cpp).
  bool read_source_line(std::string& out);
  // The next three are the steps of the usual line, inlined into next_line.
  //
  // The next physical line of the frame's file as it stands in the file's
  // bytes (it takes `taken` of them), counted and listed as read_source_line
  // would, when it needs no joining and no check for stop characters; false
  // (nothing read) for any other line and at the end of the file.
  [[gnu::always_inline]] inline bool read_plain_line(pp::SourceFrame& fr, const char*& text,
                                                     size_t& length, size_t& taken);
  // The counting and listing of a plain line read, which takes `taken` bytes.
  void count_plain_line(pp::SourceFrame& fr, const char* text, size_t length, size_t taken);
  // The pass-through text of such a line into `out`, recorded when the pass
  // records; false when the line takes the full path.
  [[gnu::always_inline]] inline bool pass_plain_line(pp::SourceFrame& fr, const char* text,
                                                     size_t length, size_t taken, std::string& out);
  // The same for a line scan_plain_line (or quick_plain_line) has told as
  // `scan`, with the piece [from, to) for Piece.
  [[gnu::always_inline]] inline bool serve_plain_line(pp::SourceFrame& fr, const char* text,
                                                      size_t length, size_t taken, PlainScan scan,
                                                      size_t from, size_t to, std::string& out);
  // The usual line read and told at once: what read_plain_line and
  // scan_plain_line make of the line at the frame's place, in one walk over
  // its bytes, into `q` (nothing counted yet). False for a line that needs
  // more care (a joined line, a line marker, a CR inside, a string with a CR
  // in it or without its end, the file's last line without a newline): it
  // is read the usual way.
  struct QuickLine {
    size_t length = 0;  // the line without its ending
    size_t taken = 0;   // the bytes the line takes, ending included
    // Piece: the text is the line's bytes [from, to). Edited: what
    // pass_through_line makes of the line. Refused: the full path.
    PlainScan scan = PlainScan::Piece;
    size_t from = 0;
    size_t to = 0;
  };
  [[gnu::always_inline]] inline bool quick_plain_line(const pp::SourceFrame& fr,
                                                      QuickLine& q) const;
  // What quick_plain_line makes of a line once it knows the line's bytes
  // from `body` (the text after its indentation of spaces) up to the first
  // byte that stops the walk, `stop` bytes on (< 64), and how the line ends
  // (q.length, q.taken): the masks tell of body[i] in bit i, as
  // quick_plain_line's comment says.
  [[gnu::always_inline]] inline bool tell_plain_line(const char* text, const char* body,
                                                     size_t stop, uint64_t name, uint64_t alnum,
                                                     uint64_t digit, uint64_t blank, uint64_t tab,
                                                     QuickLine& q) const;
  // The usual line told from the masks of a window of 64 bytes of the
  // file, which the lines that follow it mostly share: the masks are made
  // once for all of them. The window is the frame's while the usual line
  // may be served (see next_line); any line that takes the full path, and
  // the start and end of a pass, close it. The masks tell of the window's
  // bytes only, whatever the macros are.
  struct QuickWindow {
    pp::SourceFrame* frame = nullptr;  // null: closed
    const char* data = nullptr;        // the frame's file's bytes
    const char* limit = nullptr;       // their end
    size_t base = 0;                   // where the window starts in them
    // Bit i of each tells of data[base + i]: a byte that stops
    // quick_plain_line's walk or a tab, a character of a name, a letter or
    // digit, a digit, a space.
    uint64_t other = 0, name = 0, alnum = 0, digit = 0, space = 0;
  };
  QuickWindow window;
  // Opens the window on the frame (its masks are made when a line needs
  // them), unless the pass replays the record.
  void open_window(pp::SourceFrame& fr) {
    if (pass_through_memo.replaying()) return;
    window.frame = &fr;
    window.data = fr.text->bytes.data();
    window.limit = window.data + fr.text->bytes.size();
    window.base = fr.pos - 64;  // no line in it
  }
  // The masks of the 64 bytes at window.data + at (all of them the file's).
  [[gnu::always_inline]] inline void fill_window(size_t at);
  // What quick_plain_line makes of the line at the frame's place, told from
  // the window (filled again when the line is not all in it); false when the
  // line is not told so (it is then read the way next_line reads it when
  // the window is closed).
  [[gnu::always_inline]] inline bool window_plain_line(const pp::SourceFrame& fr, QuickLine& q);
  // A plain line as the first pass read it, when the record has it next:
  // true with its text served in `out`, or with the line in `text` and
  // `length` for the full path; false when there is no such line.
  [[gnu::always_inline]] inline bool replay_plain_line(pp::SourceFrame& fr, std::string& out,
                                                       const char*& text, size_t& length,
                                                       bool& served);
  // A physical line (continuations joined) into `out`; `stops` is set when
  // it may hold a null or an end-of-file character.
  bool read_file_line(pp::SourceFrame& fr, std::string& out, int& continuations, bool& stops);
  std::string rewrite_physical_line(const std::string& text);
  bool rewrites_physical_line(const char* text, size_t length) const;
  void report(int severity, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void vreport(int severity, const char* fmt, va_list ap);
  ErrorReporter pp_reporter();
  static int pp_scanner(void* state, ScanToken& tok);
  // Evaluates toks[pos..] with pp_scanner. `expr` is null when the evaluator
  // reported an error; `trailing` tells whether tokens were left over.
  struct EvalOutcome {
    const ExprTerm* expr = nullptr;
    bool trailing = false;
  };
  EvalOutcome evaluate(const TokenList& toks, size_t pos, int critical);
  // Value of a simple-number result, or false when it is not one.
  static bool simple_value(const ExprTerm* e, int32_t& value);
  pp::SourceFrame& frame() { return *source_stack.back(); }
  bool skipping() const;
  void list_line(ListLevelKind kind, const std::string& text);
  void list_level_up(ListLevelKind kind);
  void list_level_down(ListLevelKind kind);

  // Single-line macros and contexts (smacro.cpp).
  pp::PpContext* find_context(const std::string& name, bool outward);
  pp::MacroChain* target_chain(const std::string& name);
  pp::MacroChain* local_chain(pp::PpContext* c, const std::string& name);
  pp::MacroChain& global_chain(const std::string& name);
  bool line_macro_exists(pp::PpContext* ctx, const std::string& name, int count, bool honour_case,
                         pp::LineMacro** def);
  void expand_line_macros(TokenList& line);
  // Pieces of expand_line_macros: the definition a name token finds (and
  // the chain it is in); the call after a name, or false when no `(' follows;
  // the definition taking that many arguments; the expansion put in place of
  // the name or call (returns the tokens placed); pasting of adjacent names
  // in the output (returns whether anything was pasted).
  pp::LineMacro* lookup_line_macro(const Token& t, pp::MacroChain*& chain);
  bool collect_call(pp::WorkList& work, pp::WorkList::iterator name, pp::MacroCall& call);
  pp::LineMacro* definition_for_count(pp::MacroChain& chain, const pp::LineMacro* first,
                                      const std::string& name, int nargs);
  size_t place_expansion(pp::WorkList& work, pp::WorkList::iterator name, pp::LineMacro* chosen,
                         pp::MacroCall* call);
  static bool paste_names(TokenList& output);
  // Whether expanding the line would leave it as it is: no name in it can be
  // a macro, no marker ends an expansion and no names would be pasted.
  bool expands_to_itself(const TokenList& line) const;
  void expand_name_run(TokenList& line, size_t pos);
  std::string expand_text_macros(const std::string& text);
  static void set_number_token(Token& t, int64_t value);
  void store_line_macro(pp::MacroChain& chain, const std::string& name, int count,
                        TokenList body, bool honour_case, bool case_sensitive);
  void do_define(TokenList& line, bool nocase, bool expand);
  void do_undef(TokenList& line);
  void do_assign(TokenList& line, bool nocase);
  void do_strlen(TokenList& line);
  void do_substr(TokenList& line);
  void do_push(TokenList& line, bool replace);
  void do_pop(TokenList& line);
  bool directive_name(TokenList& line, size_t& pos, const char* message);

  // Conditional assembly (cond.cpp).
  pp::Cond test_condition(TokenList args, int directive);
  void do_if(TokenList& line, int directive);
  void do_elif(TokenList& line, int directive);
  void do_else(TokenList& line);
  void do_endif(TokenList& line);
  bool read_count_range(TokenList& toks, size_t& pos, int& min, int& max, bool& greedy,
                        const char* directive, bool is_macro_def);

  // Multi-line macros and repetition (mmacro.cpp).
  std::vector<size_t> split_call_args(const TokenList& toks, size_t from);
  pp::BlockMacro* match_block_macro(const TokenList& line, size_t name_pos,
                                    std::vector<size_t>& starts);
  bool start_block_macro(TokenList& line);
  void substitute_macro_args(TokenList& line);
  pp::BlockMacro* innermost_named_macro();
  void do_macro(TokenList& line, bool nocase);
  void do_endmacro(TokenList& line);
  void do_rotate(TokenList& line);
  void do_rep(TokenList& line);
  void do_endrep(TokenList& line);
  void do_exitrep(TokenList& line);
  void destroy_block(pp::BlockMacro* b);

  // Directives, includes, stack frames (directives.cpp).
  bool run_directive(TokenList& line);
  std::shared_ptr<const SourceText> open_included_file(const std::string& name);
  void do_include(TokenList& line);
  void do_error(TokenList& line);
  void do_line(TokenList& line);
  void do_clear(TokenList& line);
  void do_stacksize(TokenList& line);
  void do_arg_local(TokenList& line, bool is_local);
};

namespace pp {
// The standard macro lines, ended by a null entry.
extern const char* const kBuiltinMacroLines[];
// Number of leading lines that are used only in TASM mode.
constexpr size_t kTasmOnlyLines = 6;
extern const char* const kDirectiveNames[D_COUNT];
bool is_condition_directive(int d);
}  // namespace pp

}  // namespace fenk
