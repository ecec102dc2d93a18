// Template matching, the short-jump and signed-byte choices, and the sizing
// walk over a code string.
#include "core/context.h"
#include "encoder/code_walk.h"
#include "encoder/encoder_internal.h"
#include "parse/expr.h"

namespace fenk {

// Grades one template against an instruction, in stages that run from the operand classes through
// sizes to the processor level. The grade names the first stage that failed, so callers can keep
// the highest grade seen over a run as the closest miss. It reads neither the offset nor the code
// mode, which is what lets the search starts cache its results.
MatchGrade EncoderCore::match_template(const InstructionTemplate& t,
                                       const Instruction& insn) const {
  if (t.opcode != insn.opcode || t.operand_count != insn.operand_count) return MatchGrade::NoMatch;
  const int n = t.operand_count;
  if (n < 0 || n > kMaxOperands) return MatchGrade::NoMatch;

  for (int i = 0; i < n; ++i) {
    const OpClass oc = insn.operand_slots[i].op_class;
    const OpClass tc = t.operand_classes[i];
    // To and SegOff on an operand must be asked for by the template. The next loop looks for bits
    // the operand lacks and would let these extra ones pass unnoticed.
    if ((oc & To) && !(tc & To)) return MatchGrade::NoMatch;
    if ((oc & SegOff) && !(tc & SegOff)) return MatchGrade::NoMatch;
  }

  for (int i = 0; i < n; ++i) {
    const OpClass oc = insn.operand_slots[i].op_class;
    const OpClass tc = t.operand_classes[i];
    // A template class that carries a size needs the operand's size bits to be equal, not just
    // present. For example, imm_near (0x2040) against an operand of 0x2044 lacks nothing, yet
    // fails on the extra Size32 bit.
    const bool fails = (tc & ~oc) != 0 || ((tc & SizeMask) && ((tc ^ oc) & SizeMask));
    if (!fails) continue;
    // SizeMissing is kept for an operand that fits in every respect but states no size, such as a
    // plain memory operand against rm32. A wrong size, or another missing class bit, is NoMatch.
    if ((tc & ~SizeMask & ~oc) != 0 || (oc & SizeMask) != 0) return MatchGrade::NoMatch;
    return MatchGrade::SizeMissing;
  }

  // The sizes the template expects of operands it leaves unsized.
  OpClass size[kMaxOperands] = {0, 0, 0};
  const uint32_t implied = (t.flags & TemplateFlag::SizeByte)    ? Size8
                           : (t.flags & TemplateFlag::SizeWord)  ? Size16
                           : (t.flags & TemplateFlag::SizeDword) ? Size32
                                                                 : 0;
  // The target field maps to an operand index: 0x20 gives 0, 0x40 gives 1 and 0x60 gives 2. The
  // other entries stay 0, which accepts no explicit size on an operand the template leaves
  // unsized.
  const uint32_t target = t.flags & TemplateFlag::SizeTargetMask;
  if (target != 0) {
    size[(target >> 5) - 1] = implied;
  } else {
    size[0] = size[1] = size[2] = implied;
  }
  // The first sized class among the operands covered sets the expected size for all of them,
  // replacing the implied one. With classes mem and reg32, size[0] becomes Size32, so a word
  // memory operand (0x2 & ~0x4) is a mismatch while a dword or unsized one passes.
  if (t.flags & (TemplateFlag::SameSize | TemplateFlag::SameSizeFirstTwo)) {
    const int m = (t.flags & TemplateFlag::SameSizeFirstTwo) ? 2 : n;
    for (int i = 0; i < m; ++i) {
      if (t.operand_classes[i] & SizeMask) {
        for (int j = 0; j < m; ++j) size[j] = t.operand_classes[i] & SizeMask;
        break;
      }
    }
  }

  for (int i = 0; i < n; ++i) {
    if (t.operand_classes[i] & SizeMask) continue;
    if (insn.operand_slots[i].op_class & ~size[i] & SizeMask) return MatchGrade::SizeMismatch;
  }

  // The levels are compared in place at bits 24..27, so cpu_ must hold its level there, unshifted.
  if ((t.flags & TemplateFlag::CpuLevelMask) > cpu_) return MatchGrade::CpuTooLow;
  if (t.code && t.code[0] >= CodeOp::ShortJcc) return MatchGrade::JumpCandidate;
  return MatchGrade::Match;
}

// Answers 1 when the short form may be used and 0 otherwise. search_from adds the answer to a
// grade, so it must stay exactly 0 or 1.
int EncoderCore::short_jump_fits(int32_t segment, int32_t offset, int bits, const Instruction& insn,
                                 const uint8_t* code, const InstructionTemplate* t) {
  if (!code || (code[0] != CodeOp::ShortJcc && code[0] != CodeOp::ShortJmp)) return 0;
  const Operand& op = insn.operand_slots[0];
  // The target of a forward reference is not settled yet, so no distance is computed. A
  // conditional jump is taken as short when optimisation is off or the operand is strict;
  // otherwise the current pass decides.
  if (op.ref_flags & kRefForward) {
    if (code[0] == CodeOp::ShortJcc && (ctx_.settings.opt_level < 0 || (op.op_class & Strict)))
      return 1;
    return ctx_.state.pass.forward_jumps_guessed_short() ? 1 : 0;
  }
  const int32_t s = t ? template_size(segment, offset, bits, insn, *t)
                      : size_from_code(segment, offset, bits, insn, code);
  if (op.seg != segment) return 0;
  // The displacement counts from the end of the instruction, so its size is subtracted too. At
  // offset 0x100 with size 2, target 0x181 gives 127 and fits, while 0x182 gives 128 and does not.
  // The subtraction is done in 64 bits so that distant offsets cannot overflow.
  const int64_t d = int64_t{op.off} - offset - s;
  return d >= -128 && d <= 127 ? 1 : 0;
}

// Decides whether an immediate can use the sign-extended byte form. Sizing and emission must get
// the same answer for an instruction, or the offsets after it shift.
int EncoderCore::fits_signed_byte(const Instruction& insn, int operand, int width) const {
  const Operand& op = operand_at(insn, operand);
  if (insn.forward_ref && op.ref_flags != 0) return 0;
  if (ctx_.settings.opt_level < 0) return 0;
  if (op.op_class & Strict) return 0;
  // A value relative to a segment is not a plain constant here, so its final magnitude is unknown
  // and it keeps the full field.
  if (op.wrt_seg != kNoSegment || op.seg != kNoSegment) return 0;
  // At width 16 the value is taken modulo 65536 and then as signed: 0xFF80 becomes -128 and fits.
  // At width 32 the same 0xFF80 is 65408 and does not.
  const int32_t v = width == 16 ? static_cast<int16_t>(op.off & 0xFFFF) : op.off;
  return v >= -128 && v <= 127 ? 1 : 0;
}

// Opcode 0x0F is pop cs on the 8086 but introduces two-byte opcodes on later processors. In 16-bit
// code level 0 gives Fine, levels 1 and 15 give Warn, and 2 to 14 give Refused; 32-bit code is
// refused at every level.
EncoderCore::PopCs EncoderCore::pop_cs_level(const Instruction& insn, int bits) const {
  if (insn.opcode != I_POP || insn.operand_count != 1 || !(insn.operand_slots[0].op_class & Reg) ||
      insn.operand_slots[0].base_reg != R_CS)
    return PopCs::NotIt;
  const uint32_t level = (cpu_ & TemplateFlag::CpuLevelMask) >> TemplateFlag::CpuLevelShift;
  if (bits == 32 || (level >= Cpu286 && level < CpuIa64)) return PopCs::Refused;
  return level == Cpu8086 ? PopCs::Fine : PopCs::Warn;
}

// Adds up the length of the bytes a code string writes.
struct EncoderCore::SizeSink {
  EncoderCore& core;
  int bits;
  bool forward;
  int32_t length = 0;
  // Once set, this makes result() return -1 whatever length has been added up.
  bool failed = false;

