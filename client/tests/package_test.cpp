#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>
#include <zip.h>

#include "client/share/builder.hpp"
#include "client/share/cipher.hpp"
#include "client/share/reader.hpp"

namespace nuv::client {
namespace {
namespace fs = std::filesystem;

void write(const fs::path& p, std::string_view content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}
std::string text(const Error& e) { return error_to_string(e); }
constexpr std::string_view PNG = "\x89PNG\r\n\x1a\n....";

// Each test process gets a temporary folder of its own: the package folders live under it, and tests that
// count them must not see the packages other tests, running at the same time, are building or releasing.
class PrivateTemp : public ::testing::Environment {
public:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "nuv-pkg-tmp-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        ::setenv("TMPDIR", root_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }

private:
    fs::path root_;
};
const auto* const private_temp = ::testing::AddGlobalTestEnvironment(new PrivateTemp);

struct Dir {
    fs::path path;
    Dir() {
        path = fs::temp_directory_path() /
               ("nuv-pkg-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Dir() { fs::remove_all(path); }
};

// A ZIP archive in memory, entry by entry: name, content, and optional Unix mode or a declared size to lie with.
struct ZipEntry {
    std::string name;
    std::string content;
    std::uint32_t mode = 0100644;
    bool folder = false;
};
std::string make_zip(const std::vector<ZipEntry>& entries, zip_uint16_t method = ZIP_CM_DEFLATE) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_source_keep(out);
    zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &err);
    for (const auto& e : entries) {
        zip_int64_t i;
        if (e.folder) {
            i = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* s = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
            i = zip_file_add(za, e.name.c_str(), s, ZIP_FL_ENC_UTF_8);
            zip_set_file_compression(za, static_cast<zip_uint64_t>(i), method, 9);
        }
        zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, e.mode << 16);
    }
    zip_close(za);
    zip_source_open(out);
    zip_source_seek(out, 0, SEEK_END);
    auto size = zip_source_tell(out);
    zip_source_seek(out, 0, SEEK_SET);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    zip_source_read(out, bytes.data(), bytes.size());
    zip_source_close(out);
    zip_source_free(out);
    return bytes;
}

// Rewrites the uncompressed size of the first entry, in its local header and in the central directory.
std::string lie_about_size(std::string zip, std::uint32_t size) {
    auto put = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    };
    put(22);
    put(zip.find("PK\x01\x02") + 24);
    return zip;
}

Result<ReceivedShare> import_plain(const std::string& zip, const fs::path& into, const InflateLimits& limits = {}) {
    return import_share_package(as_bytes(zip), into, "share", nullptr, limits);
}

TEST(PackageCipher, LayoutAndRefusals) {
    Bytes key = secure_random(32);
    auto empty = encrypt_share_package({}, key);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 36u);
    EncryptionInfo info{"AES-256-GCM", encode_share_key(key)};
    EXPECT_EQ(info.key.size(), 43u);
    EXPECT_TRUE(open_share_package(*empty, &info)->empty());
    EXPECT_EQ(decode_share_key(info.key).value(), key);

    auto sealed = encrypt_share_package(as_bytes("zip bytes"), key).value();
    EXPECT_NE(sealed, encrypt_share_package(as_bytes("zip bytes"), key).value());  // fresh nonce
    auto refused = [&](Bytes package, EncryptionInfo i) {
        auto r = open_share_package(package, &i);
        return r ? std::string() : text(r.error());
    };
    Bytes first = sealed, later = sealed, tag = sealed;
    first[0] ^= 1;
    later[9] ^= 1;
    tag.back() ^= 1;
    EXPECT_EQ(refused(first, info), "加密分享文件格式无效");
    EXPECT_EQ(refused(later, info), "分享文件解密校验失败");
    EXPECT_EQ(refused(tag, info), "分享文件解密校验失败");
    EXPECT_EQ(refused(Bytes(35, 'N'), info), "加密分享文件格式无效");
    EXPECT_EQ(refused(sealed, {"aes-256-gcm", info.key}), "不支持的分享加密格式");
    EXPECT_TRUE(refused(sealed, {"AES-256-GCM", info.key + "="}).starts_with("分享密钥无效"));
    EXPECT_TRUE(refused(sealed, {"AES-256-GCM", "a+" + info.key.substr(2)}).starts_with("分享密钥无效"));
    std::string short_key = encode_share_key(secure_random(31));
    EXPECT_EQ(refused(Bytes(35, 'N'), {"AES-256-GCM", short_key}), "加密分享文件格式无效");  // format first
    EXPECT_EQ(refused(sealed, {"AES-256-GCM", short_key}), "分享密钥无效");
    EXPECT_EQ(text(encrypt_share_package({}, secure_random(31)).error()), "分享密钥无效");

    // Without encryption information: a plain archive up to 50 MiB, nothing that begins with the magic.
    EXPECT_EQ(text(open_share_package(sealed, nullptr).error()), "分享缺少解密信息");
    EXPECT_TRUE(open_share_package(Bytes(MAX_SHARE_ZIP, 0), nullptr));
    EXPECT_EQ(text(open_share_package(Bytes(MAX_SHARE_ZIP + 1, 0), nullptr).error()), "分享缺少解密信息");
}

