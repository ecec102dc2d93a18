#include "driver/driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "parse/scanner.h"
#include "core/util.h"
#include "core/context.h"
#include "driver/diag.h"
#include "driver/directives.h"
#include "core/format.h"
#include "driver/options.h"
#include "driver/jump_layout.h"
#include "driver/pass_record.h"
#include "driver/repeated_lines.h"
#include "driver/plain_reader.h"
#include "driver/registry.h"
#include "encoder/encoder.h"
#include "isa/insns.h"
#include "listing/listing.h"
#include "parse/expr.h"
#include "parse/parser.h"
#include "preproc/preproc.h"
#include "symbols/labels.h"

namespace fenk {

namespace {

// One operand of pass 1 that referred to a symbol not yet defined.
struct ForwardRef {
  uint16_t line;
  uint16_t operand;
};

// Offsets are 32-bit addresses: moving past the top wraps around instead of
// overflowing.
int32_t advance(int32_t offset, int32_t length) {
  return static_cast<int32_t>(static_cast<uint32_t>(offset) + static_cast<uint32_t>(length));
}

// The output format of the first pass's encoding of a fixed line (see
// Driver::keep_output): keeps each emit() call in the record while every
// call is one the final pass can repeat from the kept bytes, data that no
// address can change, in the line's segment.
struct KeptOutput final : NullOutputFormat {
  PassRecord* record = nullptr;
  int32_t segment = kNoSegment;
  bool kept = true;
  int calls = 0;
  uint32_t length = 0;  // bytes the calls take (wrapping like the offsets)
  int64_t bytes = 0;    // bytes kept in the record

  void start(PassRecord& r, int32_t seg) {
    record = &r;
    segment = seg;
    kept = true;
    calls = 0;
    length = 0;
    bytes = 0;
  }
  void emit(int32_t segto, const void* data, uint32_t type, int32_t target,
            int32_t wrt) override {
    if (!kept) return;
    const uint32_t kind = type & OutKind::KindMask;
    const uint32_t size = type & OutKind::SizeMask;
    bool fits = segto == segment && target == kNoSegment && wrt == kNoSegment;
    if (kind == OutKind::RawData)
      bytes += size;
    else if (kind == OutKind::Address)
      fits = fits && (size == 1 || size == 2 || size == 4);
    else if (kind != OutKind::Reserve)
      fits = false;  // relative to an absolute address: resolved by the format
    if (!fits || ++calls > PassRecord::kOutputCalls || bytes > PassRecord::kOutputBytes) {
      kept = false;
      return;
    }
    length += size;
    record->keep_emit(type, data);
  }
};

class Driver {
 public:
  Driver(Context& ctx, Diagnostics& diag, LineSource& source, ListGenerator& listing)
      : ctx_(ctx), diag_(diag), source_(source), listing_(listing), parser_(ctx),
        encoder_(ctx) {}

  void run_dependencies();
  void run_preprocess_only();
  void run_assemble();

 private:
  void assemble_source();
  void start_pass();
  void read_pass(const LabelDefineFn& define, bool record);
  void replay_pass(const LabelDefineFn& define);
  void replay_final_pass(const LabelDefineFn& define);
  void replay_line(PassRecord::Step& step, const LabelDefineFn& define);
  void note_item(size_t step);
  void try_layout();
  void layout_pass();
  void leave_layout();
  void learn_jump_sizes(PassRecord::Memo& memo);
  bool keep_output(Instruction& insn, int32_t& length, uint64_t reported);
  // The offset of the line about to be read.
  void place_line() {
    AsmState& st = ctx_.state;
    if (st.in_absolute) {
      st.location.offset = st.absolute_offset;
    } else {
      const int32_t* slot = offset_slot(st.location.segment, false);
      st.location.offset = slot ? *slot : 0;
    }
    ++st.line_counter;
  }
  // After a line has moved the offset to `offset`.
  void store_offset(int32_t offset) {
    AsmState& st = ctx_.state;
    if (st.in_absolute)
      st.absolute_offset = offset;
    else
      *offset_slot(st.location.segment, true) = offset;
  }
  int32_t process_line(Instruction& insn, const LabelDefineFn& define);
  void handle_equ(Instruction& insn, const LabelDefineFn& definer);
  void apply_forward_refs(Instruction& insn) {
    // Most lines have no forward reference: that is decided here, inline.
    const AsmState& st = ctx_.state;
    if (st.pass.first() ? insn.forward_ref
                        : forward_cursor_ < forward_refs_.size() &&
                              forward_refs_[forward_cursor_].line == st.line_counter)
      note_forward_refs(insn);
    else if (!st.pass.first())
      insn.forward_ref = false;
  }
  void note_forward_refs(Instruction& insn);
  void note_debug_type(const Instruction& insn);
  void delete_output_files();
  void remove_listing();

  LabelDefineFn definer(bool redefine) {
    OutputFormat* of = ctx_.output_format;
    LabelTable* labels = ctx_.labels;
    Context* ctx = &ctx_;
    if (redefine)
      return [=](const char* name, int32_t seg, int32_t off, const char* special, bool normal,
                 bool external) {
        labels->redefine(name, seg, off, special, normal, external, *of, ctx->report);
      };
    return [=](const char* name, int32_t seg, int32_t off, const char* special, bool normal,
               bool external) {
      labels->define(name, seg, off, special, normal, external, *of, ctx->report);
    };
  }

