/*
 * Turns a channel code and a folder name into a directory under the documents folder and settles
 * which channel owns it. prepare_subscription_folders claims a new directory by putting an empty
 * marker file named after the channel inside, and tries a second name when the first is taken.
 * resolve_document_folder later rebuilds the expected path for a saved record and accepts the
 * saved one only if both are equal. Directory checks do not follow a link in the last path
 * component.
 */
#include "src/publishing/subscriptions.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include "client/share/files.hpp"
#include "protocol/json/write.hpp"

namespace nuv::publishing {
namespace fs = std::filesystem;
namespace {

// Counted in bytes, not characters: a name of three-byte characters fits up to 73 of them.
constexpr std::size_t FOLDER_NAME_LIMIT = 220;

bool is_control(std::string_view text, std::size_t i, std::size_t& width) {
    // Plain char may be signed, and bytes from 0x80 up would then compare as below 0x20.
    const auto c = static_cast<unsigned char>(text[i]);
    width = 1;
    if (c < 0x20 || c == 0x7f) return true;
    // U+0080 to U+009F are written C2 80 to C2 9F.
    if (c == 0xc2 && i + 1 < text.size()) {
        const auto d = static_cast<unsigned char>(text[i + 1]);
        width = 2;
        return d >= 0x80 && d <= 0x9f;
    }
    return false;
}

bool is_real_directory(const fs::file_status& st) { return st.type() == fs::file_type::directory; }

// "{folder} ({channel})", its folder part shortened at a code-point boundary so that the name keeps to the
// limit that every folder name keeps to.
std::string second_choice_name(std::string_view folder, std::string_view channel) {
    const std::string suffix = fmt::format(" ({})", channel);
    // A 12-character code gives a 15-byte suffix and leaves 205 bytes for the folder. With
    // three-byte characters byte 205 is inside a character, so the cut moves back to 204 and the
    // name has 219 bytes. The inner min keeps the unsigned subtraction from wrapping.
    std::size_t cut = std::min(folder.size(), FOLDER_NAME_LIMIT - std::min(suffix.size(), FOLDER_NAME_LIMIT));
    while (cut > 0 && cut < folder.size() && (static_cast<unsigned char>(folder[cut]) & 0xC0) == 0x80) --cut;
    return std::string(folder.substr(0, cut)) + suffix;
}

// Text of a path for the interface; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const fs::path& p) {
    std::string_view rest = p.native();
    std::string out;
    while (!rest.empty()) {
        std::size_t ok = json::first_invalid_utf8(rest);
        out.append(rest.substr(0, ok));
        if (ok == rest.size()) break;
        out += "\xef\xbf\xbd";
        // One bad byte is dropped per round, so each gets its own U+FFFD and the loop always
        // advances.
        rest.remove_prefix(ok + 1);
    }
    return out;
}

}  // namespace

