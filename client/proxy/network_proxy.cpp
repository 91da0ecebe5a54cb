/*
 * Turns the proxy settings, a system configuration and environment variables into one
 * NetworkProxy, then answers each request from it. build_network_proxy picks the address texts by
 * mode, check_proxy_address parses them, and add_bypass sorts each bypass entry into networks,
 * domains or patterns, or sets the flag for local names. proxy_for_request reads only that result,
 * so no source is consulted again after the build. Range tests, for bypass networks and for
 * is_public_address alike, end in IpNetwork::contains.
 */
#include "client/proxy/network_proxy.hpp"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "platform/system/system_proxy.hpp"

namespace nuv::client {
namespace {

// Changes A to Z only, whatever the locale, so the bytes of multi-byte UTF-8 characters stay as
// they are.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Eats pattern and host from the front in step and recurses only at a star. It relies on
// Wildcard::compile having refused unclosed classes. For "*.example.com" and "a.example.com" the
// star first takes nothing and fails, then takes "a" and the rest matches.
bool match_from(std::string_view p, std::string_view h) {
    while (!p.empty()) {
        char c = p.front();
        if (c == '*') {
            while (!p.empty() && p.front() == '*') p.remove_prefix(1);
            if (p.empty()) return true;
            // Tries each length the star can take, shortest first. The recursive call must match
            // all of the rest, so running out of lengths is a final no.
            for (std::size_t i = 0; i <= h.size(); ++i)
                if (match_from(p, h.substr(i))) return true;
            return false;
        }
        // Each form handled below takes exactly one host character, so a used-up host cannot
        // match, and h.front() is valid from here on.
        if (h.empty()) return false;
        if (c == '?') {
            p.remove_prefix(1);
            h.remove_prefix(1);
            continue;
        }
        if (c == '[') {
            std::size_t i = 1;
            bool negate = i < p.size() && p[i] == '!';
            if (negate) ++i;
            bool hit = false;
            // A "]" in first place is a member of the set, not its end: "[]a]" holds "]" and "a".
            // compile finds the end of a class by the same rule.
            bool first = true;
            while (i < p.size() && (p[i] != ']' || first)) {
                first = false;
                char a = lower(p[i]);
                // A dash makes a range only when a character other than "]" follows it; in "[a-]"
                // both "a" and "-" are plain members. Both ends are lowered, so "[A-F]" accepts
                // "c".
                if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
                    char b = lower(p[i + 2]);
                    if (lower(h.front()) >= a && lower(h.front()) <= b) hit = true;
                    i += 3;
                } else {
                    if (lower(h.front()) == a) hit = true;
                    ++i;
                }
            }
            // Covers both refusals: a plain set without a hit and a "[!" set with one.
            if (hit == negate) return false;
            // Here i stands on the closing "]", so i + 1 drops the whole class.
            p.remove_prefix(i + 1);
            h.remove_prefix(1);
            continue;
        }
        if (lower(c) != lower(h.front())) return false;
        p.remove_prefix(1);
        h.remove_prefix(1);
    }
    return h.empty();
}

// True for the ::ffff:a.b.c.d form: ten zero bytes, two 0xFF bytes, then the IPv4 address in the
// last four, where mapped_v4 takes it.
bool ipv4_mapped(const IpAddress& a) {
    static constexpr std::uint8_t PREFIX[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return a.v6 && std::memcmp(a.bytes.data(), PREFIX, 12) == 0;
}
IpAddress mapped_v4(const IpAddress& a) {
    IpAddress v4;
    std::memcpy(v4.bytes.data(), a.bytes.data() + 12, 4);
    return v4;
}
// The IPv4 address held in the four bytes of `a` from `offset`, each byte XOR `mask`.
IpAddress embedded_v4(const IpAddress& a, std::size_t offset, std::uint8_t mask = 0) {
    IpAddress v4;
    for (std::size_t i = 0; i < 4; ++i) v4.bytes[i] = a.bytes[offset + i] ^ mask;
    return v4;
}

// Tests `a` against a network given by its leading bytes; the others stay zero. The family is
// copied from `a`, so the caller must have settled it first: {10} with prefix 8 would otherwise be
// compared with the first byte of an IPv6 address.
bool in(const IpAddress& a, std::initializer_list<std::uint8_t> net, unsigned prefix) {
    IpNetwork n;
    n.address.v6 = a.v6;
    std::size_t i = 0;
    for (std::uint8_t b : net) n.address.bytes[i++] = b;
    n.prefix = prefix;
    return n.contains(a);
}

// A shortened IPv4 network: 1 to 4 numbers (each may carry one "+"), "/", a prefix 0-32.
std::optional<IpNetwork> short_v4_network(std::string_view entry) {
    auto slash = entry.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view addr = entry.substr(0, slash), len = entry.substr(slash + 1);
    // Reads one decimal number of at most three digits, a length that cannot overflow. Leading
    // zeros do not mean octal: "010" is 10.
    auto number = [](std::string_view s, unsigned max, bool plus) -> std::optional<unsigned> {
        if (plus && s.starts_with('+')) s.remove_prefix(1);
        if (s.empty() || s.size() > 3) return std::nullopt;
        unsigned v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        if (v > max) return std::nullopt;
        return v;
    };
    auto prefix = number(len, 32, false);
    if (!prefix) return std::nullopt;
    IpNetwork n;
    std::size_t i = 0, start = 0;
    while (true) {
        // Tested before a further number is stored: a fifth one would make the entry something
        // other than an IPv4 network.
        if (i == 4) return std::nullopt;
        auto dot = addr.find('.', start);
        auto v = number(addr.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start), 255, true);
        if (!v) return std::nullopt;
        n.address.bytes[i++] = static_cast<std::uint8_t>(*v);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    n.prefix = *prefix;
    return n;
}

// Reads a network whose address part is complete, IPv4 or IPv6. A form such as "10/8" fails in
// parse_ip and is left to short_v4_network.
std::optional<IpNetwork> cidr(std::string_view entry) {
    auto slash = entry.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto ip = parse_ip(entry.substr(0, slash));
    if (!ip) return std::nullopt;
    std::string_view len = entry.substr(slash + 1);
    if (len.empty() || len.size() > 3) return std::nullopt;
    unsigned v = 0;
    for (char c : len) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > (ip->v6 ? 128u : 32u)) return std::nullopt;
    return IpNetwork{*ip, v};
}

// Files one bypass entry under the first form that fits: "<local>", a network, a single address, a
// domain or a pattern. The source matters for plain names: "example.com" from the no-proxy list
// covers its subdomains too, while from the system list it is a pattern for that one host. Blank
// entries are ignored.
Result<void> add_bypass(NetworkProxy& p, std::string_view raw, bool from_no_proxy) {
    std::string_view entry = trim_unicode_white_space(raw);
    if (entry.empty()) return {};
    if (ascii_lower(entry) == "<local>") {
        p.bypass_local = true;
        return {};
    }
    if (auto n = cidr(entry)) {
        p.bypass_networks.push_back(*n);
        return {};
    }
    if (auto n = short_v4_network(entry)) {
        p.bypass_networks.push_back(*n);
        return {};
    }
    // Without its brackets "[::1]" parses as an address, and without its final dot "example.com."
    // equals the host form that proxy_for_request compares.
    std::string_view cleaned = entry;
    while (!cleaned.empty() && (cleaned.front() == '[' || cleaned.front() == ']')) cleaned.remove_prefix(1);
    while (!cleaned.empty() && (cleaned.back() == '[' || cleaned.back() == ']')) cleaned.remove_suffix(1);
    while (!cleaned.empty() && cleaned.back() == '.') cleaned.remove_suffix(1);
    // A single address is kept as a network with the full prefix, which contains that address
    // alone.
    if (auto ip = parse_ip(cleaned)) {
        p.bypass_networks.push_back(IpNetwork{*ip, ip->v6 ? 128u : 32u});
        return {};
    }
    // A pattern that does not compile is an error for the caller, and build_network_proxy then
    // fails as a whole instead of dropping the entry.
    auto pattern = [&](std::string_view text) -> Result<void> {
        auto w = Wildcard::compile(text);
        if (!w) return fail(Error("系统代理绕过规则无效", std::move(w.error())));
        p.bypass_patterns.push_back(std::move(*w));
        return {};
    };
    // Wildcards are looked for before the domain case, so "*.example.com" in a no-proxy list stays
    // a pattern and does not cover "example.com" itself.
    if (cleaned.find_first_of("*?") != std::string_view::npos) return pattern(cleaned);
    // Leading dots are dropped, so ".example.com" covers "example.com" as well as the names below
    // it.
    if (from_no_proxy || cleaned.starts_with('.')) {
        while (cleaned.starts_with('.')) cleaned.remove_prefix(1);
        if (!cleaned.empty()) p.bypass_domains.push_back(ascii_lower(cleaned));
        return {};
    }
    return pattern(cleaned);
}

// An environment value: the upper-case name first; blank counts as unset and then ends the lookup.
std::optional<std::string> env_pair(const EnvironmentSource& env, const char* upper, const char* lower_name) {
    auto v = env(upper);
    if (!v) v = env(lower_name);
    if (!v || trim_unicode_white_space(*v).empty()) return std::nullopt;
    return v;
}

constexpr std::string_view ADDRESS_ERROR = "代理地址须为 http://、https:// 或 socks5:// 地址，例如 http://proxy.example.com:8080";

bool proxy_scheme(std::string_view s) { return s == "http" || s == "https" || s == "socks5" || s == "socks5h"; }

}  // namespace