  Context& ctx_;
  Diagnostics& diag_;
  LineSource& source_;
  ListGenerator& listing_;
  Parser parser_;
  Encoder encoder_;
  std::unordered_map<int32_t, int32_t> segment_offsets_;
  // The entry of segment_offsets_ used last (entries stay put until the map
  // is cleared), so consecutive lines of one segment skip the hashing.
  int32_t last_segment_ = kNoSegment;
  int32_t* last_offset_ = nullptr;
  int32_t* offset_slot(int32_t segment, bool create) {
    if (last_offset_ && last_segment_ == segment) return last_offset_;
    auto it = segment_offsets_.find(segment);
    if (it == segment_offsets_.end()) {
      if (!create) return nullptr;
      it = segment_offsets_.emplace(segment, 0).first;
    }
    last_segment_ = segment;
    last_offset_ = &it->second;
    return last_offset_;
  }
  // The first pass of an optimised run, replayed by the passes after it.
  PassRecord record_;
  Instruction insn_;                  // the line being replayed
  Instruction parsed_;                // its parse, before sizing
  std::vector<LabelLookup> lookups_;  // the values its parse read
  // The replays of a record that is, after its leading directives, only
  // fixed-size lines and jumps to labels in one segment (jump_layout.h).
  enum class LayoutState : uint8_t { Untried, On, Off };
  LayoutState layout_state_ = LayoutState::Untried;
  JumpLayout layout_;
  size_t first_item_ = 0;              // the first step after the leading directives
  int32_t item_segment_ = kNoSegment;  // where the items are
  int32_t item_base_ = 0;              // the offset of the first item
  bool items_qualify_ = true;          // so far, see try_layout()
  std::vector<int32_t> step_sizes_;    // each step's bytes in the replay that tries the layout
  std::vector<const void*> item_labels_;  // the label record of each item (or null)
  std::vector<uint32_t> directives_;      // the directive steps, run in every pass
  KeptOutput kept_output_;            // the output of a fixed line (first pass)
  RepeatedLines repeated_;             // lines whose kept output others repeat (first pass)

