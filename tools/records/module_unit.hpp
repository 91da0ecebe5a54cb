#pragma once
// What a unit of the wiring list's modules includes after the header it is written for (the units are
// written by tools/records/CMakeLists.txt, one per header that src/features.hpp includes): the definition of
// module_for, which walks the types of a module's commands, and the walks of the listed modules that the
// header declares. Only those units include it.

#include <tuple>

#include "feature_modules.hpp"
#include "tools/records/commands.hpp"

namespace nuv::records {

template <class M>
Module module_for(Declarations& d) {
    return module_of(d, M::NAME, M::SIGNATURES);
}

// The unit's header declares a listed module when the module is complete here; the others are only named
// (feature_modules.hpp), and walked in their own header's unit.
template <class M>
concept declared_here = requires { sizeof(M); };

using Walk = Module (*)(Declarations&);

// module_for of the listed modules that are declared here, in the list's order.
template <class... M>
consteval auto walks_here(app::ModuleList<M...>) {
    return std::tuple_cat([] {
        if constexpr (declared_here<M>) return std::tuple<Walk>(&module_for<M>);
        else return std::tuple<>();
    }()...);
}

}  // namespace nuv::records
