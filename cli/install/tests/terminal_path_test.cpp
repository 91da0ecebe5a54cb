/*
 * Checks how the command's folder is put on PATH through a block in the login profile, with a JSON
 * record of what was added. Adding does nothing when the given PATH already has the folder;
 * removing takes a block out only while the profile still holds it as recorded. The tests
 * therefore follow both the profile and the record.
 */
#include "cli/install/terminal_path.hpp"
#include "home_fixture.hpp"

namespace {

using namespace nuv;
using namespace nuv::cli;
namespace fs = std::filesystem;

class TerminalPath : public cli::testing::TempHome {
protected:
    fs::path bin() const { return home / ".local/bin"; }
    // The default PATH lacks bin(), so a plain add() has to write.
    Result<void> add(const std::string& path_variable = "/usr/bin") {
        return configure_terminal_path(data, bin(), PathAction::Add, {home, path_variable});
    }
    Result<void> remove() { return configure_terminal_path(data, bin(), PathAction::Remove, {home, "/usr/bin"}); }
};

TEST_F(TerminalPath, AFolderAlreadyOnPathIsNeitherAddedNorRecorded) {
    // Trailing slashes do not make a different folder; the parent folder, checked below, is no
    // match.
    for (const std::string& path : {bin().string(), "/bin:" + bin().string() + "/", bin().string() + "//:/usr/bin"}) {
        ASSERT_TRUE(add(path)) << path;
        EXPECT_FALSE(fs::exists(home / ".profile")) << path;
        EXPECT_FALSE(fs::exists(data / "cli-terminal-path.json")) << path;
    }
    EXPECT_FALSE(path_contains("/usr/bin:" + home.string() + "/.local", bin()));
}

TEST_F(TerminalPath, AddedOnceAndRemovedExactly) {
    const std::string original = "umask 022\nexport LANG=C";  // no final line break
    put(home / ".profile", original);
    ASSERT_TRUE(add());
    ASSERT_TRUE(add());
    auto profile = get(home / ".profile");
    // The first and last positions agree, so the second add wrote no second export line.
    EXPECT_EQ(profile.find("export PATH=\"" + bin().string() + "\":\"$PATH\""),
              profile.rfind("export PATH=\"" + bin().string() + "\":\"$PATH\""));
    EXPECT_TRUE(profile.starts_with(original + "\n"));

    // The user's own later lines stay where they are.
    put(home / ".profile", profile + "alias ll='ls -l'\n");
    ASSERT_TRUE(remove());
    // Removal takes exactly what add inserted, including the line break placed after the
    // unterminated last line.
    EXPECT_EQ(get(home / ".profile"), original + "alias ll='ls -l'\n");
    EXPECT_FALSE(fs::exists(data / "cli-terminal-path.json"));
}

TEST_F(TerminalPath, ABlockTheUserEditedIsLeftInPlace) {
    ASSERT_TRUE(add());
    auto profile = get(home / ".profile");
    // The new line falls inside the block, so the recorded text no longer matches; removal
    // succeeds without touching the profile.
    profile.insert(profile.find("export PATH"), "# keep\n");
    put(home / ".profile", profile + "extra\n");
    const std::string edited = get(home / ".profile");
    ASSERT_TRUE(remove());
    EXPECT_EQ(get(home / ".profile"), edited);
}

TEST_F(TerminalPath, BashLoginFilesTakePrecedence) {
    EXPECT_EQ(login_profile(home), home / ".profile");
    // An empty file is enough: its existence decides, not its contents.
    put(home / ".bash_profile", "");
    ASSERT_TRUE(add());
    EXPECT_NE(get(home / ".bash_profile").find("export PATH"), std::string::npos);
    EXPECT_FALSE(fs::exists(home / ".profile"));
}

TEST_F(TerminalPath, TheRecordFile) {
    // An empty file or absent keys count as nothing recorded, and unknown keys or vanished
    // profiles are tolerated. Blank text, a wrong type or a repeated key is damage, while bytes
    // that are not UTF-8 give a read error.
    struct Case { const char* text; const char* error; } cases[] = {
        {"", nullptr},
        {R"({"windows_path":null})", nullptr},
        {R"({"blocks":[{"file":"/nowhere/x","text":"t"}],"windows_path":null,"more":1})", nullptr},
        {"   ", "CLI 终端配置记录损坏"},
        {R"({"blocks":{}})", "CLI 终端配置记录损坏"},
        {R"({"blocks":[],"blocks":[]})", "CLI 终端配置记录损坏"},
        {"\xff\xfe", "无法读取终端配置：{}"},
    };
    for (auto& c : cases) {
        put(data / "cli-terminal-path.json", c.text);
        auto r = remove();
        if (!c.error) {
            EXPECT_TRUE(r) << c.text;
            continue;
        }
        ASSERT_FALSE(r) << c.text;
        std::string want = c.error;
        if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, (data / "cli-terminal-path.json").string());
        EXPECT_EQ(r.error().message(), want);
    }
}

TEST_F(TerminalPath, AnAddKeepsTheRecordedBlocks) {
    put(data / "cli-terminal-path.json", R"({"blocks":[{"file":"/etc/other","text":"x"}]})");
    ASSERT_TRUE(add());
    auto record = get(data / "cli-terminal-path.json");
    // The new block goes after the old one, and windows_path is written as null although the input
    // left it out.
    EXPECT_TRUE(record.starts_with(R"({"blocks":[{"file":"/etc/other","text":"x"},{"file":")")) << record;
    EXPECT_TRUE(record.ends_with(R"("}],"windows_path":null})")) << record;
}

}  // namespace
