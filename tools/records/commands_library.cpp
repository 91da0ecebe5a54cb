// The wrappers of the library commands (see commands.hpp).
#include "tools/records/commands.hpp"

#include "src/library/signatures.hpp"
#include "tools/records/module_unit.hpp"

namespace nuv::records {

template Module module_for<library::Module>(Declarations&);

}  // namespace nuv::records
