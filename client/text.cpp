/*
 * Trims text and makes bytes fit for JSON; repair and validity test both rest on the same scan for
 * the first invalid byte, so they agree on what is well-formed.
 */
#include "client/text.hpp"

#include "protocol/json/write.hpp"

namespace nuv::client {

std::string_view trim_white_space(std::string_view text) {
    constexpr std::string_view WS = " \t\n\r\v\f";
    auto first = text.find_first_not_of(WS);
    if (first == std::string_view::npos) return {};
    // The earlier test ensures a last character is found too: for " ab " the ends are 1 and 2,
    // which gives a length of 2.
    return text.substr(first, text.find_last_not_of(WS) - first + 1);
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t valid = json::first_invalid_utf8(bytes);
        out.append(bytes.substr(0, valid));
        if (valid == bytes.size()) break;
        out.append("\xEF\xBF\xBD");
        // Drops just one byte, then scans again right behind it: "a\xFF\xFEb" becomes a, two
        // U+FFFD, b.
        bytes.remove_prefix(valid + 1);
    }
    return out;
}

std::string json_string(std::string_view text) {
    std::string out;
    if (is_valid_utf8(text)) json::write_string(out, text);
    else json::write_string(out, utf8_lossy(text));
    return out;
}

void make_utf8_lossy(json::Value& value) {
    auto repair = [](std::string& text) {
        if (!is_valid_utf8(text)) text = utf8_lossy(text);
    };
    if (value.is_string()) {
        repair(value.as_string());
    } else if (value.is_array()) {
        for (json::Value& item : value.as_array()) make_utf8_lossy(item);
    } else if (value.is_object()) {
        for (json::Member& member : value.as_object()) {
            // Keys that differ just in bad bytes, such as \xFF and \xFE, come out equal.
            repair(member.key);
            make_utf8_lossy(member.value);
        }
    }
}

bool is_valid_utf8(std::string_view bytes) noexcept { return json::first_invalid_utf8(bytes) == bytes.size(); }

}  // namespace nuv::client
