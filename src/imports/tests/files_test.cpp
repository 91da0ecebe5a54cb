// The importers' file helpers: the converter's relative paths, canonical Base64, and writes that leave no
// partial file under the final name.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "src/imports/files.hpp"
#include "src/imports/tests/support.hpp"

namespace nuv::imports {
namespace {

namespace fs = std::filesystem;

// Folds result and failure into one string, so a decode that wrongly succeeds shows its decoded
// text in the failed comparison.
std::string text_of(const Result<std::string>& r) { return r ? *r : error_to_string(r.error()); }

TEST(RelativeImportPath, RefusesWhatCouldLeaveTheStagingFolder) {
    // A backslash counts as a separator and a drive letter as a root, on this platform too. A
    // leading "./" is refused, whereas a dot further inside is merely dropped, as the accepted
    // cases below show.
    for (const char* bad : {"", "/x.md", "\\x.md", "C:/x.md", "c:x.md", "./x.md", "a/../x.md", "..\\x.md", "..", "/", "a/.."}) {
        auto r = check_relative_import_path(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(error_to_string(r.error()), INVALID_IMPORT_PATH) << bad;
    }
    struct Case {
        const char* in;
        const char* out;
    };
    for (auto [in, out] : {Case{"a//b.md", "a/b.md"}, Case{"a/./b.md", "a/b.md"}, Case{"Notes\\Trip.md", "Notes/Trip.md"},
                           Case{"x.md", "x.md"}, Case{"a/b/", "a/b"}}) {
        auto r = check_relative_import_path(in);
        ASSERT_TRUE(r) << in;
        EXPECT_EQ(r->string(), out);
    }
}

TEST(Base64, RoundTripsAndRefusesNonCanonicalText) {
    // Lengths 0 to 3 cover each padding form. The last string holds a zero byte, so its length is
    // given explicitly.
    for (std::string s : {std::string(), std::string("f"), std::string("fo"), std::string("foo"), std::string("\0\xff\x10", 3)}) {
        auto back = base64_decode(base64_encode(s));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, s);
    }
    EXPECT_EQ(base64_encode(std::string_view("fo")), "Zm8=");
    EXPECT_EQ(text_of(base64_decode("Zm8")), "Invalid padding");
    EXPECT_EQ(text_of(base64_decode("Zm8==")), "Invalid padding");
    EXPECT_EQ(text_of(base64_decode("Zm9vY")), "Invalid input length: 5");
    EXPECT_EQ(text_of(base64_decode("Zm!v")), "Invalid symbol 33, offset 2.");
    EXPECT_EQ(text_of(base64_decode("Zm=v")), "Invalid symbol 118, offset 3.");
    // With one padding sign the last symbol's two low bits must be zero: 9 stands for 61, binary
    // 111101, and is refused, while 8 stands for 60, 111100, as in Zm8= above.
    EXPECT_EQ(text_of(base64_decode("Zm9=")), "Invalid last symbol 57, offset 2.");
}

class Scratch : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("nuv-imports-files-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        // Owner rights are restored first, since a folder without them could not be emptied. The
        // error codes keep the cleanup from throwing.
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {})); }
    fs::path dir;
};

TEST_F(Scratch, PathPrefixIsComparedByWholeComponents) {
    EXPECT_TRUE(path_starts_with("/home/u/Docs/nuv", "/home/u/Docs"));
    EXPECT_TRUE(path_starts_with("/home/u/Docs", "/home/u/Docs"));
    EXPECT_TRUE(path_starts_with("/home/u/Docs/a", "/home/u/Docs/"));
    // A plain text comparison would accept this pair; an empty prefix likewise matches nothing
    // here.
    EXPECT_FALSE(path_starts_with("/home/u/Docs", "/home/u/Do"));
    EXPECT_FALSE(path_starts_with("/home/u", "/home/u/Docs"));
    EXPECT_FALSE(path_starts_with("/home/u", ""));
}

}  // namespace
}  // namespace nuv::imports
