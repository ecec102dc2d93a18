#include "symbols/labels.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <type_traits>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/format.h"

namespace fenk {

namespace {

// Segment value of a record that was created by a lookup but never defined.
constexpr int32_t kNotYetDefined = -4;

struct LabelRecord {
  int32_t segment = kNotYetDefined;
  int32_t offset = 0;
  const char* name = nullptr;          // stored name (permanent)
  const char* special_text = nullptr;  // from GLOBAL name:text (permanent), or null
  uint16_t state = 0;
  bool is_normal = false;
};

// Where the records live: each record with its stored name right after it,
// so a lookup that finds the record finds the name in the same cache line
// (a source's labels are looked up in no order; the misses are the cost).
// Records never move: the formats and the index keep pointers into them.
// A record is also known by a 32-bit reference (its block and its place
// there), which keeps the index's slots small.
class RecordArena {
 public:
  static constexpr uint32_t kNone = 0;
  // A new record of `name` and its reference; null when the references run
  // out (some 4 billion bytes of records).
  LabelRecord* make(std::string_view name, uint32_t& ref) {
    const size_t need = (sizeof(LabelRecord) + name.size() + 1 + kAlign - 1) & ~(kAlign - 1);
    if (need > left_) {
      if (blocks_.size() >= kMaxBlocks) return nullptr;
      // A record too big for a block has a block of its own.
      const size_t size = std::max(kBlockBytes, need);
      blocks_.push_back(std::make_unique_for_overwrite<unsigned char[]>(size));
      next_ = blocks_.back().get();
      left_ = size;
    }
    unsigned char* at = next_;
    const size_t place = static_cast<size_t>(at - blocks_.back().get()) / kAlign;
    ref = static_cast<uint32_t>(((blocks_.size() - 1) << kPlaceBits | place) + 1);
    next_ += need;
    left_ -= need;
    auto* r = new (at) LabelRecord;
    char* stored = reinterpret_cast<char*>(at + sizeof(LabelRecord));
    std::memcpy(stored, name.data(), name.size());
    stored[name.size()] = '\0';
    r->name = stored;
    return r;
  }
  LabelRecord* at(uint32_t ref) const {
    const uint32_t r = ref - 1;
    return reinterpret_cast<LabelRecord*>(blocks_[r >> kPlaceBits].get() +
                                          (r & ((1u << kPlaceBits) - 1)) * kAlign);
  }

 private:
  static constexpr size_t kAlign = alignof(LabelRecord);
  static constexpr size_t kBlockBytes = size_t{64} << 10;
  // Places of kAlign bytes in a block, and blocks, that a reference tells
  // apart (reference 0 is none).
  static constexpr int kPlaceBits = 13;
  static constexpr size_t kMaxBlocks = (size_t{1} << (32 - kPlaceBits)) - 1;
  static_assert(kBlockBytes / kAlign <= (size_t{1} << kPlaceBits));
  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
  unsigned char* next_ = nullptr;
  size_t left_ = 0;
};
static_assert(std::is_trivially_destructible_v<LabelRecord>);

// The index from stored name to record: open addressing over slots of the
// name's hash and the record's reference (8 bytes: the slots of a large
// source's labels stay small in the cache), so a probe reads the record
// only when the hash matches.
class NameIndex {
 public:
  explicit NameIndex(const RecordArena& records) : records_(records) {}
  LabelRecord* find(std::string_view name) const {
    if (slots_.empty()) return nullptr;
    return find(name.data(), name.size(), hash(name));
  }
  // The same for a name ended by a null: its hash and length in one walk.
  LabelRecord* find(const char* name) const {
    if (slots_.empty()) return nullptr;
    uint32_t h = kHashStart;
    size_t n = 0;
    for (; name[n]; ++n) h = step(h, name[n]);
    return find(name, n, finish(h));
  }
  // `name` (the record's stored name) must not be in the index yet.
  void insert(std::string_view name, uint32_t ref) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    place(hash(name), ref);
    ++count_;
  }

