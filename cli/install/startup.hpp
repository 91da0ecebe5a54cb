#pragma once
// The CLI integration of every start: refreshes the agent skills that this build installed and that changed,
// installs the CLI on first run, and upgrades or repairs the CLI that this build installed, leaving alone
// whatever a newer version or another build put there.

#include <filesystem>

#include "cli/install/receipt.hpp"
#include "cli/install/terminal_path.hpp"
#include "core/error.hpp"

namespace nuv::cli {

struct StartupInputs {
    std::filesystem::path home;
    std::filesystem::path program_cli;  // the CLI in the desktop's own "bin" folder
    std::filesystem::path data;         // the data directory
    TerminalEnvironment terminal;
};

// True when the receipt records a newer version than this build's, or this version from another build.
Result<bool> keep_installed_copy(const Receipt& receipt);

// False when nothing is recorded; else whether the recorded target is the default one.
bool recorded_path_is_default(const std::optional<std::filesystem::path>& recorded,
                              const std::filesystem::path& default_target);

// Runs the integration; its failure is meant to be kept for the CLI settings, never to stop the start.
Result<void> integrate_cli_at_startup(const StartupInputs& in);

// The CLI that the local-service client should run after a successful integration: the installed one when
// this build installed it and it is unchanged, else the program's own.
Result<std::filesystem::path> startup_cli_executable(const StartupInputs& in);

}  // namespace nuv::cli
