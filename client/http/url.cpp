#include "client/http/url.hpp"

#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>
#include <utf8proc.h>

namespace nuv::client {
namespace {

struct UrlHandle {
    CURLU* h = curl_url();
    ~UrlHandle() { curl_url_cleanup(h); }
};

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
    if (n <= 0) return {0xFFFD, 1};
    return {static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
}

int default_port(std::string_view scheme) {
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    if (scheme == "ftp") return 21;
    if (scheme == "ws") return 80;
    if (scheme == "wss") return 443;
    return -1;
}

}  // namespace

std::string Url::bare_host() const {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

std::string Url::text() const {
    std::string out = scheme + "://";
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
    std::string t(text);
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
        std::size_t s = e - 1;
        while (s > b && (static_cast<unsigned char>(text[s]) & 0xC0) == 0x80) --s;
        auto [c, n] = at(text, s);
        if (s + n != e || !white_space(c)) break;
        e = s;
    }
    return text.substr(b, e - b);
}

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
    if (!url) return "(unreadable address)";
    if (url->has_password) url->password = "***";
    return url->text();
}

}  // namespace nuv::client