// Accepts complete addresses only; inet_pton refuses "10.1", brackets and a port. The copy
// supplies the terminating null that it needs.
std::optional<IpAddress> parse_ip(std::string_view text) {
    std::string t(text);
    IpAddress a;
    if (inet_pton(AF_INET, t.c_str(), a.bytes.data()) == 1) return a;
    a.v6 = true;
    if (inet_pton(AF_INET6, t.c_str(), a.bytes.data()) == 1) return a;
    return std::nullopt;
}

bool IpNetwork::contains(const IpAddress& a) const {
    if (a.v6 != address.v6) return false;
    unsigned full = prefix / 8, rest = prefix % 8;
    if (std::memcmp(a.bytes.data(), address.bytes.data(), full) != 0) return false;
    // Also keeps the index below in range: with prefix 128, `full` is 16, one past the last byte.
    if (rest == 0) return true;
    std::uint8_t mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (a.bytes[full] & mask) == (address.bytes[full] & mask);
}

// Checks the pattern and keeps its text unchanged; matching walks that text each time. The check
// for closed classes is what lets match_from step over a class without looking for its end again.
Result<Wildcard> Wildcard::compile(std::string_view pattern) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '[') {
            std::size_t j = i + 1;
            if (j < pattern.size() && pattern[j] == '!') ++j;
            if (j < pattern.size()) ++j;  // a "]" right after the opening belongs to the set
            while (j < pattern.size() && pattern[j] != ']') ++j;
            if (j >= pattern.size()) return fail("invalid range pattern: unclosed character class");
            i = j;
        }
    }
    // A run of two or more stars must fill a component between slashes or the pattern's ends: "**"
    // passes, "a**" is refused.
    for (std::size_t i = pattern.find("**"); i != std::string_view::npos; i = pattern.find("**", i + 2)) {
        std::size_t end = i;
        while (end < pattern.size() && pattern[end] == '*') ++end;
        bool left = i == 0 || pattern[i - 1] == '/';
        bool right = end == pattern.size() || pattern[end] == '/';
        if (!left || !right) return fail("invalid use of **; must be one path component");
        // The search resumes at i + 2, which is then the end of this run, so a longer run such as
        // "***" is judged once.
        i = end - 2;
    }
    Wildcard w;
    w.pattern_ = std::string(pattern);
    return w;
}

