// Collecting the output of the final pass, laying the sections out, patching
// the recorded address fields and writing the flat image.
#include <array>
#include <cstdarg>
#include <cstring>
#include <utility>

#include "core/util.h"
#include "core/context.h"
#include "output/bin/bin_format.h"

namespace fenk::bin {

namespace {

uint32_t align_up(uint32_t x, uint32_t a) { return (x + a - 1) & ~(a - 1); }

void append_le(std::vector<uint8_t>& out, uint32_t v, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(i < 4 ? v >> (8 * i) : 0u));
}

}  // namespace

void BinFormat::fatal(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  rep_.vreport(sev::Fatal, fmt, ap);
  va_end(ap);
  throw AbortRun{1};  // a reporter that returned from a Fatal still ends the run
}

void BinFormat::add_reloc(BinSection& s, int32_t size, int32_t target, int32_t relative) {
  relocs_.push_back(BinReloc{s.length, size, target, relative, &s});
}

void BinFormat::emit(int32_t segto, const void* data, uint32_t type, int32_t segment,
                     int32_t wrt) {
  // The usual piece: a few bytes of code for the section of the piece before,
  // a section that holds bytes and has room for them. What emit_piece would
  // do with it, without its checks.
  const uint32_t size = type & OutKind::SizeMask;
  if ((type & OutKind::KindMask) == OutKind::RawData && size <= 8 && wrt == kNoSegment &&
      segto != kNoSegment && last_section_ && last_index_ == segto) {
    BinSection* s = last_section_;
    std::vector<uint8_t>& out = s->contents;
    if (s->has(kTypeDefined) && !s->is_nobits() && out.capacity() - out.size() >= size) {
      const uint8_t* bytes = static_cast<const uint8_t*>(data);
      for (uint32_t i = 0; i < size; ++i) out.push_back(bytes[i]);
      s->length += static_cast<int32_t>(size);
      return;
    }
  }
  emit_piece(segto, data, type, segment, wrt);
}

void BinFormat::emit_bytes(int32_t segto, const uint8_t* bytes, uint32_t count) {
  // Bytes for the section of the piece before, one that holds bytes: what
  // emit() does with each of them, at once.
  if (segto != kNoSegment && last_section_ && last_index_ == segto &&
      last_section_->has(kTypeDefined) && !last_section_->is_nobits()) {
    BinSection* s = last_section_;
    s->contents.insert(s->contents.end(), bytes, bytes + count);
    s->length += static_cast<int32_t>(count);
    return;
  }
  OutputFormat::emit_bytes(segto, bytes, count);
}

