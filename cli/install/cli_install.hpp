#pragma once
// Copies the CLI that ships in the desktop's "bin" folder into the user's home, under install receipts,
// upgrades and moves it, and keeps the install-path record and the first-run marker in the data directory.

#include <filesystem>
#include <optional>

#include "cli/install/receipt.hpp"
#include "cli/install/terminal_path.hpp"
#include "cli/install/user_folders.hpp"
#include "core/error.hpp"

namespace nuv::cli {

inline constexpr const char* INSTALL_PATH_RECORD = "cli-install-path.json";
inline constexpr const char* INITIALIZED_MARKER = "cli-initialized";

// The path recorded in <data>/cli-install-path.json when it lies under `home` and still exists.
Result<std::optional<std::filesystem::path>> read_cli_install_path(const std::filesystem::path& home,
                                                                   const std::filesystem::path& data);

// The recorded path when there is one, else the default command path under `home`.
Result<std::filesystem::path> cli_install_target(const std::filesystem::path& home, const std::filesystem::path& data);

// Installs `source` (the desktop's own CLI) as <home>/.local/bin/nuv and returns that path. `current` is the
// target that cli_install_target gave; `upgrade` lets a copy that we installed be replaced even when edited,
// leaving a backup of it. `source_bytes`, when given, is the source's content as the caller already read it.
Result<std::filesystem::path> install_cli(const std::filesystem::path& home, const std::filesystem::path& source,
                                          const std::filesystem::path& data, const std::filesystem::path& current,
                                          bool upgrade, const TerminalEnvironment& terminal,
                                          std::optional<std::string_view> source_bytes = std::nullopt);

// Removes the CLI that we installed at `current` (the target that cli_install_target gave): takes its folder
// off the PATH where we put it there, deletes the file with its receipt and the install-path record, and
// writes the first-run marker so that later starts leave the CLI uninstalled. The companion folders stay.
Result<void> remove_cli(const std::filesystem::path& data, const std::filesystem::path& current,
                        const TerminalEnvironment& terminal);

Result<void> write_initialized_marker(const std::filesystem::path& path);

}  // namespace nuv::cli
