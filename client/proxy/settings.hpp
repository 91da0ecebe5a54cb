#pragma once
// Reading the proxy settings the local service keeps: the "model_proxy" member of the settings JSON in
// "nuv.sqlite" (table preferences, row 1) and the proxy password in "credentials.json". Read afresh for every
// client that is built; nothing is written.

#include <filesystem>

#include "client/http/client.hpp"
#include "client/proxy/network_proxy.hpp"
#include "client/share/records.hpp"
#include "core/error.hpp"

namespace nuv::client {

Result<ProxyInput> load_proxy_settings(const std::filesystem::path& data_directory);

// The proxy input read from a settings JSON text (its "model_proxy" member; the default when absent).
Result<ProxyInput> proxy_from_settings_json(std::string_view text);

// The share commands' client: the stored proxy settings, 15 s to connect, 150 s per request, no redirects.
Result<HttpClient> build_public_http_client(const std::filesystem::path& data_directory,
                                            const ShareService& service = default_share_service(),
                                            const ProxySources& sources = default_proxy_sources());

}  // namespace nuv::client
