#include "protocol/settings.hpp"

#include "core/error.hpp"
#include "protocol/json/text.hpp"
#include "protocol/locale_registry.hpp"

namespace nuv::protocol {

ModelConfig default_answer_model_config() {
    return {std::string(DEFAULT_ANSWER_MODEL_URL), std::string(DEFAULT_ANSWER_MODEL),
            {std::string(DEFAULT_ANSWER_MODEL)},   false,
            AuthMode::Bearer,                      std::nullopt,
            std::nullopt};
}

ModelConfig default_qip_model_config() {
    return {std::string(DEFAULT_QIP_MODEL_URL), std::string(DEFAULT_QIP_MODEL), {}, false, AuthMode::Bearer,
            std::nullopt, std::nullopt};
}

Settings default_settings() {
    Settings s;
    s.conversion_storage = conversion_storage::AppData{};
    s.answer = default_answer_model_config();
    s.qip = default_qip_model_config();
    s.language = default_interface_language();
    s.excluded = {".git", "node_modules", "dist", "target", ".venv", "venv", "__pycache__"};
    return s;
}

namespace {

// Decodes one UTF-8 character at `i`; a malformed byte counts as a character of its own.
char32_t next_char(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = len == 1 ? b : b & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
        const auto cont = static_cast<unsigned char>(s[i + k]);
        if ((cont >> 6) != 0x2) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (cont & 0x3F);
    }
    i += len;
    return c;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool has_non_white_space(std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
        if (!is_white_space(next_char(text, i))) return true;
    return false;
}

std::size_t trimmed_char_count(std::string_view text) {
    std::size_t count = 0, inner = 0;  // characters so far; characters up to the last one that is not white space
    bool started = false;
    for (std::size_t i = 0; i < text.size();) {
        const bool space = is_white_space(next_char(text, i));
        if (!space) started = true;
        if (!started) continue;
        ++count;
        if (!space) inner = count;
    }
    return inner;
}

ModelProxy model_proxy_from_wire(ModelProxyWire wire) {
    ModelProxy p;
    p.mode = wire.mode ? *wire.mode : has_non_white_space(wire.url) ? ProxyMode::Custom : ProxyMode::System;
    p.url = std::move(wire.url);
    p.username = std::move(wire.username);
    p.bypass = std::move(wire.bypass);
    p.has_password = wire.has_password;
    p.password = std::move(wire.password);
    return p;
}

std::expected<Settings, JsonReadError> read_settings_text(std::string_view text) {
    return json::read_text<Settings>(text);
}

std::expected<Settings, JsonReadError> read_settings_value(json::Value&& value) {
    return json::read_value<Settings>(std::move(value), json::Source::Value);
}

std::expected<Settings, JsonReadError> read_settings_package_text(std::string_view text) {
    // Parsed with every repeated key kept, then read by the rules of a JSON value: a repeated field is still
    // refused, while the reply-only forms (an empty object as a choice's unit, a mode by its number) are not
    // taken.
    auto doc = NUV_TRY(json::parse(text, json::ParseOptions{json::Duplicates::Keep, true}));
    return json::read_value<Settings>(std::move(doc), json::Source::Value);
}

std::string serialize_settings(const Settings& s) { return json::to_text(s); }

void hide_secrets(Settings& s) {
    s.model_proxy.has_password = s.model_proxy.has_password || s.model_proxy.password.has_value();
    s.model_proxy.password.reset();
}

json::Value settings_to_value(const Settings& s) {
    Settings shown = s;
    hide_secrets(shown);
    return json::to_value(shown);
}

}  // namespace nuv::protocol
