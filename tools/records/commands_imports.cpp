// The wrappers of the imports commands (see commands.hpp).
#include "tools/records/commands.hpp"

#include "src/imports/signatures.hpp"

namespace nuv::records {

Module imports_module(Declarations& d) { return module_of(d, "imports", imports::signatures::ALL); }

}  // namespace nuv::records
