#pragma once
// The updater: set up from the build's updater settings, it reads the release manifest, downloads the
// release package with progress, verifies its signature against the built-in key before anything else may
// use it, and installs a verified package into the program folder.
//
// On Linux a release package is a ZIP archive of the program folder; unpack.hpp unpacks and installs it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "src/updates/signature.hpp"
#include "src/updates/unpack.hpp"
#include "src/updates/update_check.hpp"

namespace nuv::updates {

// The updater's part of the application configuration.
struct UpdaterSettings {
    std::string public_key;              // Base64 of a minisign public-key file
    bool require_signed_version = true;  // the signature's trusted comment must name the release version
    std::string current_version;
};

// The updater settings of this build (its "updater" configuration and its version).
UpdaterSettings build_updater_settings();

// A release that the check found.
struct UpdateRecord {
    std::string version;  // canonical form
    std::string download_url;
    std::string signature;
    std::chrono::seconds download_limit{MANIFEST_REQUEST_LIMIT};
};

class Updater {
public:
    // Fails when the build carries no usable public key: updates are refused then.
    static Result<Updater> create(const UpdaterSettings& settings, UpdateEnvironment env = {});

    void set_endpoints(std::vector<client::Url> endpoints) { endpoints_ = std::move(endpoints); }
    void set_timeout(std::chrono::seconds limit) { timeout_ = limit; }
    void set_proxy(std::optional<client::NetworkProxy> proxy) { proxy_ = std::move(proxy); }

    // The newer release of the manifest for this system, or nothing when the manifest has no newer one.
    Result<std::optional<UpdateRecord>> check() const;

    // Downloads the release package; `on_chunk` sees each received piece's length and the announced total,
    // `on_finished` the end of the transfer. The bytes are returned only after their signature verified.
    using ChunkCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;
    Result<std::shared_ptr<const std::string>> download(const UpdateRecord& update, const ChunkCallback& on_chunk,
                                                        const std::function<void()>& on_finished) const;

    // Verifies bytes against the record's signature (and, when required, the version it names).
    Result<void> verify(const UpdateRecord& update, std::string_view bytes) const;

private:
    Updater(UpdaterSettings settings, PublicKey key, UpdateEnvironment env)
        : settings_(std::move(settings)), key_(key), env_(std::move(env)) {}
    UpdaterSettings settings_;
    PublicKey key_;
    UpdateEnvironment env_;
    std::vector<client::Url> endpoints_;
    std::chrono::seconds timeout_{MANIFEST_REQUEST_LIMIT};
    std::optional<client::NetworkProxy> proxy_;
};

}  // namespace nuv::updates
