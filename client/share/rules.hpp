#pragma once
// What may travel in a share package: portable names, Markdown and a few image kinds whose content matches
// their extension, and the key under which two entry names count as the same file. Pure functions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace nuv::client {

// Ok when every "/"-separated component is a name that every desktop file system accepts; otherwise
// "文件或目录名称不兼容，请重命名：{text}".
Result<void> check_portable_name(std::string_view text);

// The extension of the last component in ASCII lower case ("" when there is none or it is not UTF-8).
std::string lowercase_extension(std::string_view path);

// "image/png" … for the accepted image extensions (exact, lower case), nothing otherwise.
std::optional<std::string_view> image_mime_for_extension(std::string_view extension);

// The MIME type of the first kind in the ordered signature list that `head` (the leading bytes; `total` is
// the whole length) satisfies, or nothing.
std::optional<std::string_view> detect_mime(std::span<const std::uint8_t> head, std::uint64_t total);

// Only Markdown (UTF-8, no zero byte) and images whose bytes match their extension.
Result<void> check_share_entry_content(std::string_view path, std::span<const std::uint8_t> bytes);

// The same rule, fed in pieces: for contents streamed from an archive.
class EntryContentCheck {
public:
    explicit EntryContentCheck(std::string_view path);
    // False once the content is known to fail; finish() then names the failure.
    bool feed(std::span<const std::uint8_t> chunk);
    Result<void> finish();
    bool is_markdown() const noexcept { return markdown_; }

    // Leading bytes kept for type detection.
    static constexpr std::size_t HEAD_LIMIT = 256 * 1024;

private:
    std::string path_;
    std::optional<std::string_view> mime_;
    bool markdown_ = false;
    bool refused_ = false;  // not Markdown and not an image extension
    bool bad_utf8_ = false;
    bool nul_ = false;
    std::uint32_t utf8_need_ = 0;   // continuation bytes still expected
    std::uint8_t utf8_lead_ = 0;    // lead byte of the sequence being read
    std::uint32_t utf8_seen_ = 0;   // continuation bytes seen of it
    std::string head_;
    std::uint64_t total_ = 0;
};

// True when `bytes` are well-formed UTF-8.
bool is_utf8(std::span<const std::uint8_t> bytes);
inline bool is_utf8(std::string_view s) {
    return is_utf8({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

// NFC, then the full Unicode lower-case mapping.
std::string share_entry_key(std::string_view name);

// The entry name of a relative path: its plain components joined by "/" ("\" separates too). Fails with
// "文件路径超出分享目录" for a root, drive, "." start or "..", "文件名必须为 Unicode", or the portable-name error.
Result<std::string> check_share_entry_path(std::string_view relative);

}  // namespace nuv::client