void BinFormat::emit_piece(int32_t segto, const void* data, uint32_t type, int32_t segment,
                           int32_t wrt) {
  if (wrt != kNoSegment) rep_(sev::Error, "WRT not supported by binary output format");
  const uint32_t kind = type & OutKind::KindMask;
  const uint32_t size = type & OutKind::SizeMask;

  if (segto == kNoSegment) {
    if (kind != OutKind::Reserve)
      rep_(sev::Error, "attempt to assemble code in [ABSOLUTE] space");
    return;
  }
  BinSection* s = find_section_by_index(segto);
  if (!s) {
    rep_(sev::Panic, "code directed to nonexistent segment?");
    return;
  }
  if (!s->has(kTypeDefined))
    s->flags |= kTypeDefined | (kind == OutKind::Reserve ? kNobits : kProgbits);
  const bool nobits = s->is_nobits();
  if (nobits && kind != OutKind::Reserve)
    rep_(sev::Warning, "attempt to initialise memory in a nobits section: ignored");

  // A value's segment must be one of ours; anything else is kept as absolute.
  auto check_segment = [&](int32_t seg) {
    if (seg == kNoSegment || find_section_by_index(seg)) return seg;
    if (seg & 1)
      rep_(sev::Error, "binary output format does not support segment base references");
    else
      rep_(sev::Error, "binary output format does not support external references");
    return kNoSegment;
  };

  switch (kind) {
    case OutKind::RawData:
      if (!nobits && size) {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        s->contents.insert(s->contents.end(), bytes, bytes + size);
      }
      s->length += static_cast<int32_t>(size);
      break;
    case OutKind::Reserve:
      if (!nobits) {
        rep_(sev::Warning, "uninitialised space declared in %s section: zeroing",
             s->name.c_str());
        s->contents.resize(s->contents.size() + size, 0);
      }
      s->length += static_cast<int32_t>(size);
      break;
    case OutKind::Address: {
      int32_t value = 0;
      std::memcpy(&value, data, sizeof value);
      segment = check_segment(segment);
      if (!nobits) {
        if (segment != kNoSegment)
          add_reloc(*s, static_cast<int32_t>(size < 4 ? size : 4), segment, kNoSegment);
        append_le(s->contents, static_cast<uint32_t>(value), static_cast<int>(size));
      }
      s->length += static_cast<int32_t>(size);
      break;
    }
    case OutKind::Rel2:
    case OutKind::Rel4: {
      const int32_t width = kind == OutKind::Rel2 ? 2 : 4;
      int32_t value = 0;
      std::memcpy(&value, data, sizeof value);
      segment = check_segment(segment);
      if (!nobits) {
        add_reloc(*s, width, segment, segto);
        uint32_t field = static_cast<uint32_t>(value) - static_cast<uint32_t>(width) -
                         static_cast<uint32_t>(s->length);
        append_le(s->contents, field, width);
      }
      s->length += width;
      break;
    }
    default:
      break;
  }
}

bool BinFormat::segment_base(int32_t index, uint32_t& base) const {
  if (index == kNoSegment) return false;
  BinSection* s = find_section_by_index(index);
  if (!s) return false;
  base = index == s->start_index ? s->start : s->vstart;
  return true;
}

// Step 1: nobits sections leave the list; their real attributes become
// virtual ones, and a virtual start is also their start.
void BinFormat::separate_nobits(BinSection*& progbits, BinSection*& nobits) {
  BinSection** tail = &nobits;
  nobits = nullptr;
  BinSection* prev = progbits;  // the first section stays: .text is progbits
  while (prev && prev->next) {
    BinSection* s = prev->next;
    if (s->has(kProgbits)) {
      prev = s;
      continue;
    }
    prev->next = s->next;
    s->next = nullptr;
    *tail = s;
    tail = &s->next;

    if (s->flags & (kStartDefined | kAlignDefined | kFollowsDefined)) {
      if (s->flags & (kVstartDefined | kValignDefined | kVfollowsDefined))
        fatal("cannot mix real and virtual attributes in nobits section (%s)",
             s->name.c_str());
      if (s->has(kStartDefined)) {
        s->vstart = s->start;
        s->flags |= kVstartDefined;
      }
      if (s->has(kAlignDefined)) {
        s->valign = s->align;
        s->flags |= kValignDefined;
      }
      if (s->has(kFollowsDefined)) {
        s->vfollows = s->follows;
        s->flags |= kVfollowsDefined;
        s->flags &= ~kFollowsDefined;
      }
    }
    if (s->has(kVstartDefined)) {
      s->start = s->vstart;
      s->flags |= kStartDefined;
    }
  }
}

