/*
 * Reads the service's connection record in one pass and parses it, keeping "no record" apart from
 * "unreadable" and "invalid" so that callers can tell an absent service from a broken record.
 */
#include "client/endpoint.hpp"

#include "protocol/json/text.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace nuv::client {

Result<std::optional<Endpoint>> read_endpoint(const std::filesystem::path& data_directory) {
    int fd = ::open((data_directory / ENDPOINT_FILE).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing data directory gives ENOENT too, so it also reads as no record.
        if (errno == ENOENT) return std::optional<Endpoint>();
        return fail(std::strerror(errno));
    }
    std::string text;
    char buf[4096];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            // Saved first, because close may overwrite errno.
            int e = errno;
            ::close(fd);
            return fail(std::strerror(e));
        }
    }
    ::close(fd);
    auto endpoint = json::read_text<Endpoint>(text);
    if (!endpoint) return fail(Error("NUV 服务连接记录无效", Error(endpoint.error().to_string())));
    return std::optional<Endpoint>(std::move(*endpoint));
}

}  // namespace nuv::client
