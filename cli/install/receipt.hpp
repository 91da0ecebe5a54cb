#pragma once
// Install receipts: the record beside every file that the desktop installs into the user's home, and the
// operations that install, check and remove such files. Nothing is overwritten or deleted unless its receipt
// proves that the desktop put it there.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "cli/install/user_folders.hpp"
#include "core/encoding.hpp"
#include "core/error.hpp"
#include "core/file.hpp"
#include "protocol/json/record.hpp"

namespace nuv::cli {

inline constexpr std::string_view RECEIPT_OWNER = "com.nuv.desktop.cli";

struct Receipt {
    std::string owner;
    std::string hash;  // sha256_hex of the installed bytes
    std::string version;
    std::optional<std::string> build_id;
    std::optional<std::string> channel;

    friend bool operator==(const Receipt&, const Receipt&) = default;
};

constexpr auto json_describe(const Receipt*) {
    using R = Receipt;
    return json::record<R>("Receipt", json::field("owner", &R::owner), json::field("hash", &R::hash),
                           json::field("version", &R::version), json::field("build_id", &R::build_id),
                           json::field("channel", &R::channel));
}

// This build's identity as written into receipts.
struct BuildIdentity {
    std::string version;
    std::string build_id;
    std::string channel;
};
const BuildIdentity& desktop_build();

// The receipt's path: the file's extension (or nothing) replaced by "nuv-install.json".
std::filesystem::path receipt_path(const std::filesystem::path& file);

// The file system's error as its display text: the system's message and " (os error N)".
Error io_error(const std::error_code& ec);
// io_error of the calling thread's errno.
Error last_os_error();

Result<std::optional<Receipt>> read_install_receipt(const std::filesystem::path& file);
Result<std::string> write_install_receipt(const Receipt& receipt);
Result<void> check_install_target_ownership(const std::filesystem::path& file, bool upgrade);

struct InstallOptions {
    bool upgrade = false;
    mode_t mode = 0644;  // permissions of a new file; a replaced file keeps its own
    // Where an upgrade leaves a copy of the replaced file; the newest MAX_BACKUPS copies are kept.
    std::optional<std::filesystem::path> backup_folder;
};
inline constexpr std::size_t MAX_BACKUPS = 3;
// The name of every upgrade backup: this prefix and six random letters or digits.
inline constexpr std::string_view CLI_BACKUP_PREFIX = "nuv.backup-";

Result<void> install_file_with_receipt(const std::filesystem::path& target, std::string_view bytes,
                                       const InstallOptions& options);
Error restore_install_backup(Error move_error);
Result<void> remove_installed_file(const std::filesystem::path& file);
Result<void> copy_directory_tree(const std::filesystem::path& source, const std::filesystem::path& destination);

// Whether a file that the desktop installed is present, carries our receipt and is unchanged since.
Result<bool> cli_installation_status(const std::filesystem::path& file);
// The receipt of such a file when it counts (our owner, the file's own hash); none otherwise.
Result<std::optional<Receipt>> intact_receipt(const std::filesystem::path& file);

// One installation as the CLI settings show it.
struct CliInstallation {
    std::string name;  // "cli", or the harness name
    std::string path;  // display text of the examined file
    bool installed = false;
    std::optional<std::string> version;  // the receipt's, when installed
};
constexpr auto json_describe(const CliInstallation*) {
    using C = CliInstallation;
    return json::record<C>("CliInstallation", json::field("name", &C::name), json::field("path", &C::path),
                           json::field("installed", &C::installed), json::field("version", &C::version));
}
Result<CliInstallation> describe_installation(std::string_view name, const std::filesystem::path& file);

// A path's text for messages and the interface, with bytes that are not UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

// Small file helpers shared by the installers.
Result<std::string> read_file(const std::filesystem::path& file);
// The file's bytes, or none when it does not exist.
Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& file);
// The small records in the data directory are the user's alone, and written whole (`replace_file`).
inline constexpr unsigned DATA_FILE_MODE = 0600;
inline constexpr FileOptions DATA_FILE{.mode = DATA_FILE_MODE};
// Writes in place: created or truncated, not through a temporary file, so that a shell profile keeps its own
// link, owner and mode. A file it creates gets `mode` (less the umask).
Result<void> write_file_in_place(const std::filesystem::path& file, std::string_view bytes, unsigned mode = 0644);
// Appends to the file, creating it when missing.
Result<void> append_to_file(const std::filesystem::path& file, std::string_view bytes);
Result<bool> exists_following_links(const std::filesystem::path& p);
// The entry's own status (links not followed); none when nothing is there.
Result<std::optional<std::filesystem::file_status>> own_status(const std::filesystem::path& p);
bool is_valid_utf8(std::string_view text);
// Opens an existing file for writing, neither creating nor truncating it, and closes it again: proves that
// the file takes writes now (no other program holds it against us).
Result<void> probe_writable(const std::filesystem::path& file);
// Creates a new temporary file in `folder` and deletes it again: proves that the folder takes new files.
Result<void> probe_new_file(const std::filesystem::path& folder);

}  // namespace nuv::cli
