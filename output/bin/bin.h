// The flat binary output format ("bin"), with its map file.
#pragma once
#include <memory>

#include "driver/format.h"

namespace fenk {

struct Context;

std::unique_ptr<OutputFormat> make_bin_format(Context& ctx);

}  // namespace fenk
