// The OMF object module output format ("obj") and its Borland debug format.
#pragma once
#include <memory>

#include "core/format.h"

namespace fenk {

struct Context;

// The returned format's debug_formats are the borland format, then null.
std::unique_ptr<OutputFormat> make_obj_format(Context& ctx);

}  // namespace fenk
