// The codecs of the records of protocol/tool_call.hpp.
#include "protocol/tool_call.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(protocol::ToolCallRecord)
