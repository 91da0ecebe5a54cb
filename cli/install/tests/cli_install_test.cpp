/*
 * Runs the CLI installer against a temporary home and checks the files it leaves: the command, its
 * receipt, the companion folders, the login profile, and the path record and marker in the data
 * folder. The fixture builds a small program folder to install from, and its helper asks for the
 * current target before each install, as a caller would. Refusals are checked by their exact
 * messages and by the untouched files, so changing a message or the order of checks and writes
 * shows up here.
 */
#include "cli/install/cli_install.hpp"
#include "home_fixture.hpp"

namespace {

using namespace nuv;
using namespace nuv::cli;
namespace fs = std::filesystem;

class CliInstall : public cli::testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        source = root / "app/bin/nuv";
        put(source, "cli v1");
        // The only companion folder in the source, so the tests can see that a present one is
        // copied and an absent one is not created.
        put(root / "app/bin/qpdf/qpdf", "q");
        layout = CliLayout::under(home);
        // This PATH lacks the install folder and stays the same through a test, so each install
        // reaches the profile step instead of stopping at "already on PATH".
        terminal = {home, "/usr/bin:/bin"};
    }
    Result<fs::path> install(bool upgrade = false) {
        // Asked anew on each call, so a path record written by the test or by an earlier install
        // is taken into account.
        auto current = cli_install_target(home, data);
        if (!current) return fail(current.error());
        return install_cli(home, source, data, *current, upgrade, terminal);
    }
    void set_receipt_version(const std::string& version) {
        auto text = get(receipt_path(layout.command));
        // Skips the 11 characters of "version":" to reach the value, which ends at the next quote.
        // The hash stays as it was, so the command still counts as unedited.
        auto at = text.find("\"version\":\"") + 11;
        text.replace(at, text.find('"', at) - at, version);
        put(receipt_path(layout.command), text);
    }

    fs::path source;
    CliLayout layout;
    TerminalEnvironment terminal;
};

TEST_F(CliInstall, FirstInstallIntoAnEmptyHome) {
    auto installed = install();
    ASSERT_TRUE(installed) << error_to_string(installed.error());
    EXPECT_EQ(*installed, home / ".local/bin/nuv");
    EXPECT_EQ(get(*installed), "cli v1");
    EXPECT_TRUE((fs::status(*installed).permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_TRUE(cli_installation_status(*installed).value());
    EXPECT_EQ(get(layout.files_folder / "qpdf/qpdf"), "q");
    // The source has no such folder, and that must neither fail the install nor leave an empty
    // folder.
    EXPECT_FALSE(fs::exists(layout.files_folder / "pdfium"));
    EXPECT_NE(get(home / ".profile").find(layout.bin_folder.string()), std::string::npos);
    // The record is a JSON string, so the path stands between quotes.
    EXPECT_EQ(get(data / INSTALL_PATH_RECORD), "\"" + installed->string() + "\"");
    EXPECT_EQ(get(data / INITIALIZED_MARKER), "1");

    // The same version again replaces it, with the PATH block added only once.
    put(source, "cli v1 rebuilt");
    // Both installs carry the same version and differ only in their bytes, which shows that an
    // equal version does not block a replacement.
    ASSERT_TRUE(install());
    EXPECT_EQ(get(*installed), "cli v1 rebuilt");
    auto profile = get(home / ".profile");
    // The first and the last position agree only when the line does not occur twice. PATH still
    // lacks the folder here, so it is the recorded block that prevents a second one.
    EXPECT_EQ(profile.find("export PATH"), profile.rfind("export PATH"));
}

TEST_F(CliInstall, AFileInTheWayIsLeftAloneBeforeAnythingIsWritten) {
    put(layout.command, "someone else's nuv");
    auto r = install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "发现同名文件，缺少 NUV 安装记录，未修改");
    EXPECT_EQ(get(layout.command), "someone else's nuv");
    EXPECT_FALSE(fs::exists(home / ".profile"));
    // The data folder does not exist before the first install, so its absence proves that the
    // refusal came before the record and the marker were written.
    EXPECT_FALSE(fs::exists(data));

    fs::remove(layout.command);
    // The link points at nothing, so a check that follows links would see a free place; the
    // refusal shows that the link itself is examined.
    fs::create_symlink(home / "nowhere", layout.command);
    EXPECT_EQ(install().error().message(), "安装位置是符号链接，未修改：" + layout.command.string());
}

TEST_F(CliInstall, InstalledVersionsAboveThisBuildAreKept) {
    ASSERT_TRUE(install());
    // This build is 1.0.1: lower and equal versions are replaced, and only 1.0.2 is refused.
    struct Case { const char* version; bool refused; } cases[] = {{"0.9.0", false}, {"1.0.1", false}, {"1.0.2", true}};
    for (auto& c : cases) {
        // A successful install in an earlier case has rewritten the receipt, so the version is set
        // again for each case.
        set_receipt_version(c.version);
        auto r = install();
        EXPECT_EQ(!r, c.refused) << c.version;
        if (c.refused) {
            EXPECT_EQ(r.error().message(), "已安装较新的 NUV 1.0.2，当前版本 1.0.1 不会覆盖它");
        }
    }
}

TEST_F(CliInstall, AnEditedCopyIsReplacedOnlyByAnUpgrade) {
    ASSERT_TRUE(install());
    put(layout.command, "edited by hand");
    // The content no longer matches the hash in the receipt, so both a plain install and a removal
    // refuse it; only the upgrade below goes through.
    EXPECT_EQ(install().error().message(), "文件来源不同或已经修改，未覆盖或删除：" + layout.command.string());
    EXPECT_FALSE(remove_installed_file(layout.command));
    ASSERT_TRUE(install(true));
    EXPECT_EQ(get(layout.command), "cli v1");
    ASSERT_TRUE(fs::exists(layout.backup_folder));
    // A single upgrade has run, so the first entry of the folder is its one backup.
    auto backup = fs::directory_iterator(layout.backup_folder)->path();
    EXPECT_EQ(get(backup), "edited by hand");
    // Backups stay out of the folder on PATH.
    for (auto& e : fs::directory_iterator(layout.bin_folder))
        EXPECT_FALSE(e.path().filename().string().starts_with(CLI_BACKUP_PREFIX));
}

TEST_F(CliInstall, TheInstallPathRecord) {
    // The first two paths are not under the home, and the third value is not a string. The last
    // has spaces and a newline around a valid path where no file exists; it is accepted, and the
    // default target is returned.
    struct Case { std::string text; std::optional<std::string> error; } cases[] = {
        {"\"/elsewhere/nuv\"", "CLI 安装位置不属于当前用户目录"},
        {"\"relative/nuv\"", "CLI 安装位置不属于当前用户目录"},
        {"42", "CLI 安装位置记录无效"},
        {" \"" + (home / "gone/nuv").string() + "\"\n", std::nullopt},
    };
    for (auto& c : cases) {
        put(data / INSTALL_PATH_RECORD, c.text);
        auto target = cli_install_target(home, data);
        if (c.error) {
            ASSERT_FALSE(target) << c.text;
            EXPECT_EQ(target.error().message(), *c.error);
        } else {
            EXPECT_EQ(target.value(), layout.command) << c.text;
        }
    }
}

TEST_F(CliInstall, MovesFromAnOlderRecordedLocation) {
    const fs::path old = home / "tools/nuv";
    // Gives the old copy a receipt that matches its content, which makes it an owned, unedited
    // installation instead of a foreign file.
    ASSERT_TRUE(install_file_with_receipt(old, "old cli", {}));
    put(data / INSTALL_PATH_RECORD, "\"" + old.string() + "\"");
    ASSERT_TRUE(install());
    // The move takes the old command and its receipt together, so no receipt is left without its
    // file.
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(receipt_path(old)));
    EXPECT_EQ(get(data / INSTALL_PATH_RECORD), "\"" + layout.command.string() + "\"");
}

