/*
 * Derives the CLI's install paths from a home folder and the environment, without creating or
 * checking anything on disk.
 */
#include "cli/install/user_folders.hpp"

#include <cstdlib>

namespace nuv::cli {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    // An empty or relative value counts as unset; otherwise the paths would depend on the working
    // directory.
    if (v && v[0] == '/') return std::filesystem::path(v);
    return std::nullopt;
}

}  // namespace

CliLayout CliLayout::under(const std::filesystem::path& home) {
    CliLayout l;
    l.bin_folder = home / ".local/bin";
    l.command = l.bin_folder / CLI_COMMAND_NAME;
    auto data_home = absolute_env("XDG_DATA_HOME").value_or(home / ".local/share");
    l.files_folder = data_home / "nuv-davo" / "cli";
    l.backup_folder = l.files_folder / "backups";
    return l;
}

}  // namespace nuv::cli
