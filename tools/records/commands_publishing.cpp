// The wrappers of the publishing commands (see commands.hpp).
#include "tools/records/commands.hpp"

#include "src/publishing/signatures.hpp"

namespace nuv::records {

Module publishing_module(Declarations& d) { return module_of(d, "publishing", publishing::signatures::ALL); }

}  // namespace nuv::records
