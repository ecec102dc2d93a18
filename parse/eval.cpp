// The expression evaluator: a recursive-descent parser over a ScanFn whose
// values are expression vectors (sums of coefficient times register, segment
// base, constant or unknown).
#include <cstring>
#include <initializer_list>
#include <optional>
#include <vector>

#include "parse/scanner.h"
#include "core/segment.h"
#include "core/format.h"
#include "core/state.h"
#include "parse/expr.h"

namespace fenk {

namespace {

// Deepest nesting of parentheses and unary operators; deeper input would
// exhaust the stack of the recursive descent.
constexpr int kMaxNesting = 256;

// Kinds from here up are segment bases carrying kSegAbsolute: they only live
// inside an evaluation (for SEG) and are dropped from the result.
constexpr int32_t kTermAbsoluteBase = kTermSegBase + kSegAbsolute;

bool is_register_kind(int32_t k) { return k >= kTermRegFirst && k <= kTermRegLast; }

const ExprTerm* skip_zero(const ExprTerm* e) {
  while (e->kind != kTermEnd && e->value == 0) ++e;
  return e;
}

}  // namespace

bool expr_is_pure_number(const ExprTerm* e) {
  e = skip_zero(e);
  if (e->kind == kTermEnd) return true;
  if (e->kind != kTermSimple) return false;
  return skip_zero(e + 1)->kind == kTermEnd;
}

bool expr_is_number(const ExprTerm* e) {
  e = skip_zero(e);
  if (e->kind == kTermSimple) e = skip_zero(e + 1);
  for (; e->kind != kTermEnd; e = skip_zero(e + 1))
    if (e->kind < kTermAbsoluteBase) return false;
  return true;
}

bool expr_is_relocatable(const ExprTerm* e) {
  e = skip_zero(e);
  if (e->kind == kTermSimple) e = skip_zero(e + 1);
  if (e->kind == kTermWrt) e = skip_zero(e + 1);
  if (e->kind >= kTermSegBase) {
    if (e->value != 1) return false;
    e = skip_zero(e + 1);
  }
  return e->kind == kTermEnd;
}

bool expr_has_unknown(const ExprTerm* e) {
  while (is_register_kind(e->kind)) ++e;
  return e->kind == kTermUnknown && e->value != 0;
}

bool expr_is_unknown(const ExprTerm* e) { return skip_zero(e)->kind == kTermUnknown; }

int32_t expr_offset_part(const ExprTerm* e) {
  e = skip_zero(e);
  return e->kind == kTermSimple ? e->value : 0;
}

int32_t expr_segment_part(const ExprTerm* e) {
  for (e = skip_zero(e); e->kind != kTermEnd; e = skip_zero(e + 1))
    if (e->kind >= kTermSegBase) return e->kind - kTermSegBase;
  return kNoSegment;
}

int32_t expr_wrt_part(const ExprTerm* e) {
  for (; e->kind != kTermEnd; ++e)
    if (e->kind == kTermWrt) return e->value;
  return kNoSegment;
}

// A vector under construction: terms without the end marker. Short vectors
// (all but the rarest) live inline; the storage always has room for the end
// marker after the last term, and holds it there, so data() can be handed to
// the expr_* predicates as it is.
class Vec {
 public:
  Vec() { inline_[0] = {kTermEnd, 0}; }
  Vec(std::initializer_list<ExprTerm> terms) : Vec() {
    for (const ExprTerm& t : terms) push_back(t);
  }
  Vec(const Vec& o) : Vec() { assign(o); }
  Vec(Vec&& o) noexcept : Vec() { take(o); }
  Vec& operator=(const Vec& o) {
    if (this != &o) {
      size_ = 0;
      assign(o);
    }
    return *this;
  }
  Vec& operator=(Vec&& o) noexcept {
    if (this != &o) take(o);
    return *this;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const ExprTerm& operator[](size_t i) const { return data_[i]; }
  ExprTerm& operator[](size_t i) { return data_[i]; }
  const ExprTerm* begin() const { return data_; }
  const ExprTerm* end() const { return data_ + size_; }
  // The terms followed by the end marker.
  const ExprTerm* data() const { return data_; }
  void clear() {
    size_ = 0;
    data_[0] = {kTermEnd, 0};
  }
  // Drop the first term of a kind from kTermAbsoluteBase up and all after it.
  void cut_at_absolute_base() {
    for (size_t i = 0; i < size_; ++i) {
      if (data_[i].kind >= kTermAbsoluteBase) {
        size_ = i;
        data_[i] = {kTermEnd, 0};
        return;
      }
    }
  }
  void push_back(const ExprTerm& t) {
    if (size_ + 1 >= capacity_) grow();
    data_[size_++] = t;
    data_[size_] = {kTermEnd, 0};
  }

 private:
  static constexpr size_t kInline = 8;

  void grow() {
    size_t cap = capacity_ * 2;
    std::vector<ExprTerm> bigger(cap);
    for (size_t i = 0; i <= size_; ++i) bigger[i] = data_[i];
    heap_ = std::move(bigger);
    data_ = heap_.data();
    capacity_ = cap;
  }
  void assign(const Vec& o) {
    for (const ExprTerm& t : o) push_back(t);
    if (o.empty()) clear();
  }
  void take(Vec& o) {
    if (o.data_ == o.inline_) {
      heap_.clear();
      data_ = inline_;
      capacity_ = kInline;
      // The whole inline block: a copy of fixed size needs no loop.
      std::memcpy(inline_, o.inline_, sizeof inline_);
      size_ = o.size_;
    } else {
      heap_ = std::move(o.heap_);
      data_ = heap_.data();
      capacity_ = o.capacity_;
      size_ = o.size_;
      o.data_ = o.inline_;
      o.capacity_ = kInline;
    }
    o.size_ = 0;
    o.inline_[0] = {kTermEnd, 0};
  }

  ExprTerm inline_[kInline];  // past the end marker: copied along, never read
  std::vector<ExprTerm> heap_;
  ExprTerm* data_ = inline_;
  size_t size_ = 0;
  size_t capacity_ = kInline;
};
using Result = std::optional<Vec>;

struct Evaluator::Impl {
  // Counts one level of nesting while it lives.
  struct Depth {
    int& n;
    explicit Depth(int& c) : n(++c) {}
    ~Depth() { --n; }
  };

