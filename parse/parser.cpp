// The line parser: label, prefixes, TIMES, the instruction and its operands
// (classified for template matching), or the items of a data declaration.
#include "parse/parser.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "parse/scanner.h"
#include "core/context.h"
#include "parse/float.h"
#include "isa/insns.h"
#include "parse/expr.h"

namespace fenk {

namespace {

bool is_segment_register(int reg) {
  return reg >= 1 && reg <= kRegisterCount && (register_classes[reg] & SegReg);
}

// The size class a size keyword stands for, or 0 for the other special words.
OpClass size_of_keyword(int word) {
  switch (word) {
    case kSpecialByte: return Size8;
    case kSpecialWord: return Size16;
    case kSpecialDword:
    case kSpecialLong: return Size32;
    case kSpecialQword: return Size64;
    case kSpecialTword: return Size80;
    default: return 0;
  }
}

// What parse_operand found: an operand, the end of the operands, or a
// failure that drops the line. The quick reader may also leave the operand
// to parse_operand.
enum class OperandResult { Parsed, End, Failed, NotTaken };

using scan_chars::has;
using scan_chars::is_digit;
using scan_chars::is_ident_char;
using scan_chars::is_ident_start;
using scan_chars::is_letter;
using scan_chars::kSpace;

const char* skip_space(const char* p) {
  while (has(*p, kSpace)) ++p;
  return p;
}

// The end of the word of name characters that starts at p (a character
// that starts a name).
const char* word_end(const char* p) {
  do ++p;
  while (is_ident_char(*p));
  return p;
}

// A number literal at p (a digit) as the scanner's quick reading takes it:
// up to nine decimal digits, or 0x and up to eight hexadecimal ones, and
// nothing of the literal after them. False for every other literal, which
// is left to the scanner. On success p is past the literal.
[[gnu::always_inline]] inline bool quick_number(const char*& p, int32_t& value) {
  const char* q = p;
  uint32_t v = 0;
  while (is_digit(*q)) v = v * 10 + static_cast<uint32_t>(*q++ - '0');
  if (!is_letter(*q)) {
    if (*q == '.' || q - p > 9) return false;
    value = static_cast<int32_t>(v);
    p = q;
    return true;
  }
  if (q != p + 1 || *p != '0' || (*q != 'x' && *q != 'X')) return false;
  const char* digits = ++q;
  v = 0;
  for (;; ++q) {
    const char c = *q;
    uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<uint32_t>(c - 'A' + 10);
    else
      break;
    v = v << 4 | digit;
  }
  const auto count = q - digits;
  if (is_letter(*q) || *q == '.' || count == 0 || count > 8) return false;
  value = static_cast<int32_t>(v);
  p = q;
  return true;
}

// How the evaluator treats an undefined symbol in a value that decides the
// layout (a TIMES or reservation count, an EQU, an incbin range): left
// unknown while the loop is still optimistic, an error once it has settled.
int count_critical(const Pass& pass) {
  if (!pass.undefined_symbol_is_error()) return kCritOrdinary;
  return pass.final() ? kCritLaterPass : kCritFirstPass;
}

// State of one parse_line call.
struct LineParse {
  Context& ctx;
  const Pass& pass;
  Scanner& scanner;
  Evaluator& eval;
  Instruction& insn;
  ErrorReporter rep;
  ScanToken tok;

  void next() { scanner.next(tok); }

  const ExprTerm* evaluate(int* flags, int critical, EvalHints* hints) {
    return eval.eval(&Scanner::scan, &scanner, tok, flags, critical, rep, hints);
  }

  // Whether the token after the current one ends an item; nothing is consumed.
  bool next_is_separator() {
    ScanToken peek;
    scanner.next(peek);
    scanner.unget(peek);
    return peek.kind == ',' || peek.kind == kTokEnd;
  }

  bool next_is_end() {
    ScanToken peek;
    scanner.next(peek);
    scanner.unget(peek);
    return peek.kind == kTokEnd;
  }

  void skip_to_comma() {
    while (tok.kind != kTokEnd && tok.kind != ',') next();
  }

  bool add_prefix(int16_t id) {
    if (insn.prefix_count == kMaxPrefixes) {
      rep(sev::Error, "instruction has more than %d prefixes", kMaxPrefixes);
      return false;
    }
    insn.prefix_ids[insn.prefix_count++] = id;
    return true;
  }

  void fail() { insn.opcode = -1; }

