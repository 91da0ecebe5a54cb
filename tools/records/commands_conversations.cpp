// The wrappers of the conversations commands (see commands.hpp).
#include "tools/records/commands.hpp"

#include "src/ask/signatures.hpp"
#include "tools/records/module_unit.hpp"

namespace nuv::records {

template Module module_for<conversations::Module>(Declarations&);

}  // namespace nuv::records
