// Texts of the obj format: its translator name and its standard macros, which
// turn the format's directive keywords (in any letter case) into the bracketed
// forms the format handles.
#include "output/obj/obj_state.h"

namespace fenk {

const char* const kObjTranslatorName = "The Quorvan Assembler 0.98.39";

const char* const kObjStandardMacros[] = {
    "%define __SECT__ [section .text]",
    "%imacro group 1+.nolist",
    "[group %1]",
    "%endmacro",
    "%imacro uppercase 0+.nolist",
    "[uppercase %1]",
    "%endmacro",
    "%imacro export 1+.nolist",
    "[export %1]",
    "%endmacro",
    "%imacro import 1+.nolist",
    "[import %1]",
    "%endmacro",
    "%macro __FENK_CDecl__ 1",
    "%endmacro",
    nullptr,
};

}  // namespace fenk