  void run(const char* line, const LabelDefineFn& define);
  // A line that starts with an instruction's name: its token is read
  // without a copy of the word. False, with nothing read, for other lines.
  bool quick_instruction(const char* line);
  bool parse_prefixes();
  void parse_data(int critical);
  bool parse_float_item(ExtOperand& item, int sign);
  void parse_operands(int critical);
  OperandResult parse_operand(Operand& op, int critical);
  OperandResult quick_operand(Operand& op, int critical);
  OperandResult quick_memory(Operand& op, const char* p, int critical);
  // After a quick operand: p is past its spaces; a comma or the end of the
  // line becomes the current token, as parse_operand leaves it.
  bool quick_separator(const char* p);
  // The word of name characters at p (a character that starts a name): its
  // reserved-word kind (kTokEnd: none) with `word` filled in, its length;
  // p is left past it and the spaces after it.
  int read_word(const char*& p, size_t& length, ScanToken& word) {
    const char* start = p;
    p = word_end(p);
    length = static_cast<size_t>(p - start);
    const int kind = scanner.reserved(start, length, word);
    p = skip_space(p);
    return kind;
  }
  OpClass parse_operand_keywords(Operand& op);
  void parse_address_size(Operand& op, OpClass& given_size);
  const ExprTerm* parse_segment_override(Operand& op, const ExprTerm* e, int& flags,
                                         EvalHints& hints, int critical);
  void check_operand_end(Operand& op, bool memory, bool bracketed);
  bool apply_address_prefixes();
  bool classify_memory(Operand& op, const ExprTerm* e, const EvalHints& hints);
  bool classify_value(Operand& op, const ExprTerm* e, OpClass given_size);
  // A register operand, or an immediate of a plain number.
  void set_register(Operand& op, int reg, OpClass given_size);
  void set_number(Operand& op, int32_t value);
  // The classes a plain number's value adds: One, and SByte when it fits.
  void add_number_classes(Operand& op);
};

void LineParse::run(const char* line, const LabelDefineFn& define) {
  insn.forward_ref = false;
  insn.label_name = nullptr;
  insn.data_items.clear();
  insn.data_has_float = false;
  insn.operand_count = 0;
  insn.prefix_count = 0;
  insn.opcode = -1;
  insn.cond_index = 0;
  insn.times = 1;
  for (Operand& op : insn.operand_slots) op = Operand{};

  scanner.reset();
  scanner.set_line(line);
  if (!quick_instruction(line)) next();
  if (tok.kind == kTokEnd) return;

  bool starts_ok = tok.kind == kTokIdentifier || tok.kind == kTokInstruction ||
                   tok.kind == kTokPrefix ||
                   (tok.kind == kTokRegister && is_segment_register(tok.value));
  if (!starts_ok) {
    rep(sev::Error, "label or instruction expected at start of line");
    return;
  }

  if (tok.kind == kTokIdentifier) {
    insn.label_name = tok.text;
    next();
    bool colon = tok.kind == ':';
    if (colon) next();
    if (tok.kind == kTokEnd && !colon)
      rep(sev::Warning | sev::NotInFinal | warn_class(kWarnOrphanLabels),
          "label alone on a line without a colon might be in error");
    if (!(tok.kind == kTokInstruction && tok.value == I_EQU) && define) {
      const AsmState& st = ctx.state;
      int32_t segment = st.in_absolute ? st.absolute_segment : st.location.segment;
      define(insn.label_name, segment, st.location.offset, nullptr, true, false);
    }
    if (tok.kind == kTokEnd) return;
  }

  if (!parse_prefixes()) return;

  if (tok.kind != kTokInstruction) {
    if (insn.prefix_count > 0 && tok.kind == kTokEnd) {
      // The prefixes stand alone: they are emitted before an empty reservation.
      insn.opcode = I_RESB;
      insn.operand_count = 1;
      Operand& op = insn.operand_slots[0];
      op.op_class = Imm;
      op.off = 0;
      op.seg = kNoSegment;
      op.wrt_seg = kNoSegment;
    } else {
      rep(sev::Error, "parser: instruction expected");
    }
    return;
  }
  insn.opcode = static_cast<int16_t>(tok.value);
  insn.cond_index = static_cast<int16_t>(tok.value2);

  int op = insn.opcode;
  int critical;
  if (op == I_RESB || op == I_RESW || op == I_RESD || op == I_RESQ || op == I_REST ||
      op == I_EQU || op == I_INCBIN)
    critical = count_critical(pass);
  else
    critical = pass.first() ? kCritOrdinary : kCritLaterPass;

  if (is_data_declaration(op) || op == I_INCBIN) {
    parse_data(critical);
    return;
  }
  parse_operands(critical);
  if (insn.opcode == -1) return;
  if (!apply_address_prefixes()) {
    fail();
    return;
  }

  int multiplier = op == I_RESW ? 2 : op == I_RESD ? 4 : op == I_RESQ ? 8 : op == I_REST ? 10 : 0;
  if (multiplier) {
    // The count in bytes, as RESB would take it: a count past 2^31 wraps to
    // the negative count RESB refuses, one past the 32-bit address space is
    // refused here (it would wrap to any count).
    Operand& count = insn.operand_slots[0];
    const int64_t bytes = int64_t{count.off} * multiplier;
    if (bytes > 0xFFFFFFFFLL) {
      rep(sev::Error, "line produces %lld bytes, more than the 32-bit address space holds",
          static_cast<long long>(bytes));
      fail();
      return;
    }
    insn.opcode = I_RESB;
    count.off = bytes < INT32_MIN ? INT32_MIN : static_cast<int32_t>(static_cast<uint32_t>(bytes));
  }
}

bool LineParse::quick_instruction(const char* line) {
  const char* start = skip_space(line);
  if (!is_ident_start(*start)) return false;
  const char* p = word_end(start);
  ScanToken word;
  if (scanner.reserved(start, static_cast<size_t>(p - start), word) != kTokInstruction)
    return false;
  tok.kind = kTokInstruction;
  tok.value = word.value;
  tok.value2 = word.value2;
  tok.text = nullptr;
  scanner.set_cursor(p);
  return true;
}

// False when the TIMES count could not be evaluated (the line is dropped).
bool LineParse::parse_prefixes() {
  while (tok.kind == kTokPrefix || (tok.kind == kTokRegister && is_segment_register(tok.value))) {
    if (tok.kind == kTokPrefix && tok.value == kPrefixTimes) {
      next();
      const ExprTerm* e = evaluate(nullptr, count_critical(pass), nullptr);
      if (!e) {
        fail();
        return false;
      }
      if (!expr_is_number(e)) {
        rep(sev::Error, "non-constant argument supplied to TIMES");
        insn.times = 1;
      } else {
        insn.times = expr_offset_part(e);
        if (insn.times < 0) {
          rep(sev::Error, "TIMES value %d is negative", insn.times);
          insn.times = 0;
        }
      }
      continue;
    }
    add_prefix(static_cast<int16_t>(tok.value));
    next();
  }
  return true;
}

bool LineParse::parse_float_item(ExtOperand& item, int sign) {
  int bytes = 0;
  switch (insn.opcode) {
    case I_DD: bytes = 4; break;
    case I_DQ: bytes = 8; break;
    case I_DT: bytes = 10; break;
    case I_DB:
    case I_DW:
      rep(sev::Error, "floating-point constant encountered in `D%c' instruction",
          insn.opcode == I_DB ? 'B' : 'W');
      break;
    default: break;
  }
  insn.data_has_float = true;
  if (bytes < 4) return false;
  auto buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(bytes));
  if (!float_const(tok.text, sign, buffer.get(), bytes, rep)) return false;
  item.item_kind = DataItemKind::String;
  item.str_text = reinterpret_cast<const char*>(buffer.get());
  item.str_len = bytes;
  item.bytes = std::move(buffer);
  return true;
}

void LineParse::parse_data(int critical) {
  int count = 0;
  for (;;) {
    next();
    if (tok.kind == kTokEnd) break;
    insn.data_items.emplace_back();
    ExtOperand& item = insn.data_items.back();
    ++count;

    bool done = false;
    if (tok.kind == kTokNumber && tok.text && next_is_separator()) {
      item.item_kind = DataItemKind::String;
      item.str_text = tok.text;
      item.str_len = tok.value2;
      next();
      done = true;
    } else if (tok.kind == kTokFloat && next_is_separator()) {
      parse_float_item(item, 1);
      next();
      done = true;
    } else if (tok.kind == '-') {
      // A minus directly before a floating-point literal negates the constant;
      // otherwise it is put back and starts an expression.
      const char* saved = scanner.cursor();
      ScanToken minus = tok;
      next();
      if (tok.kind == kTokFloat && next_is_separator()) {
        parse_float_item(item, -1);
        next();
        done = true;
      } else {
        scanner.set_cursor(saved);
        tok = minus;
      }
    }
    if (!done) {
      const ExprTerm* e = evaluate(nullptr, critical, nullptr);
      if (!e) {
        fail();
        return;
      }
      if (expr_has_unknown(e)) {
        item.item_kind = DataItemKind::Number;
        item.off = 0;
        item.seg = kNoSegment;
        item.wrt_seg = kNoSegment;
      } else if (expr_is_relocatable(e)) {
        item.item_kind = DataItemKind::Number;
        item.off = expr_offset_part(e);
        item.seg = expr_segment_part(e);
        item.wrt_seg = expr_wrt_part(e);
      } else {
        rep(sev::Error, "operand %d: expression is not simple or relocatable", count);
      }
    }
    if (tok.kind == kTokEnd) break;
    if (tok.kind != ',') {
      rep(sev::Error, "comma expected after operand %d", count);
      fail();
      return;
    }
  }

  if (insn.opcode == I_INCBIN) {
    const auto& items = insn.data_items;
    const char* problem = nullptr;
    if (items.empty() || items[0].item_kind != DataItemKind::String)
      problem = "`incbin' expects a file name";
    else if (items.size() > 1 && items[1].item_kind != DataItemKind::Number)
      problem = "`incbin': second parameter is non-numeric";
    else if (items.size() > 2 && items[2].item_kind != DataItemKind::Number)
      problem = "`incbin': third parameter is non-numeric";
    else if (items.size() > 3)
      problem = "`incbin': more than three parameters";
    if (problem) {
      rep(sev::Error, "%s", problem);
      fail();
    }
    return;
  }
  if (count == 0)
    rep(sev::Warning | sev::NotInFinal, "no operand for data declaration");
  else
    insn.operand_count = static_cast<int16_t>(count);
}

void LineParse::parse_operands(int critical) {
  int parsed = 0;
  for (; parsed < kMaxOperands; ++parsed) {
    Operand& op = insn.operand_slots[parsed];
    OperandResult r = quick_operand(op, critical);
    if (r == OperandResult::NotTaken) r = parse_operand(op, critical);
    if (r == OperandResult::End) break;
    if (r == OperandResult::Failed) {
      fail();
      return;
    }
  }
  // A comma after the third operand may end the line, as after any other.
  if (parsed == kMaxOperands && tok.kind == ',' && !next_is_end()) {
    rep(sev::Error, "instruction has more than %d operands", kMaxOperands);
    fail();
    return;
  }
  insn.operand_count = static_cast<int16_t>(parsed);
  for (int i = parsed; i < kMaxOperands; ++i) insn.operand_slots[i].op_class = 0;
}

// One operand, from the token before it up to the comma or end after it.
OperandResult LineParse::parse_operand(Operand& op, int critical) {
  op.ea_size = 0;
  op.disp_flags = 0;
  op.ref_flags = 0;
  next();
  if (tok.kind == kTokEnd) return OperandResult::End;
  op.op_class = 0;

  OpClass given_size = parse_operand_keywords(op);
  const bool memory = tok.kind == '[' || tok.kind == '&';
  const bool bracketed = tok.kind == '[';
  if (memory) parse_address_size(op, given_size);

  if ((op.op_class & Far) && !memory && insn.opcode != I_JMP && insn.opcode != I_CALL)
    rep(sev::Error, "invalid use of FAR operand specifier");

  // A lone register or number (a negative one too) needs no evaluator: its
  // value is the one term the evaluator would give.
  if (!memory && (tok.kind == kTokRegister || tok.kind == kTokNumber || tok.kind == '-')) {
    const ScanToken first = tok;
    next();
    ScanToken number;
    if (first.kind == '-' && tok.kind == kTokNumber) {
      number = tok;
      next();
    }
    if ((first.kind != '-' || number.kind == kTokNumber) &&
        (tok.kind == ',' || tok.kind == kTokEnd)) {
      op.ref_flags = 0;
      if (first.kind == kTokRegister)
        set_register(op, first.value, given_size);
      else if (first.kind == kTokNumber)
        set_number(op, first.value);
      else
        set_number(op, static_cast<int32_t>(0u - static_cast<uint32_t>(number.value)));
      return OperandResult::Parsed;
    }
    scanner.unget(tok);
    if (number.kind == kTokNumber) scanner.unget(number);
    tok = first;
  }

  int flags = 0;
  EvalHints hints;
  const ExprTerm* e = evaluate(&flags, critical, &hints);
  if (flags & kRefForward) insn.forward_ref = true;
  if (e && memory && tok.kind == ':') e = parse_segment_override(op, e, flags, hints, critical);
  op.ref_flags = static_cast<int16_t>(flags);
  if (!e) return OperandResult::Failed;

  check_operand_end(op, memory, bracketed);
  const bool ok = memory ? classify_memory(op, e, hints) : classify_value(op, e, given_size);
  return ok ? OperandResult::Parsed : OperandResult::Failed;
}

// The usual operands read straight from the characters of the line: a
// register, a number (a negative one too), a name, and a memory reference
// of registers and numbers, with or without a size keyword before it, each
// followed by a comma or the end of the line. The operand and the current
// token are left as parse_operand leaves them, with the same lookups and
// messages. Anything else is NotTaken before any of it is done, and
// parse_operand reads the operand from the same place.
OperandResult LineParse::quick_operand(Operand& op, int critical) {
  if (scanner.has_pending()) return OperandResult::NotTaken;
  const char* p = skip_space(scanner.cursor());
  const char c = *p;
  if (c == '\0' || c == ';') {
    op.ea_size = 0;
    op.disp_flags = 0;
    op.ref_flags = 0;
    quick_separator(p);
    return OperandResult::End;
  }
  if (c == '[') return quick_memory(op, p, critical);
  if (is_ident_start(c)) {
    const char* start = p;
    size_t length;
    ScanToken word;
    const int kind = read_word(p, length, word);
    if (kind == kTokRegister) {
      if (*p != ',' && *p != '\0' && *p != ';') return OperandResult::NotTaken;
      op.ea_size = 0;
      op.disp_flags = 0;
      op.ref_flags = 0;
      op.op_class = 0;
      set_register(op, word.value, 0);
      quick_separator(p);
      return OperandResult::Parsed;
    }
    if (kind == kTokSpecial) {
      const OpClass size = size_of_keyword(word.value);
      if (!size || *p != '[') return OperandResult::NotTaken;
      const OperandResult r = quick_memory(op, p, critical);
      if (r != OperandResult::NotTaken) op.op_class |= size;
      return r;
    }
    if (kind != kTokEnd || length > 4095) return OperandResult::NotTaken;
    if (*p != ',' && *p != '\0' && *p != ';') return OperandResult::NotTaken;
    // A name alone: its value is the label's, as the evaluator gives it.
    const char* name = scanner.copy(start, length);
    op.ea_size = 0;
    op.disp_flags = 0;
    op.op_class = 0;
    int flags = 0;
    const ExprTerm* e = eval.eval_name(name, &flags, critical, rep);
    if (flags & kRefForward) insn.forward_ref = true;
    op.ref_flags = static_cast<int16_t>(flags);
    quick_separator(p);
    if (!e) return OperandResult::Failed;
    return classify_value(op, e, 0) ? OperandResult::Parsed : OperandResult::Failed;
  }
  const bool negative = c == '-';
  if (negative) p = skip_space(p + 1);
  if (!is_digit(*p)) return OperandResult::NotTaken;
  int32_t value;
  if (!quick_number(p, value)) return OperandResult::NotTaken;
  p = skip_space(p);
  if (*p != ',' && *p != '\0' && *p != ';') return OperandResult::NotTaken;
  op.ea_size = 0;
  op.disp_flags = 0;
  op.ref_flags = 0;
  op.op_class = 0;
  set_number(op, negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(value)) : value);
  quick_separator(p);
  return OperandResult::Parsed;
}

