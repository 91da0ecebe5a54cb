// The wrappers of the settings commands (see commands.hpp).
#include "tools/records/commands.hpp"

#include "src/settings/signatures.hpp"

namespace nuv::records {

Module settings_module(Declarations& d) { return module_of(d, "settings", settings::signatures::ALL); }

}  // namespace nuv::records
