#include "standin/files.hpp"

#include "client/text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <fstream>
#include <sstream>
#include <unistd.h>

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
    auto temporary = target.parent_path() / fmt::format(".{}.{}.tmp", target.filename().string(), ::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return fail(Error(std::move(what), Error(std::strerror(errno))));
    // A write may take only part of the text (the disk is nearly full): the rest is written on, and the
    // write that cannot go on gives the reason ("No space left on device").
    bool ok = true;
    int e = 0;
    for (std::size_t at = 0; ok && at < text.size();) {
        ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            e = n < 0 ? errno : ENOSPC;
        } else {
            at += static_cast<std::size_t>(n);
        }
    }
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        e = errno;
    }
    ::close(fd);
    if (!ok || std::rename(temporary.c_str(), target.c_str()) != 0) {
        if (ok) e = errno;
        ::unlink(temporary.c_str());
        return fail(Error(std::move(what), Error(std::strerror(e))));
    }
    return {};
}

std::string shown(const std::filesystem::path& path) { return client::utf8_lossy(path.native()); }

std::filesystem::path on_disk(const std::filesystem::path& given) {
    namespace fs = std::filesystem;
    static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    std::error_code ec;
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
            if (matches != 1) return given;
            next = *match;
        }
        real = std::move(next);
    }
    return real;
}

std::string to_hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += HEX[bytes[i] >> 4];
        out += HEX[bytes[i] & 15];
    }
    return out;
}

}  // namespace nuv::standin
