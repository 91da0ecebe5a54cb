// The codecs of the records of protocol/settings_mcp.hpp.
#include "protocol/settings_mcp.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(protocol::McpToolInfo, protocol::McpServer)
