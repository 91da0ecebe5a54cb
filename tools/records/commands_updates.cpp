// The wrappers of the updates commands (see commands.hpp).
#include "tools/records/commands.hpp"

#include "src/updates/signatures.hpp"

namespace nuv::records {

Module updates_module(Declarations& d) { return module_of(d, "updates", updates::signatures::ALL); }

}  // namespace nuv::records
