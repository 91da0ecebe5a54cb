#pragma once
// Photo attachments: a photo attached to a question is checked against its extension, decoded, shrunk to fit
// 1600 x 1600, written again as PNG or JPEG (HEIC and HEIF kept as they are) into the data directory's
// "chat-images" folder with a name record beside it, under a shared lock on "chat-images.lock" whose
// generation counter tells a store that the folder changed meanwhile.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "protocol/conversation.hpp"

namespace nuv::imports {

inline constexpr std::uint64_t MAX_PHOTO_BYTES = 20'971'520;        // 20 MiB
inline constexpr std::size_t MAX_PHOTO_BASE64 = 27'962'028;        // the Base64 length of 20 MiB
inline constexpr std::uint64_t MAX_PHOTO_PIXELS = 80'000'000;
inline constexpr int MAX_PHOTO_SIDE = 1600;

inline constexpr std::string_view PHOTO_FOLDER = "chat-images";
inline constexpr std::string_view PHOTO_LOCK_FILE = "chat-images.lock";
inline constexpr std::string_view DEFAULT_PHOTO_NAME = "照片";

inline constexpr std::string_view PHOTO_EXTENSION_REFUSED = "请选择 JPG、PNG、WebP、GIF、BMP、TIFF 或 HEIC 照片";
inline constexpr std::string_view PHOTO_GONE = "照片附件不存在，请重新选择";
inline constexpr std::string_view PHOTO_TOO_LARGE = "照片不得超过 20 MiB";
inline constexpr std::string_view PHOTO_DATA_INVALID = "照片数据无效";
inline constexpr std::string_view PHOTO_SUBTYPE_REFUSED = "不支持的聊天图片格式";
inline constexpr std::string_view PHOTO_CONTENT_MISMATCH = "照片内容与扩展名不符";
inline constexpr std::string_view IMAGE_SIZE_INVALID = "图片尺寸无效";
inline constexpr std::string_view IMAGE_TOO_MANY_PIXELS = "图片像素超过 {} 上限";
inline constexpr std::string_view PHOTO_UNREADABLE = "无法读取照片：{}";
inline constexpr std::string_view PHOTO_UNWRITABLE = "无法保存照片：{}";

// Whether the content carries the signature of the (lowercase) extension.
bool photo_signature_matches(std::string_view extension, std::string_view bytes);

Result<void> check_image_size(std::uint64_t width, std::uint64_t height);

// The lock file opened (created empty when missing) with a shared lock on it, held until the file closes.
class PhotoLock {
public:
    static Result<PhotoLock> acquire(const std::filesystem::path& data_directory);
    PhotoLock(PhotoLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    PhotoLock& operator=(PhotoLock&&) = delete;
    ~PhotoLock();
    // The generation counter: 0 for an empty file, else the little-endian 64-bit number of its first 8 bytes.
    Result<std::uint64_t> generation() const;

private:
    explicit PhotoLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

Result<std::uint64_t> current_photo_generation(const std::filesystem::path& data_directory);

// Checks, converts and stores one photo. A failure leaves neither a partial photo nor a name record without
// its photo.
Result<protocol::ChatImage> convert_photo_attachment(const std::filesystem::path& data_directory,
                                                     std::uint64_t expected_generation, std::string_view name,
                                                     std::string_view extension, std::string_view bytes);

// The blocking jobs of the two photo commands.
Result<protocol::ChatImage> store_photo_file(const std::filesystem::path& data_directory,
                                             const std::filesystem::path& path);
Result<protocol::ChatImage> store_photo_data_url(const std::filesystem::path& data_directory,
                                                 std::string_view data_url, std::string_view name);

}  // namespace nuv::imports
