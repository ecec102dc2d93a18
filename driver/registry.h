// The compiled-in output formats, found by their short names.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/format.h"
#include "output/bin/bin.h"
#include "output/obj/obj.h"

namespace fenk {

struct Context;

class FormatRegistry {
 public:
  // The formats of the program, in this order: bin (the default), then obj.
  explicit FormatRegistry(Context& ctx) : FormatRegistry(ctx, builtin_formats(ctx)) {}
  // A registry over the given formats, in the given order (the first is the
  // default). A format whose current debug format is unset gets `null`.
  FormatRegistry(Context& ctx, std::vector<std::unique_ptr<OutputFormat>> formats);

  // The first registered format; the Panic "No output drivers given at
  // compile time" when there is none.
  OutputFormat* default_format();

  // Lookups by short name, case-sensitive; null when not found.
  OutputFormat* find_output_format(const std::string& name);
  static DebugFormat* find_debug_format(OutputFormat& format, const std::string& name);

  // One line per format: "  %c %-10s%s\n", "*" marking `current`.
  void list_output_formats(OutputFormat* current, std::FILE* out);
  // One line per debug format of `format`, "*" marking its current one.
  static void list_debug_formats(OutputFormat& format, std::FILE* out);

  const std::vector<std::unique_ptr<OutputFormat>>& formats() const { return formats_; }

 private:
  static std::vector<std::unique_ptr<OutputFormat>> builtin_formats(Context& ctx) {
    std::vector<std::unique_ptr<OutputFormat>> list;
    list.push_back(make_bin_format(ctx));
    list.push_back(make_obj_format(ctx));
    return list;
  }

  Context& ctx_;
  std::vector<std::unique_ptr<OutputFormat>> formats_;
};

}  // namespace fenk
