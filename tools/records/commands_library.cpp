// The wrappers of the library commands (see commands.hpp).
#include "tools/records/commands.hpp"

#include "src/library/signatures.hpp"

namespace nuv::records {

Module library_module(Declarations& d) { return module_of(d, "library", library::signatures::ALL); }

}  // namespace nuv::records
