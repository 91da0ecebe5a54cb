/*
 * Pins down by example which names, paths and contents a shared package may hold, and the exact
 * message that a refusal carries. Each test hands a rule literal input and compares the answer or
 * the error's text. Content is checked in one call for the table of cases and then fed in pieces,
 * so that both ways in are covered.
 */
#include "client/share/rules.hpp"

#include <gtest/gtest.h>

namespace nuv::client {
namespace {

TEST(PortableName, AcceptsAndRefuses) {
    for (const char* ok : {".hidden", "a.b.c", "COM0", "COM10", "CONSOLE.md", "x.con", "con_1.md", "ＣＯＮ",
                           "con .md", "a\u00A0b", "笔记/第一周.md"})
        EXPECT_TRUE(check_portable_name(ok)) << ok;
    for (const char* bad : {"", "a/", "/a", "a//b", ".", "..", "a/./b", "a/../b", "con", "Con.txt", "NUL.tar.gz",
                            "com7", "LPT\u00B2.md", "docs/aux/readme.md", "a.", "a ", "a:b", "a\\b", "a\"b", "a?b",
                            "a\tb", "a\x1f", "a\x7f", "a\u0085", "a\u009F"})
        EXPECT_FALSE(check_portable_name(bad)) << bad;
    EXPECT_EQ(check_portable_name("docs/con.md").error().message(), "文件或目录名称不兼容，请重命名：docs/con.md");
}

TEST(ShareRules, ExtensionsAndKeys) {
    EXPECT_EQ(lowercase_extension("docs/README.MD"), "md");
    EXPECT_EQ(lowercase_extension(".md"), "");
    EXPECT_EQ(lowercase_extension("noext"), "");
    EXPECT_EQ(image_mime_for_extension("jpeg"), "image/jpeg");
    EXPECT_FALSE(image_mime_for_extension("PNG"));
    EXPECT_EQ(share_entry_key("Notes/A.md"), share_entry_key("notes/a.md"));
    EXPECT_EQ(share_entry_key("\u00e9.md"), share_entry_key("e\u0301.md"));
    // The key lowercases but does not fold fully: folding would turn both names into ss and make
    // them equal.
    EXPECT_NE(share_entry_key("\u00df.md"), share_entry_key("SS.md"));
    EXPECT_EQ(share_entry_key("\u0130"), "i\u0307");
    // The last sigma takes its word-final form, so lowercasing has to look at a letter's
    // neighbours.
    EXPECT_EQ(share_entry_key("ΟΔΟΣ"), "οδος");
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
// Builds a file type box: a big-endian size, "ftyp", the major brand, four zero bytes and the
// brands. Two brands make 16 + 4 * 2 = 24 bytes. A nonzero size replaces that sum, so a box can
// claim more than it holds.
std::string ftyp(std::string major, std::vector<std::string> brands, std::uint32_t size = 0) {
    std::uint32_t n = size ? size : static_cast<std::uint32_t>(16 + 4 * brands.size());
    std::string s{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    s += "ftyp" + major + std::string("\0\0\0\0", 4);
    for (auto& b : brands) s += b;
    return s;
}

TEST(ShareRules, EntryContent) {
    struct Case {
        const char* path;
        std::string content;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"a.md", "", nullptr},
        {"a.md", "\xEF\xBB\xBFhello", nullptr},
        {"a.md", std::string("a\0b", 3), "Markdown 包含无效字符：a.md"},
        {"a.md", "\xFF", "Markdown 必须为 UTF-8 编码"},
        {"notes.markdown", "x", "分享包只允许 Markdown 和图片"},
        {"photo.heic", "x", "分享包只允许 Markdown 和图片"},
        {"noext", "x", "分享包只允许 Markdown 和图片"},
        {"a.png", "", "图片内容与格式不符：a.png"},
        {"a.jpg", "\x89PNG\r\n", "图片内容与格式不符：a.jpg"},
        {"a.webp", "GIF89a", "图片内容与格式不符：a.webp"},
        {"a.JPEG", "\xFF\xD8\xFF\xE0", nullptr},
        {"a.webp", "xxxxxxxxWEBP", nullptr},
        {"a.avif", ftyp("avif", {}), nullptr},
        {"a.avif", ftyp("mif1", {"heic", "avif"}), "图片内容与格式不符：a.avif"},
        {"a.avif", ftyp("avif", {}, 4096), "图片内容与格式不符：a.avif"},
        {"a.png", "MZ\x89PNG", "图片内容与格式不符：a.png"},
    };
    for (const auto& c : cases) {
        auto r = check_share_entry_content(c.path, bytes(c.content));
        if (c.error == nullptr) EXPECT_TRUE(r) << c.path;
        else EXPECT_EQ(r ? "" : r.error().message(), c.error) << c.path;
    }
    // Fed in pieces, a sequence split across pieces is still one character.
    EntryContentCheck split("a.md");
    // E4 B8 AD is one three-byte character, cut here after its second byte.
    split.feed(bytes("\xE4\xB8"));
    split.feed(bytes("\xAD"));
    EXPECT_TRUE(split.finish());
}

TEST(ShareRules, EntryPath) {
    // Backslashes count as separators, and empty or dot parts inside the path drop out; a leading
    // "./" is refused below.
    EXPECT_EQ(check_share_entry_path("notes\\a.md").value(), "notes/a.md");
    EXPECT_EQ(check_share_entry_path("notes//./a.md").value(), "notes/a.md");
    for (const char* outside : {"..\\a.md", "/abs.md", "C:/x.md", "./a.md", "a/../b.md", "\\\\server\\x"})
        EXPECT_EQ(check_share_entry_path(outside).error().message(), "文件路径超出分享目录") << outside;
    EXPECT_EQ(check_share_entry_path("a/\xFF.md").error().message(), "文件名必须为 Unicode");
    EXPECT_EQ(check_share_entry_path("").error().message(), "文件或目录名称不兼容，请重命名：");
}

}  // namespace
}  // namespace nuv::client
