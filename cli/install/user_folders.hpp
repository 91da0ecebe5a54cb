#pragma once
// The user's folders that the installers write into, by Linux conventions: the command goes to
// ~/.local/bin, the CLI's other files (companion folders, upgrade backups) under $XDG_DATA_HOME.

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "platform/process/known_folders.hpp"

namespace nuv::cli {

// $HOME when it is absolute, else the password database's home; none when neither gives one.
using platform::home_folder;

// Where the installed CLI and its files live under one home.
struct CliLayout {
    std::filesystem::path bin_folder;    // <home>/.local/bin
    std::filesystem::path command;       // <bin_folder>/nuv
    std::filesystem::path files_folder;  // <data home>/nuv-davo/cli: the companion folders
    std::filesystem::path backup_folder; // <files_folder>/backups: copies kept by upgrades

    // The layout under `home`; the data home is $XDG_DATA_HOME when absolute, else <home>/.local/share.
    static CliLayout under(const std::filesystem::path& home);
};

// The file name of the CLI command, in the desktop's "bin" folder and once installed.
inline constexpr const char* CLI_COMMAND_NAME = "nuv";

}  // namespace nuv::cli
