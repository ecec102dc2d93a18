// The flat binary output format ("bin"), with its map file.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "core/format.h"

namespace fenk {

struct Context;

// Where the map file gets the final value of a label: name -> segment and
// offset, true when the label is known.
using BinLabelLookup = std::function<bool(const char* name, int32_t& segment, int32_t& offset)>;

// The bin output format. Label values for the map file come from ctx.labels.
std::unique_ptr<OutputFormat> make_bin_format(Context& ctx);

// The same, with label values for the map file taken from `lookup`.
std::unique_ptr<OutputFormat> make_bin_format(Context& ctx, BinLabelLookup lookup);

}  // namespace fenk
