// The codec of a request: the dispatch over its 91 kinds, whose argument records are compiled in their
// families' units (operation_kinds.cpp for the kinds of a shared layout).
#include "protocol/operation.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(protocol::operation::Api, protocol::Operation)
