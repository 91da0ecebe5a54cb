/*
 * Reads the head of a file once and has GIO judge it, first by the bytes alone and then once for
 * each given name with those same bytes. One buffer serves all the guesses, so a file that changes
 * meanwhile cannot make them disagree.
 */
#include "platform/desktop/content_type.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace nuv::platform {

namespace {

constexpr std::size_t SNIFF_BYTES = 64 * 1024;

// A null `name` leaves the judgement to the bytes. GIO hands over an allocated string, which the
// unique_ptr frees with g_free after the copy.
std::string guess(const char* name, const std::string& data) {
    std::unique_ptr<gchar, decltype(&g_free)> type(
        g_content_type_guess(name, reinterpret_cast<const guchar*>(data.data()), data.size(), nullptr), g_free);
    return type ? std::string(type.get()) : std::string("application/octet-stream");
}

}  // namespace

Result<std::vector<std::string>> file_content_types(const std::filesystem::path& file,
                                                    const std::vector<std::string>& names) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    std::string data(SNIFF_BYTES, '\0');
    std::size_t got = 0;
    // A read may give fewer bytes than asked, so the loop runs until the buffer is full or the
    // file ends.
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first because close may overwrite errno.
            const int e = errno;
            ::close(fd);
            return fail(std::strerror(e));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    data.resize(got);
    // The guess by bytes alone takes index 0, so the answer for names[i] stands at i + 1.
    std::vector<std::string> out{guess(nullptr, data)};
    for (const std::string& name : names) out.push_back(guess(name.c_str(), data));
    return out;
}

bool content_type_is_a(std::string_view type, std::string_view parent) {
    return g_content_type_is_a(std::string(type).c_str(), std::string(parent).c_str());
}

}  // namespace nuv::platform
