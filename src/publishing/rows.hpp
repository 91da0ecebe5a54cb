#pragma once
// The publishing channels' commands bound to the application: site records, subscription folders, publish
// image preparation and saving subscribed documents. Only the main window's own page may reach them; the
// shell lets only top-level documents of the application's origin invoke at all, so the caller's origin is
// the application's.

#include <filesystem>
#include <vector>

#include "src/app/feature.hpp"
#include "src/publishing/caller.hpp"
#include "src/publishing/channel.hpp"

namespace nuv::publishing {

Caller publishing_caller(const app::Call& call);
// Documents, the legacy local data folder and the local service's path authorization for the channel
// commands.
ChannelEnvironment channel_environment(app::App& app);

std::vector<app::CommandRow> publishing_rows();
// Set-up makes the site tables once on its own thread, rather than the first listing.
void prepare(const std::filesystem::path& data_directory);

}  // namespace nuv::publishing