// A memory reference from its bracket at p: a sum of at most two distinct
// registers, each of factor 1 or times a nonzero number after it, and
// numbers, perhaps after a name in front. The terms, hints, lookup and
// classes are those the evaluator and classify_memory give it; the name is
// looked up only once the whole reference has been read.
OperandResult LineParse::quick_memory(Operand& op, const char* p, int critical) {
  int16_t regs[2];
  int32_t factors[2];
  int count = 0;
  uint32_t constant = 0;
  EvalHints hints;
  const char* name = nullptr;
  size_t name_length = 0;
  char sign = '+';
  p = skip_space(p + 1);
  if (*p == '-') {
    // Only a number may follow a leading minus here.
    const char* q = skip_space(p + 1);
    if (!is_digit(*q)) return OperandResult::NotTaken;
    sign = '-';
    p = q;
  }
  for (int terms = 0;; ++terms) {
    if (terms == 4) return OperandResult::NotTaken;
    const char c = *p;
    if (is_digit(c)) {
      int32_t v;
      if (!quick_number(p, v)) return OperandResult::NotTaken;
      constant += sign == '-' ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
      p = skip_space(p);
      if (*p == '*') return OperandResult::NotTaken;
    } else if (is_ident_start(c) && sign == '+') {
      const char* start = p;
      size_t length;
      ScanToken word;
      const int kind = read_word(p, length, word);
      if (kind == kTokEnd && terms == 0 && length <= 4095 && *p != '*') {
        name = start;
        name_length = length;
      } else {
        if (kind != kTokRegister || count == 2) return OperandResult::NotTaken;
        const auto reg = static_cast<int16_t>(word.value);
        if (count == 1 && regs[0] == reg) return OperandResult::NotTaken;
        if (hints.type == HintKind::None) {
          hints.base = reg;
          hints.type = HintKind::MakeBase;
        }
        int32_t factor = 1;
        if (*p == '*') {
          p = skip_space(p + 1);
          if (!is_digit(*p) || !quick_number(p, factor) || factor == 0)
            return OperandResult::NotTaken;
          if (hints.type == HintKind::MakeBase && hints.base == reg)
            hints.type = HintKind::NotBase;
          p = skip_space(p);
          if (*p == '*') return OperandResult::NotTaken;
        }
        regs[count] = reg;
        factors[count] = factor;
        ++count;
      }
    } else {
      return OperandResult::NotTaken;
    }
    if (*p == '+' || *p == '-') {
      sign = *p;
      p = skip_space(p + 1);
      continue;
    }
    if (*p != ']') return OperandResult::NotTaken;
    p = skip_space(p + 1);
    break;
  }
  if (*p != ',' && *p != '\0' && *p != ';') return OperandResult::NotTaken;

  // The registers in the vector's order (by number): a factor of 1 makes
  // the first one the base, else the index; the second is the index after
  // a base, the base after an index.
  if (count == 2 && regs[1] < regs[0]) {
    std::swap(regs[0], regs[1]);
    std::swap(factors[0], factors[1]);
  }
  int16_t base = -1, index = -1, scale = 0;
  if (count >= 1) {
    if (factors[0] == 1) {
      base = regs[0];
    } else {
      index = regs[0];
      scale = static_cast<int16_t>(factors[0]);
    }
  }
  if (count == 2) {
    if (base != -1) {
      index = regs[1];
      scale = static_cast<int16_t>(factors[1]);
    } else {
      // Two scaled registers: the message comes from the general path.
      if (factors[1] != 1) return OperandResult::NotTaken;
      base = regs[1];
    }
  }
  op.ea_size = 0;
  op.disp_flags = 0;
  op.ref_flags = 0;
  op.op_class = 0;
  int32_t seg = kNoSegment;
  if (name) {
    // The name's value: an unknown one ends the sum (the numbers after it
    // are dropped); a label's offset takes the numbers, its segment base
    // (absolute ones go) gives the segment.
    int flags = 0;
    const ExprTerm* e = eval.eval_name(scanner.copy(name, name_length), &flags, critical, rep);
    if (flags & kRefForward) insn.forward_ref = true;
    op.ref_flags = static_cast<int16_t>(flags);
    if (!e) {
      quick_separator(p);
      return OperandResult::Failed;
    }
    if (e[0].kind == kTermUnknown) {
      constant = 0;
    } else {
      constant += static_cast<uint32_t>(e[0].value);
      if (e[1].kind != kTermEnd) seg = e[1].kind - kTermSegBase;
    }
  }
  op.op_class = Mem | RegMem;
  if (base == -1 && (index == -1 || scale == 0)) op.op_class |= AbsMem;
  op.hint_reg = hints.base;
  op.hint_kind = static_cast<int16_t>(hints.type);
  op.base_reg = base;
  op.index_reg = index;
  op.scale_factor = scale;
  op.off = static_cast<int32_t>(constant);
  op.seg = seg;
  op.wrt_seg = kNoSegment;
  quick_separator(p);
  return OperandResult::Parsed;
}

