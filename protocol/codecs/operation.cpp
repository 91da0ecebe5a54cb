// The codec of a request: the dispatch over its 91 kinds, whose argument records are compiled in their
// families' units (operation_kinds.cpp for the kinds of a shared layout). The dispatch is shared out over three
// units: here the reader of values (the interface's arguments), in operation_text.cpp the reader of text, in
// operation_write.cpp the writer and the conversion to a value.
#include "protocol/operation.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(protocol::operation::Api)

namespace nuv::json {
template bool CompiledCodec<protocol::Operation>::read(ValueNode, protocol::Operation&, Reader&);
}  // namespace nuv::json
