// The standard macro lines of the flat binary format, handed to the
// preprocessor ahead of the source: the default section for __SECT__, ORG
// without brackets, and an empty calling-convention hook.
#include "output/bin/bin_format.h"

namespace fenk::bin {

const char* const kStandardMacros[] = {
    "%define __SECT__ [section .text]",
    "%imacro org 1+.nolist",
    "[org %1]",
    "%endmacro",
    "%macro __FENK_CDecl__ 1",
    "%endmacro",
    nullptr,
};

}  // namespace fenk::bin
