// The wrappers of the config commands (see commands.hpp).
#include "tools/records/commands.hpp"

#include "src/config_packages/signatures.hpp"

namespace nuv::records {

Module config_module(Declarations& d) { return module_of(d, "config", config_packages::signatures::ALL); }

}  // namespace nuv::records