bool LineParse::quick_separator(const char* p) {
  tok.value = 0;
  tok.value2 = 0;
  tok.text = nullptr;
  if (*p == ',') {
    scanner.set_cursor(p + 1);
    tok.kind = ',';
    return true;
  }
  scanner.set_cursor(p);
  tok.kind = kTokEnd;
  return true;
}

// The size and distance keywords before an operand; returns the size given
// (the first one counts).
OpClass LineParse::parse_operand_keywords(Operand& op) {
  OpClass given_size = 0;
  while (tok.kind == kTokSpecial) {
    const OpClass size = size_of_keyword(tok.value);
    if (size) {
      if (!given_size) {
        given_size = size;
        op.op_class |= size;
      }
    } else {
      switch (tok.value) {
        case kSpecialTo: op.op_class |= To; break;
        case kSpecialStrict: op.op_class |= Strict; break;
        case kSpecialFar: op.op_class |= Far; break;
        case kSpecialNear: op.op_class |= Near; break;
        case kSpecialShort: op.op_class |= Short; break;
        default: rep(sev::Error, "invalid operand size specification"); break;
      }
    }
    next();
  }
  return given_size;
}

// After the opening bracket: a keyword giving the displacement or address
// size (in TASM mode, the operand size).
void LineParse::parse_address_size(Operand& op, OpClass& given_size) {
  next();
  if (tok.kind != kTokSpecial) return;
  if (ctx.settings.tasm_mode) {
    const OpClass size = size_of_keyword(tok.value);
    if (!size) {
      rep(sev::Error, "invalid operand size specification");
    } else if (!given_size) {
      given_size = size;
      op.op_class |= size;
    }
  } else {
    switch (tok.value) {
      case kSpecialByte: op.disp_flags = kDispByte; break;
      case kSpecialWord:
        op.ea_size = 16;
        op.disp_flags = kDispFull;
        break;
      case kSpecialDword:
      case kSpecialLong:
        op.ea_size = 32;
        op.disp_flags = kDispFull;
        break;
      case kSpecialNosplit: op.disp_flags = kDispNosplit; break;
      default: rep(sev::Error, "invalid size specification in effective address"); break;
    }
  }
  next();
}

