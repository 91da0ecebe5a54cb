#pragma once
// What a module's unit (commands_<folder>.cpp) includes after the module's signatures: the definition of
// module_for, which walks the types of the module's commands. Only those units include it.

#include "tools/records/commands.hpp"

namespace nuv::records {

template <class M>
Module module_for(Declarations& d) {
    return module_of(d, M::NAME, M::SIGNATURES);
}

}  // namespace nuv::records
