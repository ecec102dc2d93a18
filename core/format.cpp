#include "core/format.h"
#include "core/listing.h"

namespace fenk {

DebugFormat* null_debug_format() {
  // Stateless, so one shared object serves every output format and every run.
  static NullDebugFormat null_format;
  return &null_format;
}

ListGenerator& null_listing() {
  static NullListing listing;
  return listing;
}

}  // namespace fenk
