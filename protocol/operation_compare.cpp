// The comparison of requests (see operation.hpp).
#include "protocol/operation.hpp"

namespace nuv::protocol {

bool operator==(const Operation& a, const Operation& b) {
    using Base = json::variant_base_t<Operation>;
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
}

}  // namespace nuv::protocol
