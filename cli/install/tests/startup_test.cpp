/*
 * Exercises what a desktop start does to the installed CLI and skills: the program's CLI is copied
 * to the command path, refreshed when it changed, or left alone, depending on the installed copy's
 * receipt. Several tests integrate once to get a real install, alter files or receipt fields, and
 * integrate again. startup_cli_executable is checked alongside, since it chooses between the
 * installed command and the program's own file.
 */
#include "cli/install/cli_install.hpp"
#include "cli/install/skills.hpp"
#include "cli/install/startup.hpp"
#include "home_fixture.hpp"

namespace {

using namespace nuv;
using namespace nuv::cli;
namespace fs = std::filesystem;

// Gives each test a program CLI with known contents, without installing it.
class Startup : public cli::testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        in = {home, root / "app/bin/nuv", data, {home, "/usr/bin"}};
        put(in.program_cli, "cli v1");
        command = CliLayout::under(home).command;
    }
    // Overwrites one string value in a file's receipt. The 4 covers the key's two quotes, the
    // colon and the value's opening quote, so a version value starts 11 characters after the
    // match. The key must be present, with no space around the colon.
    void edit_receipt(const fs::path& file, const std::string& key, const std::string& value) {
        auto text = get(receipt_path(file));
        auto at = text.find("\"" + key + "\":\"") + key.size() + 4;
        text.replace(at, text.find('"', at) - at, value);
        put(receipt_path(file), text);
    }
    StartupInputs in;
    fs::path command;
};

TEST(KeepInstalledCopy, ByVersionAndBuild) {
    const auto& build = desktop_build();
    // The version decides first: 1.0.2 is kept even with this build's own id, and 0.9.0 is
    // replaced. At an equal version, this build's id lets the copy be replaced, while a missing,
    // different or malformed id keeps it. The rows need a build version above 0.9.0 and below
    // 1.0.2.
    struct Case { Receipt receipt; bool keep; } cases[] = {
        {{"o", "h", "1.0.2", build.build_id, "release"}, true},
        {{"o", "h", "0.9.0", "x", "release"}, false},
        {{"o", "h", build.version, build.build_id, "release"}, false},
        {{"o", "h", build.version, std::nullopt, std::nullopt}, true},
        {{"o", "h", build.version, "dev-0123456789abcdef0123", "dev"}, true},
        {{"o", "h", build.version, "short", "release"}, true},
    };
    for (auto& c : cases) EXPECT_EQ(keep_installed_copy(c.receipt).value(), c.keep) << c.receipt.version;
    EXPECT_EQ(keep_installed_copy({"o", "h", "one", {}, {}}).error().message(), "NUV 版本号无效");
    EXPECT_FALSE(recorded_path_is_default(std::nullopt, "/h/.local/bin/nuv"));
    EXPECT_TRUE(recorded_path_is_default(fs::path("/h/.local/bin/nuv"), "/h/.local/bin/nuv"));
}

TEST_F(Startup, FirstRunInstallsTheCliButNoSkill) {
    ASSERT_TRUE(integrate_cli_at_startup(in));
    EXPECT_EQ(get(command), "cli v1");
    EXPECT_EQ(get(data / INITIALIZED_MARKER), "1");
    EXPECT_FALSE(fs::exists(home / ".claude"));
    EXPECT_EQ(startup_cli_executable(in).value(), command);

    // A changed program CLI is installed at the next start; an unchanged one is left as it is.
    put(in.program_cli, "cli v1 patched");
    ASSERT_TRUE(integrate_cli_at_startup(in));
    EXPECT_EQ(get(command), "cli v1 patched");
    // Equal write times show that the file was not rewritten, which its contents alone could not.
    const auto stamp = fs::last_write_time(command);
    ASSERT_TRUE(integrate_cli_at_startup(in));
    EXPECT_EQ(fs::last_write_time(command), stamp);
}

TEST_F(Startup, NewerVersionsAndOtherBuildsAreLeftAlone) {
    ASSERT_TRUE(integrate_cli_at_startup(in));
    ASSERT_TRUE(install_agent_skills(home, "codex", false));
    const fs::path setup = home / ".agents/skills/nuv/references/setup.md";
    // This document stays missing below, which shows that keeping the installed CLI also holds
    // back the skill refresh.
    fs::remove(setup);
    put(in.program_cli, "cli v2");
    for (auto [key, value] : {std::pair{"version", "1.0.2"}, {"build_id", "dev-0000000000000000abcd"}}) {
        edit_receipt(command, key, value);
        ASSERT_TRUE(integrate_cli_at_startup(in));
        EXPECT_EQ(get(command), "cli v1");
        EXPECT_FALSE(fs::exists(setup));
    }
    EXPECT_EQ(startup_cli_executable(in).value(), command);
}

TEST_F(Startup, AnOlderEditedCopyAtTheDefaultPlaceIsReplaced) {
    ASSERT_TRUE(integrate_cli_at_startup(in));
    edit_receipt(command, "version", "0.9.0");
    put(command, "edited by hand");
    // While the installed copy is old and edited, the program's own CLI is chosen; integration
    // then replaces the copy despite the edit.
    EXPECT_EQ(startup_cli_executable(in).value(), in.program_cli);
    ASSERT_TRUE(integrate_cli_at_startup(in));
    EXPECT_EQ(get(command), "cli v1");
}

TEST_F(Startup, ChangedSkillsAreWrittenAgainAndForeignOnesNever) {
    ASSERT_TRUE(integrate_cli_at_startup(in));
    ASSERT_TRUE(install_agent_skills(home, "claude-code", false));
    ASSERT_TRUE(install_agent_skills(home, "opencode", false));
    fs::remove(home / ".claude/skills/nuv/references/setup.md");
    const fs::path foreign = home / ".config/opencode/skills/nuv/references/ignores.md";
    put(foreign, "theirs");
    const fs::path foreign_skill = home / ".config/opencode/skills/nuv/SKILL.md";
    // Another owner in the receipt makes SKILL.md foreign, and ignores.md differs by its contents.
    // Startup still succeeds and restores the other harness.
    edit_receipt(foreign_skill, "owner", "com.example.other");
    ASSERT_TRUE(integrate_cli_at_startup(in));
    for (const auto& doc : skill_documents()) EXPECT_EQ(get(home / ".claude/skills/nuv" / doc.name), doc.text);
    EXPECT_EQ(get(foreign), "theirs");
}

TEST_F(Startup, AMissingProgramCliFailsWithItsText) {
    fs::remove(in.program_cli);
    auto r = integrate_cli_at_startup(in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "未找到 nuv 二进制文件，请重新下载安装包");
    // The program path comes back although no file is there, so a returned path does not prove
    // that the CLI exists.
    EXPECT_EQ(startup_cli_executable(in).value(), in.program_cli);
}

}  // namespace
