// The wrappers of the imports commands (see commands.hpp).
#include "tools/records/commands.hpp"

#include "src/imports/signatures.hpp"
#include "tools/records/module_unit.hpp"

namespace nuv::records {

template Module module_for<imports::Module>(Declarations&);

}  // namespace nuv::records
