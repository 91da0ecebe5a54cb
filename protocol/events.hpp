#pragma once
// Service events: what the local service tells the desktop beside the reply to any one request (indexing,
// query and fold progress, tool approvals, changes of data, settings and history, failures), their payloads,
// and the envelope that an event frame carries. The desktop also makes "service-disconnected" itself when a
// connection ends.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/candidate.hpp"
#include "protocol/json/record.hpp"
#include "protocol/tool_call.hpp"

namespace nuv::protocol {

// Progress of indexing one folder.
struct IndexEvent {
    std::string path;
    std::uint64_t count = 0;  // files of the task finished so far
    std::uint64_t total = 0;  // files in the task
    std::optional<std::string> stage;

    friend bool operator==(const IndexEvent&, const IndexEvent&) = default;
};

constexpr auto json_describe(const IndexEvent*) {
    using E = IndexEvent;
    return json::record<E>("IndexEvent", json::field("path", &E::path), json::field("count", &E::count),
                           json::field("total", &E::total),
                           json::field("stage", &E::stage).skip_absent().optional_at_end());
}

// A piece of reasoning placed at a point of the answer: after `tool_count` tool calls, at `answer_offset`.
struct ReasoningBlock {
    std::uint64_t answer_offset = 0;
    std::uint64_t tool_count = 0;
    std::string content;

    friend bool operator==(const ReasoningBlock&, const ReasoningBlock&) = default;
};

constexpr auto json_describe(const ReasoningBlock*) {
    using B = ReasoningBlock;
    return json::record<B>("ReasoningBlock", json::field("answer_offset", &B::answer_offset),
                           json::field("tool_count", &B::tool_count), json::field("content", &B::content));
}

// A tool call that started or ended.
struct ToolProgress {
    ToolCallRecord call;
    bool finished = false;

    friend bool operator==(const ToolProgress&, const ToolProgress&) = default;
};

constexpr auto json_describe(const ToolProgress*) {
    return json::record<ToolProgress>("ToolProgress", json::field("call", &ToolProgress::call),
                                      json::field("finished", &ToolProgress::finished));
}

// One step of a running question, search or search summary.
struct Progress {
    bool replace = false;  // `delta` replaces the text so far instead of extending it
    std::string id;        // the id the interface gave the work
    std::string stage;
    std::optional<std::string> delta;
    std::optional<std::string> reasoning_delta;
    std::optional<ReasoningBlock> reasoning_block;
    std::uint64_t count = 0;
    std::optional<ToolProgress> tool;
    std::vector<Candidate> evidence;  // found since the previous step

    friend bool operator==(const Progress&, const Progress&) = default;
};

constexpr auto json_describe(const Progress*) {
    using P = Progress;
    return json::record<P>("Progress", json::field("replace", &P::replace), json::field("id", &P::id),
                           json::field("stage", &P::stage), json::field("delta", &P::delta),
                           json::field("reasoning_delta", &P::reasoning_delta),
                           json::field("reasoning_block", &P::reasoning_block), json::field("count", &P::count),
                           json::field("tool", &P::tool), json::field("evidence", &P::evidence).skip_empty());
}

// Progress of folding a document into reading levels.
struct FoldProgress {
    std::string id;
    std::string stage;
    std::uint8_t percent = 0;

    friend bool operator==(const FoldProgress&, const FoldProgress&) = default;
};

constexpr auto json_describe(const FoldProgress*) {
    using F = FoldProgress;
    return json::record<F>("FoldProgress", json::field("id", &F::id), json::field("stage", &F::stage),
                           json::field("percent", &F::percent));
}

// A tool call that waits for the user's decision; answered by "resolve_tool_approval" with `id`.
struct ToolApproval {
    std::string id;
    std::string query_id;  // the question whose answer wants the call
    std::string server_name;
    std::string tool_name;
    json::Value arguments;  // any JSON value, null included, carried as read

