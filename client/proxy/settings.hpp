#pragma once
// Reading the proxy settings the local service keeps: the "model_proxy" member of the settings JSON in
// "nuv.sqlite" (table preferences, row 1) and the proxy password in "credentials.json". Read afresh for every
// client that is built; nothing is written.

#include <filesystem>
#include <optional>
#include <string>

#include "client/http/client.hpp"
#include "client/proxy/network_proxy.hpp"
#include "client/share/records.hpp"
#include "core/error.hpp"
#include "protocol/json/value.hpp"

namespace nuv::client {

Result<ProxyInput> load_proxy_settings(const std::filesystem::path& data_directory);

// The settings JSON text as the service stored it in "nuv.sqlite" (read-only); nothing when there is no
// database yet or it holds no settings.
Result<std::optional<std::string>> stored_settings_text(const std::filesystem::path& data_directory);

// The proxy input read from a settings JSON text (its "model_proxy" member; the default when absent).
Result<ProxyInput> proxy_from_settings_json(std::string_view text);

// The proxy settings in their wire form from a command argument (an object, or an array of the field values in
// the order mode, url, username, bypass, has_password, password); the reader's error on failure.
Result<ProxyInput> read_proxy_wire(json::Value value);
// The written form: {"mode","url","username","bypass","has_password"[,"password"]}.
json::Value proxy_wire_value(const ProxyInput& proxy);

// The share commands' client: the stored proxy settings, 15 s to connect, 150 s per request, no redirects.
Result<HttpClient> build_public_http_client(const std::filesystem::path& data_directory,
                                            const ShareService& service = default_share_service(),
                                            const ProxySources& sources = default_proxy_sources());

}  // namespace nuv::client
