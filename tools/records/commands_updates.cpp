// The wrappers of the updates commands (see commands.hpp).
#include "tools/records/commands.hpp"

#include "src/updates/signatures.hpp"
#include "tools/records/module_unit.hpp"

namespace nuv::records {

template Module module_for<updates::Module>(Declarations&);

}  // namespace nuv::records