  OutputFormat* format = nullptr;
  LabelLookupFn label_lookup;
  uint64_t* references = nullptr;  // the Evaluator's count
  const AsmState* state = nullptr;

  // The current evaluation. `scanner` is the standard scanner when `scan`
  // is its ScanFn: its tokens are then read without the indirect call.
  ScanFn scan = nullptr;
  void* scan_state = nullptr;
  Scanner* scanner = nullptr;
  ScanToken* tok = nullptr;
  int* ref_flags = nullptr;
  int critical = 0;
  bool logic = false;
  ErrorReporter rep;
  EvalHints* hints = nullptr;
  int nesting = 0;

  // The finished vector of the last evaluation.
  Vec result;

  // The end of an evaluation off the short paths (eval): absolute segment
  // bases dropped, a WRT applied, the vector kept in `result`; null after an
  // error. The second goes on from a name read into `result` that an
  // operator or WRT follows.
  [[gnu::noinline]] const ExprTerm* finish(Result e);
  [[gnu::noinline]] const ExprTerm* finish_after_name();

  void next() {
    if (scanner)
      scanner->next(*tok);
    else
      scan(scan_state, *tok);
  }
  int kind() const { return tok->kind; }

  // The predicates read the vector with its end marker in place.
  static bool pure_number(const Vec& v) { return expr_is_pure_number(v.data()); }
  static bool number(const Vec& v) { return expr_is_number(v.data()); }
  static bool unknown(const Vec& v) { return expr_is_unknown(v.data()); }
  static bool has_unknown(const Vec& v) { return expr_has_unknown(v.data()); }
  static bool relocatable(const Vec& v) { return expr_is_relocatable(v.data()); }
  static bool scalar(const Vec& v) { return number(v) || unknown(v); }
  // The constant part of a number.
  static int32_t constant(const Vec& v) {
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i].kind == kTermSimple) return v[i].value;
    return 0;
  }

