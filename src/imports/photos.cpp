/*
 * Turns a photo, given as a file path or a data URL, into a stored image with a JSON name record
 * beside it. Both entry points first note the folder's generation number, then obtain the bytes
 * and a lowercase extension and pass them to convert_photo_attachment. That function checks the
 * signature and re-encodes through libvips with no lock held, then takes the shared file lock and
 * stores only if the generation is still the noted one. HEIC and HEIF skip the conversion and are
 * stored as received.
 */
#include "src/imports/photos.hpp"
#include "src/imports/vips_library.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <mutex>

#include "client/text.hpp"
#include "core/encoding.hpp"
#include "core/file.hpp"
#include "protocol/json/write.hpp"
#include "src/imports/files.hpp"

namespace nuv::imports {

namespace fs = std::filesystem;

// Expects the extension in lowercase without a dot; an unlisted one gives false.
bool photo_signature_matches(std::string_view ext, std::string_view b) {
    auto at = [&](std::size_t offset, std::string_view magic) {
        // The length test comes first, so content shorter than the signature is a mismatch and
        // substr never starts past the end.
        return b.size() >= offset + magic.size() && b.substr(offset, magic.size()) == magic;
    };
    if (ext == "jpg" || ext == "jpeg") return at(0, "\xff\xd8\xff");
    if (ext == "png") return at(0, "\x89PNG\r\n\x1a\n");
    if (ext == "gif") return at(0, "GIF87a") || at(0, "GIF89a");
    if (ext == "webp") return at(0, "RIFF") && at(8, "WEBP");
    if (ext == "bmp") return at(0, "BM");
    // The lengths are explicit because the signatures contain a zero byte, at which a view made
    // from the bare literal would end.
    if (ext == "tif" || ext == "tiff") return at(0, std::string_view("II*\0", 4)) || at(0, std::string_view("MM\0*", 4));
    if (ext == "heic" || ext == "heif") {
        // The file starts with a 4-byte box size, then "ftyp", then the 4-byte major brand, hence
        // at least 12 bytes. Compatible brands listed further on are not considered.
        if (b.size() < 12 || !at(4, "ftyp")) return false;
        const std::string_view brand = b.substr(8, 4);
        for (std::string_view ok : {"heic", "heix", "hevc", "hevx", "mif1", "msf1", "heim", "heis"})
            if (brand == ok) return true;
        return false;
    }
    return false;
}

Result<void> check_image_size(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return fail(std::string(IMAGE_SIZE_INVALID));
    // The limit itself is allowed: 10000 x 8000 is exactly 80,000,000 and passes, 10001 x 8000
    // does not. convert_image passes values that came from int, so the product stays below 2^62
    // and cannot wrap.
    if (width * height > MAX_PHOTO_PIXELS) return fail(fmt::format(fmt::runtime(IMAGE_TOO_MANY_PIXELS), MAX_PHOTO_PIXELS));
    return {};
}

// --- the lock file -----------------------------------------------------------------------------------------

Result<PhotoLock> PhotoLock::acquire(const fs::path& data_directory) {
    const fs::path file = data_directory / std::string(PHOTO_LOCK_FILE);
    // O_CLOEXEC keeps the descriptor out of programs started later, which would otherwise go on
    // holding the lock after this object is gone.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return fail(io_error_from_errno(errno));
    // Blocks while another holder has the lock exclusively; a signal only interrupts the wait, so
    // it is resumed.
    while (::flock(fd, LOCK_SH) != 0) {
        if (errno == EINTR) continue;
        // Saved first because close may overwrite errno.
        const int e = errno;
        ::close(fd);
        return fail(io_error_from_errno(e));
    }
    return PhotoLock(fd);
}

// Closing the descriptor releases the lock. A moved-from object holds -1 and leaves the lock with
// its new owner.
PhotoLock::~PhotoLock() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::uint64_t> PhotoLock::generation() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail(io_error_from_errno(errno));
    // An empty file is what acquire has just created when none existed, so it counts as generation
    // 0.
    if (st.st_size == 0) return std::uint64_t{0};
    std::array<unsigned char, 8> b{};
    std::size_t done = 0;
    while (done < b.size()) {
        const ssize_t n = ::pread(fd_, b.data() + done, b.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(io_error_from_errno(errno));
        }
        // A file of 1 to 7 bytes ends up here: it is an error, not a small number.
        if (n == 0) return fail(std::string("failed to fill whole buffer"));
        done += static_cast<std::size_t>(n);
    }
    std::uint64_t v = 0;
    // Goes from the highest byte down, which makes the result independent of the machine's byte
    // order: bytes 02 01 followed by zeros give 1 * 256 + 2 = 258.
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[static_cast<std::size_t>(i)];
    return v;
}

