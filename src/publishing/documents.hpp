#pragma once
// Subscribed channel documents: their pictures fetched once, checked and stored in the document folder's
// "assets" folder (at most four at a time), and the command `save_channel_document`, which writes the text so
// that a version the user edited is never overwritten.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "protocol/json/args.hpp"
#include "src/publishing/caller.hpp"
#include "src/publishing/channel.hpp"

namespace nuv::publishing {

struct LocalizedDocument {
    std::string text;
    std::size_t missing_images = 0;  // distinct addresses that were not stored
};

// Rewrites every https picture of `text` to "assets/<address digest>.<kind>" once it is stored. `origin` has
// been accepted by the caller. A picture that cannot be stored keeps its address, is counted and is reported
// on the environment's standard error.
Result<LocalizedDocument> localize_document_images(std::string_view text, const std::filesystem::path& document_folder,
                                                   std::string_view channel, std::string_view origin,
                                                   const std::optional<std::string>& credential,
                                                   const ChannelEnvironment& env);

// Blocks; meant for the blocking pool. Answers {"name", "localSha256", "missingImages"}.
Result<json::Value> save_channel_document(json::CommandArgs& args, const Caller& caller, const ChannelEnvironment& env);

}  // namespace nuv::publishing
