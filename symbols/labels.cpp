#include "symbols/labels.h"

#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

#include "driver/context.h"
#include "driver/format.h"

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

}  // namespace

struct LabelTable::Impl {
  Context& ctx;
  // Records never move: the formats and the index keep pointers into them.
  std::deque<LabelRecord> records;
  std::unordered_map<std::string_view, LabelRecord*> index;
  // Permanent texts: stored names, special texts and prefixed global names.
  // A deque never moves its elements, so every c_str() stays valid.
  std::deque<std::string> texts;
  std::string previous_label;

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
    if (local(name)) return previous_label + name;
    return name;
  }

  LabelRecord* find(const char* name) const {
    auto it = index.find(stored_name(name));
    return it == index.end() ? nullptr : it->second;
  }

  LabelRecord* find_or_create(const char* name) {
    std::string stored = stored_name(name);
    auto it = index.find(stored);
    if (it != index.end()) return it->second;
    records.emplace_back();
    LabelRecord* r = &records.back();
    r->name = keep(std::move(stored));
    index.emplace(std::string_view(r->name), r);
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
      if (format.define_symbol) format.define_symbol(full, segment, offset, kScopeGlobal, special);
      if (debug && debug->record_label)
        debug->record_label(full, segment, offset, kScopeGlobal, special);
    } else if (!(r.state & kLabelExternal)) {
      if (format.define_symbol) format.define_symbol(r.name, segment, offset, kScopeLocal, special);
      if (debug && debug->record_label)
        debug->record_label(written, segment, offset, kScopeLocal, special);
    }
  }
};

LabelTable::LabelTable(Context& ctx) : impl_(std::make_unique<Impl>(ctx)) {}

LabelTable::~LabelTable() = default;

bool LabelTable::is_local_name(const char* name) const { return impl_->local(name); }

bool LabelTable::starts_local(const char* name) const { return impl_->starts_local(name); }

bool LabelTable::value(const char* name, int32_t& segment, int32_t& offset) const {
  const LabelRecord* r = impl_->find(name);
  if (!r || !(r->state & kLabelDefined)) return false;
  segment = r->segment;
  offset = r->offset;
  return true;
}

bool LabelTable::is_external(const char* name) const {
  const LabelRecord* r = impl_->find(name);
  return r && (r->state & kLabelExternal);
}

void LabelTable::define(const char* name, int32_t segment, int32_t offset, const char* special,
                        bool is_normal, bool is_external, OutputFormat& format,
                        ErrorReporter rep) {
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
  } else if (m.local(name) && m.previous_label.empty()) {
    rep(sev::Error, "attempt to define a local label before any non-local labels");
  }
  r->segment = segment;
  r->offset = offset;
  r->is_normal = becomes_previous;
  if (m.ctx.state.stage == 1 || (!is_normal && !is_external && (segment & 1)))
    m.hand_over(*r, name, segment, offset, special, format);
}

void LabelTable::redefine(const char* name, int32_t segment, int32_t offset, const char* special,
                          bool /*is_normal*/, bool /*is_external*/, OutputFormat& format,
                          ErrorReporter rep) {
  Impl& m = *impl_;
  // Creating the record when missing means it can always be obtained.
  LabelRecord* r = m.find_or_create(name);
  (void)rep;
  if (!m.starts_local(name) && r->is_normal) m.previous_label = r->name;
  if (r->offset != offset) m.ctx.state.offsets_changed = true;
  r->offset = offset;
  if (m.ctx.state.stage == 1) m.hand_over(*r, name, segment, offset, special, format);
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
  if (format.define_symbol) format.define_symbol(r->name, segment, size, kScopeCommon, special);
  DebugFormat* debug = format.current_debug;
  if (debug && debug->record_label)
    debug->record_label(r->name, segment, size, kScopeCommon, special);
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