    friend bool operator==(const ToolApproval&, const ToolApproval&) = default;
};

constexpr auto json_describe(const ToolApproval*) {
    using T = ToolApproval;
    return json::record<T>("ToolApproval", json::field("id", &T::id), json::field("query_id", &T::query_id),
                           json::field("server_name", &T::server_name), json::field("tool_name", &T::tool_name),
                           json::field("arguments", &T::arguments));
}

namespace service_event {
// Why the connection to the service ended.
struct ServiceDisconnected {
    std::string message;
    friend bool operator==(const ServiceDisconnected&, const ServiceDisconnected&) = default;
};
struct DataChanged {
    friend bool operator==(const DataChanged&, const DataChanged&) = default;
};
struct SettingsChanged {
    friend bool operator==(const SettingsChanged&, const SettingsChanged&) = default;
};
struct HistoryChanged {
    friend bool operator==(const HistoryChanged&, const HistoryChanged&) = default;
};
using IndexProgress = IndexEvent;
// A user-facing error message.
struct AppError {
    std::string message;
    friend bool operator==(const AppError&, const AppError&) = default;
};
using QueryProgress = Progress;
using DocumentFoldProgress = FoldProgress;
using ToolApproval = protocol::ToolApproval;
}  // namespace service_event

// The nine events, in their order; an event is named by its wire name or by its order number.
struct ServiceEvent
    : std::variant<service_event::ServiceDisconnected, service_event::DataChanged, service_event::SettingsChanged,
                   service_event::HistoryChanged, IndexEvent, service_event::AppError, Progress, FoldProgress,
                   ToolApproval> {
    using variant::variant;
};

constexpr auto json_describe(const ServiceEvent*) {
    return json::adjacent<ServiceEvent>("ServiceEvent", "event", "payload", "service-disconnected", "data-changed",
                                        "settings-changed", "history-changed", "index-progress", "app-error",
                                        "query-progress", "document-fold-progress", "tool-approval")
        .order_numbers();
}

// What an event frame carries: the event and the request during which the service raised it, if any.
struct EventEnvelope {
    std::optional<std::string> request_id;
    ServiceEvent event;

    friend bool operator==(const EventEnvelope&, const EventEnvelope&) = default;
};

constexpr auto json_describe(const EventEnvelope*) {
    using E = EventEnvelope;
    return json::record<E>("EventEnvelope", json::field("request_id", &E::request_id),
                           json::field("event", &E::event));
}

// The interface event that a service event becomes, and the payload handed with it: the text as a JSON
// string, a record in its own JSON form, none for the three changes. Neither the envelope nor the
// event/payload wrapping reaches the interface.
struct InterfaceEvent {
    std::string_view name;
    std::optional<json::Value> payload;
};
InterfaceEvent interface_event(const ServiceEvent& event);

// The readers of an envelope: from frame text, and from the parsed value under an event frame's "envelope".
std::expected<EventEnvelope, json::ReadError> read_event_envelope(std::string_view text);
std::expected<EventEnvelope, json::ReadError> event_envelope_from_value(json::Value&& value);
// Appends the envelope's JSON form.
void write_event_envelope(std::string& out, const EventEnvelope& envelope);

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/events.cpp.
NUV_JSON_EXTERN_CODECS(
    protocol::IndexEvent, protocol::ReasoningBlock, protocol::ToolProgress, protocol::Progress,
    protocol::FoldProgress, protocol::ToolApproval, protocol::ServiceEvent, protocol::EventEnvelope)

namespace nuv::json {

// The two text events carry their text alone as the payload.
template <class T>
struct TextPayloadCodec {
    template <class N>
    static bool read(N v, T& out, Reader& r) {
        return Codec<std::string>::read(v, out.message, r);
    }
    static void write(std::string& out, const T& x) { write_string(out, x.message); }
    static Value to_value(const T& x) { return Value(x.message); }
    static std::string expecting() { return Codec<std::string>::expecting(); }
};
template <>
struct Codec<protocol::service_event::ServiceDisconnected>
    : TextPayloadCodec<protocol::service_event::ServiceDisconnected> {};
template <>
struct Codec<protocol::service_event::AppError> : TextPayloadCodec<protocol::service_event::AppError> {};

}  // namespace nuv::json