 private:
  struct Slot {
    uint32_t hash = 0;
    uint32_t ref = RecordArena::kNone;
  };

  // Whether the stored name is the n characters at `name`. Names are short:
  // compared in place, without a call.
  static bool same_name(const char* stored, const char* name, size_t n) {
    for (size_t k = 0; k < n; ++k)
      if (stored[k] != name[k]) return false;
    return stored[n] == '\0';
  }
  static constexpr uint32_t kHashStart = 2166136261u;
  static uint32_t step(uint32_t h, char c) { return (h ^ static_cast<unsigned char>(c)) * 16777619u; }
  static uint32_t finish(uint32_t h) { return h ^ (h >> 16); }
  static uint32_t hash(std::string_view s) {
    uint32_t h = kHashStart;
    for (char c : s) h = step(h, c);
    return finish(h);
  }
  // The record of the n characters at `name`: a stored name matches when
  // its n characters are these and its null comes after them.
  LabelRecord* find(const char* name, size_t n, uint32_t h) const {
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.ref == RecordArena::kNone) return nullptr;
      if (slot.hash == h) {
        LabelRecord* r = records_.at(slot.ref);
        if (same_name(r->name, name, n)) return r;
      }
    }
  }
  void place(uint32_t h, uint32_t ref) {
    size_t i = h & mask_;
    while (slots_[i].ref != RecordArena::kNone) i = (i + 1) & mask_;
    slots_[i] = Slot{h, ref};
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old)
      if (slot.ref != RecordArena::kNone) place(slot.hash, slot.ref);
  }

  const RecordArena& records_;
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

}  // namespace

struct LabelTable::Impl {
  Context& ctx;
  RecordArena records;
  NameIndex index{records};
  // Permanent texts: stored names, special texts and prefixed global names.
  // A deque never moves its elements, so every c_str() stays valid.
  std::deque<std::string> texts;
  // The stored name of the last label that was not local (permanent, like
  // every stored name): local names are joined to it.
  const char* previous_label = "";
  mutable LabelRecord* last_found = nullptr;

  explicit Impl(Context& c) : ctx(c) {}

  const char* keep(std::string text) {
    texts.push_back(std::move(text));
    return texts.back().c_str();
  }

  bool tasm() const { return ctx.settings.tasm_mode; }

  bool local(const char* name) const {
    return (name[0] == '.' || (tasm() && name[0] == '@')) && name[1] != '.';
  }
  bool starts_local(const char* name) const {
    return name[0] == '.' || (tasm() && name[0] == '@');
  }

  // The name under which `name` is stored: local names are joined to the
  // previous label.
  std::string stored_name(const char* name) const {
    if (local(name)) return std::string(previous_label) + name;
    return name;
  }

  LabelRecord* find(const char* name) const {
    // A name that is not local is its own stored name: no copy is made. A
    // reference is asked about twice in a row (external? value?), and a
    // record, once made, stays the one of its name: the last one found is
    // tried first.
    if (local(name)) return find_local(name);
    if (last_found && same_text(last_found->name, name)) return last_found;
    LabelRecord* r = index.find(name);
    if (r) last_found = r;
    return r;
  }
  // strcmp(a, b) == 0 without a call.
  static bool same_text(const char* a, const char* b) {
    for (; *a == *b; ++a, ++b)
      if (!*a) return true;
    return false;
  }
  // A local name, by the stored name it is joined to (out of line: it makes
  // a string).
  [[gnu::noinline]] LabelRecord* find_local(const char* name) const {
    return index.find(stored_name(name));
  }

  LabelRecord* find_or_create(const char* name) {
    LabelRecord* r;
    uint32_t ref = RecordArena::kNone;
    if (!local(name)) {
      // A name that is not local is its own stored name.
      if ((r = index.find(name))) return r;
      r = records.make(name, ref);
    } else {
      const std::string stored = stored_name(name);
      if ((r = index.find(stored))) return r;
      r = records.make(stored, ref);
    }
    if (!r) {
      ctx.report(sev::Fatal | sev::NoLocation, "out of memory");
      throw AbortRun{1};  // a reporter that returned from a Fatal still ends the run
    }
    index.insert(std::string_view(r->name), ref);
    return r;
  }

