// The flat binary format's record, its section table, the SECTION attributes,
// ORG and the labels collected for the map file.
#include "output/bin/bin_format.h"

#include <cstring>

#include "core/util.h"
#include "core/context.h"
#include "parse/expr.h"
#include "symbols/labels.h"

namespace fenk {
namespace bin {

namespace {

// Sections are created by name as they are selected, each with one segment index for its load
// address and one for its virtual address; code and labels use the virtual one. init clears
// everything and makes `.text`. Pass 1 creates sections without reading their attributes; other
// passes parse the attribute text, evaluate its values and set fields and flags in the section.
// Selecting a null name drops the addresses and origin given so far, so that they can be given
// again. define_symbol files each label with its section and finds it again by name when it
// returns.
bool is_power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

BinFormat::BinFormat(Context& ctx, BinLabelLookup lookup)
    : OutputFormat("flat-form binary files (e.g. DOS .COM, .SYS)", "bin"),
      ctx_(ctx),
      lookup_(std::move(lookup)) {
  debug_formats = {null_debug_format()};
  standard_macros = kStandardMacros;
}

BinFormat::~BinFormat() { close_map(); }

// Sections own their label lists, and the recorded entries and both lookup maps point into the
// sections. They are therefore all cleared together with storage_, and so is last_section_; one
// left behind would dangle. `.text` is created last, on the empty tables, and becomes the current
// location through its virtual index.
void BinFormat::init(std::FILE* out, ErrorReporter rep, LabelDefineFn define, Evaluator* eval) {
  out_ = out;
  rep_ = rep ? rep : silent_reporter();
  scanner_.set_reporter(rep_);
  define_ = std::move(define);
  eval_ = eval;
  relocs_.clear();
  no_section_labels_.clear();
  clear_recorded();
  origin_defined_ = false;
  storage_.clear();
  by_name_.clear();
  by_index_.clear();
  last_section_ = nullptr;
  sections_ = last_created_ = nullptr;
  text_ = create_section(".text");
  text_->prior = nullptr;
  text_->flags |= kTypeDefined | kProgbits;
  ctx_.state.location.segment = text_->vstart_index;
}

BinSection* BinFormat::find_section_by_name(const std::string& name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

// A hit is remembered in last_index_ and last_section_; a miss leaves the remembered pair as it
// was. Both indexes of a section lead to the same record.
BinSection* BinFormat::look_up_section(int32_t index) const {
  // An index, once given to a section, stays that section's until the
  // table is cleared.
  auto it = by_index_.find(index);
  if (it == by_index_.end()) return nullptr;
  last_index_ = index;
  last_section_ = it->second;
  return last_section_;
}

// The record is allocated on its own, so its address holds when storage_ grows; the maps, the next
// and prior links and the label entries rely on that. The name must not be in the table yet:
// emplace would keep the older section under that name while the new one still joined the list.
BinSection* BinFormat::create_section(const std::string& name) {
  storage_.push_back(std::make_unique<BinSection>());
  BinSection* s = storage_.back().get();
  s->name = name;
  s->start_index = ctx_.segments.fresh();
  s->vstart_index = ctx_.segments.fresh();
  // By default a section comes after the one created before it; the callers clear this for `.text`
  // and `.bss`.
  s->prior = last_created_;
  if (last_created_)
    last_created_->next = s;
  else
    sections_ = s;
  last_created_ = s;
  by_name_.emplace(name, s);
  by_index_.emplace(s->start_index, s);
  by_index_.emplace(s->vstart_index, s);
  return s;
}

// The section's name is put in with its own dot, so `.data` gives `section..data.start` and
// `section..data.vstart`. Both are defined at offset 0, and differ only in the segment index that
// carries the address. Just the sections in the list at this moment get labels.
void BinFormat::define_section_labels() {
  if (define_) {
    for (BinSection* s = sections_; s; s = s->next) {
      std::string start = "section." + s->name + ".start";
      std::string vstart = "section." + s->name + ".vstart";
      define_(start.c_str(), s->start_index, 0, nullptr, false, false);
      define_(vstart.c_str(), s->vstart_index, 0, nullptr, false, false);
    }
  }
  section_labels_defined_ = true;
}

// Returns the virtual index of the selected section. A null name asks for the default section and
// resets what a pass may define anew; otherwise the first word is the section name and the rest
// its attributes.
int32_t BinFormat::select_section(const char* name, int pass, int* bits) {
  // Selecting a section needs `.text` to exist, so the tables are built here if init has not yet
  // run.
  if (!text_) init(out_, rep_, define_, eval_);
  if (!name) {
    origin_defined_ = false;
    // Without this, a start address whose value changed between passes would be reported as
    // redefined, and an alignment could not become smaller. The type and follows flags are kept.
    for (BinSection* s = sections_; s; s = s->next)
      s->flags &= ~(kStartDefined | kAlignDefined | kVstartDefined | kValignDefined);
    // Waiting until after pass 1 lets the labels cover the sections which that pass created. The
    // flag keeps later passes from defining them twice.
    if (pass != 1 && !section_labels_defined_) define_section_labels();
    if (bits) *bits = 16;
    text_->flags |= kTypeDefined | kProgbits;
    return text_->vstart_index;
  }

  const char* end = name;
  while (*end && !is_space(*end)) ++end;
  std::string section_name(name, end);
  const char* attributes = *end ? end + 1 : end;

  BinSection* s = find_section_by_name(section_name);
  if (!s) {
    s = create_section(section_name);
    if (section_name == ".data") {
      s->flags |= kTypeDefined | kProgbits;
    } else if (section_name == ".bss") {
      s->flags |= kTypeDefined | kNobits;
      // Cuts the default link to the section created before it, which create_section has just set.
      s->prior = nullptr;
    }
  }
  if (pass != 1) {
    apply_section_attributes(*s, attributes, pass);
    // The default comes after the attributes, so a first `nobits` is still accepted. Once it is
    // set, a later `nobits` for the same section is refused by set_type, because the type flags
    // outlast the pass.
    if (!s->has(kTypeDefined)) s->flags |= kTypeDefined | kProgbits;
  }
  return s->vstart_index;
}

// Returns 0 when there is no evaluator or no result, 1 when the result is not a pure number, and 2
// when it is. `value` is written only for 2. The callers hand in the pass number as `critical`.
int BinFormat::evaluate(const std::string& text, int critical, uint32_t& value) {
  if (!eval_) return 0;
  scanner_.reset();
  scanner_.set_line(text.c_str());
  ScanToken tok;
  tok.kind = kTokNone;
  const ExprTerm* e = eval_->eval(&Scanner::scan, &scanner_, tok, nullptr, critical, rep_, nullptr);
  if (!e) return 0;
  if (!expr_is_pure_number(e)) return 1;
  value = static_cast<uint32_t>(expr_offset_part(e));
  return 2;
}

// Reads one attribute at p and moves p past it. None leaves p at the end of the text or at an
// unknown word, which the caller tells apart by *p. Failed has consumed at least the keyword, so a
// caller that simply tries again still reaches the end. For follows= and vfollows= the name is
// left at p for their setters.
AttributeResult BinFormat::read_section_attribute(const char*& p, SectionAttribute& attr,
                                                  uint32_t& value, int pass) {
  while (is_space(*p)) ++p;
  if (!*p) return AttributeResult::None;

  struct Keyword {
    const char* text;
    SectionAttribute attr;
    bool is_word;  // a bare word that must end at white space or the end
  };
  static const Keyword kKeywords[] = {
      {"align=", SectionAttribute::Align, false},
      {"start=", SectionAttribute::Start, false},
      {"follows=", SectionAttribute::Follows, false},
      {"vstart=", SectionAttribute::Vstart, false},
      {"valign=", SectionAttribute::Valign, false},
      {"vfollows=", SectionAttribute::Vfollows, false},
      {"nobits", SectionAttribute::Nobits, true},
      {"progbits", SectionAttribute::Progbits, true},
  };
  const Keyword* found = nullptr;
  for (const Keyword& k : kKeywords) {
    if (!starts_with_nocase(p, k.text)) continue;
    if (k.is_word) {
      // `nobits` followed directly by other characters is an unknown word, not the attribute. The
      // forms ending in `=` need no such check.
      char after = p[std::strlen(k.text)];
      if (after && !is_space(after)) continue;
    }
    found = &k;
    break;
  }
  if (!found) return AttributeResult::None;
  attr = found->attr;
  p += std::strlen(found->text);
  if (attr == SectionAttribute::Follows || attr == SectionAttribute::Vfollows ||
      attr == SectionAttribute::Nobits || attr == SectionAttribute::Progbits)
    return AttributeResult::Found;

  std::string text;
  // A value with blanks in it needs parentheses. `start=(4*(2+3)) align=16` takes the depth
  // through 1, 2, 1, 0 and yields `4*(2+3)`. Without them, `align=4 + 4` yields 4, and `+` and `4`
  // are then reported as unknown attributes.
  if (*p == '(') {
    const char* q = p;
    int depth = 0;
    char quote = 0;
    for (;;) {
      char c = *q;
      if (!c) {
        p = q;
        if (quote)
          rep_(sev::Error, "invalid syntax in `section' directive");
        else
          rep_(sev::Error, "expecting `)'");
        return AttributeResult::Failed;
      }
      // Parentheses inside a quoted string do not count towards the depth.
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (--depth == 0) break;
      }
      ++q;
    }
    text.assign(p + 1, q);
    p = q + 1;
  } else {
    const char* q = p;
    while (*q && !is_space(*q)) ++q;
    text.assign(p, q);
    p = *q ? q + 1 : q;
  }
  if (text.empty()) {
    rep_(sev::Warning, "No value given to attribute in `section' directive");
    return AttributeResult::Failed;
  }
  switch (evaluate(text, pass, value)) {
    case 0:
      rep_(sev::Error, "Invalid attribute value specified in `section' directive.");
      return AttributeResult::Failed;
    case 1:
      rep_(sev::Error, "section attribute value must be a critical expression");
      return AttributeResult::Failed;
    default:
      return AttributeResult::Found;
  }
}

// The load and the virtual address follow one pattern: a start address and an
// alignment that must agree with it, and a start that excludes following
// another section. Each space is described once, messages included.
struct BinFormat::AddressSpace {
  // Pointers to members let set_start and set_align work on either address of a section; the three
  // masks are the matching bits in its flags.
  uint32_t BinSection::*start;
  uint32_t BinSection::*align;
  uint32_t start_defined, align_defined, follows_defined;
  const char* start_vs_follows;  // start given after follows
  const char* start_redefined;
  const char* start_vs_align;  // start not a multiple of the alignment given before
  const char* align_not_power;
  const char* align_vs_start;  // alignment that the start given before does not meet
};

const BinFormat::AddressSpace BinFormat::kLoadSpace = {
    &BinSection::start,
    &BinSection::align,
    kStartDefined,
    kAlignDefined,
    kFollowsDefined,
    "cannot combine `start' and `follows' section attributes",
    "section start address redefined",
    "`start' address conflicts with section alignment",
    "argument to `align' is not a power of two",
    "`align' value conflicts with section start address",
};

const BinFormat::AddressSpace BinFormat::kVirtualSpace = {
    &BinSection::vstart,
    &BinSection::valign,
    kVstartDefined,
    kValignDefined,
    kVfollowsDefined,
    "cannot combine `vstart' and `vfollows' section attributes",
    "section virtual start address (vstart) redefined",
    "`vstart' address conflicts with `valign' value",
    "argument to `valign' is not a power of two",
    "`valign' value conflicts with `vstart' address",
};

// Repeating the same address is accepted, a different one is not. With align=16 given before,
// start=0x104 leaves 0x104 & 15 = 4 and is reported, but the address stays stored.
void BinFormat::set_start(BinSection& s, uint32_t value, const AddressSpace& a) {
  if (s.has(a.follows_defined)) {
    rep_(sev::Error, "%s", a.start_vs_follows);
    return;
  }
  if (s.has(a.start_defined) && s.*a.start != value) {
    rep_(sev::Error, "%s", a.start_redefined);
    return;
  }
  s.*a.start = value;
  s.flags |= a.start_defined;
  // A start address makes the alignment given before it pointless.
  if (s.has(a.align_defined)) {
    if (s.*a.start & (s.*a.align - 1)) rep_(sev::Error, "%s", a.start_vs_align);
    s.flags &= ~a.align_defined;
  }
}

// The power-of-two test comes first because value - 1 then serves as the mask of the low bits, and
// it also rejects 0. With start=0x100, an alignment of 16 passes, while 0x200 gives 0x100 & 0x1FF
// = 0x100 and is refused, leaving the section unchanged.
void BinFormat::set_align(BinSection& s, uint32_t value, const AddressSpace& a) {
  if (!is_power_of_two(value)) {
    rep_(sev::Error, "%s", a.align_not_power);
    return;
  }
  // The largest alignment given wins.
  if (s.has(a.align_defined) && s.*a.align > value) value = s.*a.align;
  if (s.has(a.start_defined) && (s.*a.start & (value - 1))) {
    rep_(sev::Error, "%s", a.align_vs_start);
    return;
  }
  s.*a.align = value;
  s.flags |= a.align_defined;
}

namespace {
// The section name after follows= or vfollows=: up to a blank or tab.
std::string read_section_name(const char*& p) {
  const char* q = p;
  while (*q && *q != ' ' && *q != '\t') ++q;
  std::string name(p, q);
  p = (*q == ' ' || *q == '\t') ? q + 1 : q;
  return name;
}
}  // namespace

// follows= takes the name and then objects to a start address; vfollows=
// objects to a virtual start before it reads the name, which is then left
// to be read as the next attribute.
void BinFormat::set_follows(BinSection& s, const char*& p) {
  std::string name = read_section_name(p);
  if (name.empty()) {
    rep_(sev::Error, "expecting section name for `follows' attribute");
    return;
  }
  if (s.has(kStartDefined)) rep_(sev::Error, "%s", kLoadSpace.start_vs_follows);
  // Only the name is stored and no section is looked up, so it may be one that is declared further
  // on.
  s.follows = name;
  s.flags |= kFollowsDefined;
}

void BinFormat::set_vfollows(BinSection& s, const char*& p) {
  if (s.has(kVstartDefined)) {
    rep_(sev::Error, "%s", kVirtualSpace.start_vs_follows);
    return;
  }
  std::string name = read_section_name(p);
  if (name.empty()) {
    rep_(sev::Error, "expecting section name for `vfollows' attribute");
    return;
  }
  s.vfollows = name;
  s.flags |= kVfollowsDefined;
}

// Giving the type a section already has is accepted, which lets each pass repeat it. `.text` and
// `.bss` have theirs from creation, so the opposite word is an error for them.
void BinFormat::set_type(BinSection& s, bool nobits) {
  if (s.has(kTypeDefined) && s.has(nobits ? kProgbits : kNobits)) {
    rep_(sev::Error, nobits ? "attempt to change section type from progbits to nobits"
                            : "attempt to change section type from nobits to progbits");
    return;
  }
  s.flags |= kTypeDefined | (nobits ? kNobits : kProgbits);
}

void BinFormat::apply_section_attributes(BinSection& s, const char* text, int pass) {
  const char* p = text;
  for (;;) {
    SectionAttribute attr = SectionAttribute::Align;
    uint32_t value = 0;
    AttributeResult r = read_section_attribute(p, attr, value, pass);
    // The error has been reported and p has moved on, so the remaining attributes are still read.
    if (r == AttributeResult::Failed) continue;
    if (r == AttributeResult::None) {
      if (!*p) return;
      const char* q = p;
      while (*q && !is_space(*q)) ++q;
      std::string word(p, q);
      p = *q ? q + 1 : q;
      rep_(sev::Warning, "ignoring unknown section attribute: \"%s\"", word.c_str());
      continue;
    }
    switch (attr) {
      case SectionAttribute::Start: set_start(s, value, kLoadSpace); break;
      case SectionAttribute::Align: set_align(s, value, kLoadSpace); break;
      case SectionAttribute::Follows: set_follows(s, p); break;
      case SectionAttribute::Vstart: set_start(s, value, kVirtualSpace); break;
      case SectionAttribute::Valign: set_align(s, value, kVirtualSpace); break;
      case SectionAttribute::Vfollows: set_vfollows(s, p); break;
      case SectionAttribute::Nobits: set_type(s, true); break;
      case SectionAttribute::Progbits: set_type(s, false); break;
    }
  }
}

// A failed evaluation or a conflicting value leaves the earlier origin in force. Repeating an ORG
// with the same value within a pass is accepted.
void BinFormat::handle_org(const char* value, int pass) {
  uint32_t v = 0;
  switch (evaluate(value ? value : "", pass, v)) {
    case 0:
      rep_(sev::Error, "No or invalid offset specified in ORG directive.");
      return;
    case 1:
      rep_(sev::Error, "org value must be a critical expression");
      return;
    default:
      break;
  }
  if (origin_defined_ && v != origin_) {
    rep_(sev::Error, "program origin redefined");
    return;
  }
  origin_ = v;
  origin_defined_ = true;
}

// Returns 1 when the directive belongs to this format, even if its value was rejected, and 0
// otherwise. MAP is acted on in pass 1 alone but claimed in every pass.
int BinFormat::handle_directive(const char* directive, const char* value, int pass) {
  if (text_compare_nocase(directive, "org") == 0) {
    handle_org(value, pass);
    return 1;
  }
  if (text_compare_nocase(directive, "map") == 0) {
    if (pass == 1) handle_map(value ? value : "");
    return 1;
  }
  return 0;
}

namespace {
// FNV-1a over the bytes, with the high bits folded into the low ones at the end because the slot
// number is taken from the low bits. The cast keeps characters above 127 from being sign-extended
// into the upper bits.
uint32_t name_hash(std::string_view name) {
  uint32_t h = 2166136261u;
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h ^ (h >> 15);
}
}  // namespace

void BinFormat::define_symbol(const char* name, int32_t segment, int32_t offset, int scope,
                              const char* special) {
  if (special) {
    rep_(sev::Error, "binary format does not support any special symbol types");
    return;
  }
  // Names such as `..start` are refused, while those beginning with `..@` pass as ordinary labels.
  if (name[0] == '.' && name[1] == '.' && name[2] != '@') {
    rep_(sev::Error, "unrecognised special symbol `%s'", name);
    return;
  }
  if (scope == kScopeCommon) {
    rep_(sev::Error, "binary output format does not support common variables");
    return;
  }
  if (scope == kScopeSpecial) return;  // special text only, and there was none
  // A label handed over again in a later pass keeps its first place.
  const std::string_view key(name);
  // Labels tend to return in the order they were recorded, so the expected entry is tried with one
  // comparison before any hashing. A new label does not move recorded_next_: a first pass without
  // repeats leaves it at 0, where the next pass begins.
  if (recorded_next_ < recorded_.size()) {
    const Recorded& next = recorded_[recorded_next_];
    MapLabel& l = (*next.list)[next.index];
    if (l.name == key) {
      l.offset = offset;
      ++recorded_next_;
      return;
    }
  }
  const uint32_t h = name_hash(key);
  size_t entry = 0;
  if (MapLabel* l = find_recorded(key, h, entry)) {
    l->offset = offset;
    // Picks up the order again after the label just found, so the ones following it can take the
    // short way.
    recorded_next_ = entry + 1;
    return;
  }
  BinSection* s = find_section_by_index(segment);
  std::vector<MapLabel>& list = s ? s->labels : no_section_labels_;
  list.push_back(MapLabel{name, offset});
  // The label is recorded as list and index because push_back may move the labels themselves. The
  // lists must keep their order while labels are still being defined.
  recorded_.push_back(Recorded{&list, list.size() - 1});
  index_recorded(h, recorded_.size() - 1);
}

// A slot holds the hash in its upper half and the entry number plus one in its lower half, so 0
// can mean empty even for entry 0 with hash 0. The probe ends because index_recorded leaves at
// least half the slots empty. `entry` is meaningful only when a label is returned.
MapLabel* BinFormat::find_recorded(std::string_view name, uint32_t hash, size_t& entry) const {
  if (recorded_slots_.empty()) return nullptr;
  const size_t mask = recorded_slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint64_t slot = recorded_slots_[i];
    if (slot == 0) return nullptr;
    if (static_cast<uint32_t>(slot >> 32) != hash) continue;
    entry = static_cast<size_t>(slot & 0xFFFFFFFFu) - 1;
    MapLabel& l = (*recorded_[entry].list)[recorded_[entry].index];
    if (l.name == name) return &l;
  }
}

void BinFormat::index_recorded(uint32_t hash, size_t entry) {
  const auto place = [this](uint64_t slot) {
    const size_t mask = recorded_slots_.size() - 1;
    size_t i = static_cast<size_t>(slot >> 32) & mask;
    while (recorded_slots_[i]) i = (i + 1) & mask;
    recorded_slots_[i] = slot;
  };
  // The size starts at 1024 and doubles, staying a power of two as the mask requires. The 513th
  // label has entry 512, and 2 * 513 = 1026 exceeds 1024, so the table grows to 2048 before that
  // label is placed.
  if (2 * (entry + 1) > recorded_slots_.size()) {
    // Grown to twice the entries; a slot keeps its name's hash, so the
    // names are not read again.
    std::vector<uint64_t> old(recorded_slots_.empty() ? 1024 : 2 * recorded_slots_.size(), 0);
    old.swap(recorded_slots_);
    for (const uint64_t slot : old)
      if (slot) place(slot);
  }
  place((uint64_t{hash} << 32) | (entry + 1));
}

void BinFormat::clear_recorded() {
  recorded_.clear();
  recorded_slots_.clear();
  recorded_next_ = 0;
}

void BinFormat::output_file_name(const std::string& in, std::string& out, ErrorReporter rep) {
  derive_output_name(in, out, "", rep);
  input_name_ = in;
  output_name_ = out;
}

}  // namespace bin

std::unique_ptr<OutputFormat> make_bin_format(Context& ctx, BinLabelLookup lookup) {
  return std::make_unique<bin::BinFormat>(ctx, std::move(lookup));
}

std::unique_ptr<OutputFormat> make_bin_format(Context& ctx) {
  Context* c = &ctx;
  // The label table is looked up through the context at each call, so it may be set after the
  // format is made; while there is none, a label counts as unknown. The context must outlive the
  // format.
  return make_bin_format(ctx, [c](const char* name, int32_t& segment, int32_t& offset) {
    return c->labels && c->labels->value(name, segment, offset);
  });
}

}  // namespace fenk
