#pragma once
// One tool call made while the local service answered a question: a search step of the service itself or a
// tool of an MCP server, with its input, outcome and timing.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/json/record.hpp"

namespace nuv::protocol {

struct ToolCallRecord {
    std::string id;
    std::optional<std::uint64_t> answer_offset;  // where in the answer text the call was made
    std::string query;                           // the search text, or the input given to the tool
    std::uint64_t source_count = 0;              // source passages the call returned
    std::optional<std::uint64_t> elapsed_ms;
    std::optional<std::string> tool_name;
    std::optional<std::string> server_name;  // none for the service's own search step
    bool is_error = false;                   // ran and failed
    bool denied = false;                     // refused, not run
    bool skipped = false;                    // skipped, not run
    std::optional<json::Value> result;       // what the tool returned; a returned null reads as none
    std::optional<std::string> error;

    friend bool operator==(const ToolCallRecord&, const ToolCallRecord&) = default;
};

// Every key is always written; everything after `source_count` may be left off the end of the array form. An
// array that ends before `query` is reported at `query`, `answer_offset` taking none.
constexpr auto json_describe(const ToolCallRecord*) {
    using T = ToolCallRecord;
    return json::record<T>("ToolCallRecord", json::field("id", &T::id),
                           json::field("answer_offset", &T::answer_offset).optional_at_end(), json::field("query", &T::query),
                           json::field("source_count", &T::source_count),
                           json::field("elapsed_ms", &T::elapsed_ms).or_default(),
                           json::field("tool_name", &T::tool_name).or_default(),
                           json::field("server_name", &T::server_name).or_default(),
                           json::field("is_error", &T::is_error).or_default(),
                           json::field("denied", &T::denied).or_default(),
                           json::field("skipped", &T::skipped).or_default(),
                           json::field("result", &T::result).or_default(), json::field("error", &T::error).or_default());
}

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/tool_call.cpp.
NUV_JSON_EXTERN_CODECS(protocol::ToolCallRecord)
