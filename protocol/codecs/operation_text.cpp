// The reader of a request from text (see operation.cpp).
#include "protocol/operation.hpp"

#include "protocol/json/compiled.hpp"

namespace nuv::json {
template bool CompiledCodec<protocol::Operation>::read(DomNode, protocol::Operation&, Reader&);
}  // namespace nuv::json
