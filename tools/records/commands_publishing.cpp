// The wrappers of the publishing commands (see commands.hpp).
#include "tools/records/commands.hpp"

#include "src/publishing/signatures.hpp"
#include "tools/records/module_unit.hpp"

namespace nuv::records {

template Module module_for<publishing::Module>(Declarations&);

}  // namespace nuv::records