bool Wildcard::matches(std::string_view host) const { return match_from(pattern_, host); }

// A mapped address is judged as the IPv4 address it holds; the recursion ends there, since that
// value is not IPv6.
bool is_public_address(const IpAddress& address) {
    if (ipv4_mapped(address)) return is_public_address(mapped_v4(address));
    const IpAddress& a = address;
    if (!a.v6) {
        return !(in(a, {0}, 8) || in(a, {10}, 8) || in(a, {100, 64}, 10) || in(a, {127}, 8) ||
                 in(a, {169, 254}, 16) || in(a, {172, 16}, 12) || in(a, {192, 0, 0}, 24) || in(a, {192, 0, 2}, 24) ||
                 in(a, {192, 168}, 16) || in(a, {198, 18}, 15) || in(a, {198, 51, 100}, 24) ||
                 in(a, {203, 0, 113}, 24) || in(a, {224}, 4) || in(a, {240}, 4));
    }
    // Packets to these reach the IPv4 addresses they embed: 6to4 (2002::/16) its relay's address in bytes 2 to
    // 5; Teredo (2001::/32) its server's in bytes 4 to 7 and its client's, inverted, in the last four.
    if (in(a, {0x20, 0x02}, 16)) return is_public_address(embedded_v4(a, 2));
    if (in(a, {0x20, 0x01, 0, 0}, 32))
        return is_public_address(embedded_v4(a, 4)) && is_public_address(embedded_v4(a, 12, 0xFF));
    // Prefix 3 accepts first bytes 0x20 to 0x3F. Loopback, unique local, link-local and multicast
    // IPv6 addresses fall outside it and need no entries of their own; the documentation range
    // lies inside and is taken out.
    return in(a, {0x20}, 3) && !in(a, {0x20, 0x01, 0x0d, 0xb8}, 32);
}