  // Give the symbol to the output format and its debug format.
  void hand_over(const LabelRecord& r, const char* written, int32_t segment, int32_t offset,
                 const char* special, OutputFormat& format) {
    if (!special) special = r.special_text;
    DebugFormat* debug = format.current_debug;
    if (r.state & kLabelGlobal) {
      const char* full =
          keep(ctx.settings.global_prefix + r.name + ctx.settings.global_postfix);
      format.define_symbol(full, segment, offset, kScopeGlobal, special);
      if (debug) debug->record_label(full, segment, offset, kScopeGlobal, special);
    } else if (!(r.state & kLabelExternal)) {
      format.define_symbol(r.name, segment, offset, kScopeLocal, special);
      if (debug) debug->record_label(written, segment, offset, kScopeLocal, special);
    }
  }
};

LabelTable::LabelTable(Context& ctx) : impl_(std::make_unique<Impl>(ctx)) {}

LabelTable::~LabelTable() = default;

bool LabelTable::is_local_name(const char* name) const { return impl_->local(name); }

bool LabelTable::starts_local(const char* name) const { return impl_->starts_local(name); }

bool LabelTable::lookup(const char* name, int32_t& segment, int32_t& offset,
                        bool* external) const {
  const LabelRecord* r = impl_->find(name);
  if (external) *external = r && (r->state & kLabelExternal);
  if (!r || !(r->state & kLabelDefined)) {
    if (lookup_log_) log_lookup(LabelLookup{});
    return false;
  }
  segment = r->segment;
  offset = r->offset;
  if (lookup_log_) log_lookup(LabelLookup{r, r->segment, r->offset});
  return true;
}

void LabelTable::log_lookup(const LabelLookup& lookup) const { lookup_log_->push_back(lookup); }

LabelLookup LabelTable::now(const LabelLookup& lookup) {
  const auto* r = static_cast<const LabelRecord*>(lookup.record);
  if (!r || !(r->state & kLabelDefined)) return LabelLookup{};
  return LabelLookup{r, r->segment, r->offset};
}

bool LabelTable::unchanged(const LabelLookup& lookup) {
  const auto* r = static_cast<const LabelRecord*>(lookup.record);
  return r && (r->state & kLabelDefined) && r->segment == lookup.segment &&
         r->offset == lookup.offset;
}

const void* LabelTable::handle(const char* name) const { return impl_->find(name); }

bool LabelTable::is_external(const char* name) const {
  const LabelRecord* r = impl_->find(name);
  return r && (r->state & kLabelExternal);
}

void LabelTable::define(const char* name, int32_t segment, int32_t offset, const char* special,
                        bool is_normal, bool is_external, OutputFormat& format,
                        ErrorReporter rep) {
  // A first definition in the final pass (a ".." EQU, a name a format makes)
  // is not handed over: the symbols went to the output before.
  const Pass& pass = impl_->ctx.state.pass;
  const bool hand_over = (pass.hands_over_symbols() && !pass.final()) ||
                         (!is_normal && !is_external && (segment & 1));
  define_record(name, segment, offset, special, is_normal, is_external, format, rep, hand_over);
}

void LabelTable::define_external(const char* name, int32_t segment, OutputFormat& format,
                                 ErrorReporter rep) {
  define_record(name, segment, 0, nullptr, false, true, format, rep, true);
}

