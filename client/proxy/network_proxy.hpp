#pragma once
// The proxy decision of every outbound request: built once per client from the proxy settings, the system's
// proxy configuration and the proxy environment variables, then asked request by request.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/http/url.hpp"
#include "core/error.hpp"
#include "platform/system/system_proxy.hpp"
#include "protocol/settings_proxy.hpp"

namespace nuv::client {

using ProxyMode = protocol::ProxyMode;  // the settings model's proxy modes

// The proxy settings fields the decision reads (the settings model's proxy record carries them under the same
// names; `stored_password` is the password kept in the local key file).
struct ProxyInput {
    ProxyMode mode = ProxyMode::System;
    std::string url;
    std::string username;
    std::string bypass;
    bool has_password = false;
    std::optional<std::string> password;
    std::optional<std::string> stored_password;
};

// An IPv4 or IPv6 address (IPv4 held in the first four bytes).
struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};
};
std::optional<IpAddress> parse_ip(std::string_view text);

struct IpNetwork {
    IpAddress address;
    unsigned prefix = 0;
    bool contains(const IpAddress& a) const;
};

// A bypass pattern: "*" any run, "?" one character, "[set]" / "[!set]"; whole host, ASCII letters in any case.
class Wildcard {
public:
    static Result<Wildcard> compile(std::string_view pattern);
    bool matches(std::string_view host) const;
    const std::string& pattern() const noexcept { return pattern_; }

private:
    std::string pattern_;
};

struct NetworkProxy {
    std::optional<Url> http_proxy;
    std::optional<Url> https_proxy;
    bool bypass_local = false;
    std::vector<IpNetwork> bypass_networks;
    std::vector<std::string> bypass_domains;
    std::vector<Wildcard> bypass_patterns;
};

// The current user's system proxy texts in the Windows form ("http=h:p;https=h:p" or "h:p", and a bypass list
// split on ";"), nothing when there is no configuration, or an error.
using SystemProxyConfig = platform::SystemProxyConfig;
using SystemProxySource = std::function<Result<std::optional<SystemProxyConfig>>()>;
// One environment variable, nothing when unset (or not UTF-8).
using EnvironmentSource = std::function<std::optional<std::string>(const char* name)>;

struct ProxySources {
    SystemProxySource system;
    EnvironmentSource environment;
};
// The platform's system proxy and the process environment.
ProxySources default_proxy_sources();

Result<std::optional<NetworkProxy>> build_network_proxy(const ProxyInput& settings,
                                                        const ProxySources& sources = default_proxy_sources());

Result<std::optional<Url>> check_proxy_address(std::optional<std::string_view> text);

// The proxy for a request to `request` (its host and scheme), or nothing for a direct connection.
std::optional<Url> proxy_for_request(const NetworkProxy& proxy, const Url& request);

// False for loopback, private, link-local, shared, documentation, benchmark, multicast and reserved ranges.
bool is_public_address(const IpAddress& address);

}  // namespace nuv::client
