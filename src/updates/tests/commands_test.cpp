// The CLI settings, CLI integration and update commands through the dispatcher, on a temporary home with the
// stand-in service and a loopback release server.

#include "src/app/tests/harness.hpp"

#include <fstream>

#include "cli/install/receipt.hpp"
#include "cli/install/skills.hpp"
#include "client/proxy/settings.hpp"
#include "protocol/json/parse.hpp"
#include "src/updates/tests/release_fixture.hpp"

namespace nuv::app::testing {
namespace {

using updates::testing::ReleaseServer;
using updates::testing::SigningKey;

// Text that does not parse comes back as a string value starting "unparsable: " instead of an
// empty result, so a following is_object() or as_string() check fails and shows the text.
json::Value parse(const std::string& text) {
    auto v = json::parse(text, json::ParseOptions{json::Duplicates::Keep, false});
    return v ? *v : json::Value("unparsable: " + text);
}

// Gives the string as a JSON literal, quoted and escaped, so that a path can be spliced into an
// expected answer or written as a whole JSON file.
std::string json_text(std::string_view s) {
    std::string out;
    json::write_string(out, s);
    return out;
}


// Invokes a command with a progress channel whose messages are collected.
struct ChannelLog {
    // Held for the append in the sender and for the copy in taken(), since messages may arrive on
    // another thread than the test's.
    std::mutex mutex;
    std::vector<std::string> messages;
    // Returns a copy, so the caller can index it without the lock. Messages add up when one log
    // serves several commands.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return messages;
    }
};
// Dispatches on the main thread and blocks the calling one until the responder fires. The sender
// keeps a reference to `log`, so the log must outlive the command's last message.
Answer invoke_with_channel(Harness& h, const std::string& command, const std::string& args, ChannelLog& log) {
    // Shared with the responder, which may still hold the promise after a timeout has made this
    // function return.
    auto p = std::make_shared<std::promise<Answer>>();
    auto fut = p->get_future();
    shell::Responder responder(command, [p](bool ok, std::string text) { p->set_value(Answer{true, ok, text}); });
    shell::Channel::Send sender = [&log](std::uint64_t, std::uint64_t, std::string json) {
        std::lock_guard lock(log.mutex);
        log.messages.push_back(std::move(json));
    };
    h.on_main([&] { return dispatch_command(*h.app, shell::Invocation{command, "main", args, responder, sender}); });
    // A command that does not answer within 120 seconds becomes a failed answer, so the test
    // reports it instead of hanging.
    if (fut.wait_for(120s) != std::future_status::ready) return Answer{true, false, "no answer"};
    return fut.get();
}

// The steps build on each other on one home folder: what one installs, removes or records is the
// starting state of the next.
TEST(CliCommands, SettingsShowInstallAndRemove) {
    Folder root("cli-settings");
    Harness h(root.path());
    // Must exist before the run begins, because the start-up install takes the CLI from the
    // program's folder.
    put_file(root.path() / "program/bin/nuv", "the program's CLI");
    h.run([&](Harness& h) {
        const fs::path command = h.home / ".local/bin/nuv";
        auto settings = parse(h.invoke("get_cli_settings").text);
        ASSERT_TRUE(settings.is_object()) << json::to_text(settings);
        const auto& installs = settings.find("installations")->as_array();
        // Stops the test here on a wrong count, since fixed positions are indexed below: 0 is the
        // CLI and 2 is codex.
        ASSERT_EQ(installs.size(), 4u);
        std::vector<std::string> names;
        for (const auto& i : installs) names.push_back(i.find("name")->as_string());
        EXPECT_EQ(names, (std::vector<std::string>{"cli", "claude-code", "codex", "opencode"}));
        // The first start installed the CLI; no skill is installed by itself.
        EXPECT_EQ(json::to_text(installs[0]),
                  R"({"name":"cli","path":)" + json_text(command.string()) + R"(,"installed":true,"version":"1.0.1"})");
        EXPECT_EQ(json::to_text(installs[2]), R"({"name":"codex","path":)" +
                                                  json_text(cli::agent_skill_path(h.home, "codex")->string()) +
                                                  R"(,"installed":false,"version":null})");
        EXPECT_TRUE(settings.find("install_error")->is_null());
        // The port is known only at run time, so it is read from the service's endpoint. The check
        // covers both a failed read and an absent endpoint.
        auto endpoint = client::read_endpoint(h.data);
        ASSERT_TRUE(endpoint && *endpoint);
        EXPECT_EQ(settings.find("skill_url")->as_string(),
                  fmt::format("http://127.0.0.1:{}/nuv-davo.md", (*endpoint)->port));

        // The access switch.
        EXPECT_EQ(h.invoke("save_cli_settings", R"({"access":{"enabled":false}})").text, "null");
        EXPECT_EQ(json::to_text(*parse(h.invoke("get_cli_settings").text).find("access")), R"({"enabled":false})");
        // The positional form of the access object is accepted too. The value was false just
        // before, so reading back true shows that this call was stored.
        EXPECT_EQ(h.invoke("save_cli_settings", R"({"access":[true]})").text, "null");
        EXPECT_EQ(json::to_text(*parse(h.invoke("get_cli_settings").text).find("access")), R"({"enabled":true})");
        auto refused = h.invoke("save_cli_settings", R"({"access":{}})");
        EXPECT_FALSE(refused.ok);
        EXPECT_NE(refused.text.find("missing field `enabled`"), std::string::npos) << refused.text;
        EXPECT_NE(refused.text.find("access"), std::string::npos) << refused.text;

        auto connection = h.invoke("test_cli_connection");
        ASSERT_TRUE(connection.ok) << connection.text;
        const std::string text = parse(connection.text).as_string();
        // Compares just the message and the opening of the indented JSON object, not the
        // identity's fields.
        EXPECT_TRUE(text.starts_with("NUV 服务已连接\n{\n  \"")) << text;

        // A skill, then a name that is no harness, then a missing argument.
        auto skill = h.invoke("install_cli_integration", R"({"target":"codex","uninstall":false})");
        ASSERT_TRUE(skill.ok) << skill.text;
        const fs::path codex = *cli::agent_skill_path(h.home, "codex");
        // A successful answer is JSON, so its text is parsed first; the refusals are compared as
        // plain text.
        EXPECT_EQ(parse(skill.text).as_string(), "已安装：" + codex.string() + "。请重新启动对应 Harness。");
        EXPECT_TRUE(parse(h.invoke("get_cli_settings").text).find("installations")->as_array()[2].find("installed")->as_bool());
        // Names are matched by case: "codex" was accepted a moment ago, "Codex" is unknown.
        EXPECT_EQ(h.invoke("install_cli_integration", R"({"target":"Codex","uninstall":false})").text, "未知 Harness：Codex");
        // An absent `uninstall` is refused by name rather than read as false.
        auto missing = h.invoke("install_cli_integration", R"({"target":"cli"})");
        EXPECT_FALSE(missing.ok);
        EXPECT_NE(missing.text.find("uninstall"), std::string::npos) << missing.text;
        auto removed_skill = h.invoke("install_cli_integration", R"({"target":"codex","uninstall":true})");
        EXPECT_EQ(parse(removed_skill.text).as_string(), "已卸载：" + codex.string() + "。请重新启动对应 Harness。");
        EXPECT_FALSE(fs::exists(codex));

        // The CLI: removed, then installed again from the program's folder.
        auto removed = h.invoke("install_cli_integration", R"({"target":"cli","uninstall":true})");
        ASSERT_TRUE(removed.ok) << removed.text;
        EXPECT_EQ(parse(removed.text).as_string(), "已卸载：" + command.string());
        EXPECT_FALSE(fs::exists(command));
        EXPECT_FALSE(fs::exists(h.data / "cli-install-path.json"));
        // Removal deletes the binary and the path record but leaves this marker. When the start-up
        // install is refused, as in the foreign-file test below, it is not written at all.
        EXPECT_EQ(file_text(h.data / "cli-initialized"), "1");
        auto installed = h.invoke("install_cli_integration", R"({"target":"cli","uninstall":false})");
        ASSERT_TRUE(installed.ok) << installed.text;
        EXPECT_EQ(parse(installed.text).as_string(),
                  "已安装：" + command.string() + "。终端路径已自动配置，请新开终端运行 nuv。");
        EXPECT_EQ(file_text(command), "the program's CLI");

        // The install-path record: a CLI elsewhere under the home is shown there; one outside it fails the page.
        const fs::path elsewhere = h.home / "tools/nuv";
        put_file(elsewhere, "x");
        // The record is a bare JSON string holding the path, hence json_text().
        put_file(h.data / "cli-install-path.json", json_text(elsewhere.string()));
        auto moved = parse(h.invoke("get_cli_settings").text);
        ASSERT_TRUE(moved.is_object());
        EXPECT_EQ(moved.find("installations")->as_array()[0].find("path")->as_string(), elsewhere.string());
        // A file at the recorded path does not count as installed by being there: the test put
        // this one in place without an install.
        EXPECT_FALSE(moved.find("installations")->as_array()[0].find("installed")->as_bool());
        put_file(h.data / "cli-install-path.json", json_text("/opt/nuv"));
        EXPECT_EQ(h.invoke("get_cli_settings").text, "CLI 安装位置不属于当前用户目录");
        // Takes the refused path away, so that the next failure can come from the damaged receipt
        // alone.
        fs::remove(h.data / "cli-install-path.json");

        // A receipt that is no JSON fails the whole page.
        put_file(cli::receipt_path(*cli::agent_skill_path(h.home, "opencode")), "{");
        put_file(*cli::agent_skill_path(h.home, "opencode"), "mine");
        auto damaged = h.invoke("get_cli_settings");
        EXPECT_FALSE(damaged.ok);
        EXPECT_TRUE(damaged.text.starts_with("安装记录损坏: ")) << damaged.text;
    });
}

// The foreign file is in place before the run, so the start-up install meets it. The settings page
// still loads and carries the refusal in `install_error`.
TEST(CliCommands, AForeignFileAtStartIsLeftAloneAndItsErrorShown) {
    Folder root("cli-foreign");
    Harness h(root.path());
    const fs::path command = h.home / ".local/bin/nuv";
    put_file(command, "someone else's nuv");
    h.run([&](Harness& h) {
        auto settings = parse(h.invoke("get_cli_settings").text);
        ASSERT_TRUE(settings.is_object());
        EXPECT_EQ(settings.find("install_error")->as_string(), "发现同名文件，缺少 NUV 安装记录，未修改");
        EXPECT_FALSE(settings.find("installations")->as_array()[0].find("installed")->as_bool());
        EXPECT_EQ(file_text(command), "someone else's nuv");
        EXPECT_FALSE(fs::exists(h.data / "cli-initialized"));
    });
}

TEST(CliCommands, SkillCopyIntoAChosenFolder) {
    Folder root("cli-skill-copy");
    Harness h(root.path());
    const fs::path chosen = root.path() / "chosen";
    fs::create_directories(chosen);
    // The answers are queued in order, one for each of the three downloads below: the folder, the
    // same folder again, then a cancelled dialog.
    h.desktop.answer_folder(chosen);
    h.desktop.answer_folder(chosen);
    h.desktop.answer_folder(std::nullopt);
    h.run([&](Harness& h) {
        auto written = h.invoke("download_cli_skill", R"({"title":"选择文件夹"})");
        ASSERT_TRUE(written.ok) << written.text;
        EXPECT_EQ(parse(written.text).as_string(), (chosen / "nuv").string());
        for (const auto& doc : cli::skill_documents()) EXPECT_EQ(file_text(chosen / "nuv" / doc.name), doc.text) << doc.name;
        // A copy into a chosen folder is not an installation, so it gets no receipt.
        EXPECT_FALSE(fs::exists(cli::receipt_path(chosen / "nuv/SKILL.md")));
        // The `nuv` folder exists from the first copy, and a second copy fails rather than writing
        // into it.
        auto again = h.invoke("download_cli_skill", R"({"title":"选择文件夹"})");
        EXPECT_FALSE(again.ok);
        EXPECT_TRUE(again.text.starts_with("无法创建 Skill 文件夹：" + (chosen / "nuv").string() + ": ")) << again.text;
        EXPECT_EQ(h.invoke("download_cli_skill", R"({"title":"选择文件夹"})").text, "null");
        EXPECT_EQ(h.desktop.picker_titles().front(), "选择文件夹");
    });
}

// GoogleTest builds a new fixture for each test, so every test has its own key pair and its own
// release server.
class UpdateCommands : public ::testing::Test {
protected:
    std::string config() const {
        return R"({"source":"website","github_url":"","website_url":")" + server.manifest_url() + R"(","follow_language":false})";
    }
    // The channel number is not checked here: the sender in invoke_with_channel ignores its two
    // integer arguments.
    std::string download_args(const std::string& version) const {
        return R"({"config":)" + config() + R"(,"version":")" + version + R"(","onProgress":{"__nuvChannel":7}})";
    }
    SigningKey key;
    ReleaseServer server;
};

TEST_F(UpdateCommands, CheckDownloadWithProgressAndInstall) {
    Folder root("update-install");
    Harness h(root.path());
    const fs::path program = root.path() / "program";
    put_file(program / "nuv-davo", "old program");
    put_file(program / "bin/nuv", "old cli");
    // The padding makes the package arrive in many pieces, so that there is download progress to
    // report.
    const std::string package = updates::testing::program_package("new", 200000);
    server.publish("1.2.0", package, key.sign(package, "1.2.0"));
    h.run([&](Harness& h) {
        // Has to precede the update commands: it supplies the test's public key, the server's
        // certificate and the route from site.test to the loopback port.
        updates::update_environment(h.app->options) = server.environment(key);
        ASSERT_TRUE(h.eventually([&] { return fs::exists(h.data / client::ENDPOINT_FILE); }));
        auto proxy = client::load_proxy_settings(h.data);  // the service's database holds them
        ASSERT_TRUE(proxy) << error_to_string(proxy.error());
        auto checked = h.invoke("check_app_update", R"({"config":)" + config() + "}");
        ASSERT_TRUE(checked.ok) << checked.text;
        // 1.2.0 is newer than the running 1.0.1, hence `available` is true.
        EXPECT_EQ(checked.text, R"({"current_version":"1.0.1","latest_version":"1.2.0","available":true,"notes":"Fixes","download_url":"https://site.test/nuv-davo.zip"})");
        EXPECT_EQ(h.invoke("install_app_update", R"({"version":"1.2.0"})").text, "请先下载更新");

        ChannelLog log;
        auto downloaded = invoke_with_channel(h, "download_app_update", download_args("1.2.0"), log);
        ASSERT_TRUE(downloaded.ok) << downloaded.text;
        EXPECT_EQ(downloaded.text, "null");
        auto messages = log.taken();
        // Guards the index size() - 2 below: at least one "downloading" message must come before
        // the closing "verifying" one.
        ASSERT_GE(messages.size(), 2u);
        EXPECT_EQ(messages.back(), R"({"stage":"verifying","downloaded":0,"total":null})");
        // The last download message must report the whole package, with `downloaded` and `total`
        // both equal to its size.
        EXPECT_EQ(messages[messages.size() - 2],
                  fmt::format(R"({{"stage":"downloading","downloaded":{0},"total":{0}}})", package.size()));
        EXPECT_TRUE(messages.front().starts_with(R"({"stage":"downloading","downloaded":)"));

        // A wrong version is refused without dropping the download, as the install of 1.2.0 below
        // still succeeds.
        EXPECT_EQ(h.invoke("install_app_update", R"({"version":"1.3.0"})").text, "下载的更新版本不一致，请重新下载");
        // The endpoint file must be there before the install, or its absence afterwards would not
        // show that the service was stopped.
        ASSERT_TRUE(h.eventually([&] { return fs::exists(h.data / client::ENDPOINT_FILE); }));
        auto installed = h.invoke("install_app_update", R"({"version":"1.2.0"})");
        ASSERT_TRUE(installed.ok) << installed.text;
        EXPECT_EQ(file_text(program / "nuv-davo"), "#!/bin/sh\necho new\n");
        EXPECT_EQ(file_text(program / "bin/nuv"), "cli new");
        EXPECT_FALSE(fs::exists(h.data / client::ENDPOINT_FILE));  // the service was stopped first
        EXPECT_EQ(h.desktop.restarts(), 1);
    });
}

TEST_F(UpdateCommands, RefusedDownloadsKeepNothing) {
    Folder root("update-refused");
    Harness h(root.path());
    // A second random key pair: neither its id nor its key matches the one in the environment.
    SigningKey stranger;
    const std::string package = updates::testing::program_package("new");
    h.run([&](Harness& h) {
        updates::update_environment(h.app->options) = server.environment(key);
        ASSERT_TRUE(h.eventually([&] { return fs::exists(h.data / client::ENDPOINT_FILE); }));
        ChannelLog log;
        // A good download, then a refused one: nothing stays to install.
        server.publish("1.2.0", package, key.sign(package, "1.2.0"));
        ASSERT_EQ(invoke_with_channel(h, "download_app_update", download_args("1.2.0"), log).text, "null");
        // Same version and same package as the good download, so the signature is the sole reason
        // for the refusal.
        server.publish("1.2.0", package, stranger.sign(package, "1.2.0"));
        auto bad = invoke_with_channel(h, "download_app_update", download_args("1.2.0"), log);
        EXPECT_FALSE(bad.ok);
        EXPECT_TRUE(bad.text.starts_with("更新下载或签名校验失败: ")) << bad.text;
        EXPECT_EQ(h.invoke("install_app_update", R"({"version":"1.2.0"})").text, "请先下载更新");

        // The manifest has moved on to 1.3.0 while 1.2.0 is requested, so the download is refused
        // although the signature is valid.
        server.publish("1.3.0", package, key.sign(package, "1.3.0"));
        EXPECT_EQ(invoke_with_channel(h, "download_app_update", download_args("1.2.0"), log).text,
                  "发布版本已变化，请重新检查更新");
        // Here the request and the manifest agree, but 1.0.1 is the running version, so there is
        // nothing newer to fetch.
        server.publish("1.0.1", package, key.sign(package, "1.0.1"));
        EXPECT_EQ(invoke_with_channel(h, "download_app_update", download_args("1.0.1"), log).text,
                  "当前已是最新版本，请重新检查更新");
        server.set_manifest("{");
        auto broken = invoke_with_channel(h, "download_app_update", download_args("1.2.0"), log);
        EXPECT_TRUE(broken.text.starts_with("无法获取已签名的更新，请确认更新清单和签名已发布: ")) << broken.text;

        // Two downloads at once: the second is refused, the first goes on. A progress channel that cannot
        // deliver does not stop it.
        server.set_manifest(std::nullopt);
        // Takes effect because the manifest override was cleared above; while one is set, the
        // server sends it in place of the published release.
        server.publish("1.2.0", package, key.sign(package, "1.2.0"));
        // Keeps the first download unfinished for 1.5 seconds, the time in which both competing
        // commands below must be refused.
        server.set_download_delay(1500ms);
        // Runs on its own thread because invoke() waits for the answer.
        auto first = std::async(std::launch::async, [&] { return h.invoke("download_app_update", download_args("1.2.0")); });
        // The server logs a request before it delays the answer, so this sees the download while
        // it is waiting. Earlier package requests cannot match, since the broken manifest was
        // requested after them.
        ASSERT_TRUE(h.eventually([&] {
            auto r = server.requests();
            return !r.empty() && r.back() == "GET /nuv-davo.zip";
        }));
        EXPECT_EQ(invoke_with_channel(h, "download_app_update", download_args("1.2.0"), log).text, "更新操作正在进行");
        // Installing is refused by the same message as a second download: the two exclude each
        // other.
        EXPECT_EQ(h.invoke("install_app_update", R"({"version":"1.2.0"})").text, "更新操作正在进行");
        EXPECT_EQ(first.get().text, "null");

        // A channel that cannot deliver is tolerated, but leaving out the argument is an error
        // that names it.
        auto no_channel = h.invoke("download_app_update", R"({"config":)" + config() + R"(,"version":"1.2.0"})");
        EXPECT_FALSE(no_channel.ok);
        EXPECT_NE(no_channel.text.find("onProgress"), std::string::npos) << no_channel.text;
    });
}

}  // namespace
}  // namespace nuv::app::testing