// The lock is released on return, so the number is only a snapshot. A caller who relies on it must
// compare it again under a new lock, as convert_photo_attachment does.
Result<std::uint64_t> current_photo_generation(const fs::path& data_directory) {
    auto lock = NUV_TRY(PhotoLock::acquire(data_directory));
    return lock.generation();
}

// --- conversion --------------------------------------------------------------------------------------------

namespace {

// The dimensions are those of the encoded image after shrinking. They stay 0 when no conversion
// takes place.
struct Encoded {
    std::string bytes;
    int width = 0;
    int height = 0;
};

// Works in the order load, size check, decode, shrink, encode. The loaded image refers to the
// caller's bytes without copying them, so they must stay alive throughout.
Result<Encoded> convert_image(std::string_view bytes, bool as_jpeg) {
    const VipsLibrary& vips = *NUV_TRY(vips_library());
    // The header alone: the format from its signature, and the dimensions.
    Image header(vips.image_new_from_buffer(bytes.data(), bytes.size(), "", "access", VIPS_ACCESS_RANDOM, nullptr));
    if (!header.p) return fail(vips.failure());
    const int width = vips.image_get_width(header.p);
    const int height = vips.image_get_height(header.p);
    // A negative dimension becomes 0 and is refused; cast directly, it would turn into an enormous
    // unsigned number.
    if (auto r = check_image_size(static_cast<std::uint64_t>(std::max(0, width)),
                                  static_cast<std::uint64_t>(std::max(0, height)));
        !r)
        return fail(std::move(r.error()));
    // The pixels are decoded into memory here, which is why the size check must come earlier.
    // Decoding failures surface at this step.
    Image decoded(vips.image_copy_memory(header.p));
    if (!decoded.p) return fail(fmt::format(fmt::runtime(PHOTO_UNREADABLE), vips.failure()));

    Image image = std::move(decoded);
    int out_w = width, out_h = height;
    if (std::max(width, height) > MAX_PHOTO_SIDE) {
        // The smaller ratio makes both sides fit: 4000 x 3000 gives min(0.4, 0.533) = 0.4 and so
        // 1600 x 1200. Images already within the limit are never enlarged.
        const double r = std::min(static_cast<double>(MAX_PHOTO_SIDE) / width, static_cast<double>(MAX_PHOTO_SIDE) / height);
        out_w = std::max(1, static_cast<int>(std::lround(width * r)));
        // A very flat image could round to nothing: 8000 x 2 has ratio 0.2, and the height 0.4
        // rounds to 0, which is raised to 1.
        out_h = std::max(1, static_cast<int>(std::lround(height * r)));
        VipsImage* resized = nullptr;
        // Each axis gets its own factor, computed from the rounded size, so that both sides land
        // on the whole numbers chosen above.
        if (vips.resize(image.p, &resized, static_cast<double>(out_w) / width, "vscale",
                        static_cast<double>(out_h) / height, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) != 0)
            return fail(fmt::format(fmt::runtime(PHOTO_UNREADABLE), vips.failure()));
        image = Image(resized);
        // Read back from the result, so the reported size is that of the real image even if the
        // library rounds differently.
        out_w = vips.image_get_width(image.p);
        out_h = vips.image_get_height(image.p);
    }

    auto unwritable = [&vips] { return fail(fmt::format(fmt::runtime(PHOTO_UNWRITABLE), vips.failure())); };
    void* buffer = nullptr;
    std::size_t length = 0;
    if (as_jpeg) {
        VipsImage* rgb = nullptr;
        // The JPEG branch brings the image to three 8-bit sRGB bands step by step. Grey and CMYK
        // sources become RGB here, while an alpha band is carried along.
        if (vips.colourspace(image.p, &rgb, VIPS_INTERPRETATION_sRGB, nullptr) != 0) return unwritable();
        image = Image(rgb);
        // JPEG has no transparency, so extra bands are cut off. Alpha is dropped without blending,
        // and transparent areas show whatever colour lies beneath them.
        if (vips.image_get_bands(image.p) > 3) {
            VipsImage* three = nullptr;
            if (vips.extract_band(image.p, &three, 0, "n", 3, nullptr) != 0) return unwritable();
            image = Image(three);
        }
        if (vips.image_get_format(image.p) != VIPS_FORMAT_UCHAR) {
            VipsImage* eight = nullptr;
            if (vips.cast_uchar(image.p, &eight, nullptr) != 0) return unwritable();
            image = Image(eight);
        }
        if (vips.jpegsave_buffer(image.p, &buffer, &length, "Q", 88, "subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF,
                                 nullptr) != 0)
            return unwritable();
    } else {
        const VipsBandFormat format = vips.image_get_format(image.p);
        // TIFF files can carry such samples. The reason is recorded with the library first, so
        // that unwritable can report it like any other encoding failure.
        if (format == VIPS_FORMAT_FLOAT || format == VIPS_FORMAT_DOUBLE || format == VIPS_FORMAT_COMPLEX ||
            format == VIPS_FORMAT_DPCOMPLEX) {
            vips.error("pngsave", "PNG cannot hold floating-point samples");
            return unwritable();
        }
        // The low compression level favours speed over size; the pixels are the same at any level.
        if (vips.pngsave_buffer(image.p, &buffer, &length, "compression", 1, "filter", VIPS_FOREIGN_PNG_FILTER_ALL,
                                nullptr) != 0)
            return unwritable();
    }
    // The bytes are copied into the string before the library's buffer is freed on the next line.
    Encoded out{std::string(static_cast<const char*>(buffer), length), out_w, out_h};
    g_free(buffer);
    return out;
}

// The first 32 hexadecimal characters of SHA-256 over the name, the first 4096 bytes of the photo as received
// and the time of storing in nanoseconds (16 bytes, little-endian).
std::string photo_stem(std::string_view name, std::string_view bytes) {
    std::string input(name);
    input.append(bytes.substr(0, 4096));
    // The time lets the same photo be attached twice under different names, so the second store
    // does not replace the first. A clock before the epoch counts as 0.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    unsigned __int128 nanos = 0;
    if (now.count() > 0)
        nanos = static_cast<unsigned __int128>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    // Appends the lowest byte first: 258 becomes 02 01 and fourteen zero bytes.
    for (int i = 0; i < 16; ++i) input += static_cast<char>(static_cast<unsigned>(nanos >> (8 * i)) & 0xff);
    return sha256_hex(input).substr(0, 32);
}

}  // namespace

