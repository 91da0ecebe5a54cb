/*
 * Installs, moves and removes one command file in the user's home, and remembers in the data
 * directory where it went. A caller first resolves the present location with cli_install_target,
 * then passes it as `current` to install_cli or remove_cli. Both check ownership before they
 * change anything, so a file without a matching receipt stops them while PATH and files are still
 * as they were. The first-run marker is written last, once the file work has succeeded.
 */
#include "cli/install/cli_install.hpp"

#include <cerrno>
#include <fmt/format.h>

#include "cli/install/version.hpp"
#include "core/file.hpp"
#include "platform/process/known_folders.hpp"
#include "protocol/json/text.hpp"
#include "protocol/json/write.hpp"

namespace nuv::cli {
namespace fs = std::filesystem;
namespace {

// Whether `path` lies in `base`, compared component by component.
bool starts_with_components(const fs::path& path, const fs::path& base) {
    // For base /home/u the path /home/u/bin matches, while /home/user fails at the third
    // component, which a plain string prefix test would let through.
    auto p = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++p) {
        if (b->empty() && std::next(b) == base.end()) break;  // a trailing separator
        if (p == path.end() || *p != *b) return false;
    }
    return true;
}

bool same_components(const fs::path& a, const fs::path& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

Result<bool> is_existing_folder(const fs::path& p) {
    std::error_code ec;
    auto st = fs::status(p, ec);
    // The type is tested before the error code, because a missing path may also set `ec`; missing
    // is an answer here, not a failure.
    if (st.type() == fs::file_type::not_found) return false;
    if (ec) return fail(io_error(ec));
    return fs::is_directory(st);
}

}  // namespace

// No record and a record whose file is gone both give none, so cli_install_target falls back to
// the default path. A damaged record or a path outside `home` is an error instead.
Result<std::optional<fs::path>> read_cli_install_path(const fs::path& home, const fs::path& data) {
    auto bytes = NUV_TRY(read_file_if_present(data / INSTALL_PATH_RECORD));
    if (!bytes) return std::optional<fs::path>{};
    auto text = json::read_text<std::string>(*bytes);
    if (!text) return fail(Error("CLI 安装位置记录无效", Error(text.error().to_string())));
    fs::path path(*text);
    if (!path.is_absolute() || !starts_with_components(path, home)) return fail("CLI 安装位置不属于当前用户目录");
    auto found = NUV_TRY(exists_following_links(path));
    if (!found) return std::optional<fs::path>{};
    return std::optional{path};
}

Result<fs::path> cli_install_target(const fs::path& home, const fs::path& data) {
    auto recorded = NUV_TRY(read_cli_install_path(home, data));
    return recorded.value_or(CliLayout::under(home).command);
}

Result<void> write_initialized_marker(const fs::path& path) { return replace_file(path, "1", DATA_FILE); }

Result<void> remove_cli(const fs::path& data, const fs::path& current, const TerminalEnvironment& terminal) {
    auto found = NUV_TRY(exists_following_links(current));
    if (found)
        NUV_TRY(check_install_target_ownership(current, false));
    // When the file is already gone, the PATH entry and the record are still cleared, so a removal
    // that stopped halfway can be finished by a second call.
    NUV_TRY(configure_terminal_path(data, current.parent_path(), PathAction::Remove, terminal));
    NUV_TRY(remove_installed_file(current));
    std::error_code ec;
    fs::remove(data / INSTALL_PATH_RECORD, ec);
    if (ec) return fail(io_error(ec));
    platform::create_private_folder(data, ec);
    if (ec) return fail(io_error(ec));
    return write_initialized_marker(data / INITIALIZED_MARKER);
}

Result<fs::path> install_cli(const fs::path& home, const fs::path& source, const fs::path& data,
                             const fs::path& current, bool upgrade, const TerminalEnvironment& terminal,
                             std::optional<std::string_view> source_bytes) {
    const CliLayout layout = CliLayout::under(home);
    const fs::path& target = layout.command;
    const auto& build = desktop_build();

    auto current_found = NUV_TRY(exists_following_links(current));
    if (current_found) {
        NUV_TRY(check_install_target_ownership(current, upgrade));
        auto receipt = NUV_TRY(read_install_receipt(current));
        if (!receipt) return fail("发现同名文件，缺少 NUV 安装记录，未修改");
        auto order = NUV_TRY(compare_versions(receipt->version, build.version));
        // An equal or older installed version goes on. With 2.1.0 installed, a 2.0.0 build stops
        // here even when `upgrade` is set.
        if (order == Ordering::Higher)
            return fail(fmt::format("已安装较新的 NUV {}，当前版本 {} 不会覆盖它", receipt->version, build.version));
    }

    // Declared outside the branch because `bytes` is only a view into it and is used after the
    // branch ends. When source and target are the same file, `bytes` stays without a value and the
    // command file is not rewritten.
    std::string owned;
    std::optional<std::string_view> bytes;
    if (same_components(source, target)) {
        NUV_TRY(check_install_target_ownership(target, false));
    } else {
        // The entry itself, so that a dangling link at the target is refused as well.
        auto own = NUV_TRY(own_status(target));
        if (own)
            NUV_TRY(check_install_target_ownership(target, upgrade));
        if (source_bytes) {
            bytes = *source_bytes;
        } else {
            auto read = read_file(source);
            if (!read) return fail(Error("未找到 nuv 二进制文件，请重新下载安装包", read.error()));
            owned = std::move(*read);
            bytes = owned;
        }
    }

    NUV_TRY(configure_terminal_path(data, layout.bin_folder, PathAction::Add, terminal));

    if (bytes) {
        InstallOptions options{.upgrade = upgrade, .mode = 0755, .backup_folder = layout.backup_folder};
        NUV_TRY(install_file_with_receipt(target, *bytes, options));
    }

    for (const char* name : {"qpdf", "pdfium"}) {
        const fs::path from = source.parent_path() / name;
        const fs::path to = layout.files_folder / name;
        // A companion folder missing beside the source is skipped, and one that already is the
        // destination is not copied onto itself.
        auto folder = NUV_TRY(is_existing_folder(from));
        if (folder && !same_components(from, to))
            NUV_TRY(copy_directory_tree(from, to));
    }

    std::error_code ec;
    platform::create_private_folder(data, ec);
    if (ec) return fail(io_error(ec));
    // The old copy goes only after the new one is in place, so a failed install does not take away
    // the earlier command.
    if (!same_components(current, target))
        NUV_TRY(remove_installed_file(current));

    if (!is_valid_utf8(target.native())) return fail("path contains invalid UTF-8 characters");
    std::string record;
    json::write_string(record, target.native());
    NUV_TRY(replace_file(data / INSTALL_PATH_RECORD, record, DATA_FILE));
    NUV_TRY(write_initialized_marker(data / INITIALIZED_MARKER));
    return target;
}

}  // namespace nuv::cli