  static Vec make_number(int32_t n) { return Vec{{kTermSimple, n}}; }
  static Vec make_unknown() { return Vec{{kTermUnknown, 1}}; }
  // make_unknown() into a vector in place.
  static void set_unknown(Vec& v) {
    v.clear();
    v.push_back({kTermUnknown, 1});
  }

  // Sum of two vectors, merged in kind order. Absolute segment bases survive
  // only when one side is a pure number; nothing follows an unknown term.
  static Vec add(const Vec& p, const Vec& q) {
    Vec out;
    int keep_absolute = -1;  // worked out at the first absolute segment base
    size_t i = 0, j = 0;
    while (i < p.size() || j < q.size()) {
      ExprTerm t;
      if (j >= q.size() || (i < p.size() && p[i].kind < q[j].kind)) {
        t = p[i++];
      } else if (i >= p.size() || q[j].kind < p[i].kind) {
        t = q[j++];
      } else {
        t = {p[i].kind, static_cast<int32_t>(static_cast<uint32_t>(p[i].value) +
                                             static_cast<uint32_t>(q[j].value))};
        ++i;
        ++j;
        if (t.value == 0) continue;
      }
      if (t.kind >= kTermAbsoluteBase) {
        if (keep_absolute < 0) keep_absolute = pure_number(p) || pure_number(q);
        if (!keep_absolute) continue;
      }
      out.push_back(t);
      if (t.kind == kTermUnknown) break;
    }
    return out;
  }

  // Multiply every term by c, cutting the vector at the first absolute
  // segment base. With update_hints, scaling the register the hints name as
  // the base means it was not written as a plain base.
  Vec scale(const Vec& v, int32_t c, bool update_hints) const {
    Vec out;
    for (size_t i = 0; i < v.size(); ++i) {
      const ExprTerm t = v[i];
      if (t.kind >= kTermAbsoluteBase) break;
      out.push_back({t.kind, static_cast<int32_t>(static_cast<uint32_t>(t.value) *
                                                  static_cast<uint32_t>(c))});
      if (update_hints && hints && hints->type == HintKind::MakeBase && t.kind == hints->base)
        hints->type = HintKind::NotBase;
    }
    return out;
  }

  // Whether the token continues an expression after an operand.
  bool is_binary_operator(int k) const {
    switch (k) {
      case '|': case '^': case '&': case kTokShl: case kTokShr: case '+': case '-': case '*':
      case '/': case '%': case kTokSignedDiv: case kTokSignedMod:
        return true;
      case '=': case '<': case '>': case kTokNotEqual: case kTokLessEq: case kTokGreaterEq:
      case kTokLogicalAnd: case kTokLogicalXor: case kTokLogicalOr:
        return logic;
      default:
        return false;
    }
  }

