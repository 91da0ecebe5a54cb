// The copies of a request (see operation.cpp).
#include "protocol/operation.hpp"

namespace nuv::protocol {

Operation::Operation(const Operation&) = default;

// A copy, then the move assignment: the same value as the variant's own copy assignment, without compiling a
// third visit of every kind.
Operation& Operation::operator=(const Operation& other) { return *this = Operation(other); }

}  // namespace nuv::protocol