// A segment register and colon inside the brackets: the override becomes a
// prefix, then the address itself is read. Null when it cannot be evaluated.
const ExprTerm* LineParse::parse_segment_override(Operand& op, const ExprTerm* e, int& flags,
                                                  EvalHints& hints, int critical) {
  const ExprTerm* t = e;
  while (t->kind != kTermEnd && t->value == 0) ++t;
  bool valid = t->kind != kTermEnd && t->value == 1 && is_segment_register(t->kind);
  if (valid) {
    const ExprTerm* rest = t + 1;
    while (rest->kind != kTermEnd && rest->value == 0) ++rest;
    valid = rest->kind == kTermEnd;
  }
  if (!valid)
    rep(sev::Error, "invalid segment override");
  else
    add_prefix(static_cast<int16_t>(t->kind));
  next();
  if (tok.kind == kTokSpecial) {
    switch (tok.value) {
      case kSpecialWord: op.ea_size = 16; break;
      case kSpecialDword:
      case kSpecialLong: op.ea_size = 32; break;
      default: rep(sev::Error, "invalid size specification in effective address"); break;
    }
    next();
  }
  e = evaluate(&flags, critical, &hints);
  if (flags & kRefForward) insn.forward_ref = true;
  return e;
}

// What may follow an operand: the closing bracket of a memory reference,
// then a comma or the end of the line; a colon makes a seg:off immediate.
void LineParse::check_operand_end(Operand& op, bool memory, bool bracketed) {
  if (bracketed) {
    if (tok.kind != ']') {
      rep(sev::Error, "parser: expecting ]");
      skip_to_comma();
      return;
    }
    next();
    // Anything but a separator after the bracket would be dropped silently.
    if (tok.kind != kTokEnd && tok.kind != ',') {
      rep(sev::Error, "comma or end of line expected");
      skip_to_comma();
    }
  } else if (tok.kind != kTokEnd && tok.kind != ',' && tok.kind != ':') {
    rep(sev::Error, "comma or end of line expected");
    skip_to_comma();
  } else if (tok.kind == ':' && !memory) {
    op.op_class |= SegOff;
  }
}

