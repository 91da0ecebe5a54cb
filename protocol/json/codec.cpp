/*
 * Builds the wording of read errors, records the error in the Reader and turns floats into JSON
 * values. The Reader's helpers in the header join the texts made here into one message and pass it
 * to fail, which adds a line and column when the source is text.
 */
#include "protocol/json/codec.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace nuv::json {

std::string shortest_float_text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    std::string text;
    write_double(text, d);
    return text;
}

namespace {

void append_escaped(std::string& out, std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The C1 controls U+0080 to U+009F, which UTF-8 writes as C2 80 to C2 9F.
        if (c == 0xC2 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0x80) {
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[++i]));
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                // Bytes from 0x80 up pass unchanged, which keeps other multi-byte UTF-8 characters
                // whole.
                if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
                else out += static_cast<char>(c);
        }
    }
}

}  // namespace

std::string describe_string(std::string_view text) {
    std::string out = "string \"";
    append_escaped(out, text);
    out += '"';
    return out;
}

// ValueNode needs a mutable pointer for its take functions; describe calls only the getters, so v
// stays unmodified.
std::string describe_unexpected(const Value& v) { return describe(ValueNode{const_cast<Value*>(&v)}); }

std::string expected_names(std::span<const std::string_view> names) {
    switch (names.size()) {
        case 0: return "no variants";
        case 1: return fmt::format("`{}`", names[0]);
        case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
        default: break;
    }
    std::string text = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += fmt::format("`{}`", names[i]);
    }
    return text;
}

bool Reader::fail(std::uint32_t offset, std::string message) {
    error_.message = std::move(message);
    // Clears the position of an earlier failure, which would otherwise stay with the new message.
    error_.position.reset();
    // An offset equal to the text's size is accepted, so an error can point just past the last
    // character.
    if (source_ == Source::Text && offset != NO_OFFSET && offset <= text_.size())
        error_.position = position_of(text_, offset);
    return false;
}

std::string Reader::surplus_expectation(std::size_t fields) const {
    if (source_ == Source::Value) return "fewer elements in array";
    return fmt::format("{} {} in sequence", fields, fields == 1 ? "element" : "elements");
}

Value Codec<float>::to_value(float f) {
    if (!std::isfinite(f)) return Value(static_cast<double>(f));
    char buf[32];
    // Goes through the shortest decimal text because widening directly would expose the float's
    // rounding: 0.1f would become 0.10000000149011612 instead of 0.1.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
    double d = 0;
    std::from_chars(buf, end, d);
    return Value(d);
}

}  // namespace nuv::json
