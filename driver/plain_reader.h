// The line source used with -a: reads the file as it stands, honouring
// "%line" markers, without any preprocessing.
#pragma once
#include <memory>

#include "core/linesource.h"

namespace fenk {

struct Context;

std::unique_ptr<LineSource> make_plain_reader(Context& ctx);

}  // namespace fenk
