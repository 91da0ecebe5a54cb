#pragma once
// A message of the service as the connection reads it after the handshake. A response's reply is read as its
// kind and the JSON of its payload: the payload is checked against its kind's record, as the frame reader checks
// it, but the whole reply (`Output`) is not built. A caller that forwards the reply to the interface gets the
// payload as the service wrote it; only a caller that wants the typed reply, or a kind whose secret the
// interface must not see, has it read into its record.

#include "protocol/events.hpp"
#include "protocol/json/parse.hpp"
#include "protocol/json/value.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace nuv::client {

// A reply: its kind's order number and its payload's JSON (null for the unit reply).
struct ReplyJson {
    std::size_t kind = 0;
    json::Value payload;
};

struct ServiceResponse {
    std::string id;
    std::variant<ReplyJson, std::string> result;  // the reply, or the text of the service's failure
    bool ok() const noexcept { return result.index() == 0; }
};

// A frame of a kind that the service never sends after the handshake (hello, welcome, request, cancel).
struct OtherFrame {};

using ServiceMessage = std::variant<ServiceResponse, protocol::EventEnvelope, OtherFrame>;

// Reads one whole message text, followed by json::TEXT_PADDING bytes that may be read (as the connection's
// reader holds it). It takes what the frame reader (protocol::deserialize_Frame) takes and refuses what it
// refuses, with the same error.
std::expected<ServiceMessage, json::ReadError> read_service_message(std::string_view padded_text);
// The same for a text without room behind it.
std::expected<ServiceMessage, json::ReadError> read_service_message_text(std::string_view text);

}  // namespace nuv::client
