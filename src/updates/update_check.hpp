#pragma once
// The update check: the rules that turn the update settings into the release manifest's address and that
// vet every update address, the manifest itself, and the check that compares its release with this build.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "client/build_info.hpp"
#include "client/http/client.hpp"
#include "core/error.hpp"
#include "protocol/json/record.hpp"
#include "protocol/settings_storage.hpp"
#include "src/updates/environment.hpp"
#include "src/updates/records.hpp"

namespace nuv::updates {

// The host that GitHub project addresses must name.
inline constexpr std::string_view GITHUB_HOST = "github.com";
// The manifest's entry for this system: the operating system, "-", the processor architecture.
std::string_view platform_key();

inline constexpr std::chrono::seconds MANIFEST_REQUEST_LIMIT{15};
inline constexpr unsigned MAX_REDIRECTS = 10;

std::string strip_git_suffix(std::string_view name);
// Trims, parses and requires an HTTPS address with a host and without credentials.
Result<client::Url> check_update_url(std::string_view text);
Result<client::Url> update_manifest_url(const protocol::UpdateSettings& settings);

struct ManifestPackage {
    std::string url;
    std::optional<std::string> signature;
};
constexpr auto json_describe(const ManifestPackage*) {
    using P = ManifestPackage;
    return json::record<P>("ManifestPackage", json::field("url", &P::url), json::field("signature", &P::signature));
}

struct UpdateManifest {
    std::string version;
    std::string notes;
    std::map<std::string, ManifestPackage> platforms;  // a repeated key: the later entry
};

// The release version as the manifest writes it: white space around and leading "v"s removed, then strict.
Result<client::SemanticVersion> release_version(std::string_view text);

// The client of one update request: the user agent, the time limit, HTTPS only (also across redirects, of
// which at most ten are followed) and the proxy.
struct UpdateClient {
    client::HttpClient http;
    std::string user_agent;
    std::shared_ptr<std::optional<std::string>> refused_redirect;  // set when a redirect left HTTPS

    // GET with the user agent; a failed exchange and a redirect away from HTTPS are errors.
    Result<client::HttpResponse> get(client::HttpRequest request) const;
};
UpdateClient make_update_client(std::string_view running_version, std::chrono::seconds limit,
                                const std::optional<client::NetworkProxy>& proxy, const UpdateEnvironment& env);

// GETs the manifest: "更新检查失败（HTTP {}）" for a status outside 2xx, the decode error for a body that is no
// manifest.
Result<UpdateManifest> fetch_manifest(const UpdateClient& client, const client::Url& address);

// The check of the interface.
Result<UpdateInfo> check_for_update(const protocol::UpdateSettings& settings, std::string_view running_version,
                                    const std::optional<client::NetworkProxy>& proxy, const UpdateEnvironment& env);

}  // namespace nuv::updates
