// A tiny linker for 16-bit OMF modules, for tests only: it combines public
// and stack segments of the same name and class, lays them out paragraph by
// paragraph from a load segment, resolves externals against publics and
// commons, applies every fixup and reports the entry point and the stack.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "omf_reader.h"

namespace omftest {

struct LinkedImage {
  std::string image;  // bytes from the load address on
  uint16_t load_segment = 0;
  uint16_t cs = 0, ip = 0, ss = 0, sp = 0;
  bool has_entry = false;
  std::vector<std::string> errors;
};

LinkedImage link16(const std::vector<Module>& modules, uint16_t load_segment);

}  // namespace omftest
