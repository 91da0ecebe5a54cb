#pragma once
// Subscription folders: which channel codes and folder names are accepted, where subscription folders live
// ("nuv-davo/subscriptions" in Documents, each claimed by its owner marker ".nuv-<code>"), the command
// `channel_folder`, and the document folder a saved subscription record may write into.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "protocol/json/args.hpp"
#include "src/publishing/caller.hpp"
#include "src/publishing/channel.hpp"

namespace nuv::publishing {

// 12 bytes, each A-Z or 0-9.
bool is_channel_code(std::string_view code);
// 1 to 220 bytes, not beginning with ".", no slash, backslash, colon or control character.
bool is_subscription_folder_name(std::string_view name);

// "无权访问订阅目录", "网站无效" or "无效订阅目录", checked in this order; touches no file.
Result<void> check_subscription_target(const Caller& caller, std::string_view channel, std::string_view folder);
// Creates the folder with its parents and requires a real directory, not a link ("订阅目录异常").
Result<std::filesystem::path> ensure_real_directory(const std::filesystem::path& path);
Result<std::filesystem::path> subscriptions_directory(const std::filesystem::path& documents);
// The channel's subscription folder, claimed when new: the folder name, else "<name> (<code>)".
Result<std::filesystem::path> prepare_subscription_folders(const Caller& caller, std::string_view channel,
                                                           std::string_view folder, const ChannelEnvironment& env);
Result<json::Value> channel_folder(json::CommandArgs& args, const Caller& caller, const ChannelEnvironment& env);

struct DocumentFolder {
    std::filesystem::path parent, folder;
};
// The parent and document folder of a saved subscription record, both real directories, or "订阅目录异常".
Result<DocumentFolder> resolve_document_folder(std::string_view channel, std::string_view folder,
                                               const std::filesystem::path& local_path, const ChannelEnvironment& env);

}  // namespace nuv::publishing
