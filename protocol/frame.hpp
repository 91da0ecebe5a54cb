#pragma once
// The messages exchanged with the local service. Every message is one `Frame`, a JSON object whose member
// "frame" names one of six kinds and may stand anywhere in it (or an array whose first element is the kind);
// a message text travels on the connection cut into `Part` pieces. A response carries the reply result: the
// service's reply (`Output`) or the message of its failure.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/events.hpp"
#include "protocol/json/path.hpp"
#include "protocol/json/record.hpp"
#include "protocol/json/text.hpp"
#include "protocol/operation.hpp"
#include "protocol/output.hpp"
#include "protocol/part.hpp"
#include "protocol/service_info.hpp"

namespace nuv::protocol {

// ---------------------------------------------------------------------------------------------------------------
// The reply result: {"Ok": reply} or {"Err": message}.

struct ReplyResult : std::variant<Output, std::string> {
    using variant::variant;
    bool ok() const noexcept { return index() == 0; }
};
constexpr auto json_describe(const ReplyResult*) { return json::external<ReplyResult>("Result", "Ok", "Err"); }

// ---------------------------------------------------------------------------------------------------------------
// Frames

inline constexpr std::uint32_t PROTOCOL_VERSION = 2;

namespace frame {
// The desktop's first frame on a connection.
struct Hello {
    std::uint32_t protocol_version = PROTOCOL_VERSION;
    std::string token;  // published by the service for its clients
    friend bool operator==(const Hello&, const Hello&) = default;
};
struct Welcome {
    ServiceInfo info;
    friend bool operator==(const Welcome&, const Welcome&) = default;
};
// `id` is chosen by the sender, unique among its open requests; the response and a cancel carry it.
struct Request {
    std::string id;
    Operation operation;
    friend bool operator==(const Request&, const Request&) = default;
};
struct Cancel {
    std::string id;
    friend bool operator==(const Cancel&, const Cancel&) = default;
};
struct Response {
    std::string id;
    ReplyResult result;
    friend bool operator==(const Response&, const Response&) = default;
};
struct Event {
    EventEnvelope envelope;
    friend bool operator==(const Event&, const Event&) = default;
};

constexpr auto json_describe(const Hello*) {
    return json::struct_variant<Hello>("Frame::Hello", json::field("protocol_version", &Hello::protocol_version),
                                       json::field("token", &Hello::token));
}
constexpr auto json_describe(const Welcome*) {
    return json::struct_variant<Welcome>("Frame::Welcome", json::field("info", &Welcome::info));
}
constexpr auto json_describe(const Request*) {
    return json::struct_variant<Request>("Frame::Request", json::field("id", &Request::id),
                                         json::field("operation", &Request::operation));
}
constexpr auto json_describe(const Cancel*) {
    return json::struct_variant<Cancel>("Frame::Cancel", json::field("id", &Cancel::id));
}
constexpr auto json_describe(const Response*) {
    return json::struct_variant<Response>("Frame::Response", json::field("id", &Response::id),
                                          json::field("result", &Response::result));
}
constexpr auto json_describe(const Event*) {
    return json::struct_variant<Event>("Frame::Event", json::field("envelope", &Event::envelope));
}
}  // namespace frame

struct Frame : std::variant<frame::Hello, frame::Welcome, frame::Request, frame::Cancel, frame::Response,
                            frame::Event> {
    using variant::variant;
};
constexpr auto json_describe(const Frame*) {
    return json::internal<Frame>("Frame", "frame", "hello", "welcome", "request", "cancel", "response", "event");
}

// Appends the frame's compact JSON text. Fails, with nothing appended, only when a path that a request holds is
// not valid Unicode.
std::expected<void, json::WriteError> serialize_Frame(const Frame& frame, std::string& out);
// Reads one complete message text; any fault is one format error and no frame.
std::expected<Frame, json::ReadError> deserialize_Frame(std::string_view text);
// The same, for a text followed by json::TEXT_PADDING bytes that may be read: it is parsed where it is.
std::expected<Frame, json::ReadError> deserialize_padded_Frame(std::string_view text);
// Reads the "result" member of a response from its parsed value.
std::expected<ReplyResult, json::ReadError> deserialize_reply_result(json::Value&& value);

// Member writers for an object being written into `out`: each appends ,"key":value (no comma right after the
// opening brace). An absent text is written as null; a JSON value is written as held, its member order kept.
void ser_field_opt_string(std::string& out, std::string_view key, const std::optional<std::string>& text);
void ser_field_json_value(std::string& out, std::string_view key, const json::Value& value);

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/frame.cpp.
NUV_JSON_EXTERN_CODECS(protocol::ReplyResult, protocol::frame::Hello, protocol::frame::Welcome,
                       protocol::frame::Request, protocol::frame::Cancel, protocol::frame::Response,
                       protocol::frame::Event, protocol::Frame)
