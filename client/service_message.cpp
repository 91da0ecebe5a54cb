#include "client/service_message.hpp"

#include "protocol/frame.hpp"
#include "protocol/json/text.hpp"
#include "protocol/output.hpp"

#include <type_traits>
#include <utility>

namespace nuv::client {
namespace {

namespace pr = protocol;

// The payload of reply kind I, kept as JSON once it has read as the kind's record. The unit reply has none.
template <std::size_t I>
struct PayloadJson {
    json::Value value;
};
template <>
struct PayloadJson<pr::OUTPUT_UNIT_KIND> {};

template <class Seq>
struct PayloadsOf;
template <std::size_t... I>
struct PayloadsOf<std::index_sequence<I...>> {
    using type = std::variant<PayloadJson<I>...>;
};

// The tagged forms below are the frame's, the reply result's and the reply's own (the same names, tags and
// rules, copied from their descriptions), over alternatives that keep the reply's payload as JSON.
template <class To, class From, std::size_t N>
constexpr json::TaggedDesc<To, N> same_tagging(const json::TaggedDesc<From, N>& d) {
    return {d.name,  d.tagging,     d.tag,
            d.content, d.names,     d.aliases,
            d.alias_count, d.numbers_in_objects, d.numbers_in_arrays,
            d.numbers_from_values};
}

struct OutputJson : PayloadsOf<std::make_index_sequence<pr::OUTPUT_KIND_COUNT>>::type {
    using variant::variant;
};
constexpr auto json_describe(const OutputJson*) { return same_tagging<OutputJson>(json::description_of<pr::Output>); }

struct ResultJson : std::variant<OutputJson, std::string> {
    using variant::variant;
};
constexpr auto json_describe(const ResultJson*) {
    return same_tagging<ResultJson>(json::description_of<pr::ReplyResult>);
}

struct ResponseJson {
    std::string id;
    ResultJson result;
};
constexpr auto json_describe(const ResponseJson*) {
    return json::struct_variant<ResponseJson>("Frame::Response", json::field("id", &ResponseJson::id),
                                              json::field("result", &ResponseJson::result));
}
// The response record is the frame's own, field for field.
constexpr bool same_record(const auto& a, const auto& b) {
    const auto& [a_id, a_result] = a.fields;
    const auto& [b_id, b_result] = b.fields;
    return a.name == b.name && a.struct_variant == b.struct_variant && a.deny_unknown == b.deny_unknown &&
           a.objects_only == b.objects_only && a.record_default == nullptr && b.record_default == nullptr &&
           a_id.key == b_id.key && a_id.presence == b_id.presence && a_result.key == b_result.key &&
           a_result.presence == b_result.presence;
}
static_assert(same_record(json::description_of<ResponseJson>, json::description_of<pr::frame::Response>));

struct FrameJson : std::variant<pr::frame::Hello, pr::frame::Welcome, pr::frame::Request, pr::frame::Cancel,
                                ResponseJson, pr::frame::Event> {
    using variant::variant;
};
constexpr auto json_describe(const FrameJson*) { return same_tagging<FrameJson>(json::description_of<pr::Frame>); }
static_assert(std::variant_size_v<pr::Frame::variant> == std::variant_size_v<FrameJson::variant>);
static_assert(std::is_same_v<std::variant_alternative_t<4, pr::Frame::variant>, pr::frame::Response>);

}  // namespace
}  // namespace nuv::client

namespace nuv::json {

// The payload of one reply kind: read into the kind's record, which refuses it as the typed reader would, and
// then kept as the JSON it was read from.
template <std::size_t I>
struct Codec<client::PayloadJson<I>> {
    template <class N>
    static bool read(N node, client::PayloadJson<I>& out, Reader& r) {
        return protocol::read_output_payload_json(I, node, out.value, r);
    }
};

}  // namespace nuv::json

namespace nuv::client {
namespace {

ReplyJson reply_of(OutputJson&& reply) {
    ReplyJson out;
    out.kind = reply.index();
    std::visit(
        [&]<std::size_t I>(PayloadJson<I>& payload) {
            if constexpr (I != pr::OUTPUT_UNIT_KIND) out.payload = std::move(payload.value);
        },
        static_cast<OutputJson::variant&>(reply));
    return out;
}

std::expected<ServiceMessage, json::ReadError> message_of(std::expected<FrameJson, json::ReadError>&& frame) {
    if (!frame) return std::unexpected(std::move(frame.error()));
    if (auto* response = std::get_if<ResponseJson>(&*frame)) {
        ServiceResponse out{std::move(response->id), std::string()};
        if (auto* reply = std::get_if<OutputJson>(&response->result)) out.result = reply_of(std::move(*reply));
        else out.result = std::move(std::get<std::string>(response->result));
        return ServiceMessage(std::move(out));
    }
    if (auto* event = std::get_if<pr::frame::Event>(&*frame)) return ServiceMessage(std::move(event->envelope));
    return ServiceMessage(OtherFrame{});
}

}  // namespace

std::expected<ServiceMessage, json::ReadError> read_service_message(std::string_view padded_text) {
    return message_of(json::read_text<FrameJson>(padded_text, true));
}

std::expected<ServiceMessage, json::ReadError> read_service_message_text(std::string_view text) {
    return message_of(json::read_text<FrameJson>(text));
}

}  // namespace nuv::client