Result<std::optional<Url>> check_proxy_address(std::optional<std::string_view> text) {
    if (!text) return std::optional<Url>{};
    std::string t(trim_unicode_white_space(*text));
    if (t.find("://") == std::string::npos) t = "http://" + t;
    auto url = parse_url(t);
    if (!url) return fail(Error("系统或环境变量中的代理地址无效", std::move(url.error())));
    if (!proxy_scheme(url->scheme) || url->host.empty()) return fail("仅支持 HTTP、HTTPS 和 SOCKS5 代理");
    return std::optional<Url>(std::move(*url));
}

// Success with no value means direct connections: mode None, or no proxy address from any source.
// Custom mode takes its address from the settings alone; otherwise the environment goes before the
// system configuration.
Result<std::optional<NetworkProxy>> build_network_proxy(const ProxyInput& s, const ProxySources& sources) {
    if (s.mode == ProxyMode::None) return std::optional<NetworkProxy>{};
    std::optional<std::string> http_addr, https_addr;
    std::string no_proxy;
    std::vector<std::string_view> windows_bypass;
    // windows_bypass holds views into this text, so it must live, unchanged, until the entries are
    // added near the end.
    std::string system_bypass_text;

    if (s.mode == ProxyMode::Custom) {
        std::string url_text(trim_unicode_white_space(s.url));
        if (url_text.empty()) return fail("请填写代理地址，例如 http://127.0.0.1:7890");
        if (url_text.find("://") == std::string::npos) url_text = "http://" + url_text;
        auto url = parse_url(url_text);
        if (!url || !proxy_scheme(url->scheme) || url->host.empty() || !(url->path.empty() || url->path == "/") ||
            url->query || url->fragment)
            return fail(std::string(ADDRESS_ERROR));
        if ((url->has_user && !url->user.empty()) || url->has_password) return fail("代理地址不能包含用户名或密码");
        std::string user(trim_unicode_white_space(s.username));
        // A password counts only together with a user name. An empty typed password falls back to
        // the stored one.
        if (!user.empty()) {
            // Encoded because the address is written out as text and parsed again later: a raw "@"
            // or ":" in the name would shift where the host begins.
            url->user = percent_encode(user);
            url->has_user = true;
            std::optional<std::string> password;
            if (s.password && !s.password->empty()) password = s.password;
            else if (s.stored_password) password = s.stored_password;
            if (password) {
                url->password = percent_encode(*password);
                url->has_password = true;
            }
        }
        http_addr = https_addr = url->text();
        // Unlike env_pair, this lets a NO_PROXY that is set but blank hide no_proxy.
        if (auto v = sources.environment("NO_PROXY")) no_proxy = *v;
        else if (auto w = sources.environment("no_proxy")) no_proxy = *w;
    } else {
        auto config = sources.system ? sources.system() : Result<std::optional<SystemProxyConfig>>{};
        if (!config) return fail(Error("无法读取 Windows 系统代理设置", std::move(config.error())));
        std::optional<std::string> sys_http, sys_https;
        if (*config) {
            // An entry without "=" serves both schemes unless a scheme has its own: "c:3;http=a:1"
            // gives a:1 for http and c:3 for https. Other keys are skipped, and a later duplicate
            // replaces an earlier one.
            std::optional<std::string> all, http, https;
            for (std::string_view piece : split_white_space((*config)->proxy, ";")) {
                auto eq = piece.find('=');
                if (eq == std::string_view::npos) {
                    all = std::string(piece);
                    continue;
                }
                std::string key = ascii_lower(piece.substr(0, eq));
                if (key == "http") http = std::string(piece.substr(eq + 1));
                else if (key == "https") https = std::string(piece.substr(eq + 1));
            }
            sys_http = http ? http : all;
            sys_https = https ? https : all;
            system_bypass_text = (*config)->bypass;
        }
        windows_bypass = split_white_space(system_bypass_text, ";");
        // A CGI server sets REQUEST_METHOD, and under CGI the variable HTTP_PROXY can carry a
        // request's Proxy header. The proxy variables are then left out, NO_PROXY with them, and
        // the system configuration decides.
        if (!sources.environment("REQUEST_METHOD")) {
            auto all = env_pair(sources.environment, "ALL_PROXY", "all_proxy");
            auto eh = env_pair(sources.environment, "HTTP_PROXY", "http_proxy");
            auto es = env_pair(sources.environment, "HTTPS_PROXY", "https_proxy");
            // The scheme's own variable wins, then ALL_PROXY, then the system. With ALL_PROXY and
            // HTTP_PROXY set, https uses ALL_PROXY even if the system names an https proxy.
            http_addr = eh ? eh : all ? all : sys_http;
            https_addr = es ? es : all ? all : sys_https;
            if (auto np = env_pair(sources.environment, "NO_PROXY", "no_proxy")) no_proxy = *np;
        } else {
            http_addr = sys_http;
            https_addr = sys_https;
        }
    }

    // The bypass list from the settings joins the no-proxy text in both modes, so its plain names
    // cover subdomains too.
    for (std::string_view piece : split_white_space(s.bypass, ",;")) {
        if (!no_proxy.empty()) no_proxy += ',';
        no_proxy += piece;
    }

    NetworkProxy proxy;
    auto h = NUV_TRY(check_proxy_address(http_addr ? std::optional<std::string_view>(*http_addr) : std::nullopt));
    auto hs = NUV_TRY(check_proxy_address(https_addr ? std::optional<std::string_view>(*https_addr) : std::nullopt));
    // Returns before the bypass entries are read, so a bad pattern is no error when there is no
    // proxy to bypass.
    if (!h && !hs) return std::optional<NetworkProxy>{};
    proxy.http_proxy = std::move(h);
    proxy.https_proxy = std::move(hs);
    for (std::string_view entry : windows_bypass)
        NUV_TRY(add_bypass(proxy, entry, false));
    std::size_t start = 0;
    // The start may equal the size, for an empty text or after a final comma; the one empty entry
    // that this gives is ignored by add_bypass.
    while (start <= no_proxy.size()) {
        auto comma = no_proxy.find(',', start);
        std::string_view entry = std::string_view(no_proxy).substr(
            start, comma == std::string::npos ? std::string::npos : comma - start);
        NUV_TRY(add_bypass(proxy, entry, true));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return std::optional<NetworkProxy>(std::move(proxy));
}

// Loopback hosts go direct whatever the settings say; then the bypass lists are asked, and last
// the scheme picks the proxy. The flag for local names applies to hosts without a dot that are not
// addresses, so "::2" does not count as one.
std::optional<Url> proxy_for_request(const NetworkProxy& proxy, const Url& request) {
    std::string_view h = request.host;
    while (!h.empty() && (h.front() == '[' || h.front() == ']')) h.remove_prefix(1);
    while (!h.empty() && (h.back() == '[' || h.back() == ']' || h.back() == '.')) h.remove_suffix(1);
    std::string host = ascii_lower(h);
    if (host == "localhost" || host.ends_with(".localhost")) return std::nullopt;
    if (auto ip = parse_ip(host)) {
        IpAddress a = ipv4_mapped(*ip) ? mapped_v4(*ip) : *ip;
        if (!a.v6 && a.bytes[0] == 127) return std::nullopt;
        static const IpAddress LOOPBACK6 = *parse_ip("::1");
        if (a.v6 && a.bytes == LOOPBACK6.bytes) return std::nullopt;
        for (const IpNetwork& n : proxy.bypass_networks)
            if (n.contains(*ip)) return std::nullopt;
    } else if (host.find('.') == std::string::npos && proxy.bypass_local) {
        return std::nullopt;
    }
    // The dot before the suffix is required: for "example.com", "a.example.com" matches and
    // "badexample.com" does not. The size comparison keeps that index valid.
    for (const std::string& d : proxy.bypass_domains)
        if (host == d || (host.size() > d.size() && host.ends_with(d) && host[host.size() - d.size() - 1] == '.'))
            return std::nullopt;
    // Address hosts that no network contains arrive here too, so a pattern such as "10.*" works on
    // their text.
    for (const Wildcard& w : proxy.bypass_patterns)
        if (w.matches(host)) return std::nullopt;
    // The proxies do not stand in for each other: with only an http proxy, https requests go
    // direct, as do other schemes.
    if (request.scheme == "https") return proxy.https_proxy;
    if (request.scheme == "http") return proxy.http_proxy;
    return std::nullopt;
}

ProxySources default_proxy_sources() {
    return ProxySources{
        [] { return platform::read_system_proxy(); },
        [](const char* name) -> std::optional<std::string> {
            // The value is copied out at once, since a later change to the environment may
            // invalidate what getenv points to.
            const char* v = std::getenv(name);
            if (v == nullptr) return std::nullopt;
            return std::string(v);
        },
    };
}

}  // namespace nuv::client
