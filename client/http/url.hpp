#pragma once
// Absolute URLs parsed by libcurl's URL parser (the parser the HTTP client itself uses), and the small text
// helpers of the outbound requests.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace nuv::client {

struct Url {
    std::string scheme;    // lower case
    std::string user;      // percent-encoded, as written
    std::string password;  // percent-encoded, as written
    bool has_user = false;
    bool has_password = false;
    std::string host;      // lower case (ASCII); an IPv6 address keeps its brackets
    std::optional<std::uint16_t> port;  // only when written and not the scheme's default
    std::string path;      // "/" at least for http(s)
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // The URL text again (credentials included).
    std::string text() const;
    // The host without brackets.
    std::string bare_host() const;
};

// Parses an absolute URL of any scheme.
Result<Url> parse_url(std::string_view text);

// The origin "scheme://host[:port]" (lower case, no default port) that requests to `text` reach, for an
// address that a key or credential is sent to; "" for an empty address. An address is refused unless
// libcurl's parser and a browser-style reading (the URL Standard's, as the local service and the interface
// read addresses) plainly agree on where it goes: a backslash, user information, control characters or
// white space inside, non-ASCII or percent-encoded hosts, numbers that a browser reads as an IPv4 address
// in another spelling, an empty port, slashes other than exactly "//" after the scheme, schemes other than
// http(s) and ws(s), and any other difference of scheme, host or port are refused.
Result<std::string> key_address_origin(std::string_view text);

// "k=v&k2=v2" in the application/x-www-form-urlencoded form.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);
// Percent-encodes everything outside the unreserved set (for a URL's user name and password).
std::string percent_encode(std::string_view text);

// Trims Unicode White_Space from both ends.
std::string_view trim_unicode_white_space(std::string_view text);
// Splits at Unicode White_Space and at any of `separators`; empty pieces are dropped.
std::vector<std::string_view> split_white_space(std::string_view text, std::string_view separators);

// The URL text with its password replaced by "***", for messages and logs.
std::string redact_url(std::string_view text);

}  // namespace nuv::client