  // Sums of products of numbers and registers (the usual shape of an
  // address) are worked out here straight from the tokens, with the values
  // and hints the descent gives them; they never produce a message. At any
  // other token every token read is handed back to the scanner and false
  // returned, and the descent reads them again.
  //
  // A product of such primaries is one term: a number, or a register with
  // its factor (two registers are no product). Each product is added to the
  // sum the way add() adds a one-term vector: merged into the term of its
  // kind, which goes when the two cancel, or put in kind order.
  static constexpr int kQuickTokens = Scanner::kMaxPending - 1;
  ScanToken quick_read[kQuickTokens];  // the tokens quick_sum has read
  bool quick_sum(Vec& out) {
    if (!scanner) return false;
    ScanToken* read = quick_read;
    int count = 0;
    const EvalHints saved_hints = hints ? *hints : EvalHints{};
    auto give_back = [&] {
      if (count == 0) return false;
      scanner->unget(*tok);
      while (count > 1) scanner->unget(read[--count]);
      *tok = read[0];
      if (hints) *hints = saved_hints;
      return false;
    };
    // The current token is kept and the next one read.
    auto consume = [&] {
      if (count == kQuickTokens) return false;
      read[count++] = *tok;
      next();
      return true;
    };
    // A primary as level_unary reads it, after at most one sign: "-"
    // scales it by -1 (leaving the hints alone), "+" changes nothing.
    auto primary_term = [&](ExprTerm& t) {
      const int sign_kind = kind();
      if (sign_kind == '-' || sign_kind == '+') {
        if (!consume()) return false;
      }
      if (kind() == kTokNumber) {
        t = {kTermSimple, tok->value};
      } else if (kind() == kTokRegister) {
        t = {tok->value, 1};
        if (hints && hints->type == HintKind::None) {
          hints->base = static_cast<int16_t>(tok->value);
          hints->type = HintKind::MakeBase;
        }
      } else {
        return false;
      }
      if (sign_kind == '-') t.value = static_cast<int32_t>(0u - static_cast<uint32_t>(t.value));
      return consume();
    };
    // What number() and constant() say of a one-term vector.
    auto is_number = [](const ExprTerm& t) { return t.kind == kTermSimple || t.value == 0; };
    auto constant_of = [](const ExprTerm& t) { return t.kind == kTermSimple ? t.value : 0; };
    // scale() of a one-term vector, with its hint update.
    auto scaled = [this](ExprTerm t, int32_t c) {
      if (hints && hints->type == HintKind::MakeBase && t.kind == hints->base)
        hints->type = HintKind::NotBase;
      return ExprTerm{t.kind, static_cast<int32_t>(static_cast<uint32_t>(t.value) *
                                                   static_cast<uint32_t>(c))};
    };

    // Every term took a token of its own, so the sum has room for them all.
    ExprTerm sum[kQuickTokens];
    size_t terms = 0;
    int sign = 0;
    for (;;) {
      ExprTerm product, factor;
      if (!primary_term(product)) return give_back();
      while (kind() == '*') {
        if (!consume() || !primary_term(factor)) return give_back();
        if (is_number(product))
          product = scaled(factor, constant_of(product));
        else if (is_number(factor))
          product = scaled(product, constant_of(factor));
        else
          return give_back();
      }
      if (sign == 0) {
        sum[0] = product;
        terms = 1;
      } else {
        if (sign == '-')
          product.value = static_cast<int32_t>(0u - static_cast<uint32_t>(product.value));
        size_t i = 0;
        while (i < terms && sum[i].kind < product.kind) ++i;
        if (i < terms && sum[i].kind == product.kind) {
          const auto v = static_cast<int32_t>(static_cast<uint32_t>(sum[i].value) +
                                              static_cast<uint32_t>(product.value));
          if (v != 0) {
            sum[i].value = v;
          } else {
            for (size_t j = i + 1; j < terms; ++j) sum[j - 1] = sum[j];
            --terms;
          }
        } else {
          for (size_t j = terms; j > i; --j) sum[j] = sum[j - 1];
          sum[i] = product;
          ++terms;
        }
      }
      const int k = kind();
      if (k != '+' && k != '-') {
        if (is_binary_operator(k)) return give_back();
        break;
      }
      sign = k;
      if (!consume()) return give_back();
    }
    out.clear();
    for (size_t i = 0; i < terms; ++i) out.push_back(sum[i]);
    return true;
  }

  // Most expressions are one primary. It is read first; only when an
  // operator follows do the levels run, with the primary as their first
  // operand. The calls made and their order are those of the plain descent.
  Result parse_start() {
    const int k = kind();
    if (k == '-' || k == '+' || k == '~' || k == kTokSeg || k == '(')
      return logic ? level_or(nullptr) : level_bitor(nullptr);
    Result first = nested_primary();
    if (!first) return first;
    return after_primary(first);
  }

  // The rest of an expression whose first primary has been read.
  Result after_primary(Result& first) {
    if (!is_binary_operator(kind())) return std::move(first);
    const int k = kind();
    if (k == '+' || k == '-' || k == '*' || k == '/' || k == '%' || k == kTokSignedDiv ||
        k == kTokSignedMod) {
      // The levels above addition only pass an operand down and back up
      // while their own operators are absent, so the sum is read first; the
      // upper levels run only when an operator of theirs follows it.
      Result e = level_add(&first);
      if (!e || !is_binary_operator(kind())) return e;
      return logic ? level_or(&e) : level_bitor(&e);
    }
    return logic ? level_or(&first) : level_bitor(&first);
  }

