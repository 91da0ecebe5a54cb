/*
 * Checks the parts that the installers rest on: the receipt format, version order, the ownership
 * test, and the file operations that write, back up and copy. Most cases install a small file,
 * then change the file, its receipt or its surroundings, and check both the error and what remains
 * on disk. Together they fix the rule that a file without a matching receipt is not overwritten or
 * deleted, and that a refused or failed installation leaves the earlier state.
 */
#include "cli/install/receipt.hpp"
#include "cli/install/version.hpp"
#include "home_fixture.hpp"
#include "protocol/json/text.hpp"

namespace {

using namespace nuv;
using namespace nuv::cli;
namespace fs = std::filesystem;
using Home = cli::testing::TempHome;

TEST(Receipt, WritesKeysInOrderAndReadsTheLenientForms) {
    EXPECT_EQ(write_install_receipt({"com.nuv.desktop.cli", "ab", "1.0.1", "release-0123456789abcdef", "release"}).value(),
              R"({"owner":"com.nuv.desktop.cli","hash":"ab","version":"1.0.1","build_id":"release-0123456789abcdef","channel":"release"})");
    // The optional keys may be absent or null, with the same result, and an unknown key is
    // ignored, so receipts with fewer or more keys can still be read.
    for (const char* text : {R"({"owner":"o","hash":"h","version":"1.0.1"})",
                             R"({"owner":"o","hash":"h","version":"1.0.1","build_id":null,"channel":null,"extra":1})"}) {
        auto r = json::read_text<Receipt>(text);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(*r, (Receipt{"o", "h", "1.0.1", std::nullopt, std::nullopt}));
    }
}

TEST_F(Home, DamagedReceiptsAreRefused) {
    const fs::path file = home / "f.md";
    put(file, "x");
    // In turn: no owner, the same key twice, text after the object, and a number where a string
    // belongs.
    for (const char* text : {R"({"hash":"h","version":"1"})", R"({"owner":"o","owner":"o","hash":"h","version":"1"})",
                             R"({"owner":"o","hash":"h","version":"1"} x)", R"({"owner":1,"hash":"h","version":"1"})"}) {
        put(receipt_path(file), text);
        auto r = read_install_receipt(file);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message(), "安装记录损坏") << text;
        EXPECT_NE(r.error().cause(), nullptr);
    }
    fs::remove(receipt_path(file));
    // No receipt is a normal answer, an empty optional, unlike a damaged one, which is an error.
    EXPECT_EQ(read_install_receipt(file).value(), std::nullopt);
}

TEST(Receipt, PathsAndDigests) {
    // A name without an extension gets the suffix added, while .md below is replaced by it. Two
    // files in one folder that differ only in their extension would therefore share a receipt.
    EXPECT_EQ(receipt_path("/h/.local/bin/nuv"), "/h/.local/bin/nuv.nuv-install.json");
    EXPECT_EQ(receipt_path("/s/nuv/SKILL.md"), "/s/nuv/SKILL.nuv-install.json");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Versions, Precedence) {
    // The pre-release number compares as a number, so alpha.2 comes before alpha.10, and a
    // pre-release comes before its release. A build suffix counts here: 1.0.1+b7 is higher than
    // 1.0.1, although semantic versioning ignores it in precedence.
    struct Case { const char* a; const char* b; int want; } cases[] = {
        {"1.0.2", "1.0.1", 1}, {"0.9.0", "1.0.1", -1}, {"1.0.1", "1.0.1", 0}, {"1.0.1-beta", "1.0.1", -1},
        {"1.0.1-alpha.2", "1.0.1-alpha.10", -1}, {"1.0.1+b7", "1.0.1", 1}, {"10.0.0", "9.9.9", 1},
    };
    for (auto& c : cases) {
        auto r = compare_versions(c.a, c.b);
        ASSERT_TRUE(r) << c.a;
        EXPECT_EQ(*r == Ordering::Lower ? -1 : *r == Ordering::Higher ? 1 : 0, c.want) << c.a << " vs " << c.b;
    }
    // A part is missing, a number has a leading zero, the pre-release is empty, or there is no
    // version at all; each is an error, not a lowest version.
    for (const char* bad : {"1.0", "01.0.0", "1.0.0-", "x", ""})
        EXPECT_EQ(compare_versions(bad, "1.0.1").error().message(), "NUV 版本号无效") << bad;
}

