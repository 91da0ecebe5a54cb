#pragma once
// The user's known folders, by the XDG base and user directory conventions.

#include <filesystem>
#include <optional>
#include <string_view>

namespace nuv::platform {

// The folder for per-user application data: $XDG_DATA_HOME when it is an absolute path, otherwise
// ~/.local/share. Absent when no home folder can be found.
std::optional<std::filesystem::path> roaming_app_data();

// The user's documents folder: XDG_DOCUMENTS_DIR of the user directories file, else ~/Documents.
std::optional<std::filesystem::path> documents_folder();

// A user folder of the user directories file: XDG_{key}_DIR ("DESKTOP", "DOWNLOAD"), else ~/{fallback}.
std::optional<std::filesystem::path> user_folder(std::string_view key, std::string_view fallback);

// The home folder: $HOME when it is absolute, otherwise the password database's entry.
std::optional<std::filesystem::path> home_folder();

// Makes `folder`, when it is missing, for its owner alone (mode 0700; the umask can only take rights away),
// and the folders above it that are missing as usual; a folder that exists is left as it is. For what a
// program keeps for its user, made before anything writes into it. Like std::filesystem::create_directories,
// `ec` tells of a part that cannot be made or is no folder.
void create_private_folder(const std::filesystem::path& folder, std::error_code& ec);

}  // namespace nuv::platform
