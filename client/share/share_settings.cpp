/*
 * Loads and stores the share settings as one JSON file in the data directory. Loading starts from
 * defaults, lets the file's record replace them, and fills in an empty directory last; saving
 * checks the directory before it touches the disk, so a refused value leaves the stored file as it
 * was.
 */
#include "client/share/share_settings.hpp"

#include "client/share/files.hpp"
#include "core/file.hpp"
#include "platform/process/known_folders.hpp"
#include "protocol/json/text.hpp"

namespace nuv::client {

Result<ShareSettings> load_share_settings(const std::filesystem::path& data_directory,
                                          const std::optional<std::string>& documents) {
    auto text = NUV_TRY(read_whole_file(data_directory / "share-settings.json"));
    ShareSettings settings{"", true};
    if (text) {
        // Blank text has no such character and goes on to the reader; `\n [1]` is refused here by
        // its bracket.
        auto first = text->find_first_not_of(" \t\r\n");
        if (first != std::string::npos && (*text)[first] == '[')
            return fail(Error("分享设置文件损坏", Error("invalid type: sequence, expected struct ShareSettings")));
        auto read = json::read_text<ShareSettings>(*text);
        if (!read) return fail(Error("分享设置文件损坏", Error(read.error().to_string())));
        settings = std::move(*read);
    }
    // `documents` is needed only here: without it, a file that names a directory still loads.
    if (settings.directory.empty()) {
        if (!documents) return fail("无法获取文档目录");
        settings.directory = *documents + "/nuv-davo/share";
    }
    return settings;
}

Result<void> save_share_settings(const std::filesystem::path& data_directory, const ShareSettings& settings) {
    if (settings.directory.empty() || settings.directory.front() != '/') return fail("请选择完整的接收目录");
    std::error_code ec;
    platform::create_private_folder(data_directory, ec);
    if (ec) return fail(io_error(ec));
    std::string out;
    json::Codec<ShareSettings>::write(out, settings);
    return replace_file(data_directory / "share-settings.json", out, OWNER_ONLY);
}

}  // namespace nuv::client
