#pragma once
// What the share commands answer: a prepared share, a received share and the entries of the share history.
// (An uploaded share and the share settings are the share service's and the settings file's own records.)

#include <cstdint>
#include <string>

#include "protocol/json/record.hpp"

namespace nuv::share {

// A share prepared for upload: its id for "upload_share" and "close_share", and what the package holds.
struct PreparedShareInfo {
    std::string id;
    std::string name;
    std::uint64_t markdown_count = 0;
    std::uint64_t image_count = 0;
    std::uint64_t removed_nul_count = 0;  // NUL bytes taken out of the Markdown files
    std::uint64_t size = 0;               // of the package, in bytes
};
constexpr auto json_describe(const PreparedShareInfo*) {
    using P = PreparedShareInfo;
    return json::record<P>("PreparedShareInfo", json::field("id", &P::id), json::field("name", &P::name),
                           json::field("markdown_count", &P::markdown_count),
                           json::field("image_count", &P::image_count),
                           json::field("removed_nul_count", &P::removed_nul_count), json::field("size", &P::size));
}

// A share received into a folder: where its content went and what it held.
struct ReceivedShareInfo {
    std::string path;
    std::uint64_t markdown_count = 0;
    std::uint64_t image_count = 0;
};
constexpr auto json_describe(const ReceivedShareInfo*) {
    using R = ReceivedShareInfo;
    return json::record<R>("ReceivedShareInfo", json::field("path", &R::path),
                           json::field("markdown_count", &R::markdown_count),
                           json::field("image_count", &R::image_count));
}

// One share of the history, newest first.
struct ShareHistoryEntry {
    std::string code;
    std::string name;
    std::uint64_t shared_at = 0;  // ms since the Unix epoch
    std::string expires_at;       // RFC 3339, as the share service sent it
};
constexpr auto json_describe(const ShareHistoryEntry*) {
    using E = ShareHistoryEntry;
    return json::record<E>("ShareHistoryEntry", json::field("code", &E::code), json::field("name", &E::name),
                           json::field("shared_at", &E::shared_at), json::field("expires_at", &E::expires_at));
}

}  // namespace nuv::share