// The extension must be lowercase, and expected_generation must have been read before the photo
// was obtained, so that a change of the folder in between is noticed.
Result<protocol::ChatImage> convert_photo_attachment(const fs::path& data_directory, std::uint64_t expected_generation,
                                                     std::string_view name, std::string_view extension,
                                                     std::string_view bytes) {
    if (bytes.size() > MAX_PHOTO_BYTES) return fail(std::string(PHOTO_TOO_LARGE));
    if (!photo_signature_matches(extension, bytes)) return fail(std::string(PHOTO_CONTENT_MISMATCH));
    std::string stored_extension(extension);
    Encoded stored;
    // Views either the caller's bytes or stored.bytes, so stored must not be changed once the view
    // is set. That is also why it is set only after the move below.
    std::string_view stored_bytes = bytes;
    if (extension != "heic" && extension != "heif") {
        // JPEG and WebP end up as JPEG; PNG, GIF, BMP and TIFF end up as PNG, which keeps sharp
        // edges and transparency.
        const bool as_jpeg = extension == "jpg" || extension == "jpeg" || extension == "webp";
        auto converted = NUV_TRY(convert_image(bytes, as_jpeg));
        stored = std::move(converted);
        stored_bytes = stored.bytes;
        stored_extension = as_jpeg ? "jpg" : "png";
    }

    // Taken only after the slow conversion and held until return, so it covers the comparison and
    // both writes.
    auto lock = NUV_TRY(PhotoLock::acquire(data_directory));
    auto generation = lock.generation();
    if (!generation) return fail(std::move(generation.error()));
    // With 4 expected and 5 found, the folder has changed since the caller began, and nothing is
    // written.
    if (*generation != expected_generation) return fail(std::string(PHOTO_GONE));
    const fs::path folder = data_directory / std::string(PHOTO_FOLDER);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(io_error(ec));
    const std::string stem = photo_stem(name, bytes);
    const std::string id = stem + "." + stored_extension;
    const fs::path photo = folder / id;
    json::Object record;
    record.push_back(json::Member{"name", json::Value(std::string(name))});
    NUV_TRY(replace_file(photo, stored_bytes));
    // The record is written second, so a failed photo never leaves a record behind. If the record
    // itself fails, the photo is removed again and the record's error is returned, whatever
    // becomes of the removal.
    if (auto r = replace_file(folder / fmt::format("{}.json", stem), json::to_text(json::Value(std::move(record)))); !r) {
        std::error_code ignored;
        fs::remove(photo, ignored);
        return fail(std::move(r.error()));
    }
    return protocol::ChatImage{id, std::string(name), static_cast<std::uint32_t>(stored.width),
                               static_cast<std::uint32_t>(stored.height), path_text(photo)};
}

