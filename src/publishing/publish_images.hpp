#pragma once
// Publish image preparation: the pictures of one Markdown document (files inside the publish folder, or https
// pictures) loaded, checked, named by the SHA-256 of their bytes, and the text rewritten to the site's media
// addresses. Writes nothing to disk.

#include "core/error.hpp"
#include "protocol/json/args.hpp"
#include "src/publishing/caller.hpp"
#include "src/publishing/channel.hpp"

namespace nuv::publishing {

// Arguments "root", "path", "code", "body", "known"; answers {"body", "images", "remote"}. Blocks (downloads,
// the local service's path authorization); meant for the blocking pool.
Result<json::Value> prepare_publish_images(json::CommandArgs& args, const Caller& caller, const ChannelEnvironment& env);

}  // namespace nuv::publishing
