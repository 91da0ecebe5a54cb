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
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
                else out += static_cast<char>(c);
        }
    }
}

}  // namespace

std::string describe_unexpected(const Value& v) {
    switch (v.kind()) {
        case Kind::Null: return "null";
        case Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
        case Kind::UInt: return fmt::format("integer `{}`", v.as_uint());
        case Kind::Int: return fmt::format("integer `{}`", v.as_int());
        case Kind::Float: return fmt::format("floating point `{}`", shortest_float_text(v.as_float()));
        case Kind::String: {
            std::string text = "string \"";
            append_escaped(text, v.as_string());
            text += '"';
            return text;
        }
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return "value";
}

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

bool Reader::fail(const Value& at, std::string message) {
    error_.message = std::move(message);
    error_.position.reset();
    if (source_ == Source::Text && at.offset() != NO_OFFSET && at.offset() <= text_.size())
        error_.position = position_of(text_, at.offset());
    return false;
}

bool Reader::invalid_type(const Value& found, std::string_view expected) {
    return fail(found, fmt::format("invalid type: {}, expected {}", describe_unexpected(found), expected));
}

bool Reader::invalid_value(const Value& found, std::string_view expected) {
    return fail(found, fmt::format("invalid value: {}, expected {}", describe_unexpected(found), expected));
}

bool Reader::invalid_length(const Value& at, std::size_t length, std::string_view expected) {
    return fail(at, fmt::format("invalid length {}, expected {}", length, expected));
}

bool Reader::missing_field(const Value& at, std::string_view key) {
    return fail(at, fmt::format("missing field `{}`", key));
}

bool Reader::duplicate_field(const Value& at, std::string_view key) {
    return fail(at, fmt::format("duplicate field `{}`", key));
}

bool Reader::unknown_variant(const Value& at, std::string_view name, std::span<const std::string_view> names) {
    return fail(at, fmt::format("unknown variant `{}`, expected {}", name, expected_names(names)));
}

std::string Reader::surplus_expectation(std::size_t fields) const {
    if (source_ == Source::Value) return "fewer elements in array";
    return fmt::format("{} {} in sequence", fields, fields == 1 ? "element" : "elements");
}

Value Codec<float>::to_value(float f) {
    if (!std::isfinite(f)) return Value(static_cast<double>(f));
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
    double d = 0;
    std::from_chars(buf, end, d);
    return Value(d);
}

}  // namespace nuv::json
