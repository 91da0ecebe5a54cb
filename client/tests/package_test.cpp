#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zip.h>

#include "client/share/builder.hpp"
#include "client/share/cipher.hpp"
#include "client/share/reader.hpp"
#include "client/tests/support/tools.hpp"

namespace nuv::client {
namespace {
namespace fs = std::filesystem;

void write(const fs::path& p, std::string_view content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}
std::string text(const Error& e) { return error_to_string(e); }
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
// The relative paths of everything below `folder`, in order.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        out.push_back(e.path().lexically_relative(folder).string() + (e.is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}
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

// Runs a Python program that writes "out.zip" in `dir` with zipfile; false when Python is not there.
bool python_zip(const fs::path& dir, const std::string& program) {
    if (!::nuv::testing::have_tool("python3")) return false;
    EXPECT_EQ(::nuv::testing::run_tool({"python3", "-c", "import sys, zipfile\n" + program}, dir), 0) << program;
    return true;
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

TEST(PackageReader, OnlyStoredAndDeflatedEntries) {
    Dir d;
    const std::string refused = "Compression method not supported";
    // libzip itself inflates bzip2, LZMA and xz: a received package never gets that far.
    if (zip_compression_method_supported(ZIP_CM_BZIP2, 1)) {
        auto r = import_plain(make_zip({{"a.md", "# a\n"}}, ZIP_CM_BZIP2), d.path / "in");
        EXPECT_EQ(r ? std::string() : text(r.error()), refused);
        EXPECT_TRUE(fs::is_empty(d.path / "in"));
    }
    struct Case {
        const char* method;
        bool accepted;
    } cases[] = {{"ZIP_BZIP2", false}, {"ZIP_LZMA", false}, {"ZIP_STORED", true}, {"ZIP_DEFLATED", true}};
    for (const auto& c : cases) {
        fs::remove(d.path / "out.zip");
        if (!python_zip(d.path, fmt::format("z = zipfile.ZipFile('out.zip', 'w', zipfile.{})\n"
                                            "z.writestr('a.md', '# note\\n' * 100)\nz.close()\n", c.method)))
            GTEST_SKIP() << "python3 is not installed";
        auto r = import_plain(read(d.path / "out.zip"), d.path / "in");
        EXPECT_EQ(r ? std::string() : text(r.error()), c.accepted ? "" : refused) << c.method;
        if (r) fs::remove_all(r->path);
        EXPECT_TRUE(fs::is_empty(d.path / "in")) << c.method;
    }
}

TEST(PackageReader, NamesWithoutTheUtf8Flag) {
    Dir d;
    // Python's zipfile with the names' bytes in a chosen encoding and the UTF-8 flag cleared, as archivers
    // on Windows write them in the system's code page.
    const std::string writer =
        "class Raw(zipfile.ZipInfo):\n"
        "    def _encodeFilenameFlags(self):\n"
        "        return self.raw, self.flag_bits & ~0x800\n"
        "z = zipfile.ZipFile('out.zip', 'w')\n"
        "for arg in sys.argv[1:]:\n"
        "    codec, name = arg.split(':', 1)\n"
        "    name, _, unicode = name.partition('>')\n"
        "    zi = Raw(name)\n"
        "    zi.raw = name.encode(codec)\n"
        "    if unicode:\n"
        "        crc = zlib.crc32(zi.raw) ^ (1 if unicode.startswith('!') else 0)\n"
        "        text = unicode.lstrip('!').encode('utf-8')\n"
        "        zi.extra = struct.pack('<HHBI', 0x7075, 5 + len(text), 1, crc) + text\n"
        "    zi.create_system = 0\n"
        "    zi.external_attr = 0x20\n"
        "    z.writestr(zi, '# note\\n')\n"
        "z.close()\n";
    struct Case {
        std::vector<std::string> names;  // codec:name, with ">" and the Unicode Path field's name ("!": its CRC wrong)
        std::vector<std::string> received;
    } cases[] = {
        {{"gbk:中文 笔记.md", "gbk:资料/图表.md"}, {"中文 笔记.md", "资料/", "资料/图表.md"}},
        {{"utf-8:日本/メモ.md"}, {"日本/", "日本/メモ.md"}},                // UTF-8 without the flag
        {{"cp437:café.md", "cp437:Ä.md"}, {"café.md", "Ä.md"}},           // neither UTF-8 nor GB2312
        // Western names of old archives: bytes a GB18030 reading would take for Chinese ("歜er.md").
        {{"cp437:Über.md", "cp437:Größe.md", "cp437:Année/Noël.md"}, {"Année/", "Année/Noël.md", "Größe.md", "Über.md"}},
        // One archive, one code page: a Western name among Chinese ones makes them all CP437.
        {{"gbk:中文.md", "cp437:Über.md"}, {"Über.md", "╓╨╬─.md"}},
        // GB18030 outside the range of GB2312's Chinese characters is not told from CP437 (€ is 0xA2 0xE3 there).
        {{"gb18030:€.md"}, {"óπ.md"}},
        // The Unicode Path field names the entry when its CRC is that of the stored name.
        {{"latin-1:Über.md>Über.md", "gbk:中文.md>中文.md"}, {"Über.md", "中文.md"}},
        {{"latin-1:Über.md>!Uber-elsewhere.md"}, {"▄ber.md"}},
    };
    if (!::nuv::testing::have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
    for (const auto& c : cases) {
        fs::remove(d.path / "out.zip");
        std::vector<std::string> argv{"python3", "-c", "import struct, sys, zipfile, zlib\n" + writer};
        argv.insert(argv.end(), c.names.begin(), c.names.end());
        ASSERT_EQ(::nuv::testing::run_tool(argv, d.path), 0);
        auto r = import_plain(read(d.path / "out.zip"), d.path / "in");
        ASSERT_TRUE(r) << text(r.error());
        EXPECT_EQ(listing(r->path), c.received) << c.names.front();
        fs::remove_all(r->path);
    }

    // Info-ZIP on a system whose names are GBK: the names are stored as they are on disk, without the flag.
    if (!::nuv::testing::have_tool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
    fs::create_directories(d.path / "gbk");
    write(d.path / "gbk" / "\xD6\xD0\xCE\xC4 \xB1\xCA\xBC\xC7.md", "# note\n");  // 中文 笔记.md
    write(d.path / "gbk" / "plain.md", "# note\n");
    ASSERT_EQ(::nuv::testing::run_tool({"zip", "-q", "-r", "../info.zip", "."}, d.path / "gbk", {"LC_ALL=C"}), 0);
    auto r = import_plain(read(d.path / "info.zip"), d.path / "in");
    ASSERT_TRUE(r) << text(r.error());
    EXPECT_EQ(listing(r->path), (std::vector<std::string>{"plain.md", "中文 笔记.md"}));
}

TEST(PackageReader, FolderEntriesMarkedOnlyByTheirMode) {
    Dir d;
    const std::string md = "# a\n";
    auto r = import_plain(make_zip({{"docs", "", 040755}, {"docs/a.md", md}, {"empty", "", 040700}}), d.path / "in");
    ASSERT_TRUE(r) << text(r.error());
    EXPECT_EQ(listing(r->path), (std::vector<std::string>{"docs/", "docs/a.md", "empty/"}));
    EXPECT_EQ(r->markdown_count, 1u);
    EXPECT_EQ(r->image_count, 0u);
    fs::remove_all(r->path);
    // An MS-DOS folder attribute without the trailing slash, and a Unix one, from Python's zipfile.
    if (!python_zip(d.path, "z = zipfile.ZipFile('out.zip', 'w')\n"
                            "dos = zipfile.ZipInfo('docs'); dos.create_system = 0; dos.external_attr = 0x10\n"
                            "z.writestr(dos, '')\n"
                            "unix = zipfile.ZipInfo('pics'); unix.create_system = 3; unix.external_attr = (0o40755 << 16) | 0x10\n"
                            "z.writestr(unix, '')\n"
                            "z.writestr('docs/a.md', '# a\\n')\nz.close()\n"))
        GTEST_SKIP() << "python3 is not installed";
    r = import_plain(read(d.path / "out.zip"), d.path / "in");
    ASSERT_TRUE(r) << text(r.error());
    EXPECT_EQ(listing(r->path), (std::vector<std::string>{"docs/", "docs/a.md", "pics/"}));
}

TEST(PackageBuilder, PackagesOnlyInAPrivateFolderOfOurs) {
    Dir d;
    write(d.path / "notes/a.md", "# a\n");
    const fs::path root = share_temp_root();
    const fs::path elsewhere = d.path / "elsewhere";
    write(elsewhere / "keep.md", "not the builder's");
    fs::permissions(elsewhere, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    struct Case {
        const char* what;
        std::function<bool()> set_up;  // false: the case cannot be made here
        bool used;                     // whether the packages go there
    } cases[] = {
        {"missing", [] { return true; }, true},
        {"a link to another folder in its place", [&] { fs::create_directory_symlink(elsewhere, root); return true; }, false},
        {"another user's folder",
         [&] {
             fs::create_directory(root);
             return ::geteuid() == 0 && ::chown(root.c_str(), 65534, 65534) == 0;
         },
         false},
        {"ours, open to everyone", [&] { fs::create_directory(root); fs::permissions(root, fs::perms::all); return true; }, true},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove_all(root, ec);
        if (!c.set_up()) continue;  // another user's folder needs root
        clean_share_temp_root();
        EXPECT_EQ(listing(elsewhere), std::vector<std::string>{"keep.md"}) << c.what;
        auto share = build_share_package((d.path / "notes").string());
        ASSERT_TRUE(share) << text(share.error());
        const fs::path folder = share->package_dir->path();
        EXPECT_EQ(folder.parent_path() == root, c.used) << c.what << ": " << folder;
        EXPECT_EQ(fs::symlink_status(folder).permissions(), fs::perms::owner_all) << c.what;
        // Nothing lands in, and nothing changes of, a folder that is not the builder's.
        EXPECT_EQ(listing(elsewhere), std::vector<std::string>{"keep.md"}) << c.what;
        EXPECT_EQ(fs::status(elsewhere).permissions() & fs::perms::others_read, fs::perms::others_read) << c.what;
        if (c.used) {
            struct stat st{};
            ASSERT_EQ(::lstat(root.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0700u) << c.what;
        }
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}

TEST(PackageBuilder, PipesAreNeverRead) {
    Dir d;
    write(d.path / "notes/a.md", "![](p.png) ![](q.png)\n");
    write(d.path / "notes/q.png", PNG);
    const fs::path pipes[] = {d.path / "notes/pipe.md", d.path / "notes/p.png", d.path / "single.md"};
    for (const auto& p : pipes) ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
    // A build that opens a pipe for reading waits there for a writer: each pipe is opened for writing (which
    // succeeds only while a reader has it open), so such a build is noted and let go rather than left hanging.
    auto build = [&](const fs::path& chosen) {
        auto job = std::async(std::launch::async, [chosen] { return build_share_package(chosen.string()); });
        bool read_a_pipe = false;
        while (job.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
            for (const auto& p : pipes) {
                int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    read_a_pipe = true;
                    ::close(fd);
                }
            }
        }
        EXPECT_FALSE(read_a_pipe) << chosen;
        return job.get();
    };
    auto share = build(d.path / "notes");
    ASSERT_TRUE(share) << text(share.error());
    EXPECT_EQ(share->markdown_count, 1u);  // pipe.md is not a Markdown file to share
    EXPECT_EQ(share->image_count, 1u);     // q.png; p.png is left out
    auto single = build(d.path / "single.md");
    EXPECT_EQ(single ? std::string() : text(single.error()), "没有可分享的 Markdown 文件");
}

TEST(PackageBuilder, ManyPicturesUnderALowDescriptorLimit) {
    Dir d;
    // Each picture is archived from the descriptor it was checked through, and only so many wait open at a
    // time: under a low limit the archive is written in several rounds, in entry order.
    std::string md;
    for (int i = 0; i < 100; ++i) {
        const std::string name = fmt::format("img/p{:02}.png", i);
        md += fmt::format("![]({})\n", name);
        write(d.path / "notes" / name, std::string(PNG) + name);
    }
    write(d.path / "notes/a.md", md);
    struct rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = 64;  // fewer descriptors than pictures
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    auto share = build_share_package((d.path / "notes").string());
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(share) << text(share.error());
    EXPECT_EQ(share->image_count, 100u);

    EncryptionInfo info{"AES-256-GCM", encode_share_key(share->encryption_key)};
    const std::string package = read(share->package_path());
    auto zip = open_share_package(as_bytes(package), &info);
    ASSERT_TRUE(zip);
    zip_error_t err;
    zip_error_init(&err);
    zip_t* za = zip_open_from_source(zip_source_buffer_create(zip->data(), zip->size(), 0, &err), ZIP_RDONLY, &err);
    ASSERT_NE(za, nullptr);
    std::vector<std::string> names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) names.emplace_back(zip_get_name(za, i, 0));
    zip_discard(za);
    ASSERT_EQ(names.size(), 101u);
    EXPECT_EQ(names.front(), "a.md");
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    auto got = import_share_package(as_bytes(package), d.path / "in", share->name, &info);
    ASSERT_TRUE(got) << text(got.error());
    for (int i = 0; i < 100; ++i) {
        const std::string name = fmt::format("img/p{:02}.png", i);
        EXPECT_EQ(read(fs::path(got->path) / name), std::string(PNG) + name);
    }
}

TEST(PackageBuilder, LinksSwappedInAreNeverFollowed) {
    Dir d;
    const fs::path notes = d.path / "notes";
    const std::string real = std::string(PNG) + "in the folder";
    write(notes / "a.md", "![](img/p.png)\n");
    write(notes / "img/p.png", real);
    write(notes / "docs/x.md", "# in the folder\n");
    write(d.path / "secret.png", std::string(PNG) + "SECRET");
    write(d.path / "outside/x.md", "# SECRET\n");
    fs::create_directory_symlink(d.path / "outside", notes / "docs.swap");
    // Meanwhile the picture keeps being replaced by a link to a file outside the folder and back, and the
    // folder docs exchanged with a link to a folder outside.
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const fs::path img = notes / "img";
        while (!stop) {
            (void)::symlink((d.path / "secret.png").c_str(), (img / ".link").c_str());
            (void)::rename((img / ".link").c_str(), (img / "p.png").c_str());
            (void)::renameat2(AT_FDCWD, (notes / "docs").c_str(), AT_FDCWD, (notes / "docs.swap").c_str(), RENAME_EXCHANGE);
            std::ofstream(img / ".real", std::ios::binary) << real;
            (void)::rename((img / ".real").c_str(), (img / "p.png").c_str());
            (void)::renameat2(AT_FDCWD, (notes / "docs").c_str(), AT_FDCWD, (notes / "docs.swap").c_str(), RENAME_EXCHANGE);
        }
    });
    int built = 0;
    for (int i = 0; i < 150; ++i) {
        auto share = build_share_package(notes.string());
        if (!share) continue;
        ++built;
        EncryptionInfo info{"AES-256-GCM", encode_share_key(share->encryption_key)};
        auto got = import_share_package(as_bytes(read(share->package_path())), d.path / "in", "share", &info);
        ASSERT_TRUE(got) << text(got.error());
        for (const auto& e : fs::recursive_directory_iterator(got->path)) {
            if (e.is_regular_file()) {
                EXPECT_EQ(read(e.path()).find("SECRET"), std::string::npos) << e.path();
            }
        }
        fs::remove_all(got->path);
    }
    stop = true;
    swapper.join();
    EXPECT_GT(built, 0);
}

}  // namespace
}  // namespace nuv::client
