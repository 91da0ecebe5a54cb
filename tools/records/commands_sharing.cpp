// The wrappers of the sharing commands (see commands.hpp).
#include "tools/records/commands.hpp"

#include "src/sharing/signatures.hpp"

namespace nuv::records {

Module sharing_module(Declarations& d) { return module_of(d, "sharing", share::signatures::ALL); }

}  // namespace nuv::records
