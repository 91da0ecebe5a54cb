/*
 * Finds the user's folders from the environment first, then from the password database or the user
 * directories file, and last from fixed names below the home folder. Finding a folder does not
 * create it; create_private_folder does that separately.
 */
#include "platform/process/known_folders.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace nuv::platform {
namespace {

// Unset, empty and relative values all count as absent, so callers go on to their next source.
std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (v && *v && v[0] == '/') return std::filesystem::path(v);
    return std::nullopt;
}

}  // namespace

void create_private_folder(const std::filesystem::path& folder, std::error_code& ec) {
    ec.clear();
    std::filesystem::path target = folder.lexically_normal();
    if (!target.has_filename()) target = target.parent_path();  // "data/" is "data"
    if (std::filesystem::is_directory(target, ec)) return;
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return;
    }
    // Giving the mode to mkdir makes the folder private from its first moment. EEXIST is let
    // through because another process may have made it since the check above.
    if (::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST) {
        ec.assign(errno, std::system_category());
        return;
    }
    // Settles what EEXIST left open: a folder is fine, a plain file of that name is an error. It
    // also clears an `ec` left by the first check.
    if (!std::filesystem::is_directory(target, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
}

std::optional<std::filesystem::path> home_folder() {
    if (auto home = absolute_env("HOME")) return home;
    // The entry lies in storage that later lookups may overwrite, so the path is copied out at
    // once.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return std::filesystem::path(pw->pw_dir);
    return std::nullopt;
}

std::optional<std::filesystem::path> roaming_app_data() {
    if (auto data = absolute_env("XDG_DATA_HOME")) return data;
    auto home = home_folder();
    if (!home) return std::nullopt;
    return *home / ".local" / "share";
}

std::optional<std::filesystem::path> user_folder(std::string_view key, std::string_view fallback) {
    auto home = home_folder();
    if (!home) return std::nullopt;
    auto config = absolute_env("XDG_CONFIG_HOME").value_or(*home / ".config");
    // Lines of the form XDG_DOCUMENTS_DIR="$HOME/Documents" or an absolute path in quotes.
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    const std::string prefix = "XDG_" + std::string(key) + "_DIR=\"";
    while (std::getline(in, line)) {
        // The size check keeps the opening quote from passing as the closing one when nothing
        // follows it.
        if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"') continue;
        // For DOWNLOAD the prefix has 18 characters, so a line of 29 ending in "$HOME/Down" and
        // its quote yields 29 - 18 - 1 = 10 characters, and the result is Down below the home
        // folder.
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        if (value == "$HOME" || value == "$HOME/") return *home;
        if (value.rfind("$HOME/", 0) == 0) return *home / value.substr(6);
        if (!value.empty() && value[0] == '/') return std::filesystem::path(value);
    }
    // Reached when the file cannot be opened, has no line for the key, or gives only relative
    // values.
    return *home / fallback;
}

std::optional<std::filesystem::path> documents_folder() { return user_folder("DOCUMENTS", "Documents"); }

}  // namespace nuv::platform
