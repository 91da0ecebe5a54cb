#pragma once
// The publishing channels' local records in "nuv.sqlite" (tables published_sites and subscribed_sites) and
// the folder of a subscribed channel's documents. Only the main window's own page may reach them.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "src/app/commands.hpp"
#include "src/config_packages/sites.hpp"

namespace nuv::app {

inline constexpr std::string_view SITES_REFUSED = "无权访问网站记录";
inline constexpr std::string_view SUBSCRIPTION_REFUSED = "无权访问订阅目录";

// Creates the two tables when missing, then reads the published and then the subscribed records.
Result<std::vector<config_packages::Record>> load_channel_sites(const std::filesystem::path& database);
// Writes the records in one transaction; an existing id updates only the columns that may change.
Result<void> save_channel_sites(const std::filesystem::path& database,
                                const std::vector<config_packages::Record>& records);
Result<void> delete_channel_site(const std::filesystem::path& database, std::string_view id, bool published);

// The folder "subscriptions/<folder>" under "nuv-davo" in `documents`, made when missing, after the checks
// on the site code and the folder name.
Result<std::filesystem::path> prepare_subscription_folder(std::string_view channel, std::string_view folder,
                                                          const std::optional<std::filesystem::path>& documents);

CommandResult list_sites(Call& call);
CommandResult save_site(Call& call);
CommandResult delete_site(Call& call);
CommandResult channel_folder(Call& call);

}  // namespace nuv::app