// An explicit a16/a32 against the memory operands: the address size their
// registers fix must agree with it; a bare offset takes the prefix's size
// (and offset width). The operand then carries the address size, which
// yields the one 0x67 byte, so the prefix itself is dropped. Without a memory
// operand the prefix stays as written.
bool LineParse::apply_address_prefixes() {
  for (int p = 0; p < insn.prefix_count; ++p) {
    const int id = insn.prefix_ids[p];
    if (id != kPrefixA16 && id != kPrefixA32) continue;
    const int16_t want = id == kPrefixA16 ? 16 : 32;
    bool has_memory = false;
    for (int i = 0; i < insn.operand_count; ++i) {
      Operand& op = insn.operand_slots[i];
      if ((op.op_class & (Mem | RegMem)) != (Mem | RegMem)) continue;
      has_memory = true;
      int have = op.ea_size;
      for (const int reg : {op.base_reg, op.index_reg}) {
        if (reg < 1 || reg > kRegisterCount) continue;
        have = (register_classes[reg] & opclass::reg32) == opclass::reg32 ? 32 : 16;
      }
      if (have != 0 && have != want) {
        rep(sev::Error, "a%d prefix conflicts with a %d-bit address", want, have);
        return false;
      }
      op.ea_size = want;
    }
    if (has_memory) {
      for (int q = p + 1; q < insn.prefix_count; ++q) insn.prefix_ids[q - 1] = insn.prefix_ids[q];
      --insn.prefix_count;
      --p;
    }
  }
  return true;
}

