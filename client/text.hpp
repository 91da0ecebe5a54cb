#pragma once
// Small text helpers of the service client.

#include <string>
#include <string_view>

namespace nuv::client {

// The text without space, tab, line feed, carriage return, vertical tab and form feed at both ends.
std::string_view trim_white_space(std::string_view text);

// Bytes read as UTF-8, each byte that is no part of a well-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace nuv::client
