/*
 * Packs a Markdown file, or the Markdown files of a folder, with the local images they refer to
 * into one encrypted package in a private temporary folder. The Markdown is read and cleaned
 * first, and its image references are resolved against the base folder into a table sorted by
 * path. A second pass checks each image, adds up the archive's size and hands the entries to the
 * zip writer; the archive is then encrypted and its plain form deleted. A Markdown file that
 * cannot be read or is not UTF-8 ends the build, while an image that is missing or unsuitable is
 * left out.
 */
#include "client/share/builder.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <expected>
#include <map>
#include <optional>

#include <cmark.h>
#include <fmt/format.h>
#include <gumbo.h>
#include <zip.h>
#include <zlib.h>

#include "client/share/rules.hpp"
#include "core/encoding.hpp"
#include "core/file.hpp"

namespace nuv::client {
namespace fs = std::filesystem;
namespace {

// Walks the tree depth first, so the sources come out in document order. An image with a `srcset`
// is passed over even when it also has a `src`.
void collect_html(GumboNode* node, std::vector<std::string>& out) {
    if (node->type != GUMBO_NODE_ELEMENT) return;
    GumboElement& e = node->v.element;
    if (e.tag == GUMBO_TAG_IMG) {
        GumboAttribute* srcset = gumbo_get_attribute(&e.attributes, "srcset");
        GumboAttribute* src = gumbo_get_attribute(&e.attributes, "src");
        if (srcset == nullptr && src != nullptr) out.emplace_back(src->value);
    }
    for (unsigned i = 0; i < e.children.length; ++i) collect_html(static_cast<GumboNode*>(e.children.data[i]), out);
}

// Gumbo builds a whole document around even a single tag, so there is a root to walk. The
// attribute values belong to that document and are copied into `out` before it is destroyed.
void html_fragment(std::string_view html, std::vector<std::string>& out) {
    GumboOutput* doc = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    collect_html(doc->root, out);
    gumbo_destroy_output(&kGumboDefaultOptions, doc);
}

// What the table holds for one path. An image has no text here: it is opened only when the archive
// is written.
struct Entry {
    bool markdown = false;
    std::string text;  // the cleaned Markdown
};

// A reference's image path inside the base folder, nothing to ignore it, or an error that ends the build.
Result<std::optional<fs::path>> resolve_image_reference(std::string_view reference, const fs::path& markdown_dir_rel,
                                                        const fs::path& base) {
    using Out = std::optional<fs::path>;
    std::string lower(reference);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower.starts_with("https://") || lower.starts_with("http://") || reference.starts_with("//") ||
        reference.starts_with("#"))
        return Out{};
    // Cut before decoding, so an encoded mark stays part of the name: "a.png?v=2" gives "a.png",
    // but "a%23b.png" gives "a#b.png".
    std::string_view cut = reference.substr(0, reference.find_first_of("?#"));
    std::string decoded;
    for (std::size_t i = 0; i < cut.size(); ++i) {
        // Only a percent sign with two hex digits is decoded: "my%20pic.png" gets 2 * 16 + 0 = 32,
        // a space, while "50%.png" stays as it is.
        if (cut[i] == '%' && i + 2 < cut.size() && hex_digit(cut[i + 1]) >= 0 && hex_digit(cut[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_digit(cut[i + 1]) * 16 + hex_digit(cut[i + 2]));
            i += 2;
        } else {
            decoded += cut[i];
        }
    }
    // Tested on the decoded text, so encoded forms are caught as well. The colon rules out "data:"
    // and other schemes, and drive letters.
    if (!is_utf8(decoded) || decoded.empty() || decoded.find_first_of(":\\") != std::string::npos) return Out{};
    if (decoded.starts_with('/')) return Out{};
    std::vector<std::string> parts;
    // The reference starts from the Markdown file's folder: in "docs/guide", "../img/a.png" drops
    // "guide" and gives "docs/img/a.png". A ".." with nothing left to drop would leave the base
    // folder, and the reference is ignored.
    for (const auto& c : markdown_dir_rel) {
        std::string s = c.string();
        if (!s.empty() && s != ".") parts.push_back(s);
    }
    std::size_t start = 0;
    while (start <= decoded.size()) {
        auto slash = decoded.find('/', start);
        std::string part = decoded.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") {
            if (parts.empty()) return Out{};
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string rel;
    for (const auto& p : parts) rel += (rel.empty() ? "" : "/") + p;
    // A name that fails here only leaves the image out; the same check in build_share_package ends
    // the build.
    if (!check_share_entry_path(rel)) return Out{};
    fs::path candidate = base / rel;
    if (!image_mime_for_extension(lowercase_extension(candidate.string()))) return Out{};
    std::error_code ec;
    fs::path canonical = fs::canonical(candidate, ec);
    if (ec) {
        // A missing or unreachable image is common in notes and is ignored; other errors, such as
        // a failing disk, end the build.
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::permission_denied ||
            ec == std::errc::not_a_directory)
            return Out{};
        return fail(io_error(ec));
    }
    // `base` is already canonical, so the two differ when a link lies on the way below it, and
    // such an image is ignored.
    if (canonical != candidate) return Out{};
    auto status = fs::status(candidate, ec);
    if (ec) return fail(io_error(ec));
    if (fs::is_directory(status)) return Out{};
    return Out{candidate};
}

// The leading bytes of an open image.
std::expected<std::string, int> read_image_head(int fd, std::uint64_t size) {
    std::string head(std::min<std::uint64_t>(size, EntryContentCheck::HEAD_LIMIT), '\0');
    auto got = NUV_TRY(read_at(fd, head, 0));
    // The file may have become shorter since its size was taken; only bytes that were really read
    // are judged.
    head.resize(got);
    return head;
}

// Deflate (level 6) output length of an open file or a text, for the running archive size.
class DeflateMeter {
public:
    // Negative window bits give raw deflate without a zlib header, the form a zip entry holds. One
    // stream serves all measurements and is reset before each.
    DeflateMeter() { deflateInit2(&z_, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY); }
    ~DeflateMeter() { deflateEnd(&z_); }
    std::uint64_t measure(std::string_view data) {
        deflateReset(&z_);
        std::uint64_t out = 0;
        feed(data, Z_FINISH, out);
        return out;
    }
    std::expected<std::uint64_t, int> measure_file(int fd) {
        deflateReset(&z_);
        std::uint64_t out = 0, offset = 0;
        std::string buf(1 << 16, '\0');
        while (true) {
            auto n = NUV_TRY(read_at(fd, buf, offset));
            offset += n;
            // A read shorter than the buffer is taken as the end. A file of exactly 65536 bytes
            // fills the first read, and the second, of 0 bytes, finishes the stream.
            feed(std::string_view(buf.data(), n), n < buf.size() ? Z_FINISH : Z_NO_FLUSH, out);
            if (n < buf.size()) break;
        }
        return out;
    }

private:
    // The compressed bytes are overwritten on each turn; only their number is kept. A full sink
    // means that deflate may hold more output, so it is called again.
    void feed(std::string_view data, int flush, std::uint64_t& out) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z_.avail_in = static_cast<uInt>(data.size());
        unsigned char sink[1 << 15];
        do {
            z_.next_out = sink;
            z_.avail_out = sizeof sink;
            int rc = deflate(&z_, flush);
            out += sizeof sink - z_.avail_out;
            if (rc == Z_STREAM_END || rc == Z_STREAM_ERROR) break;
        } while (z_.avail_out == 0 || (flush == Z_FINISH && z_.avail_in > 0));
    }
    z_stream z_{};
};

Error zip_failure(zip_t* za) { return Error(zip_strerror(za)); }

// "package.zip" as it is written: Markdown texts from memory, images from the descriptors they were checked
// through. libzip reads every source when the archive is closed, so at most a budget of files waits open at
// a time: when that many are waiting, the archive is closed (written) and opened again to go on.
class PackageWriter {
public:
    explicit PackageWriter(fs::path path) : path_(std::move(path)) {
        // Half the process's descriptors, less a margin for what else it has open.
        struct rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            budget_ = static_cast<std::size_t>(std::clamp<rlim_t>(limit.rlim_cur / 2, 24, 1040) - 16);
        std::tm dos{};
        // Zip times begin in 1980, and `tm_year` counts from 1900. All entries get this one time,
        // so the archive does not tell when the files were changed.
        dos.tm_year = 80;
        dos.tm_mon = 0;
        dos.tm_mday = 1;
        dos.tm_isdst = -1;
        epoch_1980_ = std::mktime(&dos);
    }
    PackageWriter(const PackageWriter&) = delete;
    PackageWriter& operator=(const PackageWriter&) = delete;
    // After a successful close there is nothing left to discard; after a failure, what was not yet
    // written is dropped.
    ~PackageWriter() {
        if (za_) zip_discard(za_);
    }

