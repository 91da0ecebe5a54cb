// The wrappers of the conversations commands (see commands.hpp).
#include "tools/records/commands.hpp"

#include "src/ask/signatures.hpp"

namespace nuv::records {

Module conversations_module(Declarations& d) { return module_of(d, "conversations", conversations::signatures::ALL); }

}  // namespace nuv::records
