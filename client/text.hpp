#pragma once
// Small text helpers of the service client.

#include <string>
#include <string_view>

namespace nuv::client {

// The text without space, tab, line feed, carriage return, vertical tab and form feed at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace nuv::client