  void literal(const uint8_t*, int n) { length += n; }
  template <typename ValueFn>
  void byte(ValueFn&&) {
    length += 1;
  }
  void field(const Operand&, int n, Field) { length += n; }
  template <typename RegFn>
  bool modrm(const Operand& rm, RegFn&&) {
    // The register callback is left uncalled: the reg field lies inside the ModRM byte and cannot
    // change the length.
    const auto e = encode_address(rm, bits, 0, forward);
    if (!e) {
      core.rep_(sev::Error, "invalid effective address");
      failed = true;
      return false;
    }
    length += e->total_size;
    return true;
  }
  // Both errors here are reported without setting failed, so the walk still yields the length
  // gathered so far.
  void reserve(const Operand& first, int shift) {
    if (first.seg != kNoSegment) {
      core.rep_(sev::Error, "attempt to reserve non-constant quantity of BSS space");
      return;
    }
    // The count is scaled by element size: 3 with shift 2 reserves 12 bytes. Shifting as unsigned
    // avoids a left shift of a negative signed value, and the sign is tested afterwards.
    const auto n = static_cast<int32_t>(static_cast<uint32_t>(first.off) << shift);
    if (n < 0)
      core.rep_(sev::Error, "attempt to reserve negative quantity of space");
    else
      length += n;
  }
  void corrupt(uint8_t c) {
    core.rep_(sev::Panic, "internal instruction table corrupt: instruction code 0x%02X given", c);
    failed = true;
  }
  int32_t result() const { return failed ? -1 : length; }
  // Sizing never reads the values.
  int regval(const Operand& op) const { return core.regval(op); }
  int segment_opcode(const Instruction& insn, uint8_t code) const {
    return core.segment_opcode(insn, code);
  }
};

// The segment and offset go unused because the length of a code string does not depend on where it
// is placed.
int32_t EncoderCore::size_from_code(int32_t, int32_t, int bits, const Instruction& insn,
                                    const uint8_t* code) {
  SizeSink sink{*this, bits, insn.forward_ref};
  return walk_code(bits, insn, code, sink);
}

// Splits a code string into a byte count fixed for the given mode and the positions of the steps
// whose length depends on the operands. State None means the string cannot be planned and
// planned_size will return -1 for it. A null string gives a usable plan of size 0.
void EncoderCore::make_size_plan(const uint8_t* code, int bits, SizePlan& plan) {
  plan = SizePlan{};
  plan.state = SizePlan::Usable;
  if (!code) return;
  // Summed as an int so that a total above 255 is noticed before it is narrowed to the plan's
  // byte.
  int fixed = 0;
  for (const uint8_t* p = code; *p != CodeOp::End;) {
    // Taken before p advances, so it is the position of the operation byte itself, which
    // planned_size reads again.
    const auto at = p - code;
    const uint8_t c = *p++;
    bool variable = false;
    switch (kCodeSteps.step[c]) {
      case CodeStep::Literal:
        fixed += c;
        // Bytes that follow an operation must be stepped over, since a literal 0 would otherwise
        // be read as the end of the string.
        p += c;
        break;
      case CodeStep::RegInOpcode:
      case CodeStep::CondOpcode:
        ++p;
        fixed += 1;
        break;
      case CodeStep::OpcodeSByte:
        // Two bytes follow in the string but only one opcode byte is written.
        p += 2;
        fixed += 1;
        break;
      case CodeStep::Segment:
      case CodeStep::ZeroByte:
      case CodeStep::SignedByte:
      case CodeStep::Byte:
      case CodeStep::UByte:
      case CodeStep::RelByte:
      case CodeStep::RepPrefix:
      case CodeStep::JumpOverLength:
        fixed += 1;
        break;
      case CodeStep::Word:
      case CodeStep::FarSegment:
        fixed += 2;
        break;
      case CodeStep::Dword: fixed += 4; break;
      case CodeStep::Relative:
        // 0x30..0x32 are word displacements and 0x38 upward dword ones. Those between, from 0x34,
        // follow the operand and mode, so they are left variable.
        if (c <= 0x32)
          fixed += 2;
        else if (c >= 0x38)
          fixed += 4;
        else
          variable = true;
        break;
      case CodeStep::WordOrDword:
      case CodeStep::AddressField:
      case CodeStep::WordOrSByte:
      case CodeStep::DwordOrSByte:
      case CodeStep::ModRM:
      case CodeStep::AddrPrefix:
        variable = true;
        break;
      case CodeStep::AddrSize16:
      case CodeStep::OpSize16:
        // A size prefix is needed only when the size asked for differs from the mode's own, so its
        // length is already fixed for this plan.
        fixed += bits == 32 ? 1 : 0;
        break;
      case CodeStep::AddrSize32:
      case CodeStep::OpSize32:
        fixed += bits == 16 ? 1 : 0;
        break;
      case CodeStep::Nothing: break;
      // Reserving depends on an operand's value and can report errors, as can a corrupt code, so
      // neither can be reduced to a plan.
      case CodeStep::Reserve:
      case CodeStep::Corrupt:
        plan.state = SizePlan::None;
        return;
    }
    if (variable) {
      if (plan.variable_count == SizePlan::kMaxVariable || at > 255) {
        plan.state = SizePlan::None;
        return;
      }
      plan.variable_at[plan.variable_count++] = static_cast<uint8_t>(at);
    }
  }
  if (fixed > 255) {
    plan.state = SizePlan::None;
    return;
  }
  plan.fixed = static_cast<uint8_t>(fixed);
}

// Computes a template's size from its cached plan. A result of -1 covers both a template without a
// plan and an invalid address, and neither is reported here. The template must be an element of
// template_table, since its position there selects the plan.
int32_t EncoderCore::planned_size(const InstructionTemplate& t, int bits, const Instruction& insn,
                                  PlannedAddress* address) {
  const ptrdiff_t index = &t - template_table;
  if (index < 0 || index >= template_table_size || (bits != 16 && bits != 32)) return -1;
  if (size_plans_.empty()) size_plans_.resize(2 * static_cast<size_t>(template_table_size));
  // Each template has two neighbouring plans, 16-bit then 32-bit: template 5 uses entries 10 and
  // 11. A plan is built on first use.
  SizePlan& plan = size_plans_[2 * static_cast<size_t>(index) + (bits == 32 ? 1 : 0)];
  if (plan.state == SizePlan::Unknown) make_size_plan(t.code, bits, plan);
  if (plan.state != SizePlan::Usable) return -1;

  // Each variable step is sized as the sizing walk sizes it.
  int32_t s = plan.fixed;
  for (int k = 0; k < plan.variable_count; ++k) {
    const uint8_t c = t.code[plan.variable_at[k]];
    // The operations that use this operand have bases divisible by four, so the low two bits
    // select it. ModRM instead takes its r/m operand from bits 3 to 5: 0x48 means operand 1.
    const Operand& op = operand_at(insn, c & 3);
    switch (kCodeSteps.step[c]) {
      case CodeStep::WordOrDword:
      case CodeStep::Relative: s += word_or_dword(op, bits); break;
      case CodeStep::AddressField: s += address_field(op, bits); break;
      case CodeStep::WordOrSByte: s += fits_signed_byte(insn, c & 3, 16) ? 1 : 2; break;
      case CodeStep::DwordOrSByte: s += fits_signed_byte(insn, c & 3, 32) ? 1 : 4; break;
      case CodeStep::AddrPrefix: s += needs_addr_prefix(op, bits); break;
      case CodeStep::ModRM: {
        const auto e = encode_address(operand_at(insn, (c >> 3) & 7), bits, 0, insn.forward_ref);
        if (!e) return -1;
        s += e->total_size;
        // Keeps the first address encoded for a caller that asked for it; later ones do not
        // replace it.
        if (address && !address->known) {
          address->known = true;
          address->encoding = *e;
        }
        break;
      }
      default: break;
    }
  }
  return s;
}

// Doubles the table and reinserts entries by their stored hashes. References to entries held from
// before the call become invalid.
void EncoderCore::grow_search_starts() {
  std::vector<SearchStart> old(search_starts_.size() * 2);
  // After the swap the member is the wider, empty table and old holds the entries, so the mask
  // below comes from the new size.
  old.swap(search_starts_);
  const size_t mask = search_starts_.size() - 1;
  for (const SearchStart& e : old) {
    if (!e.valid) continue;
    size_t i = e.hash & mask;
    while (search_starts_[i].valid) i = (i + 1) & mask;
    search_starts_[i] = e;
  }
}

static_assert(kMaxOperands == 3, "a shape key holds three operand classes");

// Finds the cached entry for this operand shape and processor by linear probing, or creates it.
// The mask requires a power-of-two table size, which doubling preserves.
inline EncoderCore::SearchStart& EncoderCore::search_start(const Instruction& insn) {
  const ShapeKey k = shape_key(insn, cpu_);
  const size_t mask = search_starts_.size() - 1;
  size_t i = k.hash & mask;
  for (;; i = (i + 1) & mask) {
    SearchStart& e = search_starts_[i];
    if (!e.valid) break;
    // The whole key is compared, so two shapes with the same hash stay separate entries.
    if (((e.key[0] ^ k.word[0]) | (e.key[1] ^ k.word[1]) | (e.key[2] ^ k.word[2])) == 0) return e;
  }
  return new_search_start(insn, k, i);
}

EncoderCore::SearchStart& EncoderCore::new_search_start(const Instruction& insn,
                                                        const ShapeKey& k, size_t i) {
  const uint32_t h = k.hash;
  // At most half the slots are filled, so every probe meets an empty one and ends. Growing moves
  // entries, which makes the slot found by the caller stale, hence the second probe.
  if ((search_start_count_ + 1) * 2 > search_starts_.size()) {
    grow_search_starts();
    const size_t wider = search_starts_.size() - 1;
    for (i = h & wider; search_starts_[i].valid; i = (i + 1) & wider) {
    }
  }
  ++search_start_count_;
  const InstructionTemplate* run = template_run(insn.opcode);
  MatchGrade best = MatchGrade::NoMatch;
  int16_t first = 0;
  // Skips the leading templates that fail whatever the distance. If templates 0 to 3 fail and 4
  // matches, first is 4 and best is the highest of the four grades. If none gets that far, first
  // is the terminator's index and later searches end at once.
  for (const InstructionTemplate* t = run; t->opcode != -1; ++t, ++first) {
    MatchGrade g = match_template(*t, insn);
    if (static_cast<int>(g) >= static_cast<int>(MatchGrade::JumpCandidate)) break;
    if (static_cast<int>(g) > static_cast<int>(best)) best = g;
  }
  SearchStart& e = search_starts_[i];
  e.valid = true;
  e.hash = h;
  for (int w = 0; w < 3; ++w) e.key[w] = k.word[w];
  e.first = first;
  e.best = best;
  e.resolved = false;
  e.jumps_known = false;
  return e;
}

// Returns the first usable template, or nullptr with best telling how close the run came. Shapes
// that involve no jump candidate are answered from the cache after their first search; for the
// others only the distance tests are repeated.
const InstructionTemplate* EncoderCore::find_template(int32_t segment, int32_t offset, int bits,
                                                      const Instruction& insn, MatchGrade& best) {
  best = MatchGrade::NoMatch;
  if (!template_run(insn.opcode)) return nullptr;
  SearchStart& start = search_start(insn);
  if (start.resolved) {
    best = start.found_best;
    return start.found;
  }
  if (start.jumps_known) {
    // The search over again, with the grades that do not depend on the
    // distance taken as they were: each candidate that fails grades
    // JumpCandidate, above every grade short of a match.
    const InstructionTemplate* run = template_run(insn.opcode);
    for (int k = 0; k < start.jump_count; ++k) {
      const InstructionTemplate* t = run + start.jump_at[k];
      if (short_jump_fits(segment, offset, bits, insn, t->code, t)) {
        // Before the first candidate no distance test has failed, so best is the grade gathered up
        // to there. For a later one, the earlier failure has already raised it to JumpCandidate.
        best = k == 0 ? start.first_jump_best : MatchGrade::JumpCandidate;
        return t;
      }
    }
    best = MatchGrade::JumpCandidate;
    return start.found;
  }
  return search_from(start, segment, offset, bits, insn, best);
}

// Records the jump candidates that precede the first unconditional match, and that match as the
// fallback, or nullptr if there is none.
bool EncoderCore::note_jumps(SearchStart& start, const Instruction& insn) {
  MatchGrade best = start.best;
  int count = 0;
  const InstructionTemplate* run = template_run(insn.opcode);
  const InstructionTemplate* found = nullptr;
  for (const InstructionTemplate* t = run + start.first; t->opcode != -1; ++t) {
    const MatchGrade g = match_template(*t, insn);
    if (g == MatchGrade::JumpCandidate) {
      // With too many candidates to store, the caller leaves jumps_known false and every later
      // search walks the run in full.
      if (count == SearchStart::kMaxJumps) return false;
      if (count == 0) start.first_jump_best = best;
      start.jump_at[count++] = static_cast<int16_t>(t - run);
    } else if (g == MatchGrade::Match) {
      found = t;
      break;
    } else if (static_cast<int>(g) > static_cast<int>(best)) {
      best = g;
    }
  }
  start.jump_count = static_cast<int8_t>(count);
  start.found = found;
  return true;
}

const InstructionTemplate* EncoderCore::search_from(SearchStart& start, int32_t segment,
                                                    int32_t offset, int bits,
                                                    const Instruction& insn, MatchGrade& best) {
  best = start.best;
  const InstructionTemplate* found = nullptr;
  bool by_distance = false;
  for (const InstructionTemplate* t = template_run(insn.opcode) + start.first; t->opcode != -1;
       ++t) {
    int g = static_cast<int>(match_template(*t, insn));
    if (g == static_cast<int>(MatchGrade::JumpCandidate)) {
      // Relies on Match being the grade directly above JumpCandidate: adding 1 for a fitting jump
      // turns it into a match.
      g += short_jump_fits(segment, offset, bits, insn, t->code, t);
      by_distance = true;
    }
    if (g == static_cast<int>(MatchGrade::Match)) {
      found = t;
      break;
    }
    if (g > static_cast<int>(best)) best = static_cast<MatchGrade>(g);
  }
  // Matching reads only what the search start is keyed by.
  if (!by_distance) {
    start.resolved = true;
    start.found = found;
    start.found_best = best;
  } else {
    start.jumps_known = note_jumps(start, insn);
  }
  return found;
}

// Returns the bytes an instruction occupies, or -1 when it cannot be encoded. Data declarations
// and incbin leave early, before the prefix and repeat handling below.
int32_t EncoderCore::measure_instruction(int32_t segment, int32_t offset, int bits, uint32_t cpu,
                                         const Instruction& insn, ErrorReporter rep) {
  // Both members must be set first: matching and the search key read cpu_, and the sizing walk
  // reports through rep_.
  cpu_ = cpu;
  rep_ = rep;
  if (insn.opcode == -1) return 0;
  if (is_data_declaration(insn.opcode)) return measure_data(insn);
  if (insn.opcode == I_INCBIN) return measure_incbin(insn);

  if (pop_cs(insn, bits) == PopCs::Refused) return -1;
  MatchGrade best;
  const InstructionTemplate* t = find_template(segment, offset, bits, insn, best);
  if (!t) return -1;
  int32_t s = template_size(segment, offset, bits, insn, *t);
  if (s < 0) return -1;
  for (int i = 0; i < insn.prefix_count && i < kMaxPrefixes; ++i) {
    const int id = insn.prefix_ids[i];
    // A size prefix that names the current mode's own size adds no byte: o16 costs nothing in
    // 16-bit code and one byte in 32-bit code.
    if ((id == kPrefixA16 || id == kPrefixO16) && bits == 16) continue;
    if ((id == kPrefixA32 || id == kPrefixO32) && bits == 32) continue;
    s += 1;
  }
  // One copy of a size that was measured is its own total.
  return insn.times == 1 ? s : checked_total(s, insn.times);
}

}  // namespace fenk
