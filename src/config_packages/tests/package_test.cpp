#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "src/config_packages/package.hpp"

namespace nuv::config_packages {
namespace {

namespace fs = std::filesystem;

// Repeated calls give equal values, which lets tests compare an opened backup with a fresh one.
// Its JSON has to contain "gallery":false followed by a comma, because the bad-content test cuts
// exactly that text out.
Backup small_backup() {
    Backup b;
    b.settings = protocol::default_settings();
    b.answer = "sk-answer";
    b.quick = {true, "Alt+Space"};
    b.roots["/docs"] = std::nullopt;
    return b;
}

// A missing password is a successful Result holding PasswordRequired, not an error, so it gets a
// text of its own here. Errors give their message unchanged.
std::string text_of(const Result<OpenOutcome>& r) {
    if (r) return std::holds_alternative<PasswordRequired>(*r) ? "password required" : "opened";
    return r.error().message();
}

const std::string PASSWORD = "correct horse";

// One sealed package of each form, made once: every encrypted case costs a key derivation.
struct Sealed {
    std::string plain = *seal_package(small_backup(), "");
    std::string encrypted = *seal_package(small_backup(), PASSWORD);
};
// The local static is built on the first call and kept for the rest of the process. Tests must
// copy a string before changing it.
const Sealed& sealed() {
    static const Sealed s;
    return s;
}

TEST(Package, ExtensionIsNuvconfigInAnyCase) {
    // The name needs something before the last dot: "..nuvconfig" passes because "." precedes it,
    // while "/a/.nuvconfig" is a bare dot file without an extension. An extension on a directory,
    // as in "/a.nuvconfig/", does not count.
    const std::pair<const char*, bool> cases[] = {
        {"/a/b.nuvconfig", true},  {"b.NUVCONFIG", true},   {"/x.y/b.NuvConfig", true}, {"..nuvconfig", true},
        {"/a/.nuvconfig", false},  {"/a/b.nuvconfig.txt", false}, {"/a/nuvconfig", false},
        {"/a.nuvconfig/", false},  {"/a/b.nuvconfi", false}, {"", false}};
    for (auto [path, ok] : cases) EXPECT_EQ(has_package_extension(path), ok) << path;
}

TEST(Package, EachDamagedPartGivesItsText) {
    using Mutate = std::function<void(std::string&)>;
    // XOR with 1 changes the byte whatever its value, so a flip can never leave the package intact
    // by chance.
    auto flip = [](std::size_t at) { return Mutate([at](std::string& s) { s[at] ^= 0x01; }); };
    // Counts from the end, starting at 1 for the last byte; 0 would index one past the data.
    auto flip_back = [](std::size_t from_end) { return Mutate([from_end](std::string& s) { s[s.size() - from_end] ^= 0x01; }); };
    auto cut = [](std::size_t size) { return Mutate([size](std::string& s) { s.resize(size); }); };
    auto set = [](std::size_t at, char c) { return Mutate([at, c](std::string& s) { s[at] = c; }); };
    struct Case {
        const char* name;
        bool encrypted;
        Mutate mutate;
        std::string password;
        std::string_view expected;
    };
    std::vector<Case> cases;
    // Bytes 0 to 8 are the magic and byte 9 is the form: 1 for encrypted, 2 for plain.
    for (std::size_t i = 0; i < 9; ++i) {
        cases.push_back({"magic letter", false, flip(i), "", TEXT_UNSUPPORTED});
        cases.push_back({"magic letter", true, flip(i), PASSWORD, TEXT_UNSUPPORTED});
    }
    const char* P = "";
    // After the 10-byte header, a plain package has a 32-byte digest and then its text, so 42
    // bytes is the least. An encrypted one has 28 bytes of salt and nonce, then ciphertext ending
    // in a tag, with 54 as its least. Too short or unknown gives the unsupported text; a failed
    // digest or tag gives the damaged text. An absent password is reported before the length is
    // checked: 10 bytes alone ask for a password, but with one given they are unsupported.
    const Case more[] = {
        {"form 0", false, set(9, 0), P, TEXT_UNSUPPORTED},
        {"form 3", true, set(9, 3), PASSWORD, TEXT_UNSUPPORTED},
        {"form 255", true, set(9, '\xff'), PASSWORD, TEXT_UNSUPPORTED},
        {"form 1 to 2", true, set(9, 2), P, TEXT_DAMAGED},
        {"form 2 to 1, no password", false, set(9, 1), P, "password required"},
        {"salt", true, flip(10), PASSWORD, TEXT_DAMAGED},
        {"nonce", true, flip(30), PASSWORD, TEXT_DAMAGED},
        {"ciphertext", true, flip(40), PASSWORD, TEXT_DAMAGED},
        {"tag", true, flip_back(1), PASSWORD, TEXT_DAMAGED},
        {"truncated by one", true, [](std::string& s) { s.pop_back(); }, PASSWORD, TEXT_DAMAGED},
        {"no password", true, [](std::string&) {}, P, "password required"},
        {"header only, no password", true, cut(10), P, "password required"},
        {"header only", true, cut(10), PASSWORD, TEXT_UNSUPPORTED},
        {"under 54 bytes", true, cut(53), PASSWORD, TEXT_UNSUPPORTED},
        {"nine bytes", true, cut(9), P, TEXT_UNSUPPORTED},
        {"empty", false, cut(0), P, TEXT_UNSUPPORTED},
        {"digest", false, flip(20), P, TEXT_DAMAGED},
        {"plain text", false, flip_back(2), P, TEXT_DAMAGED},
        {"plain truncated", false, [](std::string& s) { s.pop_back(); }, P, TEXT_DAMAGED},
        {"plain under 42 bytes", false, cut(41), P, TEXT_UNSUPPORTED},
        {"plain read with a password", false, [](std::string&) {}, PASSWORD, "opened"},
        {"intact", true, [](std::string&) {}, PASSWORD, "opened"},
    };
    cases.insert(cases.end(), std::begin(more), std::end(more));
    for (const Case& c : cases) {
        // A fresh copy for each case, so that damage does not add up from one case to the next.
        std::string bytes = c.encrypted ? sealed().encrypted : sealed().plain;
        c.mutate(bytes);
        EXPECT_EQ(text_of(open_package(bytes, c.password)), c.expected) << c.name;
    }
}

// A plain package around any text: the digest matches, so only the reading of the Backup can refuse it.
std::string plain_around(std::string_view json) {
    // The header is taken from a real plain package, so magic and form are valid.
    std::string out = sealed().plain.substr(0, HEADER_SIZE);
    const std::string digest_hex = package_revision(json);
    // The revision is hex text while the package stores raw bytes, so two digits make one byte: i
    // = 0 reads digits 0 and 1, and "ff" becomes the byte 0xff.
    for (std::size_t i = 0; i < DIGEST_SIZE; ++i)
        out += static_cast<char>(std::stoi(digest_hex.substr(2 * i, 2), nullptr, 16));
    return out + std::string(json);
}

TEST(Package, PlainPackageWithMatchingDigestButBadContentIsUnsupported) {
    // Skips 10 + 32 = 42 bytes, which leaves the JSON text. Wrapping it again unchanged must open,
    // which shows that the refusals below come from the content and not from the wrapping.
    const std::string json = sealed().plain.substr(HEADER_SIZE + DIGEST_SIZE);
    EXPECT_EQ(text_of(open_package(plain_around(json), "")), "opened");
    EXPECT_EQ(text_of(open_package(plain_around(json + "x"), "")), TEXT_UNSUPPORTED);
    // The 16 characters include the trailing comma, so what remains is still well-formed JSON and
    // the refusal is due to the absent field alone.
    const std::string no_gallery = std::string(json).replace(json.find("\"gallery\":false,"), 16, "");
    EXPECT_EQ(text_of(open_package(plain_around(no_gallery), "")), TEXT_UNSUPPORTED);
}

TEST(Package, SizeLimitIsExactly64MiB) {
    // Zero bytes have no magic, so at exactly the limit the size passes and the content is
    // refused. One byte more gives the size error instead, which shows that the size is checked
    // first.
    std::string at_limit(PACKAGE_LIMIT, '\0');
    EXPECT_EQ(text_of(open_package(at_limit, "")), TEXT_UNSUPPORTED);
    at_limit.push_back('\0');
    EXPECT_EQ(text_of(open_package(std::move(at_limit), "")), TEXT_TOO_LARGE);

    Backup big;
    // The answer alone fills the limit, so the header and the JSON around it push either form
    // over.
    big.answer.assign(PACKAGE_LIMIT, 'k');
    EXPECT_EQ(seal_package(big, "").error().message(), TEXT_TOO_LARGE);
    EXPECT_EQ(seal_package(big, PASSWORD).error().message(), TEXT_TOO_LARGE);
}

TEST(Package, PasswordRulesAndKeyUseTheTextAsTyped) {
    // Each has at most seven characters besides white space, and the no-break space and the
    // ideographic space count as white space too. Eight are needed.
    for (const char* short_password : {"        ", " \t1234567\u3000", "\u00a0abcdefg"})
        EXPECT_EQ(seal_package(small_backup(), short_password).error().message(), TEXT_SHORT_PASSWORD)
            << short_password;

    // Eight non-ASCII characters pass; the key takes leading white space in.
    const std::string chinese = "密码密码密码密码";
    auto a = seal_package(small_backup(), chinese);
    ASSERT_TRUE(a);
    auto opened = open_package(*a, chinese);
    ASSERT_EQ(text_of(opened), "opened");
    EXPECT_EQ(std::get<OpenedPackage>(*opened).backup, small_backup());
    // The revision is computed over the sealed bytes, not over the backup inside them.
    EXPECT_EQ(std::get<OpenedPackage>(*opened).revision, package_revision(*a));

    // White space is ignored for the length rule but not for the key, so the same password without
    // the leading space fails as damaged.
    auto spaced = seal_package(small_backup(), " " + chinese);
    ASSERT_TRUE(spaced);
    EXPECT_EQ(text_of(open_package(*spaced, chinese)), TEXT_DAMAGED);
    EXPECT_NE(package_revision(*a), package_revision(*spaced));
}

// The save dialog of the shell, answering with a fixed choice.
struct ChosenSave : shell::Dialogs {
    // Three outcomes are possible: an error, an empty optional for a cancelled dialog, or a path.
    Result<std::optional<std::string>> choice;
    shell::FileDialogOptions asked;
    explicit ChosenSave(Result<std::optional<std::string>> c) : choice(std::move(c)) {}
    void open_files(shell::FileDialogOptions, PathsDone done) override { done(std::vector<std::string>{}); }
    void pick_folders(shell::FileDialogOptions, PathsDone done) override { done(std::vector<std::string>{}); }
    // Keeps the options for later checks and calls done before returning, so the write job has its
    // answer at once.
    void save_file(shell::FileDialogOptions o, PathDone done) override {
        asked = std::move(o);
        done(choice);
    }
    void message(shell::MessageOptions, MessageDone done) override { done(true); }
};

struct PackageFiles : ::testing::Test {
    // The process id keeps test processes that run at the same time out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("nuv-packages-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted before they are compared
        // with a list.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(PackageFiles, WriteJobAsksWhereThenReplacesTheFileWhole) {
    const std::string path = (dir / "mine.NUVCONFIG").string();
    {
        // The temporary stream closes at the end of this statement, so "old" is on disk before the
        // write job runs.
        std::ofstream(path) << "old";
        ChosenSave dialog{std::optional<std::string>(path)};
        auto written = write_config_package(small_backup(), dialog, "");
        ASSERT_TRUE(written) << written.error().message();
        EXPECT_TRUE(*written);
        EXPECT_EQ(dialog.asked.default_path, "NUV Davo.nuvconfig");
        ASSERT_EQ(dialog.asked.filters.size(), 1u);
        EXPECT_EQ(dialog.asked.filters[0].name, "NUV Davo");
        EXPECT_EQ(dialog.asked.filters[0].extensions, std::vector<std::string>{"nuvconfig"});
    }
    EXPECT_EQ(names(), std::vector<std::string>{"mine.NUVCONFIG"});
    // The written file may be read and written by its owner only. The mask drops special bits such
    // as set-user-ID from the comparison.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    auto read = read_config_package(path, "");
    ASSERT_EQ(text_of(read), "opened");
    EXPECT_EQ(std::get<OpenedPackage>(*read).backup, small_backup());
    // A plain package opens with or without a password and gives the same revision either way.
    EXPECT_EQ(std::get<OpenedPackage>(*read).revision, std::get<OpenedPackage>(*read_config_package(path, "x")).revision);
}

TEST_F(PackageFiles, WriteJobFailuresLeaveNothingBehind) {
    const std::string target = (dir / "t.nuvconfig").string();
    struct Case {
        Result<std::optional<std::string>> choice;
        std::string password;
        // False means cancelled without an error. For a failure, only the start of the message is
        // compared, so fail("") accepts any message.
        Result<bool> expected;
    };
    // A file cannot be renamed over a directory, so this target makes the write fail at its last
    // step, when the temporary file already exists.
    fs::create_directory(dir / "taken.nuvconfig");
    const Case cases[] = {
        {std::optional<std::string>{}, "short", false},  // cancelled: the password is not looked at
        {std::optional<std::string>((dir / "t.json").string()), "", fail(std::string(TEXT_WRONG_EXTENSION))},
        {std::optional<std::string>("https://host/t.nuvconfig"), "", fail("URL is not a valid path")},
        {std::optional<std::string>(target), "short", fail(std::string(TEXT_SHORT_PASSWORD))},
        {std::optional<std::string>((dir / "none" / "t.nuvconfig").string()), "", fail("")},
        {std::optional<std::string>((dir / "taken.nuvconfig").string()), "", fail("failed to persist temporary file: ")},
    };
    for (const Case& c : cases) {
        ChosenSave dialog(c.choice);
        auto r = write_config_package(small_backup(), dialog, c.password);
        ASSERT_EQ(r.has_value(), c.expected.has_value());
        if (r) EXPECT_EQ(*r, *c.expected);
        else EXPECT_TRUE(r.error().message().starts_with(c.expected.error().message())) << r.error().message();
        // Only the directory made above may remain, so a temporary file left by any failed case
        // would show up here.
        EXPECT_EQ(names(), std::vector<std::string>{"taken.nuvconfig"});
    }
}

// A crash between the write and the rename left a temporary file that may hold a package in the clear; the
// next write into that folder removes it, but not the temporary file of a write still under way (locked).
TEST_F(PackageFiles, TemporaryFileLeftByACrashIsRemovedByTheNextWrite) {
    std::ofstream(dir / ".nuvconfig-Ab12Cd.tmp") << sealed().plain;
    std::ofstream(dir / ".nuvconfig-Zz99Yy.tmp") << "busy";
    // Has the prefix but not the .tmp ending, so the clean-up must leave it alone.
    std::ofstream(dir / ".nuvconfig-notours") << "kept";
    // A flock lock belongs to the open file, so it also holds against another open of the same
    // file within this process. Closing the descriptor releases it.
    const int busy = ::open((dir / ".nuvconfig-Zz99Yy.tmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);
    ASSERT_TRUE(write_file_replacing((dir / "a.nuvconfig").string(), "new"));
    ::close(busy);
    // The unlocked leftover is gone and the locked one has stayed.
    EXPECT_EQ(names(), (std::vector<std::string>{".nuvconfig-Zz99Yy.tmp", ".nuvconfig-notours", "a.nuvconfig"}));
    // Replacing an existing file leaves no temporary name behind either.
    ASSERT_TRUE(write_file_replacing((dir / "a.nuvconfig").string(), "newer"));
    // With the lock released by the close, the second write has removed the other leftover as
    // well.
    EXPECT_EQ(names(), (std::vector<std::string>{".nuvconfig-notours", "a.nuvconfig"}));
}

TEST_F(PackageFiles, ReadJobChecksTheNameAndReadsOneByteBeyondTheLimit) {
    const std::string big = (dir / "big.nuvconfig").string();
    std::ofstream(big).close();
    // Resizing fills the file with zero bytes, so no package content is needed to reach the size.
    // One byte over the limit is too large; at the limit the missing magic decides.
    fs::resize_file(big, PACKAGE_LIMIT + 1);
    EXPECT_EQ(text_of(read_config_package(big, "")), TEXT_TOO_LARGE);
    fs::resize_file(big, PACKAGE_LIMIT);
    EXPECT_EQ(text_of(read_config_package(big, "")), TEXT_UNSUPPORTED);
    // The content is a valid package, so only the file name can cause the refusal.
    std::ofstream(dir / "p.txt") << sealed().plain;
    EXPECT_EQ(text_of(read_config_package((dir / "p.txt").string(), "")), TEXT_WRONG_EXTENSION);
    EXPECT_FALSE(read_config_package((dir / "missing.nuvconfig").string(), ""));
}

TEST(Package, EachSealDrawsNewSaltAndNonce) {
    auto again = seal_package(small_backup(), PASSWORD);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, sealed().encrypted);
    // The 28 bytes after the 10-byte header are salt and nonce. Comparing them apart from the rest
    // shows that the difference is not confined to the ciphertext, although backup and password
    // are the same.
    EXPECT_NE(again->substr(10, 28), sealed().encrypted.substr(10, 28));
}

}  // namespace
}  // namespace nuv::config_packages
