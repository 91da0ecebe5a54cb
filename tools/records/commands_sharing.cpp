// The wrappers of the sharing commands (see commands.hpp).
#include "tools/records/commands.hpp"

#include "src/sharing/signatures.hpp"
#include "tools/records/module_unit.hpp"

namespace nuv::records {

template Module module_for<share::Module>(Declarations&);

}  // namespace nuv::records
