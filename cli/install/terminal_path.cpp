/*
 * Adds the CLI's folder to PATH through a block in the login profile, and later takes that block
 * out again. A JSON record in the data folder remembers the file and the exact text of each block,
 * and removal searches for that text, so other lines in the profile are not touched. Adding writes
 * the record before the profile, while removal edits the profiles before it deletes the record. In
 * both directions, an interruption leaves a record that still covers what the profile holds.
 */
#include "cli/install/terminal_path.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <unistd.h>

#include "cli/install/receipt.hpp"
#include "core/file.hpp"
#include "platform/process/known_folders.hpp"
#include "protocol/json/text.hpp"
#include "protocol/json/write.hpp"

namespace nuv::cli {
namespace fs = std::filesystem;
namespace {

// Blocks are found again only through this file, so under a new name the ones recorded earlier
// could no longer be removed.
constexpr const char* RECORD_NAME = "cli-terminal-path.json";

// Stops at one character so that the root stays "/", while "/usr/bin//" becomes "/usr/bin".
std::string_view without_trailing_slashes(std::string_view s) {
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    return s;
}

// The folder as a word of a double-quoted shell string.
std::string shell_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // These four characters keep a special meaning inside double quotes, so a folder
        // /home/a$b/bin becomes "/home/a\$b/bin" and the shell does not expand $b.
        if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    return out + "\"";
}

Result<Registration> read_registration(const fs::path& record) {
    auto bytes = read_file_if_present(record);
    auto unreadable = [&](Error cause) { return fail(Error(fmt::format("无法读取终端配置：{}", record.string()), cause)); };
    if (!bytes) return unreadable(bytes.error());
    // An absent or empty record means that nothing was added yet. Damaged content is an error
    // instead, because treating it as empty would let the next write drop the blocks it listed.
    if (!*bytes || (*bytes)->empty()) return Registration{};
    if (!is_valid_utf8(**bytes)) return unreadable(Error("stream did not contain valid UTF-8"));
    auto parsed = json::read_text<Registration>(**bytes);
    if (!parsed) return fail(Error("CLI 终端配置记录损坏", Error(parsed.error().to_string())));
    return std::move(*parsed);
}

// Takes one recorded block out of its file, when the file still holds it exactly as appended.
Result<void> remove_block(const ShellBlock& block) {
    auto content = NUV_TRY(read_file_if_present(block.file));
    if (!content) return {};
    // The block was appended, so the last match is the one to take out. A block that the user
    // changed is not found and stays, which counts as success.
    auto at = content->rfind(block.text);
    if (at == std::string::npos) return {};
    content->erase(at, block.text.size());
    return write_file_in_place(block.file, *content);
}

}  // namespace

TerminalEnvironment TerminalEnvironment::current(const fs::path& home) {
    const char* path = std::getenv("PATH");
    // getenv returns null when PATH is unset, and a std::string must not be built from null; an
    // empty value matches no real folder.
    return {home, path ? path : ""};
}

fs::path login_profile(const fs::path& home) {
    for (const char* name : {".bash_profile", ".bash_login"}) {
        std::error_code ec;
        // The error_code overload keeps a failed lookup from throwing; it counts as absent and the
        // next name is tried.
        if (fs::exists(home / name, ec)) return home / name;
    }
    return home / ".profile";
}

bool path_contains(std::string_view path_variable, const fs::path& folder) {
    // The comparison is by text after trimming, so a PATH entry that reaches the folder through a
    // link does not match.
    const std::string wanted(without_trailing_slashes(folder.native()));
    std::size_t start = 0;
    // The <= lets an empty last entry be seen: in "/a:" the first entry ends at 2, start becomes
    // 3, equal to the size, and one empty entry is compared before start becomes 4 and ends the
    // loop.
    while (start <= path_variable.size()) {
        auto end = path_variable.find(':', start);
        if (end == std::string_view::npos) end = path_variable.size();
        if (without_trailing_slashes(path_variable.substr(start, end - start)) == wanted) return true;
        start = end + 1;
    }
    return false;
}

Result<void> configure_terminal_path(const fs::path& data, const fs::path& folder, PathAction action,
                                     const TerminalEnvironment& env) {
    const fs::path record = data / RECORD_NAME;
    auto registration = NUV_TRY(read_registration(record));

    if (action == PathAction::Remove) {
        // Takes out every recorded block, whichever folder or profile it was added for.
        for (const auto& block : registration.blocks)
            NUV_TRY(remove_block(block));
        // The record goes last: if a block cannot be removed, the record is still there for
        // another try, and blocks already taken out are simply not found.
        auto found = NUV_TRY(exists_following_links(record));
        if (found && ::unlink(record.c_str()) != 0)
            return fail(last_os_error());
        return {};
    }

    if (path_contains(env.path_variable, folder)) return {};
    const fs::path profile = login_profile(env.home);
    const std::string line = fmt::format("export PATH={}:\"$PATH\"\n", shell_quoted(folder.native()));
    // Added once: a block recorded earlier that the profile still holds already does the work.
    for (const auto& block : registration.blocks) {
        // Looks for the export line inside the block rather than comparing whole blocks, because
        // the block may start with a newline, depending on how the profile ended when it was
        // added.
        if (block.file != profile.native() || block.text.find(line) == std::string::npos) continue;
        auto content = NUV_TRY(read_file_if_present(profile));
        if (content && content->find(block.text) != std::string::npos) return {};
    }

    auto content = NUV_TRY(read_file_if_present(profile));
    // After a profile ending in "export EDITOR=vi" without a newline, the block would otherwise
    // continue that line. The extra newline is part of the recorded text, so removal restores the
    // old ending exactly.
    std::string text = (content && !content->empty() && content->back() != '\n') ? "\n" : "";
    text += "# Added by NUV Davo: puts the nuv command on PATH.\n" + line;
    // Both strings go into the JSON record, which is refused on reading unless it is valid UTF-8;
    // the test comes before anything is written.
    if (!is_valid_utf8(profile.native()) || !is_valid_utf8(text))
        return fail("path contains invalid UTF-8 characters");

    std::error_code ec;
    platform::create_private_folder(data, ec);
    if (ec) return fail(io_error(ec));
    // A block that was recorded but later deleted from the profile is added again here; dropping
    // the equal entry keeps it listed once.
    std::erase_if(registration.blocks, [&](const ShellBlock& b) { return b.file == profile.native() && b.text == text; });
    registration.blocks.push_back({profile.native(), text});
    // Record first, then profile: if the append fails, the record names a block that removal will
    // not find and will skip. In the opposite order, a failed record would leave a block that
    // nothing could remove.
    NUV_TRY(replace_file(record, json::to_text(registration), DATA_FILE));
    return append_to_file(profile, text);
}

}  // namespace nuv::cli
