// The map file of the flat binary format: the [map] directive and the
// report of origin, sections and labels written after the image.
#include <cstring>
#include <string>

#include "core/util.h"
#include "core/context.h"
#include "output/bin/bin_format.h"

namespace fenk::bin {

namespace {

// A heading: the text, then hyphens up to 79 characters.
void rule(std::FILE* f, const std::string& text) {
  // Writes no newline, so each caller adds its own. Text of 79 characters or more is printed whole
  // with no hyphens after it; "- FENK Map file " has 16 characters and gets 63 hyphens.
  std::fputs(text.c_str(), f);
  for (size_t n = text.size(); n < 79; ++n) std::fputc('-', f);
}

void hex8(std::FILE* f, uint32_t v) { std::fprintf(f, "%08lX", static_cast<unsigned long>(v)); }

}  // namespace

// The two standard streams are only flushed, because they belong to the whole process; a file
// opened by handle_map is closed. Clearing map_ makes a second call do nothing and makes write_map
// return at once.
void BinFormat::close_map() {
  if (map_ && map_ != stdout && map_ != stderr) std::fclose(map_);
  if (map_ == stdout || map_ == stderr) std::fflush(map_);
  map_ = nullptr;
}

// Splits the value at blanks and tabs. Keywords add report flags in any order and across several
// directives, and the first word that is not a keyword picks the destination: "brief symbols
// out.map" sends origin, summary and symbols to out.map. The value must not be null.
void BinFormat::handle_map(const char* value) {
  const char* p = value;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    const char* q = p;
    while (*q && *q != ' ' && *q != '\t') ++q;
    std::string word(p, q);
    p = q;

    if (text_compare_nocase(word.c_str(), "all") == 0) {
      map_flags_ |= kMapOrigin | kMapSummary | kMapDetailed | kMapSymbols;
    } else if (text_compare_nocase(word.c_str(), "brief") == 0) {
      map_flags_ |= kMapOrigin | kMapSummary;
    } else if (text_compare_nocase(word.c_str(), "sections") == 0 ||
               text_compare_nocase(word.c_str(), "segments") == 0) {
      map_flags_ |= kMapOrigin | kMapSummary | kMapDetailed;
    } else if (text_compare_nocase(word.c_str(), "symbols") == 0) {
      // Adds the symbols alone; since map_flags_ is then nonzero, the default of origin and
      // summary below is not applied.
      map_flags_ |= kMapSymbols;
    } else if (map_destination_chosen_) {
      // This test comes before the stream and file names, so once a destination is chosen any
      // further one, "stdout" included, only draws the warning and the first stays in use.
      rep_(sev::Warning, "map file already specified");
    } else if (text_compare_nocase(word.c_str(), "stdout") == 0) {
      map_ = stdout;
      map_destination_chosen_ = true;
    } else if (text_compare_nocase(word.c_str(), "stderr") == 0) {
      map_ = stderr;
      map_destination_chosen_ = true;
    } else {
      // The file is opened while the directive is handled, long before write_map fills it.
      map_ = std::fopen(ctx_.files.reserve_output(word, "map", rep_).c_str(), "w");
      if (!map_) {
        rep_(sev::Warning, "unable to open map file `%s'", word.c_str());
        // With no flags left write_map prints nothing. The rest of the line is skipped, and a
        // later directive may still choose a destination.
        map_flags_ = 0;
        return;
      }
      map_destination_chosen_ = true;
    }
  }
  // An empty directive, or one that names only a destination, gets the same report as "brief".
  if (!map_flags_) map_flags_ = kMapOrigin | kMapSummary;
  // Falling back to stdout counts as a choice, so a file named by a later directive is refused
  // with the warning.
  if (!map_destination_chosen_) {
    map_ = stdout;
    map_destination_chosen_ = true;
  }
}

