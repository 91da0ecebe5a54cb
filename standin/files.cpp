/*
 * Reads and replaces whole files, turning system failures into errors, and maps file names between
 * their bytes on disk and the UTF-8 text of replies. The mapping to text loses information, so the
 * way back compares the shown form of folder entries instead of converting the name. No state is
 * kept between calls.
 */
#include "standin/files.hpp"

#include "client/text.hpp"
#include "core/file.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <fstream>
#include <sstream>

namespace nuv::standin {

Result<std::string> read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(Error(fmt::format("无法读取文件：{}", file.string()), Error(std::strerror(errno))));
    std::stringstream s;
    s << in.rdbuf();
    if (in.bad()) return fail(Error(fmt::format("无法读取文件：{}", file.string()), Error(std::strerror(errno))));
    return s.str();
}

Result<void> replace_file(const std::filesystem::path& target, std::string_view text, mode_t mode, std::string what) {
    // A temporary that needs a name is ".<name>.<six letters>.tmp", which the folder walk knows.
    const std::string prefix = "." + target.filename().string().substr(0, 200) + ".";
    // The name is cut to 200 bytes, so with two dots, six letters and ".tmp" it comes to at most
    // 212, within the usual 255-byte limit for a file name.
    const FileOptions options{.mode = mode, .temporary_prefix = prefix, .temporary_suffix = ".tmp"};
    // The cause is the system's own text ("No space left on device").
    auto failed = [&](const FileFailure& f) { return fail(Error(std::move(what), Error(std::strerror(f.code)))); };
    auto file = StagedFile::open(target, options);
    if (!file) return failed(file.error());
    if (auto written = file->write(text); !written) return failed(written.error());
    if (auto placed = file->commit(); !placed) return failed(placed.error());
    return {};
}

std::string shown(const std::filesystem::path& path) { return client::utf8_lossy(path.native()); }

std::filesystem::path on_disk(const std::filesystem::path& given) {
    namespace fs = std::filesystem;
    static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present and is returned
    // as given.
    if (given.native().find(REPLACEMENT) == std::string::npos || fs::symlink_status(given, ec).type() != fs::file_type::not_found)
        return given;
    fs::path real;
    for (const fs::path& part : given) {
        fs::path next = real / part;
        if (part.native().find(REPLACEMENT) != std::string::npos &&
            fs::symlink_status(next, ec).type() == fs::file_type::not_found) {
            std::optional<fs::path> match;
            int matches = 0;
            for (fs::directory_iterator it(real, ec), end; !ec && it != end; it.increment(ec))
                if (shown(it->path().filename()) == part.native()) {
                    match = it->path();
                    ++matches;
                }
            // Names ending in the bytes FF and FE can both be shown with the same U+FFFD, so
            // choosing between several matches could lead to the wrong file.
            if (matches != 1) return given;
            next = *match;
        }
        real = std::move(next);
    }
    return real;
}

}  // namespace nuv::standin
