// The wrappers of the config commands (see commands.hpp).
#include "tools/records/commands.hpp"

#include "src/config_packages/signatures.hpp"
#include "tools/records/module_unit.hpp"

namespace nuv::records {

template Module module_for<config_packages::Module>(Declarations&);

}  // namespace nuv::records
