#pragma once
// The secret part of an MCP server's configuration, kept apart from the server record (which only says that
// credentials are stored): environment variables for a server started as a command, request headers for one
// reached over HTTP. Carried by the settings requests and by configuration packages; the values are secrets
// and travel only here.

#include <map>
#include <string>

#include "protocol/json/record.hpp"

namespace nuv::protocol {

struct McpCredentials {
    std::map<std::string, std::string> env;
    std::map<std::string, std::string> headers;
    friend bool operator==(const McpCredentials&, const McpCredentials&) = default;
};

// Both maps may be missing (then empty); the array form holds at most the two maps, env first.
constexpr auto json_describe(const McpCredentials*) {
    using C = McpCredentials;
    return json::record<C>("McpCredentials", json::field("env", &C::env).or_default(),
                           json::field("headers", &C::headers).or_default());
}

// Credentials by MCP server id, written in ascending order of the ids.
using McpCredentialsMap = std::map<std::string, McpCredentials>;

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/mcp_credentials.cpp.
NUV_JSON_EXTERN_CODECS(protocol::McpCredentials)
