// Fuzz target: the settings reader on JSON text (a service reply and a configuration package) and on a JSON
// value (the interface's arguments). Whatever one of them accepts must be written, read again on the same road
// and give the same record and the same text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/json/parse.hpp"
#include "protocol/settings.hpp"

namespace {

using nuv::protocol::Settings;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

template <class Read>
void round_trip(const Settings& s, Read&& read) {
    const std::string text = nuv::protocol::serialize_settings(s);
    auto back = read(text);
    check(back.has_value());
    check(*back == s);
    check(nuv::protocol::serialize_settings(*back) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto s = nuv::protocol::read_settings_text(text))
        round_trip(*s, [](std::string_view t) { return nuv::protocol::read_settings_text(t); });

    if (auto s = nuv::protocol::read_settings_package_text(text))
        round_trip(*s, [](std::string_view t) { return nuv::protocol::read_settings_package_text(t); });

    auto value = nuv::json::parse(text, nuv::json::ParseOptions{nuv::json::Duplicates::LastWins, false});
    if (value) {
        if (auto s = nuv::protocol::read_settings_value(std::move(*value))) {
            auto back = nuv::protocol::read_settings_value(nuv::protocol::settings_to_value(*s));
            check(back.has_value());
            check(*back == *s);
        }
    }
    return 0;
}