TEST(PackageReader, RefusesCraftedArchives) {
    Dir d;
    std::string md = "# hi\n";
    struct Case {
        const char* what;
        std::string zip;
        const char* error;
    } cases[] = {
        {"traversal", make_zip({{"../evil.md", md}}), "文件或目录名称不兼容，请重命名：../evil.md"},
        {"absolute", make_zip({{"/etc/evil.md", md}}), "文件或目录名称不兼容，请重命名：/etc/evil.md"},
        {"backslash", make_zip({{"a\\..\\evil.md", md}}), "文件或目录名称不兼容，请重命名：a\\..\\evil.md"},
        {"link", make_zip({{"a.md", md}, {"link.md", "/etc/passwd", 0120777}}), "分享包包含符号链接或特殊文件"},
        {"fifo", make_zip({{"a.md", md}, {"pipe.md", "", 0010644}}), "分享包包含符号链接或特殊文件"},
        {"same key", make_zip({{"Notes/A.md", md}, {"notes/a.md", md}}), "分享包存在重名路径"},
        {"nfd", make_zip({{"\u00e9.md", md}, {"e\u0301.md", md}}), "分享包存在重名路径"},
        {"folder and file", make_zip({{"a", "", 040755, true}, {"a.md", md}, {"a", md}}), "分享包存在重名路径"},
        {"images only", make_zip({{"a.png", std::string(PNG)}}), "没有可接收的 Markdown 文件"},
        {"other kind", make_zip({{"a.md", md}, {"run.sh", "#!/bin/sh"}}), "分享包只允许 Markdown 和图片"},
        {"lying size (smaller)", lie_about_size(make_zip({{"a.md", std::string(1000, 'x')}}, ZIP_CM_STORE), 10),
         "分享包解压大小异常"},
    };
    for (const auto& c : cases) {
        auto r = import_plain(c.zip, d.path / "in");
        EXPECT_EQ(r ? std::string() : text(r.error()), c.error) << c.what;
        // Nothing stays behind but the receive folder itself.
        EXPECT_TRUE(fs::is_empty(d.path / "in")) << c.what;
    }
    std::vector<ZipEntry> many;
    for (int i = 0; i < 2001; ++i) many.push_back({"n" + std::to_string(i) + ".md", md});
    EXPECT_EQ(text(import_plain(make_zip(many), d.path / "in").error()), "分享包文件数量超限");
    many.pop_back();
    auto two_thousand = import_plain(make_zip(many), d.path / "in");
    ASSERT_TRUE(two_thousand) << text(two_thousand.error());
    EXPECT_EQ(two_thousand->markdown_count, 2000u);
}

TEST(PackageReader, InflationIsCappedWhileInflating) {
    Dir d;
    // A bomb: small on the wire, large when inflated, with honest declared sizes.
    std::string bomb = make_zip({{"a.md", "x"}, {"b.md", std::string(8 << 20, 'a')}, {"c.md", std::string(8 << 20, 'a')}});
    EXPECT_LT(bomb.size(), 64u << 10);
    InflateLimits limits{4 << 20, 12 << 20};
    EXPECT_EQ(text(import_plain(bomb, d.path / "in", limits).error()), "分享包解压大小异常");
    EXPECT_TRUE(fs::is_empty(d.path / "in"));
    // A declared size that lies low is caught on the inflated bytes, not trusted.
    std::string liar = lie_about_size(make_zip({{"a.md", std::string(1 << 20, 'a')}}), 16);
    EXPECT_EQ(text(import_plain(liar, d.path / "in").error()), "分享包解压大小异常");
    limits = {16 << 20, 32 << 20};
    EXPECT_TRUE(import_plain(bomb, d.path / "in", limits));
}

