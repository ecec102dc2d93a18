/*
 * Holds the program's output formats and answers the lookups and listings made over them. The
 * constructor settles the set once: it drops null entries and fills in unset debug formats, so the
 * other methods can use an entry without testing it. Lookups go front to back, and the first match
 * wins.
 */
#include "driver/registry.h"

#include "core/context.h"

namespace fenk {

FormatRegistry::FormatRegistry(Context& ctx, std::vector<std::unique_ptr<OutputFormat>> formats)
    : ctx_(ctx), formats_(std::move(formats)) {
  std::erase_if(formats_, [](const std::unique_ptr<OutputFormat>& f) { return !f; });
  for (auto& f : formats_)
    if (!f->current_debug) f->current_debug = null_debug_format();
}

OutputFormat* FormatRegistry::default_format() {
  if (formats_.empty()) {
    ErrorReporter rep = ctx_.report ? ctx_.report : ctx_.report_default;
    rep(sev::Panic | sev::NoLocation, "No output drivers given at compile time");
    // Reached when the report returns; without it front() would be called on an empty vector.
    throw AbortRun{3};
  }
  return formats_.front().get();
}

OutputFormat* FormatRegistry::find_output_format(const std::string& name) {
  for (auto& f : formats_)
    if (name == f->short_name) return f.get();
  return nullptr;
}

DebugFormat* FormatRegistry::find_debug_format(OutputFormat& format, const std::string& name) {
  for (DebugFormat* d : format.debug_formats)
    if (d && name == d->short_name) return d;
  return nullptr;
}

void FormatRegistry::list_output_formats(OutputFormat* current, std::FILE* out) {
  for (auto& f : formats_)
    std::fprintf(out, "  %c %-10s%s\n", f.get() == current ? '*' : ' ', f->short_name,
                 f->full_name);
}

void FormatRegistry::list_debug_formats(OutputFormat& format, std::FILE* out) {
  for (DebugFormat* d : format.debug_formats)
    if (d)
      std::fprintf(out, "  %c %-10s%s\n", d == format.current_debug ? '*' : ' ', d->short_name,
                   d->full_name);
}

}  // namespace fenk
