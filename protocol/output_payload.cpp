// The payloads of the replies read as JSON: each kind checked against its record (output.hpp).
#include "protocol/output.hpp"

#include "protocol/json/text.hpp"

#include <array>
#include <utility>

namespace nuv::protocol {

namespace {

template <std::size_t I>
using Alt = std::variant_alternative_t<I, detail::OutputBase>;

// The payload of kind I checked against its record and kept as JSON. Reading a record takes the texts out of
// a value it reads, so a value is read from a copy.
template <std::size_t I, class N>
bool read_payload_json(N payload, json::Value& out, json::Reader& r) {
    if constexpr (!std::is_same_v<Alt<I>, json::Value> && I != OUTPUT_UNIT_KIND) {
        Alt<I> record{};
        if constexpr (std::is_same_v<N, json::ValueNode>) {
            json::Value copy = *payload.v;
            if (!json::Codec<Alt<I>>::read(json::ValueNode{&copy}, record, r)) return false;
        } else {
            if (!json::Codec<Alt<I>>::read(payload, record, r)) return false;
        }
    }
    out = payload.take_value();
    return true;
}

template <class N>
using PayloadJsonReader = bool (*)(N, json::Value&, json::Reader&);
template <class N>
constexpr auto PAYLOAD_JSON_READERS = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<PayloadJsonReader<N>, sizeof...(I)>{&read_payload_json<I, N>...};
}(std::make_index_sequence<OUTPUT_KIND_COUNT>{});

}  // namespace

bool read_output_payload_json(std::size_t kind, json::DomNode payload, json::Value& out, json::Reader& r) {
    return PAYLOAD_JSON_READERS<json::DomNode>[kind](payload, out, r);
}

bool read_output_payload_json(std::size_t kind, json::ValueNode payload, json::Value& out, json::Reader& r) {
    return PAYLOAD_JSON_READERS<json::ValueNode>[kind](payload, out, r);
}

}  // namespace nuv::protocol