// Step 2: every progbits section with follows= is moved, with the sections
// that belong to it, to directly after the section it names.
void BinFormat::apply_follows(BinSection*& head) {
  std::unordered_map<std::string, BinSection*> names;
  size_t count = 0;
  for (BinSection* s = head; s; s = s->next, ++count) names.emplace(s->name, s);
  auto target_of = [&](BinSection* s) -> BinSection* {
    if (!s->has(kFollowsDefined)) return nullptr;
    auto it = names.find(s->follows);
    return it == names.end() ? nullptr : it->second;
  };

  // Sections that follow each other in a circle cannot be placed at all.
  {
    std::unordered_map<BinSection*, int> state;  // 1: on the current path, 2: done
    for (BinSection* s = head; s; s = s->next) {
      std::vector<BinSection*> path;
      BinSection* x = s;
      while (x && !state.count(x)) {
        state[x] = 1;
        path.push_back(x);
        x = target_of(x);
      }
      if (x && state[x] == 1)
        fatal("circular follows path detected (section %s)", x->name.c_str());
      for (BinSection* p : path) state[p] = 2;
    }
  }

  // g is already in place when it follows the section right before it.
  auto in_place = [](BinSection* g, BinSection* before) {
    return !g->has(kFollowsDefined) || (before && g->follows == before->name);
  };

  // The run built last stays together and glued until the next run is
  // built (only its own move changes the list in between), so a later run
  // that reaches its head takes it whole, unless it holds the section that
  // later run follows. Sets of run members (union-find over run numbers)
  // tell that. Without this a chain given in reverse order would walk its
  // growing run once per section.
  std::unordered_map<BinSection*, uint32_t> run_of;
  std::vector<uint32_t> parent{0};
  auto find_run = [&](uint32_t r) {
    uint32_t root = r;
    while (parent[root] != root) root = parent[root];
    while (parent[r] != root) r = std::exchange(parent[r], root);
    return root;
  };
  auto run_holding = [&](BinSection* x) {
    auto it = run_of.find(x);
    return it == run_of.end() ? 0u : find_run(it->second);
  };
  BinSection* last_run_first = nullptr;
  BinSection* last_run_last = nullptr;
  uint32_t last_run = 0;

  BinSection** place = &head;  // the link that points at g
  BinSection* prev = nullptr;  // the section before g
  size_t moves = 0;
  while (BinSection* g = *place) {
    if (in_place(g, prev)) {
      while (g->next && in_place(g->next, g)) {
        prev = g;
        place = &g->next;
        g = g->next;
      }
      if (!g->next) return;
      prev = g;
      place = &g->next;
      g = g->next;
    }
    auto it = names.find(g->follows);
    if (it == names.end())
      fatal("section %s follows an invalid or unknown section (%s)", g->name.c_str(),
           g->follows.c_str());
    BinSection* s = it->second;
    if (s->next && s->next != g && s->next->has(kFollowsDefined) && s->next->follows == s->name)
      fatal("sections %s and %s can't both follow section %s", g->name.c_str(),
           s->next->name.c_str(), s->name.c_str());

    // The run: g and the sections after it that go with it.
    const uint32_t run = static_cast<uint32_t>(parent.size());
    parent.push_back(run);
    run_of[g] = run;
    BinSection* last = g;
    for (;;) {
      BinSection* p = last->next;
      if (!p || p == s || p->has(kStartDefined)) break;
      if (p->has(kFollowsDefined) && p->follows != last->name) break;
      if (p == last_run_first && run_holding(s) != last_run) {
        parent[last_run] = run;
        last = last_run_last;
        continue;
      }
      run_of[p] = run;
      last = p;
    }
    last_run_first = g;
    last_run_last = last;
    last_run = run;
    if (s->next == g) {
      prev = last;
      place = &last->next;
      continue;
    }
    if (++moves > count * count + count)
      fatal("circular follows path detected (section %s)", g->name.c_str());
    *place = last->next;
    last->next = s->next;
    s->next = g;
  }
}