TEST_F(Home, OwnershipDecidesWhatMayBeTouched) {
    const fs::path file = home / "docs/a.md";
    ASSERT_TRUE(install_file_with_receipt(file, "one", {}));
    EXPECT_TRUE(check_install_target_ownership(file, false));
    EXPECT_TRUE(cli_installation_status(file).value());

    put(file, "edited");
    EXPECT_EQ(check_install_target_ownership(file, false).error().message(),
              "文件来源不同或已经修改，未覆盖或删除：" + file.string());
    // True lets an edited copy pass, as an upgrade needs.
    EXPECT_TRUE(check_install_target_ownership(file, true));
    // The status call reports an edited copy as not installed rather than as an error, which lets
    // the startup code fall back.
    EXPECT_FALSE(cli_installation_status(file).value());

    // A hash in capitals does not match.
    put(file, "one");
    auto receipt = get(receipt_path(file));
    auto at = receipt.find(sha256_hex("one"));
    // A SHA-256 digest has 64 hex digits. Only their case changes, so the refusal below comes from
    // an exact text comparison with the lower-case digest.
    for (std::size_t i = at; i < at + 64; ++i) receipt[i] = static_cast<char>(std::toupper(receipt[i]));
    put(receipt_path(file), receipt);
    EXPECT_FALSE(check_install_target_ownership(file, false));

    const fs::path foreign = home / "docs/b.md";
    put(foreign, "mine");
    // Even with true, a file without a receipt is refused: that flag excuses edits, not missing
    // ownership.
    EXPECT_EQ(check_install_target_ownership(foreign, true).error().message(), "发现同名文件，缺少 NUV 安装记录，未修改");
    EXPECT_FALSE(remove_installed_file(foreign));
    EXPECT_EQ(get(foreign), "mine");
}

TEST_F(Home, ReadOnlyOrLinkedTargetsStayUntouched) {
    const fs::path file = home / "a.md";
    ASSERT_TRUE(install_file_with_receipt(file, "one", {}));
    // Takes away write permission while the content still matches the receipt, so the refusal is
    // about the permission and not about ownership.
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(install_file_with_receipt(file, "two", {}).error().message(), "安装文件只读，未修改：" + file.string());
    EXPECT_EQ(get(file), "one");

    const fs::path link = home / "l.md";
    fs::create_symlink(home / "missing", link);
    EXPECT_EQ(install_file_with_receipt(link, "x", {}).error().message(), "安装位置是符号链接，未修改：" + link.string());
    // Writing through the link would have created its missing target.
    EXPECT_FALSE(fs::exists(home / "missing"));
    // No temporary file is left behind by a refused installation.
    for (auto& e : fs::directory_iterator(home)) EXPECT_FALSE(e.path().filename().string().starts_with(".tmp"));
}

TEST_F(Home, TheSharingProbeNeitherCreatesNorTruncates) {
    put(home / "held", "content");
    EXPECT_TRUE(probe_writable(home / "held"));
    EXPECT_EQ(get(home / "held"), "content");
    // The probe must fail on an absent file, not create it; callers use it to test existing files
    // before they write.
    EXPECT_FALSE(probe_writable(home / "absent"));
    EXPECT_FALSE(fs::exists(home / "absent"));
}

TEST_F(Home, AFailedReceiptMoveTakesTheNewFileBack) {
    const fs::path file = home / "new.md";
    // A folder with something in it stands where the receipt belongs, so a file cannot be moved
    // onto it. The failure comes at the receipt step, and the new document has to be taken away
    // again.
    fs::create_directories(receipt_path(file) / "occupied");
    auto r = install_file_with_receipt(file, "x", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "安装记录写入失败，已恢复原安装");
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(Home, UpgradesKeepABoundedNumberOfBackups) {
    const fs::path file = home / "bin/nuv";
    const fs::path backups = home / "backups";
    ASSERT_TRUE(install_file_with_receipt(file, "v0", {}));
    for (int i = 1; i <= 5; ++i) {
        // The edit makes the copy differ from its receipt before each round, so every upgrade
        // replaces content that was changed by hand.
        put(file, "edited " + std::to_string(i));
        InstallOptions options{.upgrade = true, .mode = 0755, .backup_folder = backups};
        ASSERT_TRUE(install_file_with_receipt(file, "v" + std::to_string(i), options));
    }
    EXPECT_EQ(get(file), "v5");
    std::size_t count = 0;
    for (auto& e : fs::directory_iterator(backups)) {
        EXPECT_TRUE(e.path().filename().string().starts_with(CLI_BACKUP_PREFIX));
        ++count;
    }
    // Five upgrades replaced five edited copies, yet only MAX_BACKUPS files remain.
    EXPECT_EQ(count, MAX_BACKUPS);
}

TEST_F(Home, CopiesTreesWithTheirLinks) {
    put(home / "src/lib/libq.so.29", "lib");
    fs::create_symlink("libq.so.29", home / "src/lib/libq.so");
    // An older file is already at the destination, so the copy has to replace it as well as add
    // what is absent.
    put(home / "dst/lib/libq.so.29", "old");
    ASSERT_TRUE(copy_directory_tree(home / "src", home / "dst"));
    EXPECT_EQ(get(home / "dst/lib/libq.so.29"), "lib");
    // The link is copied as a link with its relative target unchanged, so it leads to the library
    // inside the copied tree.
    EXPECT_EQ(fs::read_symlink(home / "dst/lib/libq.so"), "libq.so.29");
}

}  // namespace
