#pragma once
// The local service's report on its Docling conversion component: installation progress, the formats it and
// the service convert, and its profiles.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/json/record.hpp"

namespace nuv::protocol {

enum class DoclingProfile : std::uint8_t {
    Documents,  // every format that is not audio or video
    Media,      // audio and video
};

constexpr auto json_describe(const DoclingProfile*) {
    return json::names<DoclingProfile>("DoclingProfile", "documents", "media");
}

// A label and its file extensions (without the leading dot), written as a two-element array.
using FormatGroup = std::pair<std::string, std::vector<std::string>>;

struct DoclingProfileStatus {
    DoclingProfile id = DoclingProfile::Documents;
    bool installed = false;
    std::vector<std::string> extensions;

    friend bool operator==(const DoclingProfileStatus&, const DoclingProfileStatus&) = default;
};

constexpr auto json_describe(const DoclingProfileStatus*) {
    using P = DoclingProfileStatus;
    return json::record<P>("DoclingProfileStatus", json::field("id", &P::id), json::field("installed", &P::installed),
                           json::field("extensions", &P::extensions));
}

struct DoclingStatus {
    bool installed = false;
    bool running = false;  // an installation is under way
    std::string stage;
    std::string message;  // the installation's running log
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
    std::optional<double> percent;
    std::optional<std::string> error;
    std::uint32_t packages_done = 0;
    std::uint32_t packages_total = 0;
    std::vector<FormatGroup> formats;
    std::vector<FormatGroup> builtin_formats;
    std::vector<DoclingProfileStatus> profiles;
    std::vector<DoclingProfile> requested_profiles;

    friend bool operator==(const DoclingStatus&, const DoclingStatus&) = default;
};

constexpr auto json_describe(const DoclingStatus*) {
    using D = DoclingStatus;
    return json::record<D>("DoclingStatus", json::field("installed", &D::installed),
                           json::field("running", &D::running), json::field("stage", &D::stage),
                           json::field("message", &D::message), json::field("downloaded", &D::downloaded),
                           json::field("total", &D::total), json::field("percent", &D::percent),
                           json::field("error", &D::error), json::field("packages_done", &D::packages_done).or_default(),
                           json::field("packages_total", &D::packages_total).or_default(),
                           json::field("formats", &D::formats),
                           json::field("builtin_formats", &D::builtin_formats).or_default(),
                           json::field("profiles", &D::profiles).or_default(),
                           json::field("requested_profiles", &D::requested_profiles).or_default());
}

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/docling.cpp.
NUV_JSON_EXTERN_CODECS(protocol::DoclingProfileStatus, protocol::DoclingStatus)
