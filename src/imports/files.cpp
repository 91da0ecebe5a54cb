/*
 * Gives the importers their path checks, Base64 decoding, whole-file reads and replacing copies.
 * Failures come back as `Result` errors, with system errors turned into messages by the two
 * `io_error` helpers. The path helpers split the work: `canonical_or_self` resolves links on the
 * disk, while `path_starts_with` compares only the components it is given.
 */
#include "src/imports/files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>

#include "client/share/files.hpp"
#include "client/text.hpp"
#include "core/encoding.hpp"
#include "core/file.hpp"

namespace nuv::imports {

// Not reversible: once bytes have been replaced, the text no longer names the same file.
std::string path_text(const fs::path& path) { return client::utf8_lossy(path.native()); }

Error io_error(const std::error_code& ec) { return client::io_error(ec); }
Error io_error_from_errno(int error) { return client::io_error_from_errno(error); }

Result<bool> is_link(const fs::path& path) {
    std::error_code ec;
    auto st = fs::symlink_status(path, ec);
    // A missing entry is no failure; its status type is not a symlink, so the answer is false.
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(io_error(ec));
    return st.type() == fs::file_type::symlink;
}

Result<fs::path> check_relative_import_path(std::string_view path) {
    if (path.empty()) return fail(std::string(INVALID_IMPORT_PATH));
    // Needed before the loop, which skips empty parts and would turn "/a" into "a".
    if (path.front() == '/' || path.front() == '\\') return fail(std::string(INVALID_IMPORT_PATH));
    fs::path out;
    bool first = true;
    std::size_t start = 0;
    // A trailing separator leaves `start` equal to the size, which gives one last empty part that
    // is skipped. "a\b//./c" comes out as a/b/c.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        // A drive or device prefix ("C:") in the first place.
        if (first && part.size() >= 2 && part[1] == ':' &&
            ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z')))
            return fail(std::string(INVALID_IMPORT_PATH));
        if (part == "..") return fail(std::string(INVALID_IMPORT_PATH));
        if (part == ".") {
            if (first) return fail(std::string(INVALID_IMPORT_PATH));
            continue;
        }
        // Set by the first part that is kept, so the drive and leading "." checks do not apply to
        // later parts.
        first = false;
        out /= std::string(part);
    }
    if (out.empty()) return fail(std::string(INVALID_IMPORT_PATH));
    return out;
}

namespace {

constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// What is wrong with a text that is not canonical standard Base64, in the decoder's words.
std::string base64_fault(std::string_view text) {
    // Expects text that the decoder has refused, since the last return takes the one fault left
    // for granted.
    const std::size_t pad_at = std::min(text.find('='), text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (i < pad_at ? ALPHABET.find(text[i]) == std::string_view::npos : b != '=')
            return fmt::format("Invalid symbol {}, offset {}.", b, i);
    }
    const std::size_t symbols = pad_at;
    // One leftover symbol carries 6 bits, too few for a byte.
    if (symbols % 4 == 1) return fmt::format("Invalid input length: {}", symbols);
    // Two symbols in the last group need two "=", three need one, none need none. "QQ=" fails
    // here, while "QR==" passes and fails below, because the low four bits of R (17) are not zero.
    if (text.size() - pad_at != (4 - symbols % 4) % 4) return "Invalid padding";
    // The bits of the last symbol that no byte takes are not zero.
    return fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[symbols - 1]),
                       symbols - 1);
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
    if (auto out = nuv::base64_decode(text)) return std::move(*out);
    return fail(base64_fault(text));
}

Result<std::string> read_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(io_error_from_errno(errno));
    std::string out;
    struct stat st {};
    // The size is only a hint for the buffer; the loop reads until the end, even if the file has
    // grown.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because `close` may overwrite `errno`.
            const int e = errno;
            ::close(fd);
            return fail(io_error_from_errno(e));
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

Result<void> copy_file_replacing(const fs::path& source, const fs::path& target) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(io_error_from_errno(errno));
    // Closes the source on every return, after the returned error has been built from `errno`.
    struct Closing {
        int fd;
        ~Closing() { ::close(fd); }
    } const closing{in};
    auto out = StagedFile::open(target);
    if (!out) return fail(out.error().error());
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(io_error_from_errno(errno));
        if (n == 0) break;
        if (auto w = out->write(std::string_view(buffer, static_cast<std::size_t>(n))); !w) return fail(w.error().error());
    }
    // The early returns above never reach the commit, so they leave the target as it was.
    if (auto c = out->commit(); !c) return fail(c.error().error());
    return {};
}

bool path_starts_with(const fs::path& path, const fs::path& prefix) {
    auto p = path.begin();
    // Compares whole components, so /kb does not cover /kb2.
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
        // A trailing separator of the prefix ("/kb/") adds an empty last component.
        if (q->empty() && std::next(q) == prefix.end()) return true;
        if (p == path.end() || *p != *q) return false;
    }
    // An empty prefix covers nothing.
    return !prefix.empty();
}

fs::path canonical_or_self(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(path, ec);
    if (ec || out.empty()) return path;
    return out;
}

}  // namespace nuv::imports