  // A primary one level deeper, as level_unary reads it.
  Result nested_primary() {
    Depth depth(nesting);
    if (nesting > kMaxNesting) {
      rep(sev::Error, "expression nested too deeply");
      return std::nullopt;
    }
    return primary();
  }

  // L1-L3: the logical operators (only with kCritLogic).
  // One left-associative level of an operator that only scalars accept;
  // `combine` gives the value of two known constants.
  Result scalar_level(int op, const char* name, Result (Impl::*sub)(Result*), Result* first,
                      int32_t (*combine)(int32_t, int32_t)) {
    Result e = (this->*sub)(first);
    if (!e) return e;
    while (kind() == op) {
      next();
      Result f = (this->*sub)(nullptr);
      if (!f) {
        e.reset();
        return e;
      }
      if (!scalar(*e) || !scalar(*f))
        rep(sev::Error, "`%s' operator may only be applied to scalar values", name);
      if (unknown(*e) || unknown(*f))
        e = make_unknown();
      else
        e = make_number(combine(constant(*e), constant(*f)));
    }
    return e;
  }
  Result logical(int op, const char* name, Result (Impl::*sub)(Result*), Result* first) {
    return scalar_level(op, name, sub, first, op == kTokLogicalOr
        ? +[](int32_t a, int32_t b) { return int32_t{a != 0 || b != 0}; }
        : op == kTokLogicalXor ? +[](int32_t a, int32_t b) { return int32_t{(a != 0) != (b != 0)}; }
                               : +[](int32_t a, int32_t b) { return int32_t{a != 0 && b != 0}; });
  }
  Result level_or(Result* first) { return logical(kTokLogicalOr, "|", &Impl::level_xor, first); }
  Result level_xor(Result* first) { return logical(kTokLogicalXor, "^", &Impl::level_and, first); }
  Result level_and(Result* first) { return logical(kTokLogicalAnd, "&", &Impl::level_compare, first); }

  // L4: comparisons.
  Result level_compare(Result* first) {
    Result e = level_bitor(first);
    if (!e) return e;
    for (;;) {
      int op = kind();
      if (op != '=' && op != '<' && op != '>' && op != kTokNotEqual && op != kTokLessEq &&
          op != kTokGreaterEq)
        return e;
      next();
      Result f = level_bitor(nullptr);
      if (!f) {
        e.reset();
        return e;
      }
      Vec d = add(*e, scale(*f, -1, false));
      if (has_unknown(d)) {
        e = make_unknown();
        continue;
      }
      if (op == '=' || op == kTokNotEqual) {
        bool equal = pure_number(d) && constant(d) == 0;
        e = make_number((op == '=') == equal ? 1 : 0);
        continue;
      }
      if (!pure_number(d)) {
        const char* text = op == '<' ? "<" : op == '>' ? ">" : op == kTokLessEq ? "<=" : ">=";
        rep(sev::Error, "`%s': operands differ by a non-scalar", text);
        e = make_number(0);
        continue;
      }
      int32_t v = constant(d);
      bool r = op == '<' ? v < 0 : op == '>' ? v > 0 : op == kTokLessEq ? v <= 0 : v >= 0;
      e = make_number(r ? 1 : 0);
    }
  }

  // L5-L7: bitwise operators.
  Result bitwise(int op, const char* name, Result (Impl::*sub)(Result*), Result* first) {
    return scalar_level(op, name, sub, first, op == '|'
        ? +[](int32_t a, int32_t b) { return a | b; }
        : op == '^' ? +[](int32_t a, int32_t b) { return a ^ b; }
                    : +[](int32_t a, int32_t b) { return a & b; });
  }
  Result level_bitor(Result* first) { return bitwise('|', "|", &Impl::level_bitxor, first); }
  Result level_bitxor(Result* first) { return bitwise('^', "^", &Impl::level_bitand, first); }
  Result level_bitand(Result* first) { return bitwise('&', "&", &Impl::level_shift, first); }