// Step 3: chains headed by a section with a start address are put in order
// of their start (a first chain without a start stays first). Stable.
void BinFormat::order_by_start(BinSection*& head) {
  if (!head) return;
  struct Chain {
    BinSection* first;
    BinSection* last;
  };
  std::vector<Chain> chains;
  for (BinSection* s = head; s;) {
    Chain c{s, s};
    while (c.last->next && !c.last->next->has(kStartDefined)) c.last = c.last->next;
    s = c.last->next;
    chains.push_back(c);
  }
  size_t pinned = chains.front().first->has(kStartDefined) ? 0 : 1;
  // Stable radix sort on the 32-bit start, one byte at a time.
  std::vector<Chain> buffer(chains.size());
  for (int shift = 0; shift < 32; shift += 8) {
    std::array<size_t, 257> pos{};
    for (size_t i = pinned; i < chains.size(); ++i)
      ++pos[((chains[i].first->start >> shift) & 0xFF) + 1];
    for (size_t b = 1; b < pos.size(); ++b) pos[b] += pos[b - 1];
    for (size_t i = pinned; i < chains.size(); ++i)
      buffer[pinned + pos[(chains[i].first->start >> shift) & 0xFF]++] = chains[i];
    for (size_t i = pinned; i < chains.size(); ++i) chains[i] = buffer[i];
  }
  head = chains.front().first;
  for (size_t i = 0; i + 1 < chains.size(); ++i) chains[i].last->next = chains[i + 1].first;
  chains.back().last->next = nullptr;
}

// Steps 4 and 5: the origin, then the load addresses of the progbits
// sections, with the overlap checks.
void BinFormat::place_progbits(BinSection* f) {
  if (origin_defined_) {
    if (f->has(kStartDefined)) {
      if (f->start < origin_)
        fatal("section %s begins before program origin", f->name.c_str());
    } else if (f->has(kAlignDefined)) {
      f->start = align_up(origin_, f->align);
    } else {
      f->start = origin_;
    }
  } else {
    if (!f->has(kStartDefined)) f->start = 0;
    origin_ = f->start;
  }
  f->flags |= kStartDefined;

  uint32_t e = f->start;
  BinSection* l = nullptr;
  BinSection* h = f;
  for (BinSection* g = f; g; g = g->next) {
    if (g == h) {
      h = g->next;
      while (h && !(h->length != 0 && h->has(kStartDefined))) h = h->next;
    }
    if (!g->has(kStartDefined)) {
      if (!g->has(kAlignDefined)) {
        g->align = 4;
        g->flags |= kAlignDefined;
      }
      g->start = align_up(e, g->align);
      g->flags |= kStartDefined;
    }
    if (!(g->flags & (kVstartDefined | kVfollowsDefined))) {
      g->vstart = g->has(kValignDefined) ? align_up(e, g->valign) : g->start;
      g->flags |= kVstartDefined;
    }
    if (g->start >= e) {
      e = g->start + static_cast<uint32_t>(g->length);
      if (h) {
        if (g->start > h->start)
          fatal("sections %s ~ %s and %s overlap!", (l ? l : g)->name.c_str(),
               g->name.c_str(), h->name.c_str());
        if (h->start < e)
          fatal("sections %s and %s overlap!", g->name.c_str(), h->name.c_str());
      }
      l = g;
    }
  }
}