TEST(PackageBuilder, BuildsAndReadsBack) {
    Dir d;
    fs::path notes = d.path / "notes";
    write(notes / "a.md", "see ![x](img/my%20pic.png?raw=1) ![y](img/p.png#top) ![z](../out.png)" + std::string(3, '\0'));
    write(notes / "docs/x.md",
          "![a](../img/p.png) ![b](img/Photo.png) ![c](https://e.com/x.png) ![d](/img/p.png) "
          "![e](data:image/png;base64,AAAA)\n<img src=\"../img/only-src.png\">\n<img src=\"../img/q.png\" srcset=\"q 2x\">\n"
          "[link](../img/linked.png)\n");
    write(notes / "img/my pic.png", PNG);
    write(notes / "img/p.png", PNG);
    write(notes / "img/only-src.png", PNG);
    write(notes / "img/q.png", PNG);
    write(notes / "img/linked.png", PNG);
    write(notes / "docs/img/photo.png", PNG);
    write(d.path / "out.png", PNG);
    write(notes / "ignored.markdown", "x");
    fs::create_directory_symlink(notes / "docs", notes / "linked-docs");

    auto share = build_share_package(notes.string());
    ASSERT_TRUE(share) << text(share.error());
    EXPECT_EQ(share->name, "notes");
    EXPECT_EQ(share->markdown_count, 2u);
    EXPECT_EQ(share->image_count, 3u);  // my pic.png, p.png, only-src.png
    EXPECT_EQ(share->removed_nul_count, 3u);
    EXPECT_EQ(share->request_key.size(), 43u);
    EXPECT_EQ(fs::file_size(share->package_path()), share->size + 36);

    std::ifstream in(share->package_path(), std::ios::binary);
    std::string package((std::istreambuf_iterator<char>(in)), {});
    EncryptionInfo info{"AES-256-GCM", encode_share_key(share->encryption_key)};
    auto got = import_share_package(as_bytes(package), d.path / "in", share->name, &info);
    ASSERT_TRUE(got) << text(got.error());
    EXPECT_EQ(got->markdown_count, 2u);
    EXPECT_EQ(got->image_count, 3u);
    for (const char* f : {"a.md", "docs/x.md", "img/my pic.png", "img/p.png", "img/only-src.png"})
        EXPECT_TRUE(fs::exists(fs::path(got->path) / f)) << f;
    std::ifstream a(fs::path(got->path) / "a.md", std::ios::binary);
    std::string a_text((std::istreambuf_iterator<char>(a)), {});
    EXPECT_EQ(a_text.find('\0'), std::string::npos);

    fs::path folder = share->package_dir->path();
    share = fail("released");
    EXPECT_FALSE(fs::exists(folder));
}

TEST(PackageBuilder, Refusals) {
    Dir d;
    write(d.path / "case/Notes.md", "x");
    write(d.path / "case/notes.md", "y");
    write(d.path / "con/a.md", "x");
    write(d.path / "bad/a.md", "\xFF");
    write(d.path / "empty/a.txt", "x");
    write(d.path / "single/pic.png", PNG);
    fs::create_directory_symlink(d.path / "case", d.path / "link");
    struct Case {
        fs::path path;
        const char* error;
    } cases[] = {
        {d.path / "case", "分享内容存在重名文件：notes.md"},
        {d.path / "con", "文件或目录名称不兼容，请重命名：con"},
        {d.path / "bad", "Markdown 必须为 UTF-8 编码: invalid utf-8 sequence"},
        {d.path / "empty", "没有可分享的 Markdown 文件"},
        {d.path / "single/pic.png", "没有可分享的 Markdown 文件"},
        {d.path / "link", "不能分享符号链接"},
    };
    auto package_folders = [] {
        std::error_code ec;
        return std::distance(fs::directory_iterator(share_temp_root(), ec), fs::directory_iterator());
    };
    auto before = package_folders();
    for (const auto& c : cases) {
        auto r = build_share_package(c.path.string());
        EXPECT_EQ(r ? std::string() : text(r.error()), c.error) << c.path;
    }
    EXPECT_EQ(package_folders(), before);

    for (int i = 0; i < 2001; ++i) write(d.path / "many" / ("n" + std::to_string(i) + ".md"), "x");
    EXPECT_EQ(text(build_share_package((d.path / "many").string()).error()), "分享包最多包含 2000 个文件");
    fs::remove(d.path / "many/n0.md");
    EXPECT_TRUE(build_share_package((d.path / "many").string()));

    // Incompressible content beyond the limit fails before the archive is written.
    Bytes noise = secure_random(26 << 20);
    write(d.path / "big/a.md", "![](a.png) ![](b.png)");
    std::string png(PNG);
    write(d.path / "big/a.png", png + std::string(noise.begin(), noise.end()));
    write(d.path / "big/b.png", png + std::string(noise.rbegin(), noise.rend()));
    EXPECT_EQ(text(build_share_package((d.path / "big").string()).error()), "压缩文件不能超过 50 MB");
}

TEST(PackageBuilder, SingleFileAndReferences) {
    Dir d;
    write(d.path / "dir/note.md", "![](sub/a.png)\n\n<div><img\n src=\"b.png\"></div>\n\n<div><img src=\"c.png\"></div>\n");
    write(d.path / "dir/sub/a.png", PNG);
    write(d.path / "dir/b.png", PNG);
    write(d.path / "dir/c.png", PNG);
    write(d.path / "dir/other.md", "x");
    auto share = build_share_package((d.path / "dir/note.md").string());
    ASSERT_TRUE(share) << text(share.error());
    EXPECT_EQ(share->name, "note");
    EXPECT_EQ(share->markdown_count, 1u);
    EXPECT_EQ(share->image_count, 2u);  // the img tag split over two lines is not found
    EXPECT_EQ(collect_image_references("![a](<x y.png> \"t\") ![b][r]\n\n[r]: r\\_1.png\n<span><img src=\"a&amp;b.png\"></span>"),
              (std::vector<std::string>{"x y.png", "r_1.png", "a&b.png"}));
}

}  // namespace
}  // namespace nuv::client