  // L8: shifts (unsigned; counts of 32 or more give 0).
  Result level_shift(Result* first) {
    Result e = level_add(first);
    if (!e) return e;
    while (kind() == kTokShl || kind() == kTokShr) {
      int op = kind();
      next();
      Result f = level_add(nullptr);
      if (!f) {
        e.reset();
        return e;
      }
      if (!scalar(*e) || !scalar(*f)) {
        rep(sev::Error, "shift operator may only be applied to scalar values");
      } else if (unknown(*e) || unknown(*f)) {
        e = make_unknown();
      } else {
        uint32_t a = static_cast<uint32_t>(constant(*e));
        uint32_t count = static_cast<uint32_t>(constant(*f)) & 0xFF;
        uint32_t r = count >= 32 ? 0 : op == kTokShl ? a << count : a >> count;
        e = make_number(static_cast<int32_t>(r));
      }
    }
    return e;
  }

  // L9: addition and subtraction.
  Result level_add(Result* first) {
    Result e = level_mul(first);
    if (!e) return e;
    while (kind() == '+' || kind() == '-') {
      int op = kind();
      next();
      Result f = level_mul(nullptr);
      if (!f) {
        e.reset();
        return e;
      }
      e = add(*e, op == '+' ? *f : scale(*f, -1, false));
    }
    return e;
  }

  // L10: multiplication and the four divisions.
  Result level_mul(Result* first) {
    Result e = first ? std::move(*first) : level_unary();
    if (!e) return e;
    for (;;) {
      int op = kind();
      if (op != '*' && op != '/' && op != '%' && op != kTokSignedDiv && op != kTokSignedMod)
        return e;
      next();
      Result f = level_unary();
      if (!f) {
        e.reset();
        return e;
      }
      if (op == '*') {
        if (number(*e)) {
          e = scale(*f, constant(*e), true);
        } else if (number(*f)) {
          e = scale(*e, constant(*f), true);
        } else if (unknown(*e) && unknown(*f)) {
          e = make_unknown();
        } else {
          rep(sev::Error, "unable to multiply two non-scalar objects");
          e.reset();
          return e;
        }
        continue;
      }
      if (!scalar(*e) || !scalar(*f)) {
        rep(sev::Error, "division operator may only be applied to scalar values");
        e.reset();
        return e;
      }
      if (!has_unknown(*f) && constant(*f) == 0) {
        rep(sev::Error, "division by zero");
        e.reset();
        return e;
      }
      if (unknown(*e) || unknown(*f)) {
        e = make_unknown();
        continue;
      }
      int32_t a = constant(*e), b = constant(*f);
      uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
      int32_t r;
      if (op == '/') {
        r = static_cast<int32_t>(ua / ub);
      } else if (op == '%') {
        r = static_cast<int32_t>(ua % ub);
      } else if (b == -1) {
        // Avoid the overflow of INT32_MIN / -1: the quotient wraps, the remainder is 0.
        r = op == kTokSignedDiv ? static_cast<int32_t>(0u - ua) : 0;
      } else {
        r = op == kTokSignedDiv ? a / b : a % b;
      }
      e = make_number(r);
    }
  }

  // L11: unary operators, SEG, parentheses and the primaries.
  Result level_unary() {
    Depth depth(nesting);
    if (nesting > kMaxNesting) {
      rep(sev::Error, "expression nested too deeply");
      return std::nullopt;
    }
    switch (kind()) {
      case '-': {
        next();
        Result e = level_unary();
        if (!e) return e;
        return scale(*e, -1, false);
      }
      case '+':
        next();
        return level_unary();
      case '~': {
        next();
        Result e = level_unary();
        if (!e) return e;
        if (unknown(*e)) return make_unknown();
        if (!number(*e)) {
          rep(sev::Error, "`~' operator may only be applied to scalar values");
          return std::nullopt;
        }
        return make_number(~constant(*e));
      }
      case kTokSeg:
        return seg_operator();
      default:
        return primary();
    }
  }

