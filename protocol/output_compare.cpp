// The comparison of replies (see output.hpp): a unit of its own, as it visits every kind.
#include "protocol/output.hpp"

namespace nuv::protocol {

bool operator==(const Output& a, const Output& b) {
    return static_cast<const detail::OutputBase&>(a) == static_cast<const detail::OutputBase&>(b);
}

}  // namespace nuv::protocol
