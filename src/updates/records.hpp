#pragma once
// The records of what the CLI settings and update commands answer: the CLI settings page's state, the outcome
// of an update check and the progress messages of an update download.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/install/receipt.hpp"
#include "protocol/documents.hpp"
#include "protocol/json/record.hpp"

namespace nuv::updates {

// The CLI settings page: the access switch, the CLI and the agent skills with their receipts, the failure of
// the last automatic CLI integration, and the address of the skill document that the local service serves.
struct CliSettings {
    protocol::Access access;
    std::vector<cli::CliInstallation> installations;
    std::optional<std::string> install_error;
    std::string skill_url;
};
constexpr auto json_describe(const CliSettings*) {
    using S = CliSettings;
    return json::record<S>("CliSettings", json::field("access", &S::access),
                           json::field("installations", &S::installations),
                           json::field("install_error", &S::install_error), json::field("skill_url", &S::skill_url));
}

// The outcome of an update check; `download_url` is set when a newer release is available.
struct UpdateInfo {
    std::string current_version;
    std::string latest_version;
    bool available = false;
    std::string notes;
    std::optional<std::string> download_url;
};
constexpr auto json_describe(const UpdateInfo*) {
    using U = UpdateInfo;
    return json::record<U>("UpdateInfo", json::field("current_version", &U::current_version),
                           json::field("latest_version", &U::latest_version), json::field("available", &U::available),
                           json::field("notes", &U::notes), json::field("download_url", &U::download_url));
}

// What the stage of an update download is: fetching the package, then checking its signature.
enum class DownloadStage : std::uint8_t { Downloading, Verifying };
constexpr auto json_describe(const DownloadStage*) {
    return json::names<DownloadStage>("DownloadStage", "downloading", "verifying");
}

// One progress message of an update download: bytes received so far, and the size when the server gave it.
struct DownloadProgress {
    DownloadStage stage = DownloadStage::Downloading;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
};
constexpr auto json_describe(const DownloadProgress*) {
    using P = DownloadProgress;
    return json::record<P>("DownloadProgress", json::field("stage", &P::stage),
                           json::field("downloaded", &P::downloaded), json::field("total", &P::total));
}

}  // namespace nuv::updates