bool is_channel_code(std::string_view code) {
    if (code.size() != 12) return false;
    for (char c : code)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

bool is_subscription_folder_name(std::string_view name) {
    // Refusing a leading dot also rules out "." and "..", which would name the root itself or its
    // parent.
    if (name.empty() || name.size() > FOLDER_NAME_LIMIT || name.front() == '.') return false;
    for (std::size_t i = 0, w = 1; i < name.size(); i += w) {
        if (name[i] == '/' || name[i] == '\\' || name[i] == ':') return false;
        if (is_control(name, i, w)) return false;
    }
    return true;
}

Result<void> check_subscription_target(const Caller& caller, std::string_view channel, std::string_view folder) {
    if (!caller.is_main_window()) return fail("无权访问订阅目录");
    if (!is_channel_code(channel)) return fail("网站无效");
    if (!is_subscription_folder_name(folder)) return fail("无效订阅目录");
    return {};
}

Result<fs::path> ensure_real_directory(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    // These two errors can mean that something other than a directory is in the way. They pass
    // here so that the type check below can answer with its own message.
    if (ec && ec != std::errc::file_exists && ec != std::errc::not_a_directory) return fail(client::io_error(ec));
    auto st = fs::symlink_status(path, ec);
    if (ec) return fail(client::io_error(ec));
    if (!is_real_directory(st)) return fail("订阅目录异常");
    return path;
}

Result<fs::path> subscriptions_directory(const fs::path& documents) {
    // Each level is ensured separately, because ensure_real_directory checks only the last
    // component; a link at the first level would otherwise be followed.
    auto app = NUV_TRY(ensure_real_directory(documents / "nuv-davo"));
    return ensure_real_directory(app / "subscriptions");
}

Result<fs::path> prepare_subscription_folders(const Caller& caller, std::string_view channel, std::string_view folder,
                                              const ChannelEnvironment& env) {
    NUV_TRY(check_subscription_target(caller, channel, folder));
    if (!env.documents) return fail("无法获取文稿目录");
    auto root = NUV_TRY(subscriptions_directory(*env.documents));
    const std::string marker_name = fmt::format(".nuv-{}", channel);
    // Tried in order. If "News" belongs to another channel, ABCDEF123456 gets "News
    // (ABCDEF123456)".
    const std::string candidates[] = {std::string(folder), second_choice_name(folder, channel)};
    for (const std::string& name : candidates) {
        const fs::path candidate = root / name;
        const fs::path marker = candidate / marker_name;
        std::error_code ec;
        // The return value tells whether this call made the directory. Only then is the marker
        // written, so a directory that was already there is not claimed.
        const bool created = fs::create_directory(candidate, ec);
        if (ec == std::errc::file_exists) ec.clear();
        if (created && !ec) {
            int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) return fail(client::io_error_from_errno(errno));
            ::close(fd);
            return candidate;
        }
        if (ec) return fail(client::io_error(ec));
        // Something of that name exists already.
        auto st = fs::symlink_status(candidate, ec);
        if (ec) return fail(client::io_error(ec));
        if (is_real_directory(st)) {
            // A missing marker is an answer, not a failure: the directory belongs to someone else
            // and the next name is tried. Other errors are returned, since ownership is then
            // unknown.
            bool owned = fs::exists(fs::symlink_status(marker, ec));
            if (ec && ec != std::errc::no_such_file_or_directory) return fail(client::io_error(ec));
            if (owned) return candidate;
        }
    }
    return fail("订阅文件夹已被占用");
}

Result<json::Value> channel_folder(json::CommandArgs& args, const Caller& caller, const ChannelEnvironment& env) {
    auto channel = json::string_command_arg(args, "channel");
    if (!channel) return fail(std::move(channel.error()));
    auto folder = json::string_command_arg(args, "folder");
    if (!folder) return fail(std::move(folder.error()));
    auto path = NUV_TRY(prepare_subscription_folders(caller, *channel, *folder, env));
    return json::Value(path_text(path));
}

Result<DocumentFolder> resolve_document_folder(std::string_view channel, std::string_view folder,
                                               const fs::path& local_path, const ChannelEnvironment& env) {
    std::optional<fs::path> parent;
    if (!env.local_data) return fail("无法获取应用数据目录");
    const fs::path legacy_root = *env.local_data / "Subscriptions";
    // In this layout the channel code is itself a directory level, so no marker is needed to tell
    // owners apart. The comparison works on the path text and resolves no links.
    if (legacy_root / channel / folder == local_path) {
        auto subs = NUV_TRY(ensure_real_directory(legacy_root));
        auto code = NUV_TRY(ensure_real_directory(subs / channel));
        parent = code;
    } else {
        if (!env.documents) return fail("无法获取文稿目录");
        auto root = NUV_TRY(subscriptions_directory(*env.documents));
        if (root / folder == local_path) {
            std::error_code ec;
            auto st = fs::symlink_status(root / folder, ec);
            if (ec) return fail(client::io_error(ec));
            if (is_real_directory(st)) {
                // The marker has to exist already; unlike prepare_subscription_folders, this
                // function does not create one.
                bool owned = fs::exists(fs::symlink_status(root / folder / fmt::format(".nuv-{}", channel), ec));
                if (ec && ec != std::errc::no_such_file_or_directory) return fail(client::io_error(ec));
                if (owned) parent = root;
            }
        }
    }
    // Reached when the saved path matches neither layout, or when the matching folder is not a
    // real directory or lacks the channel's marker.
    if (!parent) return fail("订阅目录异常");
    // Under the older root this creates the folder if it is missing; under the current one it was
    // already found above.
    auto document = NUV_TRY(ensure_real_directory(*parent / folder));
    return DocumentFolder{*parent, document};
}

}  // namespace nuv::publishing