    // A new archive; it must not exist yet.
    Result<void> create() { return open(ZIP_CREATE | ZIP_EXCL); }

    // `text` must outlive the writer.
    Result<void> add_text(const std::string& name, const std::string& text) {
        // The last argument tells libzip not to free the buffer. It makes no copy either, hence
        // the rule above.
        zip_source_t* src = zip_source_buffer(za_, text.data(), text.size(), 0);
        if (src == nullptr) return fail(zip_failure(za_));
        return add(name, src);
    }

    Result<void> add_file(const std::string& name, UniqueFd fd) {
        // With a budget of 496, the 497th image first has the archive written, which closes the
        // waiting files and sets the count back to 0. Flags of 0 then open the existing archive
        // instead of creating one.
        if (held_ >= budget_) {
            NUV_TRY(close());
            NUV_TRY(open(0));
        }
        FILE* file = ::fdopen(fd.get(), "rb");
        if (file == nullptr) return fail(io_error_from_errno(errno));
        // Released only once the stream owns the descriptor; if fdopen fails, `fd` still closes
        // it.
        fd.release();
        zip_source_t* src = zip_source_filep(za_, file, 0, -1);
        if (src == nullptr) {
            // libzip takes over the stream only with a source that was made, so here it must be
            // closed by hand.
            std::fclose(file);
            return fail(zip_failure(za_));
        }
        ++held_;
        return add(name, src);
    }

