/*
 * Installs and removes the agent skills in a temporary home, then checks the files left behind and
 * the error text. The harness name selects the skill folder; the last argument is false to install
 * and true to remove. A document is recognised through its receipt, so conflicts are staged by
 * changing a document, its receipt or both.
 */
#include "cli/install/receipt.hpp"
#include "cli/install/skills.hpp"
#include "home_fixture.hpp"

namespace {

using namespace nuv;
using namespace nuv::cli;
namespace fs = std::filesystem;
using Skills = cli::testing::TempHome;

TEST_F(Skills, HarnessNamesAreExact) {
    EXPECT_EQ(agent_skill_path(home, "claude-code").value(), home / ".claude/skills/nuv/SKILL.md");
    EXPECT_EQ(agent_skill_path(home, "codex").value(), home / ".agents/skills/nuv/SKILL.md");
    EXPECT_EQ(agent_skill_path(home, "opencode").value(), home / ".config/opencode/skills/nuv/SKILL.md");
    // Matching is case-sensitive, and an empty name is refused like an unknown one.
    for (const char* name : {"Codex", "cursor", ""})
        EXPECT_EQ(install_agent_skills(home, name, false).error().message(), std::string("未知 Harness：") + name);
}

TEST_F(Skills, InstallTwiceThenRemove) {
    const fs::path folder = home / ".claude/skills/nuv";
    // The second round meets the files and receipts of the first: installing over an intact copy
    // succeeds.
    for (int round = 0; round < 2; ++round) {
        auto r = install_agent_skills(home, "claude-code", false);
        ASSERT_TRUE(r) << error_to_string(r.error());
        EXPECT_EQ(*r, folder / "SKILL.md");
    }
    for (const auto& doc : skill_documents()) {
        EXPECT_EQ(get(folder / doc.name), doc.text);
        EXPECT_TRUE(cli_installation_status(folder / doc.name).value()) << doc.name;
    }
    ASSERT_TRUE(install_agent_skills(home, "claude-code", true));
    EXPECT_TRUE(fs::is_empty(folder / "references"));
    // The one entry left is the emptied references folder, so neither SKILL.md nor a receipt stays
    // here.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 1);
    // Removing what is not there changes nothing.
    ASSERT_TRUE(install_agent_skills(home, "codex", true));
    EXPECT_FALSE(fs::exists(home / ".agents"));
}

TEST_F(Skills, AnEditedOrForeignDocumentStopsEverythingBeforeAWrite) {
    ASSERT_TRUE(install_agent_skills(home, "codex", false));
    const fs::path skill = home / ".agents/skills/nuv/SKILL.md";
    const fs::path setup = home / ".agents/skills/nuv/references/setup.md";
    put(setup, "my notes");
    // SKILL.md could now be written freely. That it is still missing afterwards shows that the
    // conflict in setup.md is found before the first write.
    fs::remove(skill);
    fs::remove(receipt_path(skill));
    auto r = install_agent_skills(home, "codex", false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "文件来源不同或已经修改，未覆盖或删除：" + setup.string());
    EXPECT_FALSE(fs::exists(skill));

    fs::remove(setup);
    fs::remove(receipt_path(setup));
    // The receipt was deleted above, so this file has no record and blocks removal as well as
    // installation.
    put(skill, "my own skill");
    for (bool remove : {false, true})
        EXPECT_EQ(install_agent_skills(home, "codex", remove).error().message(), "发现同名文件，缺少 NUV 安装记录，未修改");
    EXPECT_EQ(get(skill), "my own skill");

    const fs::path ignores = home / ".agents/skills/nuv/references/ignores.md";
    fs::remove(skill);
    fs::remove(receipt_path(ignores));
    // A directory in the receipt's place is an error of its own, not a missing receipt.
    fs::create_directories(receipt_path(ignores));
    EXPECT_TRUE(install_skill_files(home / ".agents/skills/nuv", false).error().message().starts_with(
        "安装记录不是普通文件，未修改："));
}

TEST_F(Skills, LinksAreRefusedAtEveryLevel) {
    const fs::path elsewhere = root / "elsewhere";
    fs::create_directories(elsewhere);
    struct Case { fs::path link; std::string message; } cases[] = {
        {home / ".config/opencode/skills/nuv/references", "参考文档目录是符号链接，未修改："},
        {home / ".config/opencode/skills/nuv", "安装位置是符号链接，未修改："},
        {home / ".config/opencode", "安装位置是符号链接，未修改："},
    };
    for (auto& c : cases) {
        // remove_all deletes a link itself and not its target, so elsewhere survives from case to
        // case.
        fs::remove_all(home / ".config");
        fs::create_directories(c.link.parent_path());
        fs::create_directory_symlink(elsewhere, c.link);
        for (bool remove : {false, true}) {
            auto r = install_agent_skills(home, "opencode", remove);
            ASSERT_FALSE(r) << c.link;
            EXPECT_EQ(r.error().message(), c.message + c.link.string());
        }
        EXPECT_TRUE(fs::is_empty(elsewhere)) << c.link;
    }
}

}  // namespace
