// The move assignment of a request (see operation.cpp).
#include "protocol/operation.hpp"

namespace nuv::protocol {

Operation& Operation::operator=(Operation&&) noexcept(std::is_nothrow_move_assignable_v<variant>) = default;

}  // namespace nuv::protocol
