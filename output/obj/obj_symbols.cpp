// Public, external and common symbols of the obj format, the entry point,
// and the special text of externals and commons.
#include <cstring>

#include "parse/scanner.h"
#include "core/util.h"
#include "core/context.h"
#include "output/obj/obj_state.h"
#include "parse/expr.h"

namespace fenk {

namespace {

// The sign is tested first because a negative number can have the kSegAbsolute bit set without
// being an absolute frame.
bool is_absolute_number(int32_t s) { return s == kNoSegment || (s >= 0 && (s & kSegAbsolute)); }

constexpr const char* kNoSpecialFeatures =
    "OBJ supports no special symbol features for this symbol type";

}  // namespace

// Sorts a symbol by name and segment number into the entry point, a segment or group label, an
// absolute public, a segment's public, or an external or common. The order of the tests matters:
// what matches no earlier case is taken for an external.
void ObjFormat::define_symbol(const char* name, int32_t segment, int32_t offset, int scope,
                              const char* special) {
  if (scope == kScopeSpecial) return;
  // Names that begin with "..@" are ordinary symbols and pass through. "..start" only sets the
  // entry point and is not recorded as a symbol.
  if (name[0] == '.' && name[1] == '.' && name[2] != '@') {
    if (std::strcmp(name, "..start") == 0) {
      entry_segment_ = segment;
      entry_offset_ = offset;
      return;
    }
    rep()(sev::Error, "unrecognised special symbol `%s'", name);
  }
  // Set only while select_section defines the segment's own label. The name goes to the segment,
  // and the return keeps it out of the symbol lists.
  if (segment_awaiting_name_) {
    segment_awaiting_name_->name = name;
    return;
  }
  if (group_awaiting_name_) {
    group_awaiting_name_->name = name;
    return;
  }
  if (is_segment_base(segment)) return;

  if (is_absolute_number(segment)) {
    if (scope != kScopeLocal) {
      ObjPublic pub;
      pub.name = name;
      pub.offset = static_cast<uint32_t>(offset);
      // A plain number has frame 0. For an absolute segment the marker bit is removed, so
      // kSegAbsolute + 0xB800 gives frame 0xB800.
      pub.frame = segment == kNoSegment ? 0 : static_cast<uint16_t>(segment & ~kSegAbsolute);
      absolute_publics_.push_back(std::move(pub));
    }
    if (special) rep()(sev::Error, "%s", kNoSpecialFeatures);
    return;
  }

  // The symbol lies in the starting segment before one was selected. The segment must exist before
  // the lookup below, or the symbol would be taken for an external. This comes before the local
  // test, so a local label creates the segment too.
  if (!any_segment_ && segment == first_segment_number_) ensure_default_segment();
  if (scope == kScopeLocal) return;

  if (ObjSegment* seg = find_segment(segment)) {
    seg->publics.push_back(ObjPublic{name, static_cast<uint32_t>(offset), 0});
    if (special) rep()(sev::Error, "%s", kNoSpecialFeatures);
    return;
  }

  // An external or common symbol.
  auto owned = std::make_unique<ObjExternal>();
  ObjExternal* ext = owned.get();
  ext->name = name;
  ext->segment_number = segment;
  if (scope == kScopeCommon) {
    // For a common symbol the offset argument carries its size.
    ext->common_size = static_cast<uint32_t>(offset);
    ext->element_size = 1;
  }
  // An external declared inside a 32-bit segment is by default relative to that segment's group
  // or, without one, to the segment itself. A "wrt" clause in the special text replaces this.
  if (current_segment_ && current_segment_->use32) {
    if (current_segment_->group) {
      ext->default_wrt_kind = DefaultWrtKind::Group;
      ext->wrt_group = current_segment_->group;
    } else {
      ext->default_wrt_kind = DefaultWrtKind::Segment;
      ext->wrt_segment = current_segment_;
    }
  }
  // The object stays where it is on the heap, so ext and the pointers kept in the maps and waiting
  // list remain good as externals_ grows.
  externals_.push_back(std::move(owned));
  if (special) read_external_special(*ext, special);
  ext->index = ++external_count_;
  external_by_number_[segment] = ext;
  // An empty special text gives read_external_special nothing to parse, so it is reported here.
  if (special && !*special) rep()(sev::Error, "%s", kNoSpecialFeatures);
}

// Reads clauses separated by colons: "wrt" with a segment or group name, "far" or "near", or an
// element size. Each turn of the loop must move p forward or leave the loop.
void ObjFormat::read_external_special(ObjExternal& ext, const char* special) {
  const char* p = special;
  while (*p) {
    if (text_compare_nocase_n(p, "wrt", 3) == 0) {
      p = skip_blanks(p + 3);
      const char* end = std::strchr(p, ':');
      // The name runs to the next colon or the end, without trailing blanks: "wrt dgroup :4"
      // yields "dgroup" and leaves "4" to be read.
      if (!end) end = p + std::strlen(p);
      const char* last = end;
      while (last > p && (last[-1] == ' ' || last[-1] == '\t')) --last;
      std::string target(p, last);
      p = *end == ':' ? end + 1 : end;
      ext.wrt_segment = nullptr;
      ext.wrt_group = nullptr;
      // A segment is preferred to a group of the same name. If neither exists yet, the external
      // waits in unresolved_wrt_ until resolve_wrt_names is called with that name.
      if (ObjSegment* seg = find_segment_named(target)) {
        ext.default_wrt_kind = DefaultWrtKind::Segment;
        ext.wrt_segment = seg;
      } else if (ObjGroup* grp = find_group_named(target)) {
        ext.default_wrt_kind = DefaultWrtKind::Group;
        ext.wrt_group = grp;
      } else {
        ext.default_wrt_kind = DefaultWrtKind::Name;
        ext.wrt_name = target;
        unresolved_wrt_.push_back(&ext);
      }
      continue;
    }
    bool far = text_compare_nocase_n(p, "far", 3) == 0;
    bool near = !far && text_compare_nocase_n(p, "near", 4) == 0;
    if (far || near) {
      // A nonzero common_size marks a common variable. Its element size is then 1 for far and 0
      // for near.
      if (ext.common_size != 0)
        ext.element_size = far ? 1 : 0;
      else
        rep()(sev::Error, "`%s': `far' keyword may only be applied to common variables\n",
              ext.name.c_str());
      p = skip_blanks(p + (far ? 3 : 4));
      continue;
    }
    if (*p == ':') {
      ++p;
      continue;
    }
    if (ext.common_size == 0) {
      rep()(sev::Error, "`%s': element-size specifications only apply to common variables",
            ext.name.c_str());
      // Skips just this clause, so that the ones after the colon are still read.
      const char* colon = std::strchr(p, ':');
      p = colon ? colon + 1 : p + std::strlen(p);
      continue;
    }
    // An element size: a critical expression.
    if (eval_) {
      Scanner scanner(rep());
      scanner.set_line(p);
      ScanToken tok;
      tok.kind = kTokNone;
      const ExprTerm* e =
          eval_->eval(&Scanner::scan, &scanner, tok, nullptr, kCritFirstPass, rep(), nullptr);
      if (!e) break;
      if (!expr_is_pure_number(e))
        rep()(sev::Error, "cannot use relocatable expression as common-variable element size");
      else
        ext.element_size = static_cast<uint32_t>(expr_offset_part(e));
      // The scanner's position shows where the expression ended, and parsing goes on from there.
      const char* next = scanner.cursor();
      if (next <= p) break;  // no progress: give up rather than loop
      p = next;
    } else {
      // Without an evaluator only a plain number is accepted.
      const char* colon = std::strchr(p, ':');
      std::string text(p, colon ? colon : p + std::strlen(p));
      bool err = false;
      int32_t v = read_number(text.c_str(), &err, rep());
      if (err)
        rep()(sev::Error, "cannot use relocatable expression as common-variable element size");
      else
        ext.element_size = static_cast<uint32_t>(v);
      p = colon ? colon + 1 : p + std::strlen(p);
    }
  }
}

}  // namespace fenk
