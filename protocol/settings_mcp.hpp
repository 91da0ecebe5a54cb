#pragma once
// The configured MCP servers whose tools the answering model may call. Credentials never stand here (they
// travel apart, by server id); a record carries only the flag that some are stored.

#include <optional>
#include <string>
#include <vector>

#include "protocol/json/record.hpp"

namespace nuv::protocol {

// One tool of an MCP server, as its connection test found it.
struct McpToolInfo {
    std::string name;
    std::string description;

    friend bool operator==(const McpToolInfo&, const McpToolInfo&) = default;
};

constexpr auto json_describe(const McpToolInfo*) {
    return json::record<McpToolInfo>("McpToolInfo", json::field("name", &McpToolInfo::name),
                                     json::field("description", &McpToolInfo::description));
}

struct McpServer {
    std::string id;
    std::string name;
    std::string transport = "http";  // "http" or "stdio"; other values are carried unchanged
    std::string url;                 // of an "http" server
    std::string command;             // of a "stdio" server
    std::vector<std::string> args;
    bool require_confirmation = true;
    bool has_credentials = false;
    // The tools of the last successful connection test; none: not tested since the connection last changed.
    std::optional<std::vector<McpToolInfo>> tools;

    friend bool operator==(const McpServer&, const McpServer&) = default;
};

// The starting value of a new server, and what every missing key of a read record takes.
inline McpServer default_mcp_server() { return {}; }

constexpr auto json_describe(const McpServer*) {
    using S = McpServer;
    return json::record<S>("McpServer", json::field("id", &S::id), json::field("name", &S::name),
                           json::field("transport", &S::transport), json::field("url", &S::url),
                           json::field("command", &S::command), json::field("args", &S::args),
                           json::field("require_confirmation", &S::require_confirmation),
                           json::field("has_credentials", &S::has_credentials), json::field("tools", &S::tools))
        .with_default(&default_mcp_server);
}

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/settings_mcp.cpp.
NUV_JSON_EXTERN_CODECS(protocol::McpToolInfo, protocol::McpServer)
