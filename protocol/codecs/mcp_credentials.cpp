// The codecs of the records of protocol/mcp_credentials.hpp.
#include "protocol/mcp_credentials.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(protocol::McpCredentials)
