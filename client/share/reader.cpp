#include "client/share/reader.hpp"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <zip.h>
#include <zlib.h>

#include "client/share/cipher.hpp"
#include "client/share/files.hpp"
#include "client/share/rules.hpp"
#include "core/file.hpp"

namespace nuv::client {
namespace fs = std::filesystem;
namespace {

struct Archive {
    zip_t* za = nullptr;
    ~Archive() {
        if (za) zip_discard(za);
    }
};
struct EntryFile {
    zip_file_t* f = nullptr;
    ~EntryFile() {
        if (f) zip_fclose(f);
    }
};

// The UTF-8 form of `bytes` read as GB18030, nothing when they are not GB18030 text.
std::optional<std::string> gb18030_to_utf8(std::string_view bytes) {
    iconv_t cd = ::iconv_open("UTF-8", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // A character of one, two or four bytes takes one, at most three, or four in UTF-8.
    std::string out(bytes.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char* to = out.data();
    std::size_t room = out.size();
    bool ok = ::iconv(cd, &in, &in_left, &to, &room) != static_cast<std::size_t>(-1) && in_left == 0 &&
              ::iconv(cd, nullptr, nullptr, &to, &room) != static_cast<std::size_t>(-1);
    ::iconv_close(cd);
    if (!ok) return std::nullopt;
    out.resize(out.size() - room);
    if (!is_utf8(out) || out.find('\0') != std::string::npos) return std::nullopt;
    return out;
}

// The Info-ZIP Unicode Path extra field: version 1, the CRC-32 of the name in the header, the name in UTF-8.
constexpr zip_uint16_t UNICODE_PATH_FIELD = 0x7075;

// The name that an entry's Unicode Path field gives, when it has one that belongs to its stored name (`raw`).
std::optional<std::string> unicode_path(zip_t* za, zip_uint64_t i, std::string_view raw) {
    for (zip_flags_t where : {ZIP_FL_CENTRAL, ZIP_FL_LOCAL}) {
        zip_uint16_t length = 0;
        const zip_uint8_t* field = zip_file_extra_field_get_by_id(za, i, UNICODE_PATH_FIELD, 0, &length, where);
        if (field == nullptr || length < 6 || field[0] != 1) continue;
        const std::uint32_t stored = field[1] | field[2] << 8 | field[3] << 16 | std::uint32_t(field[4]) << 24;
        std::string name(reinterpret_cast<const char*>(field + 5), length - 5u);
        const auto crc = static_cast<std::uint32_t>(
            ::crc32(0, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size())));
        // libzip may have put the field's name in place of the stored one already.
        if ((crc == stored || raw == name) && is_utf8(name) && name.find('\0') == std::string::npos) return name;
    }
    return std::nullopt;
}

// Whether every byte above ASCII in `bytes` is part of a pair in GB2312's range of characters (lead 0xB0-0xF7,
// trail 0xA1-0xFE), as Chinese names are; Western names in CP437 (Ü 0x9A, é 0x82, ö 0x94) are not.
bool gb2312_shaped(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) continue;
        if (b < 0xB0 || b > 0xF7 || i + 1 >= bytes.size()) return false;
        const auto trail = static_cast<unsigned char>(bytes[++i]);
        if (trail < 0xA1 || trail > 0xFE) return false;
    }
    return true;
}

// The names of an archive's entries as UTF-8. An entry's Unicode Path field when it has one; else its stored
// bytes when they are UTF-8, whether the entry is flagged so or not. The other names are in the code page of
// the system that wrote the archive: GB18030 (which Chinese Windows systems write without the flag) when every
// one of them looks like GB2312 text, else CP437, the format's own default, so that Western names of old
// archives ("Über.md") do not turn into Chinese.
std::vector<std::string> entry_names(zip_t* za, zip_uint64_t count) {
    std::vector<std::string> names(count);
    std::vector<zip_uint64_t> legacy;
    bool chinese = true;
    for (zip_uint64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(za, i, ZIP_FL_ENC_RAW);
        if (raw == nullptr) continue;
        const std::string_view bytes(raw);
        if (auto unicode = unicode_path(za, i, bytes)) {
            names[i] = std::move(*unicode);
        } else if (is_utf8(bytes)) {
            names[i] = std::string(bytes);
        } else {
            names[i] = std::string(bytes);
            legacy.push_back(i);
            chinese = chinese && gb2312_shaped(bytes);
        }
    }
    for (zip_uint64_t i : legacy) {
        if (chinese) {
            if (auto text = gb18030_to_utf8(names[i])) names[i] = std::move(*text);
            continue;
        }
        const char* cp437 = zip_get_name(za, i, ZIP_FL_ENC_STRICT);
        if (cp437 != nullptr && is_utf8(std::string_view(cp437))) names[i] = cp437;
    }
    return names;
}

Error zip_error_text(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    Error err(zip_error_strerror(&e));
    zip_error_fini(&e);
    return err;
}

enum class EntryType { None, Regular, Folder, Special };

EntryType entry_type(zip_t* za, zip_uint64_t i) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) != 0 || attr == 0) return EntryType::None;
    if (opsys == ZIP_OPSYS_UNIX) {
        std::uint32_t mode = attr >> 16;
        switch (mode & S_IFMT) {
            case 0: return EntryType::None;
            case S_IFREG: return EntryType::Regular;
            case S_IFDIR: return EntryType::Folder;
            default: return EntryType::Special;
        }
    }
    if (opsys == ZIP_OPSYS_DOS || opsys == ZIP_OPSYS_WINDOWS_NTFS || opsys == ZIP_OPSYS_VFAT)
        return (attr & 0x10) ? EntryType::Folder : EntryType::Regular;
    return EntryType::None;
}

}  // namespace

