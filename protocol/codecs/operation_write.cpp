// The writer of a request and its conversion to a value (see operation.cpp).
#include "protocol/operation.hpp"

#include "protocol/json/compiled.hpp"

namespace nuv::json {
template void CompiledCodec<protocol::Operation>::write(std::string&, const protocol::Operation&);
template std::size_t CompiledCodec<protocol::Operation>::size_estimate(const protocol::Operation&);
template Value CompiledCodec<protocol::Operation>::to_value(const protocol::Operation&);
template std::string CompiledCodec<protocol::Operation>::expecting();
}  // namespace nuv::json