    Result<void> finish() { return close(); }

private:
    Result<void> open(int flags) {
        int zip_error = 0;
        za_ = zip_open(path_.c_str(), flags, &zip_error);
        if (za_ == nullptr) {
            zip_error_t e;
            zip_error_init_with_code(&e, zip_error);
            Error err(zip_error_strerror(&e));
            zip_error_fini(&e);
            return fail(std::move(err));
        }
        return {};
    }
    // The step at which libzip reads the sources and writes the archive, so an error in reading an
    // image may first show here.
    Result<void> close() {
        held_ = 0;
        if (zip_close(za_) != 0) return fail(zip_failure(za_));  // the destructor discards it
        za_ = nullptr;
        return {};
    }
    Result<void> add(const std::string& name, zip_source_t* src) {
        zip_int64_t index = zip_file_add(za_, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The archive owns the source only after a successful add. Freeing it here also closes
            // the stream of a file source.
            zip_source_free(src);
            return fail(zip_failure(za_));
        }
        auto i = static_cast<zip_uint64_t>(index);
        // Level 6 matches DeflateMeter, so the running size fits what is written. The upper 16
        // bits of the attributes hold the Unix mode, here a regular file with 0644, whatever mode
        // the original had.
        if (zip_set_file_compression(za_, i, ZIP_CM_DEFLATE, 6) != 0 || zip_file_set_mtime(za_, i, epoch_1980_, 0) != 0 ||
            zip_file_set_external_attributes(za_, i, 0, ZIP_OPSYS_UNIX, (0100644u) << 16) != 0)
            return fail(zip_failure(za_));
        return {};
    }

