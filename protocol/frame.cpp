/*
 * Turns whole frames into JSON text and back by handing them to the json codecs, and appends
 * single members to an object that a caller is building by hand in a string. The caller writes the
 * braces itself.
 */
#include "protocol/frame.hpp"

namespace nuv::protocol {

namespace {

void write_member_key(std::string& out, std::string_view key) {
    // The last character tells whether a member came before: after { the key a gives {"a": while
    // after {"a":1 the key b adds ,"b": to it.
    if (!out.empty() && out.back() != '{') out += ',';
    json::write_string(out, key);
    out += ':';
}

}  // namespace

std::expected<void, json::WriteError> serialize_Frame(const Frame& frame, std::string& out) {
    return json::try_write(out, frame);
}

std::expected<Frame, json::ReadError> deserialize_Frame(std::string_view text) { return json::read_text<Frame>(text); }

std::expected<Frame, json::ReadError> deserialize_padded_Frame(std::string_view text) {
    return json::read_text<Frame>(text, true);
}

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
