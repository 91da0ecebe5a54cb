#pragma once
// What the update commands take from around them besides the application state: the signing key (the
// build's own unless replaced), adjustments to every HTTP client they build, and where the proxy decision
// looks for the system's proxy. Tests replace the key and trust their own loopback server.

#include <functional>
#include <optional>
#include <string>

#include "client/http/client.hpp"
#include "client/proxy/network_proxy.hpp"

namespace nuv::updates {

struct UpdateEnvironment {
    std::optional<std::string> public_key;  // replaces the build's update-signing key
    std::function<void(client::HttpClientOptions&)> adjust_client;
    client::ProxySources proxy_sources = client::default_proxy_sources();
};

}  // namespace nuv::updates
