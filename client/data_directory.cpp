/*
 * Settles which folder the data lives in and makes that folder when asked. The environment's two
 * variables come first, then the location record, and the default folder only when no record
 * exists. A record that exists but cannot be read, parsed or matched to a database is an error and
 * never falls back to the default, so a damaged record cannot quietly open a different set of
 * data.
 */
#include "client/data_directory.hpp"

#include "client/text.hpp"
#include "protocol/json/path.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/process/known_folders.hpp"
#include "protocol/json/text.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>

#include <fmt/format.h>

namespace nuv::client {
namespace {

// An empty value counts as unset: an empty path would put the service's files in the working folder.
std::optional<std::filesystem::path> env_path(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::filesystem::path(v);
}

// A relative path is refused before the disk is asked, since its meaning would change with the
// working folder. A folder bearing the database's name does not count.
bool holds_database(const std::filesystem::path& dir) {
    if (!dir.is_absolute()) return false;
    struct stat st;
    return ::stat((dir / DATABASE_FILE).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

bool has_environment_override() {
    return env_path(DATA_DIR_VARIABLE) || env_path(DESKTOP_DATA_DIR_VARIABLE);
}

Result<std::filesystem::path> resolve_data_directory() {
    // A forced folder is returned as given, without the database test below, so it may still be
    // empty or absent.
    if (auto p = env_path(DATA_DIR_VARIABLE)) return *p;
    if (auto p = env_path(DESKTOP_DATA_DIR_VARIABLE)) return *p;
    auto app_data = platform::roaming_app_data();
    if (!app_data) return fail("无法获取用户配置目录");
    std::ifstream in(*app_data / LOCATION_RECORD, std::ios::binary);
    if (!in) {
        // Only a clean "does not exist" counts as missing; a failed check is reported as a read
        // error.
        std::error_code ec;
        bool missing = !std::filesystem::exists(*app_data / LOCATION_RECORD, ec) && !ec;
        if (!missing) {
            int e = errno;
            return fail(Error("无法读取应用数据位置配置", Error(ec ? ec.message() : std::generic_category().message(e))));
        }
        auto again = platform::roaming_app_data();
        if (!again) return fail("无法获取用户数据目录");
        return *again / DEFAULT_DATA_FOLDER;
    }
    std::stringstream content;
    content << in.rdbuf();
    if (in.bad()) return fail(Error("无法读取应用数据位置配置", Error(std::generic_category().message(errno))));
    std::string text = content.str();
    // Only JSON's four white-space characters may surround the string; a byte-order mark may not.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        return fail(Error("应用数据位置配置无效", Error("expected value at line 1 column 1")));
    // The record is one JSON string, quotes included: "/data/nuv" in quotes reads as /data/nuv.
    auto path = json::read_text<std::string>(text);
    if (!path) return fail(Error("应用数据位置配置无效", Error(path.error().to_string())));
    std::filesystem::path dir(*path);
    if (!holds_database(dir)) return fail(fmt::format("应用数据目录不可用：{}", utf8_lossy(*path)));
    return dir;
}

Result<void> create_data_directory(const std::filesystem::path& directory) {
    std::error_code ec;
    platform::create_private_folder(directory, ec);
    if (ec) return fail(ec.message());
    return {};
}

Result<std::filesystem::path> locate_cli_executable(platform::Desktop& desktop) {
    auto dir = NUV_TRY(desktop.executable_directory());
    return dir / "bin" / "nuv";
}

}  // namespace nuv::client
