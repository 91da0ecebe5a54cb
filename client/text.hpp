#pragma once
// Small text helpers of the service client.

#include "core/error.hpp"
#include "protocol/json/value.hpp"

#include <string>
#include <string_view>

namespace nuv::client {

// The text without space, tab, line feed, carriage return, vertical tab and form feed at both ends.
std::string_view trim_white_space(std::string_view text);

// Bytes read as UTF-8, each byte that is no part of a well-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The failure where text had to become JSON and is not UTF-8, with the writer's own text as its cause.
inline constexpr const char* NOT_UTF8_JSON = "无法写出 JSON：其中的文本不是 UTF-8";
inline Error not_utf8_json(std::string cause) { return Error(NOT_UTF8_JSON, Error(std::move(cause))); }

// The text as a JSON string (quotes included), with U+FFFD for each byte that is no part of UTF-8; for
// payloads of events, whose texts may name files.
std::string json_string(std::string_view text);

// Every string and member name of the value as utf8_lossy gives it: a value that JSON can carry.
void make_utf8_lossy(json::Value& value);

// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace nuv::client