    fs::path path_;
    zip_t* za_ = nullptr;
    std::size_t held_ = 0;
    std::size_t budget_ = 64;
    std::time_t epoch_1980_ = 0;
};

// A new private folder for one package: inside the share folder of the temporary folder when that is ours,
// else directly in the temporary folder.
Result<TempDir> new_package_dir() {
    fs::path root = share_temp_root();
    if (ensure_private_folder(root)) return TempDir::create(root);
    return TempDir::create(root.parent_path());
}

}  // namespace

// Gives the references in document order with repeats kept; the caller's table holds each image
// once. They are copies, as cmark's strings go with the document.
std::vector<std::string> collect_image_references(std::string_view markdown) {
    std::vector<std::string> out;
    cmark_node* doc = cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT);
    cmark_iter* it = cmark_iter_new(doc);
    for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
        // Container nodes such as images come up twice, on entering and on leaving; taking only
        // the first avoids double entries.
        if (ev != CMARK_EVENT_ENTER) continue;
        cmark_node* node = cmark_iter_get_node(it);
        switch (cmark_node_get_type(node)) {
            case CMARK_NODE_IMAGE:
                // cmark has already resolved reference-style images, so their address is found
                // here too.
                if (const char* url = cmark_node_get_url(node)) out.emplace_back(url);
                break;
            case CMARK_NODE_HTML_BLOCK: {
                // Each line of an HTML block is parsed by itself.
                std::string_view lit = cmark_node_get_literal(node) ? cmark_node_get_literal(node) : "";
                std::size_t start = 0;
                while (start < lit.size()) {
                    auto nl = lit.find('\n', start);
                    // The line break stays with its line; a last line without one is taken up to
                    // the end.
                    html_fragment(lit.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start + 1), out);
                    if (nl == std::string_view::npos) break;
                    start = nl + 1;
                }
                break;
            }
            case CMARK_NODE_HTML_INLINE:
                if (const char* lit = cmark_node_get_literal(node)) html_fragment(lit, out);
                break;
            default: break;
        }
    }
    cmark_iter_free(it);
    cmark_node_free(doc);
    return out;
}

fs::path share_temp_root() {
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);  // $TMPDIR when it names a folder
    if (ec) temp = "/tmp";
    // The user id in the name gives each user of a common temporary folder a separate root.
    return temp / fmt::format("nuv-davo-shares-{}", ::geteuid());
}

void clean_share_temp_root() {
    const fs::path root = share_temp_root();
    std::error_code ec;
    // Only a folder of ours: never a link put in its place, never another user's folder.
    if (!fs::is_directory(fs::symlink_status(root, ec)) || !ensure_private_folder(root)) return;
    // Everything below the root goes, so this must not run while a prepared share still needs its
    // package folder. Failed removals are not reported.
    for (const auto& e : fs::directory_iterator(root, ec)) fs::remove_all(e.path(), ec);
}