// Steps 7 and 8: virtual addresses of the sections that follow another one
// in the virtual space (vfollows=, the section created before, or the last
// progbits section). Each waits for its predecessor; a section whose chain of
// predecessors never reaches a known address cannot be placed.
void BinFormat::compute_vstarts(BinSection* head, BinSection* last_progbits) {
  std::unordered_map<std::string, BinSection*> names;
  for (BinSection* s = head; s; s = s->next) names.emplace(s->name, s);

  std::unordered_map<BinSection*, BinSection*> predecessor;
  for (BinSection* s = head; s; s = s->next) {
    if (s->has(kVstartDefined)) continue;
    BinSection* p;
    if (s->has(kVfollowsDefined)) {
      auto it = names.find(s->vfollows);
      if (it == names.end())
        fatal("section %s vfollows unknown section (%s)", s->name.c_str(),
             s->vfollows.c_str());
      p = it->second;
    } else {
      p = s->prior ? s->prior : last_progbits;
    }
    predecessor[s] = p;
  }

  std::unordered_map<BinSection*, int> visiting;  // 1: on the current path, 2: unresolvable
  for (BinSection* s = head; s; s = s->next) {
    if (s->has(kVstartDefined) || visiting.count(s)) continue;
    std::vector<BinSection*> path;
    BinSection* x = s;
    while (x && !x->has(kVstartDefined) && !visiting.count(x)) {
      visiting[x] = 1;
      path.push_back(x);
      x = predecessor[x];
    }
    if (!x || !x->has(kVstartDefined)) {
      for (BinSection* p : path) visiting[p] = 2;
      continue;
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      BinSection* g = *it;
      BinSection* p = predecessor[g];
      if (!g->has(kValignDefined)) {
        g->valign = 4;
        g->flags |= kValignDefined;
      }
      g->vstart = align_up(p->vstart + static_cast<uint32_t>(p->length), g->valign);
      g->flags |= kVstartDefined;
      if (g->is_nobits()) g->start = g->vstart;
      visiting.erase(g);
    }
  }

  bool unplaced = false;
  for (BinSection* s = head; s; s = s->next) {
    if (s->has(kVstartDefined)) continue;
    rep_(sev::Error, "cannot compute vstart for section %s", s->name.c_str());
    unplaced = true;
  }
  if (unplaced) fatal("circular vfollows path detected");
}

void BinFormat::resolve_relocations() {
  for (const BinReloc& r : relocs_) {
    std::vector<uint8_t>& c = r.section->contents;
    if (r.position < 0 || static_cast<size_t>(r.position) + r.size > c.size()) continue;
    uint32_t v = 0;
    for (int i = 0; i < r.size; ++i) v |= static_cast<uint32_t>(c[r.position + i]) << (8 * i);
    uint32_t base = 0;
    if (segment_base(r.target_index, base)) v += base;
    if (segment_base(r.relative_index, base)) v -= base;
    for (int i = 0; i < r.size; ++i) c[r.position + i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

void BinFormat::write_image(BinSection* head) {
  static const uint8_t kZeros[4096] = {};
  uint32_t a = origin_;
  for (BinSection* s = head; s && !s->is_nobits(); s = s->next) {
    if (s->length == 0) continue;
    if (out_) {
      uint32_t gap = s->start > a ? s->start - a : 0;
      while (gap) {
        uint32_t n = gap < sizeof kZeros ? gap : static_cast<uint32_t>(sizeof kZeros);
        std::fwrite(kZeros, 1, n, out_);
        gap -= n;
      }
      if (!s->contents.empty()) std::fwrite(s->contents.data(), 1, s->contents.size(), out_);
    }
    a = s->start + static_cast<uint32_t>(s->length);
  }
  if (out_) {
    if (ctx_.output_stream == out_) ctx_.output_stream = nullptr;
    if (!close_written_file(out_))
      rep_(sev::Error | sev::NoLocation, "unable to write output file `%s'",
           ctx_.settings.output_name.c_str());
    out_ = nullptr;
  }
}

void BinFormat::finish(bool) {
  if (!text_) return;
  BinSection* head = sections_;
  BinSection* nobits = nullptr;
  separate_nobits(head, nobits);
  apply_follows(head);
  order_by_start(head);
  place_progbits(head);

  BinSection* last_progbits = head;
  while (last_progbits->next) last_progbits = last_progbits->next;
  last_progbits->next = nobits;
  sections_ = head;

  compute_vstarts(head, last_progbits);
  resolve_relocations();
  write_image(head);
  write_map();
  close_map();
  release();
}

void BinFormat::release() {
  relocs_.clear();
  no_section_labels_.clear();
  clear_recorded();
  by_name_.clear();
  by_index_.clear();
  last_section_ = nullptr;
  storage_.clear();
  sections_ = last_created_ = text_ = nullptr;
}

}  // namespace fenk::bin
