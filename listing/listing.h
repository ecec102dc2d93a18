// The listing file writer.
#pragma once
#include <memory>

#include "core/listing.h"

namespace fenk {

struct AsmState;

// The listing file writer. `listing_off` is read from the state.
std::unique_ptr<ListGenerator> make_listing(const AsmState& state);

}  // namespace fenk