// Each part of the report depends on its own flag. The stream stays open here; close_map ends it.
void BinFormat::write_map() {
  if (!map_flags_ || !map_) return;
  std::FILE* f = map_;

  std::fputc('\n', f);
  rule(f, "- FENK Map file ");
  std::fprintf(f, "\n\nSource file:  %s\nOutput file:  %s\n\n", input_name_.c_str(),
               output_name_.c_str());

  if (map_flags_ & kMapOrigin) {
    rule(f, "-- Program origin ");
    std::fputs("\n\n", f);
    hex8(f, origin_);
    std::fputs("\n\n", f);
  }

  auto section_heading = [f](const BinSection& s) { rule(f, "---- Section " + s.name + " "); };

  if (map_flags_ & kMapSummary) {
    rule(f, "-- Sections (summary) ");
    std::fputs("\n\nVstart    Start     Stop      Length    Class     Name\n", f);
    for (BinSection* s = sections_; s; s = s->next) {
      // Lengths are cut to 32 bits, and Stop wraps in the same width. Stop is the first address
      // past the section: start 0x100 with length 0x20 prints 00000120.
      uint32_t length = static_cast<uint32_t>(s->length);
      std::fprintf(f, "%08lX  %08lX  %08lX  %08lX  ", static_cast<unsigned long>(s->vstart),
                   static_cast<unsigned long>(s->start),
                   static_cast<unsigned long>(static_cast<uint32_t>(s->start + length)),
                   static_cast<unsigned long>(length));
      std::fputs(s->is_nobits() ? "nobits    " : "progbits  ", f);
      std::fprintf(f, "%s\n", s->name.c_str());
    }
    std::fputc('\n', f);
  }

  if (map_flags_ & kMapDetailed) {
    rule(f, "-- Sections (detailed) ");
    std::fputs("\n\n", f);
    for (BinSection* s = sections_; s; s = s->next) {
      section_heading(*s);
      std::fputs("\n\nclass:     ", f);
      std::fputs(s->is_nobits() ? "nobits" : "progbits", f);
      std::fprintf(f, "\nlength:    %08lX\nstart:     %08lX\nalign:     ",
                   static_cast<unsigned long>(static_cast<uint32_t>(s->length)),
                   static_cast<unsigned long>(s->start));
      if (s->has(kAlignDefined))
        hex8(f, s->align);
      else
        std::fputs("not defined", f);
      std::fputs("\nfollows:   ", f);
      std::fputs(s->has(kFollowsDefined) ? s->follows.c_str() : "not defined", f);
      std::fprintf(f, "\nvstart:    %08lX\nvalign:    ", static_cast<unsigned long>(s->vstart));
      if (s->has(kValignDefined))
        hex8(f, s->valign);
      else
        std::fputs("not defined", f);
      std::fputs("\nvfollows:  ", f);
      std::fputs(s->has(kVfollowsDefined) ? s->vfollows.c_str() : "not defined", f);
      std::fputs("\n\n", f);
    }
  }

  if (map_flags_ & kMapSymbols) {
    // Prefers the value lookup_ gives for the name and falls back to the offset stored with the
    // label when there is no lookup_ or it does not find the name. The segment it returns is
    // ignored.
    auto value_of = [this](const MapLabel& l) {
      int32_t segment = kNoSegment, offset = 0;
      if (lookup_ && lookup_(l.name.c_str(), segment, offset)) return static_cast<uint32_t>(offset);
      return static_cast<uint32_t>(l.offset);
    };
    rule(f, "-- Symbols ");
    std::fputs("\n\n", f);
    // These labels have no section start to add, so they get one value column instead of two.
    if (!no_section_labels_.empty()) {
      rule(f, "---- No Section ");
      std::fputs("\n\nValue     Name\n", f);
      for (const MapLabel& l : no_section_labels_) {
        hex8(f, value_of(l));
        std::fprintf(f, "  %s\n", l.name.c_str());
      }
      std::fputs("\n\n", f);
    }
    for (BinSection* s = sections_; s; s = s->next) {
      if (s->labels.empty()) continue;
      section_heading(*s);
      std::fputs("\n\nReal      Virtual   Name\n", f);
      for (const MapLabel& l : s->labels) {
        uint32_t v = value_of(l);
        // The label's value counts from its section, so each column adds its own base: value 0x10
        // with start 0x200 and vstart 0x7C00 prints 00000210 and 00007C10.
        std::fprintf(f, "%08lX  %08lX  %s\n", static_cast<unsigned long>(uint32_t(v + s->start)),
                     static_cast<unsigned long>(uint32_t(v + s->vstart)), l.name.c_str());
      }
      std::fputc('\n', f);
    }
  }
}

}  // namespace fenk::bin
