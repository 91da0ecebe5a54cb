/*
 * Moves replies between typed records, JSON text and the bare payload value that the interface
 * receives. A kind is the index of its alternative in the variant, and that one number also picks
 * the wire name, the payload reader and the secret flag, so alternatives and names must keep the
 * same order. A payload held as JSON is built into its record only when its kind hides a secret;
 * output_to_value then drops the secret before writing the value back.
 */
#include "protocol/output.hpp"

#include <array>
#include <utility>

namespace nuv::protocol {

namespace {

using Base = detail::OutputBase;
template <std::size_t I>
using Alt = std::variant_alternative_t<I, Base>;

using ContentReader = std::expected<Output, json::ReadError> (*)(json::Value&&, json::Source);

template <std::size_t I>
std::expected<Output, json::ReadError> read_content(json::Value&& payload, json::Source source) {
    json::Reader r(source);
    json::ValueNode node{&payload};
    if constexpr (I == OUTPUT_UNIT_KIND) {
        if (!payload.is_null()) {
            r.invalid_type(node, "unit");
            return std::unexpected(std::move(r).error());
        }
        return Output(std::in_place_index<I>);
    } else {
        // Filled in place and moved into the reply only after a full read, so a failed read never
        // yields a half-filled reply.
        Alt<I> content{};
        if (!json::Codec<Alt<I>>::read(node, content, r)) return std::unexpected(std::move(r).error());
        // Choosing the alternative by index keeps the kind exact, whatever other alternatives the
        // payload could convert to.
        return Output(std::in_place_index<I>, std::move(content));
    }
}

// The only secret a reply carries is the model proxy's password, in the settings (payload_hides_secrets names
// the kinds that hold them).
void hide_payload_secrets(Settings& settings) { hide_secrets(settings); }
void hide_payload_secrets(Snapshot& snapshot) { hide_secrets(snapshot.settings); }

// Entry k is read_content<k>, so a kind known only at run time reaches its typed reader: kind 24
// reads a Settings.
constexpr auto CONTENT_READERS = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<ContentReader, sizeof...(I)>{&read_content<I>...};
}(std::make_index_sequence<OUTPUT_KIND_COUNT>{});

}  // namespace

Output::Output(const Output&) = default;
Output::Output(Output&&) noexcept(std::is_nothrow_move_constructible_v<variant>) = default;
Output& Output::operator=(const Output&) = default;
Output& Output::operator=(Output&&) noexcept(std::is_nothrow_move_assignable_v<variant>) = default;
Output::~Output() = default;

std::string_view output_kind_name(std::size_t kind) {
    return kind < OUTPUT_KIND_COUNT ? json::description_of<Output>.names[kind] : std::string_view();
}

// Compares whole names, case included, in kind order: "unit" gives 10, "Unit" gives none.
std::optional<std::size_t> output_kind_of(std::string_view name) {
    const auto& names = json::description_of<Output>.names;
    for (std::size_t i = 0; i < OUTPUT_KIND_COUNT; ++i)
        if (names[i] == name) return i;
    return std::nullopt;
}

std::string_view Output::type() const { return output_kind_name(index()); }

std::expected<Output, json::ReadError> output_content_from(std::size_t kind, json::Value&& payload,
                                                           json::Source source) {
    // Must come before the table lookup, which has no bounds check of its own. Kind 37 is the
    // first one refused.
    if (kind >= OUTPUT_KIND_COUNT) {
        json::Reader r(source);
        r.fail(json::NO_OFFSET, "invalid value: integer `" + std::to_string(kind) +
                                    "`, expected variant index 0 <= i < " + std::to_string(OUTPUT_KIND_COUNT));
        return std::unexpected(std::move(r).error());
    }
    return CONTENT_READERS[kind](std::move(payload), source);
}

void write_output(std::string& out, const Output& output) { json::write(out, output); }

std::expected<Output, json::ReadError> read_output(std::string_view text) { return json::read_text<Output>(text); }

std::expected<Output, json::ReadError> read_output(json::Value&& value, json::Source source) {
    return json::read_value<Output>(std::move(value), source);
}

std::expected<json::Value, std::string> output_to_value(Output&& output) {
    Output reply = std::move(output);  // released when this returns
    return std::visit(
        []<class A>(A& payload) -> json::Value {
            if constexpr (std::is_same_v<A, OutputUnit>) return json::Value();
            else if constexpr (std::is_same_v<A, json::Value>) return std::move(payload);
            else {
                // Has to run before to_value, which would otherwise write the password out. It
                // changes the record in place, which is possible because `reply` is owned here.
                if constexpr (payload_hides_secrets<A>) hide_payload_secrets(payload);
                return json::to_value(payload);
            }
        },
        static_cast<Base&>(reply));
}

bool output_kind_hides_secrets(std::size_t kind) noexcept {
    // Built at compile time from the payload types; only entries 12 (Snapshot) and 24 (Settings)
    // are true.
    static constexpr auto HIDES = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<bool, OUTPUT_KIND_COUNT>{payload_hides_secrets<Alt<I>>...};
    }(std::make_index_sequence<OUTPUT_KIND_COUNT>{});
    return kind < OUTPUT_KIND_COUNT && HIDES[kind];
}

std::expected<json::Value, std::string> output_payload_to_value(std::size_t kind, json::Value&& payload) {
    // An unknown kind must be refused first: output_kind_hides_secrets answers false for it, and
    // the payload would then pass through unchanged.
    if (kind >= OUTPUT_KIND_COUNT) return std::unexpected("invalid reply kind " + std::to_string(kind));
    // Returned without being checked here, so the caller must have validated it against the kind's
    // record.
    if (!output_kind_hides_secrets(kind)) return std::move(payload);
    auto reply = output_content_from(kind, std::move(payload), json::Source::Text);
    if (!reply) return std::unexpected(reply.error().to_string());
    return output_to_value(std::move(*reply));
}

}  // namespace nuv::protocol