  Result seg_operator() {
    next();
    Result e = level_unary();
    if (!e) return e;
    Vec r;
    if (has_unknown(*e)) {
      r = make_unknown();
    } else {
      int32_t s = expr_segment_part(e->data());
      if (!expr_is_relocatable(e->data()) || s == kNoSegment) {
        rep(sev::Error, "cannot apply SEG to a non-relocatable value");
        return std::nullopt;
      }
      if (s & kSegAbsolute) return make_number(s & ~kSegAbsolute);
      if (s & 1) {
        rep(sev::Error, "SEG applied to something which is already a segment base");
        return std::nullopt;
      }
      int32_t base = format ? format->segment_base(s + 1) : s + 1;
      if (base == kNoSegment)
        r = make_unknown();
      else
        r = Vec{{kTermSegBase + base, 1}};
    }
    if (r.size() == 1 && r[0].kind == kTermUnknown && critical != 0) {
      rep(sev::Error, "unable to determine segment base");
      return std::nullopt;
    }
    return r;
  }

  Result primary() {
    Vec v;
    switch (kind()) {
      case '(': {
        next();
        Result e = parse_start();
        if (!e) return e;
        if (kind() != ')') {
          rep(sev::Error, "expecting `)'");
          return std::nullopt;
        }
        next();
        return e;
      }
      case kTokNumber:
        v.push_back({kTermSimple, tok->value});
        break;
      case kTokRegister:
        v.push_back({tok->value, 1});
        if (hints && hints->type == HintKind::None) {
          hints->base = static_cast<int16_t>(tok->value);
          hints->type = HintKind::MakeBase;
        }
        break;
      case kTokIdentifier:
      case kTokDollar:
      case kTokDoubleDollar:
        if (!symbol_reference(v)) return std::nullopt;
        break;
      default:
        rep(sev::Error, "expression syntax error");
        return std::nullopt;
    }
    next();
    return v;
  }

  // A label, "$" or "$$" as terms; false after an error.
  bool symbol_reference(Vec& v) {
    const Location& loc = state->location;
    ++*references;
    int k = kind();
    if (!loc.known) {
      rep(sev::Error, "%s not supported in preprocess-only mode",
          k == kTokIdentifier ? "symbol references" : k == kTokDollar ? "`$'" : "`$$'");
      set_unknown(v);
      return true;
    }
    if (k == kTokIdentifier)
      return label_terms(tok->text ? tok->text : "", ref_flags, critical, rep, v);
    const int32_t segment = state->in_absolute ? state->absolute_segment : loc.segment;
    int32_t offset = 0;
    if (k == kTokDollar) offset = state->in_absolute ? state->absolute_offset : loc.offset;
    offset_terms(offset, segment, v);
    return true;
  }

  // An offset and, when there is one, its segment's base, as terms in v.
  static void offset_terms(int32_t offset, int32_t segment, Vec& v) {
    v.clear();
    v.push_back({kTermSimple, offset});
    if (segment != kNoSegment) v.push_back({kTermSegBase + segment, 1});
  }

  // A label's value as terms in v. An undefined name is an unknown term (a
  // forward reference), or an error (false) at the levels that make it one.
  bool label_terms(const char* name, int* flags, int level, ErrorReporter report, Vec& v) const {
    int32_t segment = kNoSegment, offset = 0;
    bool external = false;
    const bool defined =
        label_lookup && label_lookup(name, segment, offset, flags ? &external : nullptr);
    if (external) *flags |= kRefExternal;
    if (!defined) {
      if (level == kCritLaterPass) {
        report(sev::Error, "symbol `%s' undefined", name);
        return false;
      }
      if (level == kCritFirstPass) {
        report(sev::Error, "symbol `%s' not defined before use", name);
        return false;
      }
      if (flags) *flags |= kRefForward;
      set_unknown(v);
      return true;
    }
    offset_terms(offset, segment, v);
    return true;
  }
};

Evaluator::Evaluator() : impl_(std::make_unique<Impl>()) { impl_->references = &references_; }

Evaluator::~Evaluator() = default;

void Evaluator::setup(OutputFormat* format, LabelLookupFn label_lookup, const AsmState* state) {
  impl_->format = format;
  impl_->label_lookup = std::move(label_lookup);
  impl_->state = state;
}