TEST_F(CliInstall, ASourceThatCannotBeReadStopsTheInstall) {
    fs::remove(source);
    auto r = install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "未找到 nuv 二进制文件，请重新下载安装包");
    // The message is meant for the user; the read error behind it must be kept as its cause.
    EXPECT_NE(r.error().cause(), nullptr);
}

TEST_F(CliInstall, RemoveTakesOffOnlyWhatWasAdded) {
    // The missing final newline matters: the added block then begins with one, and the comparison
    // with `before` fails unless removal takes that newline out too.
    put(home / ".profile", "# mine\nexport EDITOR=vi");
    const std::string before = get(home / ".profile");
    ASSERT_TRUE(install());
    auto current = cli_install_target(home, data).value();
    // The PATH block goes first and the command second, each by its own call; the path record and
    // the marker are not part of this test.
    ASSERT_TRUE(configure_terminal_path(data, current.parent_path(), PathAction::Remove, terminal));
    ASSERT_TRUE(remove_installed_file(current));
    EXPECT_EQ(get(home / ".profile"), before);
    EXPECT_FALSE(fs::exists(current));
    EXPECT_FALSE(fs::exists(receipt_path(current)));
    EXPECT_FALSE(fs::exists(data / "cli-terminal-path.json"));
    // Removing again changes nothing.
    EXPECT_TRUE(configure_terminal_path(data, current.parent_path(), PathAction::Remove, terminal));
    EXPECT_TRUE(remove_installed_file(current));
    EXPECT_EQ(get(home / ".profile"), before);
}

TEST_F(CliInstall, RemovingTheCliLeavesItRemovedAndAForeignFileAlone) {
    put(home / ".profile", "# mine");
    const std::string before = get(home / ".profile");
    ASSERT_TRUE(install());
    // A single call takes off the command, its path record and the PATH block.
    ASSERT_TRUE(remove_cli(data, layout.command, terminal));
    EXPECT_FALSE(fs::exists(layout.command));
    EXPECT_FALSE(fs::exists(data / INSTALL_PATH_RECORD));
    // The marker must outlive the removal: without it the next start would look like a first run
    // and install the CLI again.
    EXPECT_EQ(get(data / INITIALIZED_MARKER), "1");
    EXPECT_EQ(get(home / ".profile"), before);
    EXPECT_TRUE(fs::is_directory(layout.files_folder / "qpdf"));  // the companion folders stay

    // After the removal there is no receipt, so a new file under the command's name is foreign,
    // and a second removal must refuse it.
    put(layout.command, "someone else's");
    auto refused = remove_cli(data, layout.command, terminal);
    ASSERT_FALSE(refused);
    EXPECT_EQ(error_to_string(refused.error()), "发现同名文件，缺少 NUV 安装记录，未修改");
    EXPECT_EQ(get(layout.command), "someone else's");
}

}  // namespace