void LabelTable::define_record(const char* name, int32_t segment, int32_t offset,
                               const char* special, bool is_normal, bool is_external,
                               OutputFormat& format, ErrorReporter rep, bool hand_over) {
  Impl& m = *impl_;
  LabelRecord* r = m.find_or_create(name);
  if (r->state & kLabelDefined) {
    rep(sev::Error, "symbol `%s' redefined", name);
    return;
  }
  r->state |= kLabelDefined;
  if (is_external) r->state |= kLabelExternal;
  bool becomes_previous = !m.starts_local(name) && is_normal;
  if (becomes_previous) {
    m.previous_label = r->name;
  } else if (m.local(name) && !*m.previous_label) {
    rep(sev::Error, "attempt to define a local label before any non-local labels");
  }
  r->segment = segment;
  r->offset = offset;
  r->is_normal = becomes_previous;
  if (hand_over) m.hand_over(*r, name, segment, offset, special, format);
}

void LabelTable::redefine(const char* name, int32_t segment, int32_t offset, const char* special,
                          bool /*is_normal*/, bool /*is_external*/, OutputFormat& format,
                          ErrorReporter rep) {
  (void)rep;
  const void* handle = nullptr;
  redefine_known(handle, name, segment, offset, special, format);
}

void LabelTable::redefine_known(const void*& handle, const char* name, int32_t segment,
                                int32_t offset, const char* special, OutputFormat& format) {
  Impl& m = *impl_;
  // Creating the record when missing means it can always be obtained.
  if (!handle) handle = m.find_or_create(name);
  auto* r = static_cast<LabelRecord*>(const_cast<void*>(handle));
  if (!m.starts_local(name) && r->is_normal) m.previous_label = r->name;
  // A value whose segment was unknown when it was first defined (an EQU
  // that refers forward to a label) gets its segment in a later pass.
  if (r->offset != offset || r->segment != segment) m.ctx.state.offsets_changed = true;
  r->offset = offset;
  r->segment = segment;
  if (m.ctx.state.pass.hands_over_symbols()) m.hand_over(*r, name, segment, offset, special, format);
}

void LabelTable::set_value(const void* handle, int32_t segment, int32_t offset) {
  auto* r = static_cast<LabelRecord*>(const_cast<void*>(handle));
  r->segment = segment;
  r->offset = offset;
}

void LabelTable::hand_over(const char* name, OutputFormat& format) {
  Impl& m = *impl_;
  LabelRecord* r = m.find(name);
  if (!r || !(r->state & kLabelDefined) || (r->state & kLabelExternal)) return;
  m.hand_over(*r, name, r->segment, r->offset, nullptr, format);
}

void LabelTable::define_common(const char* name, int32_t segment, int32_t size,
                               const char* special, OutputFormat& format, ErrorReporter rep) {
  Impl& m = *impl_;
  LabelRecord* r = m.find_or_create(name);
  if (r->state & kLabelDefined) {
    rep(sev::Error, "symbol `%s' redefined", name);
    return;
  }
  r->state |= kLabelDefined;
  // A common symbol does not become the previous label: COMMON is only
  // executed in the first pass, so local labels after it would be joined to
  // different names from one pass to the next.
  if (m.starts_local(name)) rep(sev::Error, "attempt to define a local label as a common variable");
  r->segment = segment;
  r->offset = 0;
  format.define_symbol(r->name, segment, size, kScopeCommon, special);
  DebugFormat* debug = format.current_debug;
  if (debug) debug->record_label(r->name, segment, size, kScopeCommon, special);
}

void LabelTable::declare_global(const char* name, const char* special, ErrorReporter rep) {
  Impl& m = *impl_;
  if (m.local(name)) {
    rep(sev::Error, "attempt to declare local symbol `%s' as global", name);
    return;
  }
  LabelRecord* r = m.find_or_create(name);
  uint16_t bits = r->state & (kLabelDefined | kLabelGlobal);
  if (bits == 0) {
    r->state = kLabelGlobal;
    r->special_text = special ? m.keep(special) : nullptr;
  } else if (bits == kLabelDefined) {
    if (!(r->state & kLabelExternal))
      rep(sev::Error, "symbol `%s': GLOBAL directive must appear before symbol definition", name);
  }
}

}  // namespace fenk