bool LineParse::classify_memory(Operand& op, const ExprTerm* e, const EvalHints& hints) {
  op.hint_reg = hints.base;
  op.hint_kind = static_cast<int16_t>(hints.type);
  int16_t base = -1, index = -1, scale = 0;
  int32_t offset = 0, seg = kNoSegment, wrt = kNoSegment;
  auto is_reg = [](const ExprTerm* t) { return t->kind >= kTermRegFirst && t->kind <= kTermRegLast; };
  // A register with a zero coefficient is no part of the address: every test
  // below looks past it.
  auto skip_zero = [&] {
    while (is_reg(e) && e->value == 0) ++e;
  };

  skip_zero();
  if (is_reg(e)) {
    if (e->value == 1) {
      base = static_cast<int16_t>(e->kind);
    } else {
      index = static_cast<int16_t>(e->kind);
      scale = static_cast<int16_t>(e->value);
    }
    ++e;
  }
  skip_zero();
  if (is_reg(e)) {
    if (base != -1) {
      index = static_cast<int16_t>(e->kind);
      scale = static_cast<int16_t>(e->value);
    } else {
      if (e->value != 1) {
        rep(sev::Error, "tavrin-p-592-invalid effective address");
        return false;
      }
      base = static_cast<int16_t>(e->kind);
    }
    ++e;
  }
  skip_zero();
  if (is_reg(e)) {
    rep(sev::Error, "tavrin-p-603-invalid effective address");
    return false;
  }
  if (e->kind != kTermEnd && e->kind != kTermUnknown) {
    if (e->kind == kTermSimple) {
      offset = e->value;
      ++e;
    }
    if (e->kind == kTermWrt) {
      wrt = e->value;
      ++e;
    }
    if (e->kind != kTermEnd && e->kind < kTermSegBase) {
      rep(sev::Error, "tavrin-p-630-invalid effective address");
      return false;
    }
    while (e->kind != kTermEnd && e->value == 0) ++e;
    if (e->kind != kTermEnd) {
      if (e->value != 1) {
        rep(sev::Error, "tavrin-p-637-invalid effective address");
        return false;
      }
      seg = e->kind - kTermSegBase;
      ++e;
    }
    while (e->kind != kTermEnd && e->value == 0) ++e;
    if (e->kind != kTermEnd) {
      rep(sev::Error, "tavrin-p-650-invalid effective address");
      return false;
    }
  }

  op.op_class |= Mem | RegMem;
  if (base == -1 && (index == -1 || scale == 0)) op.op_class |= AbsMem;
  op.base_reg = base;
  op.index_reg = index;
  op.scale_factor = scale;
  op.off = offset;
  op.seg = seg;
  op.wrt_seg = wrt;
  return true;
}

