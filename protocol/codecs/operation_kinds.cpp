// The codecs of the request kinds of a shared layout (a single path, a profile list, a search).
#include "protocol/operation.hpp"

#include "protocol/json/compiled.hpp"

namespace nuv::json {
#define NUV_OPERATION_COMPILE_own(V)
#define NUV_OPERATION_COMPILE_unit(V)
#define NUV_OPERATION_COMPILE_path(V) NUV_JSON_COMPILE_CODEC(protocol::operation::V)
#define NUV_OPERATION_COMPILE_profiles(V) NUV_JSON_COMPILE_CODEC(protocol::operation::V)
#define NUV_OPERATION_COMPILE_search(V) NUV_JSON_COMPILE_CODEC(protocol::operation::V)
#define NUV_OPERATION_COMPILE(V, W, S) NUV_OPERATION_COMPILE_##S(V)
NUV_OPERATIONS(NUV_OPERATION_COMPILE)
}  // namespace nuv::json
