#pragma once
// The publishing channels' commands bound to the application: site records, subscription folders, publish
// image preparation and saving subscribed documents. Only the main window's own page may reach them; the
// shell lets only top-level documents of the application's origin invoke at all, so the caller's origin is
// the application's.

#include "src/app/commands.hpp"
#include "src/publishing/channel.hpp"
#include "src/publishing/sites.hpp"

namespace nuv::app {

publishing::Caller publishing_caller(const Call& call);
// Documents, the legacy local data folder and the local service's path authorization for the channel
// commands.
publishing::ChannelEnvironment channel_environment(App& app);

CommandResult list_sites(Call& call);
CommandResult save_site(Call& call);
CommandResult delete_site(Call& call);
CommandResult channel_folder(Call& call);
asio::awaitable<CommandResult> prepare_publish_images(std::shared_ptr<Call> call);
asio::awaitable<CommandResult> save_channel_document(std::shared_ptr<Call> call);

}  // namespace nuv::app