Result<ReceivedShare> import_share_package(std::span<const std::uint8_t> package, const fs::path& receive_folder,
                                           std::string_view share_name, const EncryptionInfo* encryption,
                                           const InflateLimits& limits) {
    auto archive_bytes = NUV_TRY(open_share_package(package, encryption));

    std::error_code ec;
    fs::create_directories(receive_folder, ec);
    if (ec) return fail(io_error(ec));
    fs::path base = fs::canonical(receive_folder, ec);
    if (ec) return fail(io_error(ec));
    auto temp = NUV_TRY(TempDir::create(base));

    zip_error_t zerr;
    zip_error_init(&zerr);
    zip_source_t* src = zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, &zerr);
    if (src == nullptr) {
        Error e(zip_error_strerror(&zerr));
        zip_error_fini(&zerr);
        return fail(std::move(e));
    }
    Archive archive;
    archive.za = zip_open_from_source(src, ZIP_RDONLY, &zerr);
    if (archive.za == nullptr) {
        zip_source_free(src);
        Error e(zip_error_strerror(&zerr));
        zip_error_fini(&zerr);
        return fail(std::move(e));
    }
    zip_error_fini(&zerr);
    zip_t* za = archive.za;
    zip_int64_t count = zip_get_num_entries(za, 0);
    if (count > 2000) return fail("分享包文件数量超限");

    std::set<std::string> keys;
    std::uint64_t markdown_count = 0, image_count = 0, inflated_total = 0;
    std::string buffer(1 << 16, '\0');
    const std::vector<std::string> names = entry_names(za, static_cast<zip_uint64_t>(count));
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, i, 0, &st) != 0) return fail(Error(zip_strerror(za)));
        // Only stored and deflated entries: no other decompressor ever sees a received package.
        if (!(st.valid & ZIP_STAT_COMP_METHOD) || (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE))
            return fail(zip_error_text(ZIP_ER_COMPNOTSUPP));
        const std::string& stored = names[i];
        EntryFile file;
        file.f = zip_fopen_index(za, i, 0);
        if (file.f == nullptr) return fail(Error(zip_strerror(za)));
        std::string path = stored;
        while (!path.empty() && path.back() == '/') path.pop_back();
        NUV_TRY(check_portable_name(path));
        if (!keys.insert(share_entry_key(path)).second) return fail("分享包存在重名路径");
        EntryType type = entry_type(za, i);
        if (type == EntryType::Special) return fail("分享包包含符号链接或特殊文件");
        fs::path target = temp.path() / path;
        // A folder entry: its name ends with "/", or only its stored attributes say so.
        if (stored.ends_with('/') || stored.ends_with('\\') || type == EntryType::Folder) {
            fs::create_directories(target, ec);
            if (ec) return fail(io_error(ec));
            continue;
        }
        std::uint64_t declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        if (declared > limits.per_entry || inflated_total + declared > limits.total)
            return fail("分享包解压大小异常");
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(io_error(ec));
        auto out = StagedFile::open(target, FileOptions{.mode = 0644});
        if (!out) return fail(out.error().error());
        EntryContentCheck check(path);
        std::uint64_t got = 0;
        while (true) {
            zip_int64_t n = zip_fread(file.f, buffer.data(), buffer.size());
            if (n < 0) return fail(Error(zip_file_strerror(file.f)));
            if (n == 0) break;
            got += static_cast<std::uint64_t>(n);
            inflated_total += static_cast<std::uint64_t>(n);
            // Stop as soon as the entry outgrows what it declared or what an import may inflate.
            if (got > declared || got > limits.per_entry || inflated_total > limits.total)
                return fail("分享包解压大小异常");
            check.feed({reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(n)});
            if (auto ok = out->write(std::string_view(buffer.data(), static_cast<std::size_t>(n))); !ok)
                return fail(ok.error().error());
        }
        if (got != declared) return fail("分享包解压大小异常");
        NUV_TRY(check.finish());
        auto placed = out->commit_new();
        if (!placed) return fail(placed.error().error());
        if (!*placed) return fail(os_error(EEXIST));
        (check.is_markdown() ? markdown_count : image_count) += 1;
    }
    if (markdown_count == 0) return fail("没有可接收的 Markdown 文件");

    std::string name(share_name);
    fs::path final_dir = base / name;
    for (unsigned n = 2;; ++n) {
        if (::mkdir(final_dir.c_str(), 0755) == 0) break;
        if (errno != EEXIST) return fail(io_error_from_errno(errno));
        final_dir = base / fmt::format("{} ({})", name, n);
    }
    for (const auto& item : fs::directory_iterator(temp.path(), ec)) {
        fs::rename(item.path(), final_dir / item.path().filename(), ec);
        if (ec) {
            Error move_error = io_error(ec);
            std::error_code rm;
            fs::remove_all(final_dir, rm);
            return fail(rm ? io_error(rm) : std::move(move_error));
        }
    }
    if (ec) return fail(io_error(ec));
    // The files are on the disk already; the moves and the new folder follow them there.
    for (const fs::path& folder : {final_dir, base})
        if (auto synced = sync_folder(folder); !synced) return fail(synced.error().error());
    return ReceivedShare{final_dir.string(), markdown_count, image_count};
}

}  // namespace nuv::client
