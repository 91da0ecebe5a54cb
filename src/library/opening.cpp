#include "src/library/opening.hpp"

#include "platform/paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace nuv::library {

namespace fs = std::filesystem;

namespace {

// The text that the default handler's failure starts with when its opener ran and ended unsuccessfully
// (shell::open_with_default_handler).
constexpr std::string_view OPENER_EXIT_TEXT = "opener exited with code";

std::string lower_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Desktop launchers, and the Windows programs that an installed compatibility layer registers to run.
bool runs_by_name(const fs::path& path) {
    static constexpr std::array<std::string_view, 8> RUNNING = {".desktop", ".exe", ".msi", ".bat",
                                                               ".cmd",     ".com", ".scr", ".pif"};
    const std::string extension = lower_ascii(path.extension().string());
    return std::find(RUNNING.begin(), RUNNING.end(), extension) != RUNNING.end();
}

// The folder with its links resolved, or nothing when it cannot be resolved.
std::optional<fs::path> resolved(const fs::path& folder) {
    std::error_code ec;
    fs::path r = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    return r;
}

}  // namespace

fs::path docling_log_path(const fs::path& data_directory) {
    return data_directory / "docling" / "install-diagnostics.log";
}

bool is_plain_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<fs::path> authorised_path(const json::Value& reply) {
    // Only a full path: nothing relative to this program's working folder, nothing the opener could take
    // for an option or an address.
    if (!reply.is_string() || !reply.as_string().starts_with('/')) return fail(std::string(NO_PATH_REPLY));
    return fs::path(std::string(reply.as_string()));
}

std::vector<fs::path> root_paths(const json::Value& roots) {
    std::vector<fs::path> out;
    if (!roots.is_array()) return out;
    for (const json::Value& root : roots.as_array()) {
        const json::Value* path = root.find("path");
        if (path && path->is_string() && !path->as_string().empty()) out.emplace_back(std::string(path->as_string()));
    }
    return out;
}

Result<void> check_openable(const fs::path& file, const std::vector<fs::path>& roots, const fs::path& data_directory) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(std::string(SOURCE_UNAVAILABLE));
    auto real = resolved(file);
    if (!real) return fail(std::string(SOURCE_UNAVAILABLE));
    bool inside = false;
    for (const fs::path& root : roots) {
        auto folder = resolved(root);
        if (folder && platform::path_within(*real, *folder)) {
            inside = true;
            break;
        }
    }
    if (!inside && real->extension() == ".log") {
        auto data = resolved(data_directory);
        inside = data && platform::path_within(*real, *data);
    }
    if (!inside) return fail(std::string(OUTSIDE_FOLDERS));
    if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 || runs_by_name(file) || runs_by_name(*real))
        return fail(std::string(RUNNABLE_REFUSED));
    return {};
}

Result<void> open_with_default_app(const std::function<Result<void>(std::string_view)>& opener, const fs::path& file) {
    auto opened = opener(file.string());
    if (opened) return {};
    if (opened.error().message().starts_with(OPENER_EXIT_TEXT)) return fail(std::string(OPENER_FAILED));
    return fail(std::move(opened.error()));
}

}  // namespace nuv::library
