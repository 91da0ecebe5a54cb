#include "protocol/frame.hpp"

#include <array>

namespace nuv::protocol {

namespace {

const json::Value NULL_VALUE;

template <std::size_t... I>
constexpr auto output_makers(std::index_sequence<I...>) {
    using Make = Output (*)(json::Value&&);
    return std::array<Make, sizeof...(I)>{+[](json::Value&& payload) -> Output {
        if constexpr (I == OUTPUT_UNIT_KIND) return Output(std::in_place_index<I>);
        else return Output(std::in_place_index<I>, OutputPayload<I>{std::move(payload)});
    }...};
}
constexpr auto OUTPUT_MAKERS = output_makers(std::make_index_sequence<OUTPUT_KIND_COUNT>{});

void write_member_key(std::string& out, std::string_view key) {
    if (!out.empty() && out.back() != '{') out += ',';
    json::write_string(out, key);
    out += ':';
}

}  // namespace

Output Output::of(std::size_t kind, json::Value payload) { return OUTPUT_MAKERS.at(kind)(std::move(payload)); }

std::string_view Output::type() const { return json::description_of<Output>.names[index()]; }

const json::Value& Output::payload() const {
    return std::visit(
        []<class A>(const A& alt) -> const json::Value& {
            if constexpr (std::is_same_v<A, OutputUnit>) return NULL_VALUE;
            else return alt.payload;
        },
        static_cast<const detail::OutputBase&>(*this));
}

std::expected<void, json::WriteError> serialize_Frame(const Frame& frame, std::string& out) {
    return json::try_write(out, frame);
}

std::expected<Frame, json::ReadError> deserialize_Frame(std::string_view text) { return json::read_text<Frame>(text); }

std::expected<ReplyResult, json::ReadError> deserialize_reply_result(json::Value&& value) {
    return json::read_value<ReplyResult>(std::move(value), json::Source::Text);
}

void ser_field_opt_string(std::string& out, std::string_view key, const std::optional<std::string>& text) {
    write_member_key(out, key);
    if (text) json::write_string(out, *text);
    else out += "null";
}

void ser_field_json_value(std::string& out, std::string_view key, const json::Value& value) {
    write_member_key(out, key);
    json::write_value(out, value);
}

}  // namespace nuv::protocol