const ExprTerm* Evaluator::eval(ScanFn scan, void* scan_state, ScanToken& tok, int* ref_flags,
                                int critical, ErrorReporter rep, EvalHints* hints) {
  Impl& m = *impl_;
  if (hints) hints->type = HintKind::None;
  m.scan = scan;
  m.scan_state = scan_state;
  m.scanner = scan == &Scanner::scan ? static_cast<Scanner*>(scan_state) : nullptr;
  m.tok = &tok;
  m.ref_flags = ref_flags;
  m.logic = (critical & kCritLogic) != 0;
  m.critical = critical & ~kCritLogic;
  m.rep = rep;
  m.hints = hints;
  m.nesting = 0;
  if (tok.kind == kTokNone) m.next();
  m.result.clear();

  static const AsmState kNoState;
  if (!m.state) m.state = &kNoState;

  const int first = tok.kind;
  if ((first == kTokNumber || first == kTokRegister || first == '-' || first == '+') &&
      m.quick_sum(m.result)) {
    // A quick sum holds no segment bases: only a WRT after it needs the
    // finishing.
    if (tok.kind != kTokWrt) return m.result.data();
    return m.finish(std::move(m.result));
  }
  if (first == kTokIdentifier || first == kTokDollar || first == kTokDoubleDollar) {
    // A name (or "$", "$$") as the descent's first primary would read it,
    // straight into the result; most expressions end after it.
    if (!m.symbol_reference(m.result)) return nullptr;
    m.next();
    if (!m.is_binary_operator(tok.kind) && tok.kind != kTokWrt) {
      m.result.cut_at_absolute_base();
      return m.result.data();
    }
    return m.finish_after_name();
  }
  return m.finish(m.parse_start());
}

const ExprTerm* Evaluator::eval_name(const char* name, int* ref_flags, int critical,
                                     ErrorReporter rep) {
  Impl& m = *impl_;
  static const AsmState kNoState;
  if (!m.state) m.state = &kNoState;
  Vec& v = m.result;
  if (!m.state->location.known) {
    // The message symbol_reference gives, from the evaluator's own state.
    ScanToken tok;
    tok.kind = kTokIdentifier;
    tok.text = name;
    m.tok = &tok;
    m.ref_flags = ref_flags;
    m.critical = critical & ~kCritLogic;
    m.rep = rep;
    m.hints = nullptr;
    const bool ok = m.symbol_reference(v);
    m.tok = nullptr;
    return ok ? v.data() : nullptr;
  }
  // What symbol_reference does for a name, then cut_at_absolute_base.
  ++references_;
  if (!m.label_terms(name, ref_flags, critical & ~kCritLogic, rep, v)) return nullptr;
  v.cut_at_absolute_base();
  return v.data();
}

const ExprTerm* Evaluator::Impl::finish_after_name() {
  Result primary = std::move(result);
  return finish(after_primary(primary));
}

const ExprTerm* Evaluator::Impl::finish(Result e) {
  if (!e) return nullptr;
  // Absolute segment bases end the vector (what scaling by 1 would leave).
  Vec& v = *e;
  v.cut_at_absolute_base();
  if (tok->kind == kTokWrt) {
    next();
    Result w = level_unary();
    if (!w) return nullptr;
    if (unknown(*w)) {
      v = add(v, make_unknown());
    } else {
      const ExprTerm* t = w->data();
      bool ok = expr_is_relocatable(t);
      int32_t target = kNoSegment;
      if (ok) {
        int32_t s = expr_segment_part(t);
        if (s == kNoSegment)
          target = expr_offset_part(t) | kSegAbsolute;
        else if (critical != 0 && !(s & 1) && !(s & kSegAbsolute))
          ok = false;
        else
          target = s;
      }
      if (!ok) {
        rep(sev::Error, "invalid right-hand operand to WRT");
        return nullptr;
      }
      v = add(v, Vec{{kTermWrt, target}});
    }
  }
  result = std::move(v);
  return result.data();
}

}  // namespace fenk