Result<PreparedShare> build_share_package(std::string_view chosen_path) {
    std::error_code ec;
    fs::path chosen{std::string(chosen_path)};
    auto own = fs::symlink_status(chosen, ec);
    if (ec) return fail(io_error(ec));
    // Must come before `canonical`, which would follow the link. Links in the folders above the
    // chosen path are resolved, not refused.
    if (fs::is_symlink(own)) return fail("不能分享符号链接");
    fs::path root = fs::canonical(chosen, ec);
    if (ec) return fail(io_error(ec));

    // Only regular files are read, each opened once below the base folder without following a link, and
    // archived from that descriptor: a pipe or device never blocks the build, and a link swapped in after a
    // file was looked at is never followed.
    fs::path base;
    std::vector<fs::path> markdown;
    bool root_is_dir = fs::is_directory(root, ec);
    if (root_is_dir) {
        base = root;
        fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
        if (ec) return fail(Error(fmt::format("{}: {}", root.string(), io_error(ec).message())));
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            auto st = it->symlink_status(ec);
            if (ec) break;
            // The status is that of the entry itself, so a link to a file is skipped too; linked
            // folders are not entered with these options.
            if (!fs::is_regular_file(st)) continue;
            if (lowercase_extension(it->path().filename().string()) == "md") markdown.push_back(it->path());
            // Tested during the walk, so a huge folder fails early instead of being listed to its
            // end.
            if (markdown.size() > MAX_SHARE_ENTRIES) return fail("分享包最多包含 2000 个文件");
        }
        // With the iterator at its end there is no entry to name, so the message falls back to the
        // root.
        if (ec) return fail(Error(fmt::format("{}: {}", it == end ? root.string() : it->path().string(), io_error(ec).message())));
    } else {
        // For a single file its folder is the base, so images beside or below it can be shared,
        // but none above it.
        base = root.parent_path();
        if (lowercase_extension(root.filename().string()) == "md" && fs::is_regular_file(root, ec))
            markdown.push_back(root);
    }
    if (markdown.empty()) return fail("没有可分享的 Markdown 文件");
    std::sort(markdown.begin(), markdown.end());
    UniqueFd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!base_fd) return fail(io_error_from_errno(errno));

    std::map<fs::path, Entry> table;
    std::uint64_t removed = 0;
    bool any_markdown = false;
    for (const fs::path& md : markdown) {
        auto file = open_regular_beneath(base_fd.get(), md.lexically_relative(base));
        if (!file) return fail(io_error_from_errno(file.error()));
        if (!*file) continue;  // no longer a regular file of the folder: not one to share
        auto bytes = read_all((*file)->get());
        if (!bytes) return fail(io_error_from_errno(bytes.error()));
        std::string text = std::move(*bytes);
        if (!is_utf8(text)) return fail(Error("Markdown 必须为 UTF-8 编码", Error("invalid utf-8 sequence")));
        std::size_t before = text.size();
        // Done before the references are collected, so they come from the same text that is
        // archived. The number of removed bytes is passed on in the result.
        std::erase(text, '\0');
        removed += before - text.size();
        fs::path dir_rel = md.parent_path().lexically_relative(base);
        for (const std::string& ref : collect_image_references(text)) {
            auto image = NUV_TRY(resolve_image_reference(ref, dir_rel, base));
            // An image used by several Markdown files, or several times in one, gets a single
            // entry.
            if (image && !table.contains(*image)) table.emplace(*image, Entry{false, {}});
        }
        table.insert_or_assign(md, Entry{true, std::move(text)});
        any_markdown = true;
    }
    if (!any_markdown) return fail("没有可分享的 Markdown 文件");
    // The earlier test counted only Markdown files; this one includes the images, even those that
    // are left out later.
    if (table.size() > MAX_SHARE_ENTRIES) return fail("分享包最多包含 2000 个文件");

    // The folder is made only now, so the failures above leave nothing on disk.
    auto dir = NUV_TRY(new_package_dir());
    auto package_dir = std::make_unique<TempDir>(std::move(dir));
    fs::path zip_path = package_dir->path() / "package.zip";
    // Declared after `table` and `package_dir`, so it is destroyed before them: its entries point
    // into the table's texts, and its file lies in that folder.
    PackageWriter writer(zip_path);
    NUV_TRY(writer.create());

    // The entries, with the archive's running size (a lower bound of what the writer produces: the smaller
    // of the deflated and the stored length, and the headers) so that an oversized package fails before it
    // is written.
    std::map<std::string, std::string> keys;
    // 22 bytes is the size of the record that ends a zip archive, so even an empty one has that
    // length.
    std::uint64_t markdown_count = 0, image_count = 0, running = 22;
    DeflateMeter meter;
    for (auto& [path, entry] : table) {
        std::uint64_t raw = 0, deflated = 0;
        UniqueFd image;
        if (!entry.markdown) {
            // Left out when it vanished, cannot be accessed, or is no longer a regular file reached without
            // links.
            auto opened = open_regular_beneath(base_fd.get(), path.lexically_relative(base));
            if (!opened) {
                if (opened.error() == ENOENT || opened.error() == EACCES || opened.error() == EPERM) continue;
                return fail(io_error_from_errno(opened.error()));
            }
            if (!*opened) continue;
            image = std::move(**opened);
            struct stat st{};
            if (::fstat(image.get(), &st) != 0) return fail(io_error_from_errno(errno));
            // Images are judged by their leading bytes (a box size against the whole file's length) and
            // archived from the same descriptor, never held whole.
            auto head = read_image_head(image.get(), static_cast<std::uint64_t>(st.st_size));
            if (!head) return fail(io_error_from_errno(head.error()));
            auto detected = detect_mime(as_bytes(*head), static_cast<std::uint64_t>(st.st_size));
            auto expected = image_mime_for_extension(lowercase_extension(path.string()));
            // The content must agree with the extension: a JPEG named "a.png" is left out, as is a
            // file whose type is not recognised.
            if (!detected || !expected || *detected != *expected) continue;
            raw = static_cast<std::uint64_t>(st.st_size);
            auto measured = meter.measure_file(image.get());
            if (!measured) return fail(io_error_from_errno(measured.error()));
            deflated = *measured;
        } else {
            raw = entry.text.size();
            deflated = meter.measure(entry.text);
        }
        auto name = check_share_entry_path(path.lexically_relative(base).string());
        if (!name) return fail(std::move(name.error()));
        auto key = share_entry_key(*name);
        // Paths in the table are distinct, so a clash here means that two different names lead to
        // the same key.
        if (keys.contains(key)) return fail(fmt::format("分享内容存在重名文件：{}", *name));
        keys.emplace(key, *name);
        // A local header takes 30 bytes and a central one 46, each followed by the name. "a.md"
        // with 100 bytes that deflate to 80 adds 30 + 46 + 8 + 80 = 164.
        running += 30 + 46 + 2 * name->size() + std::min(raw, deflated);
        if (running > MAX_SHARE_ZIP) return fail("压缩文件不能超过 50 MB");
        (entry.markdown ? markdown_count : image_count) += 1;
        NUV_TRY(entry.markdown ? writer.add_text(*name, entry.text) : writer.add_file(*name, std::move(image)));
    }
    // The table's texts must stay unchanged up to here, as the writer holds only pointers to them.
    NUV_TRY(writer.finish());
    auto zip_size = fs::file_size(zip_path, ec);
    if (ec) return fail(io_error(ec));
    // The running sum is only a lower bound, so the finished file is measured again.
    if (zip_size > MAX_SHARE_ZIP) return fail("压缩文件不能超过 50 MB");

    Bytes key = secure_random(32);
    auto zip_bytes = NUV_TRY(read_whole_file(zip_path));
    auto sealed = NUV_TRY(encrypt_share_package(as_bytes(zip_bytes.value_or("")), key));
    if (auto ok = replace_file(package_dir->path() / "package.enc",
                               std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size()), OWNER_ONLY);
        !ok)
        return fail(std::move(ok.error()));
    // Only the encrypted package may stay in the folder; if the plain archive cannot be deleted,
    // the build fails.
    fs::remove(zip_path, ec);
    if (ec) return fail(io_error(ec));

    // A folder keeps its full name, while a file loses its last extension: "notes.md" gives
    // "notes".
    std::string name = root_is_dir ? root.filename().string() : root.stem().string();
    if (name.empty() || !is_utf8(name)) return fail("无效的分享名称");
    NUV_TRY(check_portable_name(name));

    PreparedShare share;
    share.id = random_uuid().text();
    share.name = std::move(name);
    share.markdown_count = markdown_count;
    share.image_count = image_count;
    share.removed_nul_count = removed;
    // The size of the plain archive, not of "package.enc".
    share.size = zip_size;
    // Drawn separately from the encryption key, so neither can be derived from the other.
    share.request_key = encode_share_key(secure_random(32));
    share.encryption_key = std::move(key);
    // The share now owns the folder, so the package stays available for as long as the share keeps
    // it.
    share.package_dir = std::move(package_dir);
    return share;
}

}  // namespace nuv::client
