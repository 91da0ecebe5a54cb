// The wrappers of the settings commands (see commands.hpp).
#include "tools/records/commands.hpp"

#include "src/settings/signatures.hpp"
#include "tools/records/module_unit.hpp"

namespace nuv::records {

template Module module_for<settings::Module>(Declarations&);

}  // namespace nuv::records