bool LineParse::classify_value(Operand& op, const ExprTerm* e, OpClass given_size) {
  // The usual values, a number and a label's offset in its segment, read
  // straight off the vector: the predicates below give them the same.
  if (e[0].kind == kTermSimple) {
    if (e[1].kind == kTermEnd) {
      set_number(op, e[0].value);
      return true;
    }
    if (e[1].kind >= kTermSegBase && e[1].kind < kTermSegBase + kSegAbsolute &&
        e[1].value == 1 && e[2].kind == kTermEnd) {
      op.op_class |= Imm;
      op.off = e[0].value;
      op.seg = e[1].kind - kTermSegBase;
      op.wrt_seg = kNoSegment;
      return true;
    }
  }
  if (expr_is_unknown(e)) {
    op.op_class |= Imm;
    op.off = 0;
    op.seg = kNoSegment;
    op.wrt_seg = kNoSegment;
    return true;
  }
  if (expr_is_relocatable(e)) {
    op.op_class |= Imm;
    op.off = expr_offset_part(e);
    op.seg = expr_segment_part(e);
    op.wrt_seg = expr_wrt_part(e);
    if (expr_is_number(e)) add_number_classes(op);
    return true;
  }
  if (e->kind < kTermRegFirst || e->kind > kRegisterCount || e->value != 1) {
    rep(sev::Error, "invalid operand type");
    return false;
  }
  for (const ExprTerm* t = e + 1; t->kind != kTermEnd; ++t) {
    if (t->value != 0) {
      rep(sev::Error, "invalid operand type");
      return false;
    }
  }
  set_register(op, e->kind, given_size);
  return true;
}

void LineParse::set_register(Operand& op, int reg, OpClass given_size) {
  op.op_class = Reg | register_classes[reg] | (op.op_class & To);
  op.base_reg = static_cast<int16_t>(reg);
  if (given_size && given_size != (register_classes[reg] & SizeMask))
    rep(sev::Warning | sev::NotInFinal, "register size specification ignored");
}

void LineParse::set_number(Operand& op, int32_t value) {
  op.op_class |= Imm;
  op.off = value;
  op.seg = kNoSegment;
  op.wrt_seg = kNoSegment;
  add_number_classes(op);
}

void LineParse::add_number_classes(Operand& op) {
  if (op.off == 1) op.op_class |= One;
  if (ctx.settings.opt_level >= 0 && !(op.op_class & Strict) && op.off >= -128 && op.off <= 127)
    op.op_class |= SByte;
}

}  // namespace

Parser::Parser(Context& ctx) : ctx_(ctx) {}

void Parser::parse_line(const Pass& pass, const char* line, Instruction& insn, ErrorReporter rep,
                        const LabelDefineFn& define) {
  LineParse p{ctx_, pass, *ctx_.scanner, *ctx_.eval, insn, rep, ScanToken{}};
  p.run(line, define);
}

}  // namespace fenk
