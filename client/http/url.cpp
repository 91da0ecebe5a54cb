/*
 * Splits addresses into parts with libcurl's parser, works out the origin a key may be sent to
 * from two separate readings, and encodes, trims and splits request text. parse_url fills a
 * temporary libcurl handle and copies its parts into a Url, so the result does not depend on the
 * handle. key_address_origin trims first, applies the strict local reading, then calls parse_url,
 * and answers only when both name the same scheme, host and port. Both readings drop default ports
 * through default_port, which makes their ports comparable. No state is kept between calls.
 */
#include "client/http/url.hpp"

#include <arpa/inet.h>

#include <array>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>
#include <utf8proc.h>

namespace nuv::client {
namespace {

// Owns one libcurl URL handle and frees it on every way out of the scope, early error returns
// included. Don't copy it: both copies would free the same handle.
struct UrlHandle {
    CURLU* h = curl_url();
    ~UrlHandle() { curl_url_cleanup(h); }
};

// Copies one component out of the handle and releases libcurl's buffer. An absent component
// becomes nullopt, so callers can tell it from an empty one. With flags at 0 nothing is
// percent-decoded.
std::optional<std::string> part(CURLU* h, CURLUPart which, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(h, which, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
}

bool white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

// The code point at `i` and its length (1 for a byte that starts no valid sequence).
std::pair<char32_t, std::size_t> at(std::string_view s, std::size_t i) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    // U+FFFD is not white space and the length of 1 moves past the bad byte, so loops over
    // malformed UTF-8 still advance and keep such bytes as ordinary text.
    if (n <= 0) return {0xFFFD, 1};
    return {static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
}

// The -1 for other schemes equals no port number, so a port written with such a scheme is always
// kept.
int default_port(std::string_view scheme) {
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    if (scheme == "ftp") return 21;
    if (scheme == "ws") return 80;
    if (scheme == "wss") return 443;
    return -1;
}

// Where a browser-style reading of an address goes, for the addresses that it reads plainly.
struct BrowserAuthority {
    std::string scheme;
    std::string host;  // lower case; an IPv6 address in brackets as written
    std::optional<std::uint16_t> port;
};

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A dotted-decimal IPv4 address of four parts, each 0 to 255 without leading zeros.
bool plain_ipv4(std::string_view host) {
    int parts = 0;
    std::size_t i = 0;
    while (i <= host.size()) {
        const std::size_t end = std::min(host.find('.', i), host.size());
        const std::string_view part = host.substr(i, end - i);
        // The three-character limit also keeps value at 999 or less, so it cannot overflow before
        // the range test.
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
        int value = 0;
        for (char c : part) {
            if (!ascii_digit(c)) return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
        ++parts;
        i = end + 1;
    }
    return parts == 4;
}

// The URL Standard's reading of an address of the special schemes that keys go to, refusing (nothing)
// every form in which it and another parser may part: anything but printable ASCII, a backslash, user
// information, other than two slashes after the scheme, a host that is not plain letters, digits, hyphens,
// underscores and dots (no percent-decoding, no international names) or that ends in a number without being
// a plain dotted-decimal IPv4 address, and an empty or out-of-range port.
std::optional<BrowserAuthority> browser_authority(std::string_view text) {
    // The cast matters where char is signed: bytes from 0x80 up would otherwise compare as
    // negative numbers.
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F || c == '\\') return std::nullopt;
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !ascii_alpha(text[0])) return std::nullopt;
    BrowserAuthority out;
    for (char c : text.substr(0, colon)) {
        if (!(ascii_alpha(c) || ascii_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
        out.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (out.scheme != "http" && out.scheme != "https" && out.scheme != "ws" && out.scheme != "wss") return std::nullopt;
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//") || rest.substr(2).starts_with("/")) return std::nullopt;
    rest.remove_prefix(2);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = authority;
    // Unset means no colon was written; set but empty means a bare colon, as in "h:", which is
    // refused below.
    std::optional<std::string_view> port;
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':') return std::nullopt;
            port = host.substr(close + 2);
        }
        host = host.substr(0, close + 1);
        // The bytes are discarded; the conversion only proves that the text between the brackets
        // is a valid IPv6 address.
        std::array<unsigned char, 16> bytes{};
        if (inet_pton(AF_INET6, std::string(host.substr(1, host.size() - 2)).c_str(), bytes.data()) != 1)
            return std::nullopt;
    } else {
        if (const std::size_t c = host.find(':'); c != std::string_view::npos) {
            port = host.substr(c + 1);
            host = host.substr(0, c);
        }
        if (host.empty()) return std::nullopt;
        for (char c : host)
            if (!(ascii_alpha(c) || ascii_digit(c) || c == '-' || c == '_' || c == '.')) return std::nullopt;
        // A last label that begins with a digit makes the whole host an IPv4 address to a browser, which
        // also reads hexadecimal, octal and shortened forms; only the plain form means the same to both.
        std::string_view last = host.ends_with('.') ? host.substr(0, host.size() - 1) : host;
        last = last.substr(last.rfind('.') == std::string_view::npos ? 0 : last.rfind('.') + 1);
        if (!last.empty() && ascii_digit(last[0]) && !plain_ipv4(host)) return std::nullopt;
    }
    for (char c : host) out.host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (port) {
        // Five digits at most keep value within 99999, so the range test below sees the true
        // number.
        if (port->empty() || port->size() > 5) return std::nullopt;
        unsigned value = 0;
        for (char c : *port) {
            if (!ascii_digit(c)) return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 65535) return std::nullopt;
        if (static_cast<int>(value) != default_port(out.scheme)) out.port = static_cast<std::uint16_t>(value);
    }
    return out;
}

// Compares bracketed IPv6 hosts by their 16 address bytes, so "[::1]" and "[0:0:0:0:0:0:0:1]"
// match. Other hosts must be identical text, which works because both readings lower-case ASCII
// letters.
bool same_host(const std::string& a, const std::string& b) {
    if (a == b) return true;
    if (!(a.starts_with('[') && b.starts_with('['))) return false;
    std::array<unsigned char, 16> x{}, y{};
    return inet_pton(AF_INET6, a.substr(1, a.size() - 2).c_str(), x.data()) == 1 &&
           inet_pton(AF_INET6, b.substr(1, b.size() - 2).c_str(), y.data()) == 1 && x == y;
}

}  // namespace

Result<std::string> key_address_origin(std::string_view text) {
    const std::string_view trimmed = trim_unicode_white_space(text);
    // Empty or all-white-space input is a success with an empty origin, not a failure, so callers
    // must tell the two apart.
    if (trimmed.empty()) return std::string();
    auto browser = browser_authority(trimmed);
    if (!browser) return fail("the address can be read in more than one way");
    auto curl = NUV_TRY(parse_url(trimmed));
    if (curl.has_user || curl.has_password || curl.scheme != browser->scheme || !same_host(curl.host, browser->host) ||
        curl.port != browser->port)
        return fail("the address can be read in more than one way");
    // Built only after the readings agree, from scheme, host and port alone; path, query and
    // fragment never reach the result.
    std::string origin = browser->scheme + "://" + browser->host;
    if (browser->port) origin += fmt::format(":{}", *browser->port);
    return origin;
}

std::string Url::bare_host() const {
    // The size test comes first because front() and back() need a non-empty string.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

std::string Url::text() const {
    std::string out = scheme + "://";
    // The flags decide what is written, not the strings, so a present but empty password still
    // gives "user:@host".
    if (has_user || has_password) {
        out += user;
        if (has_password) out += ":" + password;
        out += '@';
    }
    out += host;
    if (port) out += fmt::format(":{}", *port);
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

Result<Url> parse_url(std::string_view text) {
    UrlHandle u;
    // libcurl takes a null-terminated string, which a string_view does not promise.
    std::string t(text);
    // The flag lets schemes that libcurl cannot transfer still be parsed, such as ws on a build
    // without it.
    CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, t.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
    Url url;
    url.scheme = part(u.h, CURLUPART_SCHEME).value_or("");
    for (char& c : url.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto v = part(u.h, CURLUPART_USER)) url.user = *v, url.has_user = true;
    if (auto v = part(u.h, CURLUPART_PASSWORD)) url.password = *v, url.has_password = true;
    url.host = part(u.h, CURLUPART_HOST).value_or("");
    for (char& c : url.host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (auto p = part(u.h, CURLUPART_PORT)) {
        int n = std::atoi(p->c_str());
        if (n != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(n);
    }
    url.path = part(u.h, CURLUPART_PATH).value_or("");
    url.query = part(u.h, CURLUPART_QUERY);
    url.fragment = part(u.h, CURLUPART_FRAGMENT);
    if (url.scheme.empty()) return fail("relative URL without a base");
    return url;
}

std::string percent_encode(std::string_view text) {
    std::string out;
    // Iterating as unsigned char gives each byte exactly two hex digits, so a two-byte UTF-8
    // letter such as é becomes "%C3%A9".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    // Differs from percent_encode in three characters: a space becomes "+", "*" stays as it is,
    // and "~" is encoded. The pair "q", "a b~" gives "q=a+b%7E".
    auto enc = [](std::string_view s) {
        std::string out;
        for (unsigned char c : s) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '*')
                out += static_cast<char>(c);
            else if (c == ' ')
                out += '+';
            else
                out += fmt::format("%{:02X}", c);
        }
        return out;
    };
    std::string out;
    for (const auto& [k, v] : pairs) {
        // Each pair adds at least "=", so out is empty only before the first one, even when names
        // and values are empty.
        if (!out.empty()) out += '&';
        out += enc(k) + "=" + enc(v);
    }
    return out;
}

std::string_view trim_unicode_white_space(std::string_view text) {
    std::size_t b = 0;
    while (b < text.size()) {
        auto [c, n] = at(text, b);
        if (!white_space(c)) break;
        b += n;
    }
    std::size_t e = text.size();
    while (e > b) {
        // Steps back over UTF-8 continuation bytes to the start of the last character, but never
        // before b. For "a" followed by U+3000 (four bytes), s goes from 3 to 1, the decoded
        // length 3 reaches e, and e becomes 1.
        std::size_t s = e - 1;
        while (s > b && (static_cast<unsigned char>(text[s]) & 0xC0) == 0x80) --s;
        auto [c, n] = at(text, s);
        // A decoded length that does not end exactly at e means malformed bytes, which are kept.
        if (s + n != e || !white_space(c)) break;
        e = s;
    }
    return text.substr(b, e - b);
}

// The pieces are views into text, so its storage must outlive them. Separators count only as ASCII
// characters. With "," as separator, "a, b" gives "a" and "b": the space directly after the comma
// finds i equal to start and adds nothing.
std::vector<std::string_view> split_white_space(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> out;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        auto [c, n] = at(text, i);
        bool sep = white_space(c) || (c < 0x80 && separators.find(static_cast<char>(c)) != std::string_view::npos);
        if (sep) {
            if (i > start) out.push_back(text.substr(start, i - start));
            start = i + n;
        }
        i += n;
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

std::string redact_url(std::string_view text) {
    auto url = parse_url(text);
    // Text that does not parse is replaced entirely, since a password in it could not be located.
    if (!url) return "(unreadable address)";
    if (url->has_password) url->password = "***";
    return url->text();
}

}  // namespace nuv::client
