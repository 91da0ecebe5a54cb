#pragma once
// The current user's system proxy configuration. On Linux desktops this is the GNOME proxy setting read
// through GSettings ("org.gnome.system.proxy"), handed on in the text form the proxy decision parses:
// "http=host:port;https=host:port" and the ignore-hosts list joined by ";". The proxy environment variables
// are overlaid by the decision itself.

#include <optional>
#include <string>

#include "core/error.hpp"

namespace nuv::platform {

// The proxy text ("http=h:p;https=h:p", or "h:p" for every scheme) and the bypass text (entries split on ";").
struct SystemProxyConfig {
    std::string proxy;
    std::string bypass;
};

// Nothing when no desktop proxy is configured (no schema, or a mode other than "manual").
Result<std::optional<SystemProxyConfig>> read_system_proxy();

}  // namespace nuv::platform
