#pragma once
// Puts the CLI's install folder on the user's PATH for new terminals, and takes off again only what the
// desktop added. On Linux the folder is added by a block appended to the user's login profile, recorded in
// <data>/cli-terminal-path.json; a folder already on PATH is never recorded, and so never removed.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "protocol/json/record.hpp"

namespace nuv::cli {

struct ShellBlock {
    std::string file;  // the start-up file that the block was appended to
    std::string text;  // the block, exactly as appended

    friend bool operator==(const ShellBlock&, const ShellBlock&) = default;
};

struct Registration {
    std::vector<ShellBlock> blocks;
    std::optional<std::string> windows_path;  // kept as read; Linux adds no PATH entry outside the blocks

    friend bool operator==(const Registration&, const Registration&) = default;
};

constexpr auto json_describe(const ShellBlock*) {
    return json::record<ShellBlock>("ShellBlock", json::field("file", &ShellBlock::file),
                                    json::field("text", &ShellBlock::text));
}
constexpr auto json_describe(const Registration*) {
    return json::record<Registration>("Registration", json::field("blocks", &Registration::blocks).or_default(),
                                      json::field("windows_path", &Registration::windows_path));
}

enum class PathAction { Add, Remove };

// What the registration looks at: the home (whose login profile takes the block) and the PATH value.
struct TerminalEnvironment {
    std::filesystem::path home;
    std::string path_variable;

    // The process's own: `home` and $PATH.
    static TerminalEnvironment current(const std::filesystem::path& home);
};

// The login profile that login shells read: ~/.bash_profile or ~/.bash_login when present (bash then skips
// ~/.profile), else ~/.profile.
std::filesystem::path login_profile(const std::filesystem::path& home);

// True when one entry of the PATH value names `folder` (trailing slashes ignored).
bool path_contains(std::string_view path_variable, const std::filesystem::path& folder);

Result<void> configure_terminal_path(const std::filesystem::path& data, const std::filesystem::path& folder,
                                     PathAction action, const TerminalEnvironment& env);

}  // namespace nuv::cli