Result<protocol::ChatImage> store_photo_file(const fs::path& data_directory, const fs::path& path) {
    // Read before the file is touched, so a change of the folder during reading or conversion is
    // caught when storing.
    auto generation = NUV_TRY(current_photo_generation(data_directory));

    const std::string file_name = path.filename().native();
    std::string extension;
    if (file_name != ".." ) {
        const auto dot = file_name.rfind('.');
        // "trip.old.JPG" gives "JPG". A leading dot does not count, so ".png" has no extension and
        // is refused below.
        if (dot != std::string::npos && dot != 0) extension = file_name.substr(dot + 1);
    }
    // Lowers ASCII letters only, independent of the locale, to suit the accepted list and the
    // signature check.
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::array<std::string_view, 10> ACCEPTED = {"jpg", "jpeg", "png", "gif", "webp",
                                                                  "bmp", "tif",  "tiff", "heic", "heif"};
    if (!client::is_valid_utf8(extension) || std::find(ACCEPTED.begin(), ACCEPTED.end(), extension) == ACCEPTED.end())
        return fail(std::string(PHOTO_EXTENSION_REFUSED));

    std::error_code ec;
    const auto st = fs::status(path, ec);
    if (ec) return fail(io_error(ec));
    if (fs::is_directory(st)) return fail(std::string(PHOTO_GONE));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(io_error_from_errno(errno));
    // Closes the descriptor on every way out, including the early returns below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat open_st {};
    // Asks the opened file itself, since the path may have come to name something else after the
    // check above.
    if (::fstat(fd, &open_st) != 0) return fail(io_error_from_errno(errno));
    if (S_ISDIR(open_st.st_mode)) return fail(std::string(PHOTO_GONE));
    if (static_cast<std::uint64_t>(open_st.st_size) > MAX_PHOTO_BYTES) return fail(std::string(PHOTO_TOO_LARGE));
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(open_st.st_size));
    char buffer[65536];
    // The file may grow after its size was taken, so reading goes at most one byte past the limit.
    // At exactly 20,971,520 bytes one more byte is requested: end of file accepts the photo, a
    // byte received refuses it.
    while (bytes.size() <= MAX_PHOTO_BYTES) {
        const std::size_t want = std::min<std::size_t>(sizeof buffer, MAX_PHOTO_BYTES + 1 - bytes.size());
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(io_error_from_errno(errno));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    if (bytes.size() > MAX_PHOTO_BYTES) return fail(std::string(PHOTO_TOO_LARGE));
    // The name goes into a JSON record, so a file name that is not valid UTF-8 is replaced by the
    // default one.
    const std::string name = client::is_valid_utf8(file_name) ? file_name : std::string(DEFAULT_PHOTO_NAME);
    return convert_photo_attachment(data_directory, generation, name, extension, bytes);
}

Result<protocol::ChatImage> store_photo_data_url(const fs::path& data_directory, std::string_view data_url,
                                                 std::string_view name) {
    auto generation = NUV_TRY(current_photo_generation(data_directory));
    constexpr std::string_view MARK = ";base64,";
    const auto mark = data_url.find(MARK);
    if (mark == std::string_view::npos) return fail(std::string(PHOTO_DATA_INVALID));
    std::string_view head = data_url.substr(0, mark);
    while (head.starts_with("data:image/")) head.remove_prefix(11);
    // What remains must be the bare subtype in lowercase: "PNG" is refused, and so is
    // "png;charset=x", because further parameters stay attached.
    const std::string_view subtype = client::trim_white_space(head);
    std::string_view extension;
    // Spellings are merged here: "jpeg" becomes "jpg" and "heif" becomes "heic", which also
    // decides the stored extension. "tif" is not accepted in a data URL, although it is for a
    // file.
    if (subtype == "jpg" || subtype == "jpeg") extension = "jpg";
    else if (subtype == "png" || subtype == "gif" || subtype == "bmp" || subtype == "webp" || subtype == "tiff")
        extension = subtype;
    else if (subtype == "heic" || subtype == "heif") extension = "heic";
    else return fail(std::string(PHOTO_SUBTYPE_REFUSED));
    const std::string_view payload = data_url.substr(mark + MARK.size());
    // Refuses oversized text before decoding it. 20,971,520 bytes need 6,990,507 groups of 4
    // characters, or 27,962,028. Without padding that length holds 20,971,521 bytes, one too many,
    // which the byte check in convert_photo_attachment catches.
    if (payload.size() > MAX_PHOTO_BASE64) return fail(std::string(PHOTO_TOO_LARGE));
    auto bytes = base64_decode(payload);
    if (!bytes) return fail(std::string(PHOTO_DATA_INVALID));
    // Trimming only decides whether the name is blank; a name with content keeps its surrounding
    // spaces.
    const std::string display = client::trim_white_space(name).empty() ? std::string(DEFAULT_PHOTO_NAME) : std::string(name);
    return convert_photo_attachment(data_directory, generation, display, extension, *bytes);
}

}  // namespace nuv::imports