  bool probe_reported_ = false;       // what a probe encoding reported
  const LabelDefineFn no_definer_;
  std::vector<ForwardRef> forward_refs_;
  size_t forward_cursor_ = 0;
  bool listing_open_failed_ = false;
};

void Driver::delete_output_files() {
  if (ctx_.output_stream) {
    std::fclose(ctx_.output_stream);
    ctx_.output_stream = nullptr;
  }
  remove_written_file(ctx_.settings.output_name);
  remove_listing();
  ctx_.files.discard_outputs(true);
}

// The listing named on the command line goes with a failed run, unless it is
// something this run could not write: a directory, or a file that did not
// open. Those are left as they were.
void Driver::remove_listing() {
  const std::string& name = ctx_.settings.listing_name;
  if (name.empty() || listing_open_failed_) return;
  remove_written_file(name);
}

void Driver::run_dependencies() {
  Settings& s = ctx_.settings;
  source_.begin_pass(s.input_name, kPassDependencies, ctx_.report, ctx_.eval, &listing_);
  if (s.output_name.empty())
    ctx_.output_format->output_file_name(s.input_name, s.output_name, ctx_.report);
  std::printf("%s: %s", s.output_name.c_str(), s.input_name.c_str());
  std::string line;
  while (source_.next_line(line)) {
  }
  source_.end_pass(0);
  std::printf("\n");
}

void Driver::run_preprocess_only() {
  Settings& s = ctx_.settings;
  std::FILE* out = stdout;
  if (!s.output_name.empty()) {
    out = std::fopen(ctx_.files.reserve_output(s.output_name, "output", ctx_.report).c_str(), "w");
    if (!out)
      ctx_.report(sev::Fatal | sev::NoLocation, "unable to open output file `%s'",
                  s.output_name.c_str());
    ctx_.output_stream = out;
  }
  ctx_.state.location.known = 0;
  source_.begin_pass(s.input_name, kPassFinal, ctx_.report, ctx_.eval, &listing_);
  int32_t saved_line = 0;
  std::optional<std::string> saved_name;
  int increment = 0;
  std::string line;
  while (source_.next_line(line)) {
    saved_line += increment;
    int changed = ctx_.pos.changed(saved_line, saved_name);
    if (changed == 0) {
    } else if (changed == 1 && increment == 1) {
      std::fputc('\n', out);
    } else {
      increment = (changed == -1 && increment == 1) ? 0 : 1;
      std::fprintf(out, "%%line %ld+%d %s\n", static_cast<long>(ctx_.pos.line()), increment,
                   ctx_.pos.file() ? ctx_.pos.file()->c_str() : "");
    }
    std::fputs(line.c_str(), out);
    std::fputc('\n', out);
  }
  source_.end_pass(0);
  if (out != stdout) {
    ctx_.output_stream = nullptr;
    if (!close_written_file(out))
      ctx_.report(sev::Error | sev::NoLocation, "unable to write output file `%s'",
                  s.output_name.c_str());
    if (ctx_.state.had_error) {
      remove_written_file(s.output_name);
      ctx_.files.discard_outputs(true);
    }
  }
}

void Driver::run_assemble() {
  Settings& s = ctx_.settings;
  OutputFormat& of = *ctx_.output_format;
  of.output_file_name(s.input_name, s.output_name, ctx_.report);
  // Nothing is opened for writing before every named output is known not to
  // be the source; the output is then written beside its target and takes
  // its name only when the run succeeds.
  if (!s.listing_name.empty()) ctx_.files.refuse_source(s.listing_name, "listing", ctx_.report);
  std::FILE* out =
      std::fopen(ctx_.files.reserve_output(s.output_name, "output", ctx_.report).c_str(), "wb");
  if (!out)
    ctx_.report(sev::Fatal | sev::NoLocation, "unable to open output file `%s'",
                s.output_name.c_str());
  ctx_.output_stream = out;
  of.init(out, ctx_.report, definer(false), ctx_.eval);
  assemble_source();
  if (!ctx_.state.had_error) {
    try {
      of.finish(s.debug_info_on);
    } catch (const AbortRun&) {
      // The listing was complete and closed by now; a layout the format
      // refuses (a Fatal or Panic) fails the run, so it goes as well.
      remove_listing();
      throw;
    }
    ctx_.output_stream = nullptr;  // finish closed it
  }
  // An error found while the format wrote the file fails the run as well.
  if (ctx_.state.had_error) delete_output_files();
}

void Driver::note_debug_type(const Instruction& insn) {
  uint32_t type;
  uint32_t count = static_cast<uint32_t>(insn.operand_count);
  switch (insn.opcode) {
    case I_DB: type = DebugTypeCode::Byte; break;
    case I_DW: type = DebugTypeCode::Word; break;
    case I_DD: type = insn.data_has_float ? DebugTypeCode::Float : DebugTypeCode::Dword; break;
    case I_DQ: type = DebugTypeCode::Qword; break;
    case I_DT: type = DebugTypeCode::Tbyte; break;
    default: type = 0; break;
  }
  if (!type) {
    // Reservations were rewritten to RESB; the original size is gone, so the
    // count of bytes is the element count of a byte type.
    if (insn.opcode == I_RESB) {
      type = DebugTypeCode::Byte;
      count = static_cast<uint32_t>(insn.operand_slots[0].off);
    } else {
      type = DebugTypeCode::Label;
      count = 0;
    }
  }
  ctx_.output_format->current_debug->type_value(type | (count << 8));
}

// A line of pass 1 with forward references (noted for the final pass of a
// run without optimisation passes), or the line of a later pass noted then:
// its operands keep the sizes pass 1 gave them.
void Driver::note_forward_refs(Instruction& insn) {
  AsmState& st = ctx_.state;
  if (st.pass.first()) {
    for (int i = 0; i < insn.operand_count && i < kMaxOperands; ++i)
      if (insn.operand_slots[i].ref_flags & kRefForward)
        forward_refs_.push_back({st.line_counter, static_cast<uint16_t>(i)});
    return;
  }
  insn.forward_ref = true;
  while (forward_cursor_ < forward_refs_.size() &&
         forward_refs_[forward_cursor_].line == st.line_counter) {
    int i = forward_refs_[forward_cursor_].operand;
    if (i < kMaxOperands) insn.operand_slots[i].ref_flags |= kRefForward;
    ++forward_cursor_;
  }
  for (int i = 0; i < insn.operand_count && i < kMaxOperands; ++i)
    if (insn.operand_slots[i].ref_flags & kRefForward)
      insn.operand_slots[i].op_class &= ~(SByte | One);
}

void Driver::handle_equ(Instruction& insn, const LabelDefineFn& define) {
  AsmState& st = ctx_.state;
  const char* label = insn.label_name;
  const Operand* op = insn.operand_slots;
  auto is_imm = [](const Operand& o) { return (o.op_class & Imm) == Imm; };
  auto dot_dot_special = [](const char* l) { return l[0] == '.' && l[1] == '.' && l[2] != '@'; };
  if (!st.pass.final()) {
    if (!label) {
      ctx_.report(sev::Error, "EQU not preceded by label");
      return;
    }
    if (dot_dot_special(label)) return;
    if (insn.operand_count == 1 && is_imm(op[0]) && op[0].wrt_seg == kNoSegment) {
      define(label, op[0].seg, op[0].off, nullptr, false, (op[0].ref_flags & kRefExternal) != 0);
    } else if (insn.operand_count == 2 && is_imm(op[0]) && (op[0].op_class & SegOff) &&
               op[0].seg == kNoSegment && op[0].wrt_seg == kNoSegment && is_imm(op[1]) &&
               op[1].seg == kNoSegment && op[1].wrt_seg == kNoSegment) {
      define(label, kSegAbsolute | op[0].off, op[1].off, nullptr, false, false);
    } else {
      ctx_.report(sev::Error, "bad syntax for EQU");
    }
    return;
  }
  if (label && !dot_dot_special(label) && st.pass.hands_over_symbols()) {
    // No earlier pass handed the symbols over (the pass limit came first):
    // the value the sizing passes gave this name goes to the output now.
    ctx_.labels->hand_over(label, *ctx_.output_format);
    return;
  }
  if (!label || !dot_dot_special(label)) return;
  OutputFormat& of = *ctx_.output_format;
  if (insn.operand_count == 1 && is_imm(op[0])) {
    ctx_.labels->define(label, op[0].seg, op[0].off, nullptr, false, false, of, ctx_.report);
  } else if (insn.operand_count == 2 && is_imm(op[0]) && (op[0].op_class & SegOff) &&
             op[0].seg == kNoSegment && is_imm(op[1]) && op[1].seg == kNoSegment) {
    ctx_.labels->define(label, kSegAbsolute | op[0].off, op[1].off, nullptr, false, false, of,
                        ctx_.report);
  } else {
    ctx_.report(sev::Error, "bad syntax for EQU");
  }
}

// The pass loop.
//
// Every pass reads the whole source and gives each line an address. The
// first pass defines the labels; each later pass computes every line's size
// from the label values of the pass before and updates them, so the layout
// converges: once a pass leaves every label where it was, sizes computed
// from those values reproduce those values.
//
// Without -O there are exactly two passes. Forward references are sized
// pessimistically in the first pass (a jump to a label not yet seen is near),
// and the second pass is the final one, which keeps those sizes (see
// apply_forward_refs) so the labels cannot move.
//
// With -O n the loop starts optimistic: a forward jump is guessed short, and
// each optimisation pass sizes every jump from the label values of the pass
// before, so a jump grows only when its target turns out to be out of reach.
// The loop thus ends near the smallest layout that fits instead of keeping
// the pessimistic sizes of the first pass. The layout is accepted after the
// second pass (after the first) that changed no label: the first such pass
// settles it and hands the symbols to the output, the second confirms it,
// and the final pass writes. At most n + 2 passes run; when the limit comes
// first, the pass at the limit is final all the same.
//
// A phase error is a label that still moves in the final pass: the bytes
// written no longer agree with the addresses used for them, so the run
// fails.
//
// The optimisation passes do not read the source again when the first pass
// could record it: they replay that record (pass_record.h), which defines
// the same labels with the same values as reading would, and when the record
// is nothing but fixed lines and jumps, a JumpLayout runs those passes
// sizing only the jumps that can change. The final pass is
// made from the record as well, at every level, -O0 and -O1 included: the
// fixed lines repeat the output the first pass kept for them, the other
// lines are parsed and assembled as a full pass would. It reads the source
// instead when the run writes a listing, writes debug information, or
// FENK_FULL_PASSES is set, and whenever the first pass could not record
// (it wrote a message, or the preprocessor read a value).
void Driver::assemble_source() {
  AsmState& st = ctx_.state;
  Settings& s = ctx_.settings;
  Pass& pass = st.pass;
  const bool optimise = s.opt_level > 0;
  pass = Pass(1, (optimise ? s.opt_level : 0) + 2,
              optimise ? Pass::Stage::Optimistic : Pass::Stage::Settled);
  // The optimisation passes and the final pass replay what the first pass
  // recorded (see pass_record.h); without optimisation passes a record is
  // only worth making for a final pass without a listing.
  const bool record = (optimise || s.listing_name.empty()) && !s.debug_info_on &&
                      !std::getenv("FENK_FULL_PASSES");
  for (;;) {
    LabelDefineFn define = definer(!pass.first());
    start_pass();
    if (record_.replayable() && !pass.final()) {
      replay_pass(define);
    } else {
      // The labels are back in the table for the final pass.
      if (layout_state_ == LayoutState::On) leave_layout();
      if (record_.writes_output() && pass.final()) {
        replay_final_pass(define);
        record_.release();
      } else {
        record_.release();
        read_pass(define, record && pass.first() && !pass.final());
      }
    }
    if (pass.final() && st.offsets_changed)
      ctx_.report(sev::Error, "phase error detected at end of assembly.");
    if (!pass.final() && st.had_error) {
      delete_output_files();
      if (st.help_hint_pending) diag_.print_help_hint();
      throw AbortRun{1};
    }
    ++st.passes_done;
    // The pass at the limit is final: after it no further pass runs, even
    // if it was itself the second stable pass.
    if (pass.final()) break;
    if (!pass.first() && !st.offsets_changed) {
      pass.advance_stage();
      if (pass.layout_accepted()) pass.set_number(pass.limit() - 1);
    } else if (!optimise) {
      pass.advance_stage();
    }
    pass.set_number(pass.number() + 1);
  }
  pass.end();
  source_.end_pass(0);
  listing_.close();
  if (optimise && s.report_passes)
    std::printf("info:: assembly required 1+%d+1 passes\n", st.passes_done - 2);
}

// The resets at the start of every pass, full or replayed.
void Driver::start_pass() {
  AsmState& st = ctx_.state;
  Settings& s = ctx_.settings;
  st.bits = 16;
  st.cpu = kAllCpuLevels;
  if (st.pass.final() && !s.listing_name.empty()) {
    listing_.open(ctx_.files.reserve_output(s.listing_name, "listing", ctx_.report),
                  ctx_.report);
    listing_open_failed_ = !listing_.is_open();
  }
  st.in_absolute = false;
  st.offsets_changed = false;
  st.location.segment =
      ctx_.output_format->select_section(nullptr, st.pass.first() ? 1 : 2, &st.bits);
  if (!st.pass.first()) {
    forward_cursor_ = 0;
    segment_offsets_.clear();
    last_offset_ = nullptr;
  }
  st.line_counter = 0;
  if (st.pass.first()) st.location.known = 1;
}

// EQU, sizing or emission of one parsed line; returns the bytes it takes.
int32_t Driver::process_line(Instruction& insn, const LabelDefineFn& define) {
  AsmState& st = ctx_.state;
  if (insn.opcode == I_EQU) {
    handle_equ(insn, define);
    return 0;
  }
  int32_t offset = st.location.offset;
  int32_t len = 0;
  if (!st.pass.writes_output()) {
    len = insn.opcode == -1 ? 0
                            : encoder_.measure(st.location.segment, offset, st.bits, st.cpu, insn,
                                               ctx_.report);
    if (ctx_.settings.debug_info_on) note_debug_type(insn);
    if (len == -1) len = 0;
  } else if (insn.opcode != -1) {
    len = encoder_.assemble(st.location.segment, offset, st.bits, st.cpu, insn,
                            *ctx_.output_format, ctx_.report, listing_);
  }
  store_offset(advance(offset, len));
  return len;
}

// A pass that reads the source; the first pass of an optimised run also
// records itself for the replays.
void Driver::read_pass(const LabelDefineFn& define, bool record) {
  AsmState& st = ctx_.state;
  Settings& s = ctx_.settings;
  const bool forward_refs = s.opt_level <= 0;
  const uint64_t messages = diag_.messages_written();
  // The final pass is made from the record too, unless it writes a listing.
  if (record) {
    record_.start(s.listing_name.empty());
    if (const auto text = ctx_.files.read(s.input_name)) {
      record_.expect(text->bytes.size());
      repeated_ = RepeatedLines(text->bytes.size());
    }
  }
  // A pass that records itself spares the later ones the source, unless
  // the record is given up; a pass after that expects more like it.
  source_.expect_rereading(!record);
  source_.begin_pass(s.input_name, st.pass.final() ? kPassFinal : kPassSizing, ctx_.report,
                     ctx_.eval, &listing_);
  std::string line, word, value;
  Instruction insn;
  uint64_t references = ctx_.eval->references();
  while (source_.next_line(line)) {
    place_line();
    if (record_.recording()) {
      // The preprocessor looked at a value: a later pass may read other lines.
      // A message was written (see the end of the pass): the record is given
      // up now rather than at the end, which spares recording the rest.
      if (ctx_.eval->references() != references || diag_.messages_written() != messages)
        record_.abandon();
    }
    DirectiveKind dk = directive_word(line.c_str(), word, value);
    if (dk != DirectiveKind::None) {
      if (record_.recording()) record_.add_directive(dk, word, value, ctx_.pos);
      execute_directive(ctx_, dk, word, value);
      references = ctx_.eval->references();
      continue;
    }
    const bool placed = !st.in_absolute && st.location.segment != kNoSegment;
    references = ctx_.eval->references();
    const uint64_t reported = diag_.messages_reported();
    // A line without a label that repeats, at the same bits and cpu, one
    // whose output was kept (a parse that read no value and reported
    // nothing, an encoding of data no address changes) is parsed and encoded
    // the same: its copy of that output is kept without doing either.
    const bool repeats = record_.recording() && record_.keeps_output() && placed;
    uint64_t line_hash = 0;
    if (repeats) {
      line_hash = RepeatedLines::hash(line, st.bits, st.cpu);
      const RepeatedLines::Entry* seen = repeated_.find(line, st.bits, st.cpu, line_hash);
      if (seen && record_.repeat_output(seen->calls, ctx_.pos)) {
        store_offset(advance(st.location.offset, seen->length));
        record_.add_fixed(seen->length, nullptr, ctx_.pos);
        continue;
      }
    }
    parser_.parse_line(st.pass, line.c_str(), insn, ctx_.report, define);
    if (forward_refs) apply_forward_refs(insn);
    const bool fixed = placed && insn.opcode != I_EQU && ctx_.eval->references() == references;
    // An instruction whose output the record keeps is encoded once: the
    // kept output gives its size. Data, reservations and incbin, and any
    // line the probe does not keep, are sized as in every pass.
    const bool once = record_.recording() && fixed && record_.keeps_output() &&
                      !is_data_declaration(insn.opcode) &&
                      insn.opcode != I_RESB && insn.opcode != I_INCBIN;
    int32_t len = -1;
    const bool kept = once && keep_output(insn, len, reported);
    if (kept)
      store_offset(advance(st.location.offset, len));
    else
      len = process_line(insn, define);
    if (kept && repeats && !insn.label_name)
      repeated_.add(line, st.bits, st.cpu, line_hash, record_.kept_calls(), len);
    if (record_.recording()) {
      if (fixed && (kept || (!once && (!record_.keeps_output() ||
                                       keep_output(insn, len, reported)))))
        // The label's record, found while it is fresh in the cache, spares
        // the later passes a lookup of its name.
        record_.add_fixed(len, insn.label_name, ctx_.pos,
                          insn.label_name ? ctx_.labels->handle(insn.label_name) : nullptr);
      else
        record_.add_line(line, ctx_.pos);
    }
    insn.release();
    references = ctx_.eval->references();
  }
  repeated_ = RepeatedLines();  // its memory goes back
  // A full pass ends where the line source leaves the position.
  if (record_.recording()) record_.set_end(ctx_.pos);
  if (!st.pass.final()) source_.end_pass(1);
  if (record_.recording()) {
    if (ctx_.eval->references() != references || diag_.messages_written() != messages)
      record_.abandon();
    else
      record_.complete();
  }
}

// An optimisation pass made from the record instead of the source.
void Driver::replay_pass(const LabelDefineFn& define) {
  AsmState& st = ctx_.state;
  OutputFormat& of = *ctx_.output_format;
  if (layout_state_ == LayoutState::On) {
    // The pass that hands the symbols over defines every label itself.
    if (!st.pass.hands_over_symbols()) {
      layout_pass();
      return;
    }
    leave_layout();
  }
  std::string word, value;
  record_.begin_replay();
  const bool hands_over = st.pass.hands_over_symbols();
  std::vector<PassRecord::Step>& steps = record_.steps();
  // The first replay measures every step for the layout (see try_layout).
  const bool measure = layout_state_ == LayoutState::Untried;
  if (measure) {
    step_sizes_.assign(steps.size(), -1);
    first_item_ = steps.size();
    items_qualify_ = true;
  }
  for (size_t k = 0; k < steps.size(); ++k) {
    PassRecord::Step& step = steps[k];
    switch (step.kind) {
      case PassRecord::Kind::Fixed: {
        // Recorded only in a segment, outside ABSOLUTE: the lines' offsets
        // live in the segment's slot.
        int32_t* slot = offset_slot(st.location.segment, true);
        st.location.offset = *slot;
        if (measure) {
          if (step.length != 0 || step.text) note_item(k);
          step_sizes_[k] = step.length;
        }
        if (step.text) {
          // Only a label handed to the output format is reported on.
          if (hands_over) record_.restore_position(step, ctx_.pos);
          ctx_.labels->redefine_known(step.label, record_.text(step.text), st.location.segment,
                                      *slot, nullptr, of);
        }
        *slot = advance(*slot, step.length);
        break;
      }
      case PassRecord::Kind::Line: {
        place_line();
        if (measure) note_item(k);
        const int32_t before = st.location.offset;
        replay_line(step, define);
        if (step.tail) {
          // The fixed lines after it are in a segment (see complete()).
          int32_t* slot = offset_slot(st.location.segment, true);
          *slot = advance(*slot, step.tail);
        }
        if (measure && !st.in_absolute && st.location.segment != kNoSegment)
          step_sizes_[k] = advance(*offset_slot(st.location.segment, true), -before);
        break;
      }
      case PassRecord::Kind::Directive: {
        place_line();
        record_.restore_position(step, ctx_.pos);
        word.assign(record_.text(step.text));
        value.assign(record_.text(step.value));
        const int32_t segment = st.location.segment;
        const bool absolute = st.in_absolute;
        const uint64_t references = ctx_.eval->references();
        execute_directive(ctx_, step.directive, word, value);
        // A directive that reads a value, or that moves the lines elsewhere
        // once the items have started, keeps every step replayed.
        if (measure && (ctx_.eval->references() != references ||
                        (first_item_ < k &&
                         (st.in_absolute != absolute || st.location.segment != segment))))
          items_qualify_ = false;
        break;
      }
    }
  }
  if (measure) try_layout();
}

// Notes the segment of a step that places bytes or a label: the layout
// needs them all in one segment, outside ABSOLUTE.
void Driver::note_item(size_t step) {
  AsmState& st = ctx_.state;
  if (st.in_absolute || st.location.segment == kNoSegment) items_qualify_ = false;
  if (first_item_ < step) {
    if (st.location.segment != item_segment_) items_qualify_ = false;
    return;
  }
  first_item_ = step;
  item_segment_ = st.location.segment;
  item_base_ = st.location.offset;
}

// After the first replay: the record qualifies for the layout when every
// step from the first item on is a directive that reads no value and keeps
// the place of the lines, a fixed line, or a Line whose kept parse gives a
// fixed size or a jump to a bare name, and each label is defined once.
// Anything else keeps the replay of every step.
void Driver::try_layout() {
  layout_state_ = LayoutState::Off;
  std::vector<PassRecord::Step>& steps = record_.steps();
  if (!items_qualify_ || first_item_ >= steps.size()) return;
  auto is_item = [](const PassRecord::Step& step) {
    return step.kind != PassRecord::Kind::Directive &&
           !(step.kind == PassRecord::Kind::Fixed && step.length == 0 && !step.text);
  };
  // The item of each label record: open addressing over the records'
  // addresses (a node-based map costs more than the rest of this function).
  std::vector<std::pair<const void*, int32_t>> slots(64);
  size_t labels = 0;
  auto slot_of = [&slots](const void* record) -> std::pair<const void*, int32_t>& {
    const size_t mask = slots.size() - 1;
    size_t h = (reinterpret_cast<uintptr_t>(record) >> 4) * 0x9E3779B97F4A7C15ull;
    for (h = (h >> 20) & mask;; h = (h + 1) & mask)
      if (slots[h].first == record || !slots[h].first) return slots[h];
  };
  auto add_label = [&](const void* record, int32_t item) {
    if (2 * (labels + 1) > slots.size()) {
      std::vector<std::pair<const void*, int32_t>> old(slots.size() * 2);
      old.swap(slots);
      for (const auto& e : old)
        if (e.first) slot_of(e.first) = e;
    }
    auto& e = slot_of(record);
    if (e.first) return false;
    e = {record, item};
    ++labels;
    return true;
  };
  item_labels_.clear();
  directives_.clear();
  for (size_t k = 0; k < steps.size(); ++k) {
    PassRecord::Step& step = steps[k];
    if (step.kind == PassRecord::Kind::Directive) directives_.push_back(static_cast<uint32_t>(k));
    if (k < first_item_ || !is_item(step)) continue;
    const void* label = nullptr;
    if (step_sizes_[k] < 0) return;
    if (step.kind == PassRecord::Kind::Fixed) {
      if (step.text && !step.label) return;
      label = step.label;
    } else {
      if (step.memo < 0) return;
      const PassRecord::Memo& memo = record_.memo(step);
      if (!memo.valid || (memo.label && !memo.label_record)) return;
      label = memo.label ? memo.label_record : nullptr;
    }
    const int32_t item = static_cast<int32_t>(item_labels_.size());
    if (label && !add_label(label, item)) return;
    item_labels_.push_back(label);
  }
  JumpLayout layout;
  size_t item = 0;
  for (size_t k = first_item_; k < steps.size(); ++k) {
    PassRecord::Step& step = steps[k];
    if (!is_item(step)) continue;
    const bool label = item_labels_[item++] != nullptr;
    const int32_t size = step_sizes_[k];
    if (step.kind == PassRecord::Kind::Fixed) {
      layout.add_fixed(size, label);
      continue;
    }
    const PassRecord::Memo& memo = record_.memo(step);
    if (memo.length >= 0) {
      layout.add_fixed(size, label);
    } else if (memo.bare_name == 0 && memo.jump_short >= 0) {
      const void* record = memo.lookup[0].record;
      const int32_t target = record && slot_of(record).first ? slot_of(record).second : -1;
      if (target >= 0) {
        layout.add_jump(size, memo.jump_short, memo.jump_long, step.tail, target, label);
      } else {
        // A target that no item defines keeps its segment: one outside this
        // one is never in reach.
        const LabelLookup now = LabelTable::now(memo.lookup[0]);
        if (!now.record || now.segment == item_segment_) return;
        layout.add_fixed(size, label);
      }
    } else {
      return;
    }
  }
  if (!layout.start(item_base_)) return;
  layout_ = std::move(layout);
  layout_state_ = LayoutState::On;
  step_sizes_ = {};
}

// A replayed pass of the layout: the directives run as in every pass (they
// read no value and leave the lines where they are), and the layout moves
// the items.
void Driver::layout_pass() {
  AsmState& st = ctx_.state;
  std::string word, value;
  record_.begin_replay();
  const std::vector<PassRecord::Step>& steps = record_.steps();
  for (uint32_t k : directives_) {
    const PassRecord::Step& step = steps[k];
    place_line();
    record_.restore_position(step, ctx_.pos);
    word.assign(record_.text(step.text));
    value.assign(record_.text(step.value));
    execute_directive(ctx_, step.directive, word, value);
  }
  if (layout_.pass()) st.offsets_changed = true;
}

// Back to replaying every step: the labels take the offsets of the last
// pass of the layout.
void Driver::leave_layout() {
  std::vector<int32_t> offsets;
  layout_.offsets(offsets);
  for (size_t i = 0; i < offsets.size(); ++i)
    if (item_labels_[i]) LabelTable::set_value(item_labels_[i], item_segment_, offsets[i]);
  layout_ = JumpLayout();
  item_labels_ = {};
  directives_ = {};
  layout_state_ = LayoutState::Off;
}

// The final pass made from the record (see pass_record.h): the steps in
// the order of replay_pass, but writing. A Fixed step repeats the emit()
// calls its lines made in the first pass; a Line step is parsed from its
// text and assembled at its position as in a full pass; and the pass ends
// where a full pass leaves the position.
void Driver::replay_final_pass(const LabelDefineFn& define) {
  AsmState& st = ctx_.state;
  OutputFormat& of = *ctx_.output_format;
  // Without optimisation passes the final pass keeps the sizes the first
  // pass gave forward references, found by the count of lines
  // (apply_forward_refs): the steps count their lines as the reading did.
  const bool forward_refs = ctx_.settings.opt_level <= 0;
  std::string word, value;
  record_.begin_replay();
  const bool hands_over = st.pass.hands_over_symbols();
  for (PassRecord::Step& step : record_.steps()) {
    switch (step.kind) {
      case PassRecord::Kind::Fixed: {
        int32_t* slot = offset_slot(st.location.segment, true);
        st.location.offset = *slot;
        if (step.text) {
          if (hands_over) record_.restore_position(step, ctx_.pos);
          ctx_.labels->redefine_known(step.label, record_.text(step.text), st.location.segment,
                                      *slot, nullptr, of);
        }
        if (step.output) record_.emit_output(step, st.location.segment, of, ctx_.pos);
        *slot = advance(*slot, step.length);
        st.line_counter = static_cast<uint16_t>(st.line_counter + step.lines);
        break;
      }
      case PassRecord::Kind::Line:
        place_line();
        record_.restore_position(step, ctx_.pos);
        parser_.parse_line(st.pass, record_.text(step.text), insn_, ctx_.report, define);
        if (forward_refs) apply_forward_refs(insn_);
        process_line(insn_, define);
        insn_.release();
        if (step.output) record_.emit_output(step, st.location.segment, of, ctx_.pos);
        if (step.tail) {
          int32_t* slot = offset_slot(st.location.segment, true);
          *slot = advance(*slot, step.tail);
        }
        st.line_counter = static_cast<uint16_t>(st.line_counter + step.lines - 1);
        break;
      case PassRecord::Kind::Directive:
        place_line();
        record_.restore_position(step, ctx_.pos);
        word.assign(record_.text(step.text));
        value.assign(record_.text(step.value));
        execute_directive(ctx_, step.directive, word, value);
        break;
    }
  }
  record_.restore_end(ctx_.pos);
}

// Whether the first pass keeps the output of a fixed line for the final
// pass: it is encoded here, at the line's place, into kept_output_. Nothing
// may have been reported about the line, even a message that was dropped
// (the final pass may have other warnings switched on), nor by its encoding
// (the final pass's own warnings); every call must be one the record keeps;
// and the calls must take the bytes measure() gave (a `length` of -1: the
// encoding's size is the line's size, and is given back).
bool Driver::keep_output(Instruction& insn, int32_t& length, uint64_t reported) {
  if (diag_.messages_reported() != reported || !record_.begin_output(ctx_.pos)) return false;
  if (insn.opcode == -1) {  // nothing is assembled
    length = 0;
    return true;
  }
  const AsmState& st = ctx_.state;
  probe_reported_ = false;
  ErrorReporter probe{&probe_reported_, [](void* flag, int, const char*, va_list) {
                        *static_cast<bool*>(flag) = true;
                      }};
  kept_output_.start(record_, st.location.segment);
  const int32_t n = encoder_.assemble(st.location.segment, st.location.offset, st.bits, st.cpu,
                                      insn, kept_output_, probe, null_listing());
  // A length of -1 asks for the size of the encoding.
  if (length < 0) length = n;
  if (probe_reported_ || !kept_output_.kept || n < 0 || n != length ||
      kept_output_.length != static_cast<uint32_t>(length)) {
    record_.drop_output();
    return false;
  }
  return true;
}

// A Line step: the kept parse while the values it read stand, else a new
// parse (see pass_record.h).
void Driver::replay_line(PassRecord::Step& step, const LabelDefineFn& define) {
  AsmState& st = ctx_.state;
  PassRecord::Memo& memo = record_.memo(step);
  bool label_defined = false;
  if (memo.valid) {
    // The parser defines the line's label before it reads any value.
    if (memo.label) {
      record_.restore_position(step, ctx_.pos);
      const int32_t segment = st.in_absolute ? st.absolute_segment : st.location.segment;
      ctx_.labels->redefine_known(memo.label_record, record_.text(memo.label), segment,
                                  st.location.offset, nullptr, *ctx_.output_format);
      label_defined = true;
    }
    if (memo.length >= 0) {
      // The size does not depend on the offsets, only on the segments.
      bool same = true;
      for (int i = 0; i < memo.lookups && same; ++i) {
        const LabelLookup now = LabelTable::now(memo.lookup[i]);
        same = now.record && now.segment == memo.lookup[i].segment;
      }
      if (same) {
        store_offset(advance(st.location.offset, memo.length));
        return;
      }
    } else {
      bool same = true;
      int32_t bare_offset = 0;
      if (memo.bare_name >= 0) {
        const LabelLookup now = LabelTable::now(memo.lookup[0]);
        same = now.record && now.segment == memo.lookup[0].segment;
        bare_offset = now.offset;
        if (same && memo.jump_short >= 0) {
          int32_t length = memo.jump_long;
          if (now.segment == st.location.segment) {
            const int64_t d = int64_t{now.offset} - st.location.offset - memo.jump_short;
            if (d >= -128 && d <= 127) length = memo.jump_short;
          }
          store_offset(advance(st.location.offset, length));
          return;
        }
      } else {
        for (int i = 0; i < memo.lookups && same; ++i)
          same = LabelTable::unchanged(memo.lookup[i]);
      }
      if (same) {
        record_.restore_position(step, ctx_.pos);
        PassRecord::copy_parsed(record_.kept(memo), insn_);
        if (memo.bare_name >= 0) insn_.operand_slots[memo.bare_name].off = bare_offset;
        process_line(insn_, define);
        insn_.release();
        return;
      }
    }
  }
  record_.restore_position(step, ctx_.pos);
  const uint64_t references = ctx_.eval->references();
  const uint64_t messages = diag_.messages_written();
  lookups_.clear();
  ctx_.labels->set_lookup_log(&lookups_);
  parser_.parse_line(st.pass, record_.text(step.text), insn_, ctx_.report,
                     label_defined ? no_definer_ : define);
  ctx_.labels->set_lookup_log(nullptr);
  // A data line's size follows from the kinds and lengths of its items and
  // its count (see measure_data), not from their values.
  const bool data = is_data_declaration(insn_.opcode);
  bool keep = insn_.opcode != I_EQU && (data || insn_.data_items.empty()) &&
              ctx_.eval->references() - references == lookups_.size() &&
              lookups_.size() <= PassRecord::kMemoLookups;
  for (size_t i = 0; i < lookups_.size() && keep; ++i) keep = lookups_[i].record != nullptr;
  // Every name in an item or an operand of its own that is relocatable: the
  // size does not depend on their offsets.
  int relocatable = 0;
  if (keep) {
    PassRecord::copy_parsed(insn_, parsed_);
    for (int i = 0; i < parsed_.operand_count && i < kMaxOperands; ++i)
      if (parsed_.operand_slots[i].seg != kNoSegment) ++relocatable;
    for (const ExtOperand& item : insn_.data_items)
      if (item.item_kind == DataItemKind::Number && item.seg != kNoSegment) ++relocatable;
  }
  const char* label = insn_.label_name;
  const bool jump = insn_.opcode == I_JMP || insn_.opcode == I_J;
  const int32_t length = process_line(insn_, define);
  insn_.release();
  // The parse kept for a line sized again holds no data items.
  if (keep && data && !(relocatable == static_cast<int>(lookups_.size()) && !jump)) keep = false;
  if (keep && diag_.messages_written() == messages) {
    if (label && !memo.label) memo.label = record_.keep_label(label);
    memo.length = !jump && relocatable == static_cast<int>(lookups_.size()) ? length : -1;
    memo.lookups = static_cast<int>(lookups_.size());
    for (size_t i = 0; i < lookups_.size(); ++i) memo.lookup[i] = lookups_[i];
    memo.bare_name = -1;
    const int k = memo.lookups == 1 ? PassRecord::bare_name_operand(record_.text(step.text)) : -1;
    if (k >= 0 && parsed_.operand_count == k + 1) {
      const Operand& op = parsed_.operand_slots[k];
      if (lookups_[0].segment != kNoSegment && op.seg == lookups_[0].segment &&
          op.off == lookups_[0].offset && op.wrt_seg == kNoSegment)
        memo.bare_name = static_cast<int8_t>(k);
    }
    memo.jump_short = memo.jump_long = -1;
    if (jump && memo.bare_name == 0 && parsed_.prefix_count == 0 && parsed_.times == 1)
      learn_jump_sizes(memo);
    // Only a line sized again on a hit needs its parse.
    if (memo.length < 0 && memo.jump_short < 0) PassRecord::copy_parsed(parsed_, record_.kept(memo));
    memo.valid = true;
  } else {
    memo.valid = false;
  }
}

// The two sizes of a kept jump to a bare name: sized at a target just past
// its short form and at one far out of reach. Anything reported while doing
// so leaves the jump to be sized every time.
void Driver::learn_jump_sizes(PassRecord::Memo& memo) {
  AsmState& st = ctx_.state;
  bool reported = false;
  ErrorReporter probe{&reported, [](void* flag, int, const char*, va_list) {
                        *static_cast<bool*>(flag) = true;
                      }};
  const int32_t offset = st.location.offset;
  int32_t sizes[2];
  const int32_t targets[2] = {2, 100000};
  for (int i = 0; i < 2; ++i) {
    PassRecord::copy_parsed(parsed_, insn_);
    insn_.operand_slots[0].seg = st.location.segment;
    insn_.operand_slots[0].off = static_cast<int32_t>(static_cast<uint32_t>(offset) +
                                                      static_cast<uint32_t>(targets[i]));
    sizes[i] = encoder_.measure(st.location.segment, offset, st.bits, st.cpu, insn_, probe);
    insn_.release();
  }
  if (reported || sizes[0] < 0 || sizes[1] < 0 || sizes[0] > 127) return;
  memo.jump_short = sizes[0];
  memo.jump_long = sizes[1];
}

}  // namespace

namespace {

int run(Context& ctx, Diagnostics& diag, int argc, char** argv) {
  try {
    FormatRegistry registry(ctx);
    ctx.output_format = registry.default_format();
    Scanner scanner(ctx.report_default);
    ctx.scanner = &scanner;
    Evaluator eval;
    ctx.eval = &eval;
    Preprocessor pp(ctx);
    ctx.pp = &pp;
    parse_command_line(ctx, registry, pp, diag, argc, argv);
    ctx.files.set_input(ctx.settings.input_name);
    if (ctx.state.had_error) {
      if (ctx.state.help_hint_pending) diag.print_help_hint();
      return 1;
    }
    OutputFormat& of = *ctx.output_format;
    if (!ctx.settings.debug_info_on) of.current_debug = null_debug_format();
    if (of.standard_macros) pp.set_extra_macros(of.standard_macros);
    LabelTable labels(ctx);
    ctx.labels = &labels;
    eval.setup(
        &of,
        [&labels](const char* name, int32_t& seg, int32_t& off, bool* external) {
          return labels.lookup(name, seg, off, external);
        },
        &ctx.state);
    pp.add_pre_define(std::string("__OUTPUT_FORMAT__=") + of.short_name + "\n");

    // Without -l every listing operation goes to the null listing.
    std::unique_ptr<ListGenerator> listing_file;
    if (!ctx.settings.listing_name.empty()) listing_file = make_listing(ctx.state);
    ListGenerator* listing = listing_file ? listing_file.get() : &null_listing();
    ctx.listing = listing;
    std::unique_ptr<LineSource> plain;
    LineSource* source = &pp.source();
    if (ctx.settings.plain_reader) {
      plain = make_plain_reader(ctx);
      source = plain.get();
    }
    Driver driver(ctx, diag, *source, *listing);
    switch (ctx.settings.run_mode) {
      case RunMode::Dependencies: driver.run_dependencies(); break;
      case RunMode::PreprocessOnly: driver.run_preprocess_only(); break;
      case RunMode::Assemble: driver.run_assemble(); break;
    }
    if (!ctx.state.had_error) ctx.files.commit_outputs(ctx.report);
    if (ctx.state.help_hint_pending) diag.print_help_hint();
    return ctx.state.had_error ? 1 : 0;
  } catch (const AbortRun& a) {
    std::fflush(stdout);
    return a.status;
  }
}

}  // namespace

int run_fenk(int argc, char** argv) {
  Context ctx;
  Diagnostics diag(ctx);
  ctx.report = diag.gnu_style();
  ctx.report_default = ctx.report;
  install_out_of_memory_handler(ctx.report_default);
  const int status = run(ctx, diag, argc, argv);
  // The message file of -E is complete and closed when the run returns, also
  // for a caller that runs fenk within its own process.
  if (ctx.message_stream && ctx.message_stream != stderr && ctx.message_stream != stdout) {
    std::fclose(ctx.message_stream);
    ctx.message_stream = nullptr;
  }
  return status;
}

}  // namespace fenk
