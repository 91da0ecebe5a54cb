#pragma once
// "share-settings.json" in the data directory: the receive folder and the clipboard switch.

#include <filesystem>
#include <optional>
#include <string>

#include "client/share/records.hpp"
#include "core/error.hpp"

namespace nuv::client {

// Missing file: the defaults (the receive folder "nuv-davo/share" under `documents`, clipboard on). An empty
// folder also takes the default. Errors: "分享设置文件损坏" (cause: the JSON error), "无法获取文档目录".
Result<ShareSettings> load_share_settings(const std::filesystem::path& data_directory,
                                          const std::optional<std::string>& documents);

// Refuses a folder that is not absolute ("请选择完整的接收目录"), then replaces the file (mode 0600).
Result<void> save_share_settings(const std::filesystem::path& data_directory, const ShareSettings& settings);

}  // namespace nuv::client
