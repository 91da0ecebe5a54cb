#include "src/sharing/commands.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "client/share/history.hpp"
#include "client/tests/support/share_service.hpp"

namespace nuv::share {
namespace {
namespace fs = std::filesystem;

// Returned by value into a named variable in the tests, because the commands take their arguments
// by non-const reference.
json::CommandArgs args(const char* command, json::Object members) {
    return json::CommandArgs(command, json::Value(std::move(members)));
}
json::Member m(const char* k, json::Value v) { return json::Member{k, std::move(v)}; }

// Creates missing parent folders, and writes in binary mode so that image signatures reach the
// disk byte for byte.
void write(const fs::path& p, std::string_view content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

const Caller MAIN{"main"};

class ShareCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep tests that run at the same time in separate
        // processes out of each other's folder.
        root = fs::temp_directory_path() / ("nuv-share-cmd-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run with the same process id may have left behind.
        fs::remove_all(root);
        fs::create_directories(root);
        env.data_directory = root / "data";
        env.service = service.service();
        env.documents = (root / "Documents").string();
        // Replaces the default protector of the current user with one based on a key file in the
        // test folder.
        env.protector = client::DataProtector(root / "protect.key");
        // Both lookups succeed but find nothing, so a proxy configured on the machine cannot
        // change the result.
        env.proxy_sources = client::ProxySources{[] { return Result<std::optional<client::SystemProxyConfig>>{}; },
                                                 [](const char*) { return std::optional<std::string>{}; }};
        // The Markdown names one image in Markdown syntax and one in an HTML tag, so both ways of
        // referring to an image are present.
        write(root / "notes/week.md", "# Week\n![pic](img/a.png)\n<img src=\"img/b.png\">\n");
        write(root / "notes/img/a.png", "\x89PNG\r\n\x1a\nrest");
        // Has the name of a PNG but the first bytes of a GIF, to show that the content decides and
        // not the extension.
        write(root / "notes/img/b.png", "GIF89a-not-png");
    }
    void TearDown() override { fs::remove_all(root); }

    Result<json::Value> prepare() {
        auto a = args("prepare_share", {m("path", (root / "notes").string())});
        return prepare_share(a, MAIN, shares);
    }
    // Passes no upload control, so the default applies: no progress callback and no cancel flag.
    Result<json::Value> upload(const std::string& id) {
        auto a = args("upload_share", {m("id", id)});
        return upload_share(a, MAIN, shares, env);
    }
    Result<json::Value> receive(const std::string& code) {
        auto a = args("receive_share", {m("code", code), m("directory", (root / "inbox").string())});
        return receive_share(a, MAIN, env);
    }
    // Success gives an empty text, so one comparison with the expected message also fails when a
    // command unexpectedly succeeds.
    static std::string text(const Result<json::Value>& r) { return r ? "" : error_to_string(r.error()); }
    // Returns a reference into `o`. When `o` is a temporary result, the value has to be used or
    // copied within the same expression. A missing member throws and so fails the test.
    static const json::Value& get(const json::Value& o, std::string_view key) {
        for (const auto& mem : o.as_object())
            if (mem.key == key) return mem.value;
        throw std::runtime_error("no member");
    }

    fs::path root;
    testing::ShareServiceStandIn service;
    Shares shares;
    ShareEnvironment env;
};

// Follows one share from the folder to the service, into another folder and back out of the
// history. The steps build on one another: the cancel at the end, for example, relies on the
// record the upload wrote.
TEST_F(ShareCommands, BuildUploadReceiveRoundTrip) {
    auto prepared = prepare();
    ASSERT_TRUE(prepared) << text(prepared);
    EXPECT_EQ(get(*prepared, "name").as_string(), "notes");
    EXPECT_EQ(get(*prepared, "markdown_count").as_uint(), 1u);
    EXPECT_EQ(get(*prepared, "image_count").as_uint(), 1u);  // b.png holds GIF bytes and is left out
    std::string id = get(*prepared, "id").as_string();
    EXPECT_EQ(id.size(), 36u);

    // This extra reference keeps the package folder alive and gives access to the request key,
    // which the command's answer does not contain.
    auto share = shares.find(id);
    struct stat st{};
    ASSERT_EQ(::stat(share->package_dir->path().c_str(), &st), 0);
    // Only the owner may enter the folder that holds the prepared package.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The file on disk is 36 bytes longer than the size in the answer: a reported 1000 would mean
    // a file of 1036.
    EXPECT_EQ(fs::file_size(share->package_path()), get(*prepared, "size").as_uint() + 36);
    // No package.zip may remain beside the file that is uploaded.
    EXPECT_FALSE(fs::exists(share->package_dir->path() / "package.zip"));

    auto uploaded = upload(id);
    ASSERT_TRUE(uploaded) << text(uploaded);
    std::string code = get(*uploaded, "code").as_string();
    auto stored = service.shares();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].request_id, id);
    // The service must receive the same key the share holds, as cancelling later depends on the
    // two matching.
    EXPECT_EQ(stored[0].request_key, share->request_key);

    // A second upload of the same prepared share keeps one history record.
    ASSERT_TRUE(upload(id));
    auto history = get_share_history(MAIN, env);
    ASSERT_TRUE(history) << text(history);
    ASSERT_EQ(history->as_array().size(), 1u);
    EXPECT_EQ(get(history->as_array()[0], "code").as_string(), code);
    ::stat((env.data_directory / "share-history.json").c_str(), &st);
    // Readable and writable by the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The request key is not stored in the clear.
    std::ifstream in(env.data_directory / "share-history.json");
    // Reads the raw file instead of asking the command, since the test is about what stands on the
    // disk.
    std::string file((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(file.find(share->request_key), std::string::npos);

    // The prefix is accepted in lower case here, and in its Chinese form further down.
    auto received = receive("nuv-" + code);
    ASSERT_TRUE(received) << text(received);
    fs::path first = get(*received, "path").as_string();
    EXPECT_EQ(first.filename(), "notes");
    EXPECT_TRUE(fs::exists(first / "week.md"));
    EXPECT_TRUE(fs::exists(first / "img/a.png"));
    // Left out when the package was built, so it cannot arrive either.
    EXPECT_FALSE(fs::exists(first / "img/b.png"));
    auto again = receive("分享码：" + code);
    ASSERT_TRUE(again) << text(again);
    // A second receive into the same directory gets a numbered name and leaves the first folder as
    // it is.
    EXPECT_EQ(fs::path(get(*again, "path").as_string()).filename(), "notes (2)");

    // Closing releases the package folder.
    fs::path folder = share->package_dir->path();
    // The test's own reference has to go first; otherwise close_share would remove the map's entry
    // but the folder would stay.
    share.reset();
    auto c = args("close_share", {m("id", id)});
    EXPECT_TRUE(close_share(c, MAIN, shares));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(text(upload(id)), "分享准备已失效，请重新选择");

    // Works although the prepared share is closed, because the id and key come from the history.
    auto cancel = args("cancel_share", {m("code", code)});
    ASSERT_TRUE(cancel_share(cancel, MAIN, env));
    EXPECT_TRUE(service.shares().empty());
    EXPECT_TRUE(get_share_history(MAIN, env)->as_array().empty());
    auto missing = args("cancel_share", {m("code", code)});
    // The record went with the first cancel, so the second fails on the local lookup.
    EXPECT_EQ(text(cancel_share(missing, MAIN, env)), "找不到分享记录");
}

// Pairs single faults of the service with the exact text the user sees. The upload cases cover
// refused statuses and an incomplete answer; the receive cases cover the lookup, the announced
// size, the digest, the download itself and its address.
TEST_F(ShareCommands, ServiceFaultsGiveTheirTexts) {
    auto prepared = prepare();
    ASSERT_TRUE(prepared);
    std::string id = get(*prepared, "id").as_string();
    struct Case {
        std::function<void(testing::ShareFaults&)> fault;
        bool upload;  // the fault hits the upload, else the receive
        const char* text;
    } cases[] = {
        {[](auto& f) { f.upload_status = 413; }, true, "分享文件不能超过 50 MB"},
        {[](auto& f) { f.upload_status = 429; }, true, "请求过于频繁，请稍后重试"},
        {[](auto& f) { f.upload_status = 302; }, true, "分享服务请求失败，请稍后重试"},
        {[](auto& f) { f.upload_body = R"({"code":"X","name":"n","expiresAt":"e"})"; }, true,
         "分享服务返回无效数据: missing field `size` at line 1 column 1"},
        {[](auto& f) { f.lookup_status = 404; }, false, "分享不可用或已过期"},
        {[](auto& f) { f.lookup_status = 500; }, false, "分享服务请求失败，请稍后重试"},
        {[](auto& f) { f.lookup_body = "{\"name\":"; }, false, "分享信息无效"},
        {[](auto& f) { f.lookup_body = std::string(32769, ' '); }, false, "分享信息过大"},
        {[](auto& f) { f.size_delta = 1; }, false, "下载文件校验失败，请重试"},
        {[](auto& f) { f.wrong_digest = true; }, false, "下载文件校验失败，请重试"},
        {[](auto& f) { f.pad_download = 10; }, false, "下载文件校验失败，请重试"},
        {[](auto& f) { f.truncate_download = true; }, false, "下载中断，请重试"},
        {[](auto& f) { f.download_status = 403; }, false, "分享服务请求失败，请稍后重试"},
        {[](auto& f) { f.download_url = "https://store.test:8443/shares/x/package.zip"; }, false, "分享下载地址无效"},
        {[](auto& f) { f.download_url = "https://evil.test/shares/x/package.zip"; }, false, "分享下载地址无效"},
        {[](auto& f) { f.size_delta = 52428837; }, false, "分享文件不能超过 50 MB"},
    };
    // One faultless upload comes first, since the receive cases need a code that exists at the
    // service.
    auto uploaded = upload(id);
    ASSERT_TRUE(uploaded) << text(uploaded);
    std::string code = get(*uploaded, "code").as_string();
    for (const auto& c : cases) {
        // Resets the faults before each case, so that a text can come only from the one fault set
        // next.
        service.faults = {};
        c.fault(service.faults);
        // The same prepared share serves the upload cases again and again, as a failed upload
        // leaves it in Shares.
        EXPECT_EQ(text(c.upload ? upload(id) : receive(code)), c.text) << c.text;
    }
    service.faults = {};
    // Three characters instead of eight: refused while the code is parsed, before a request is
    // made.
    EXPECT_EQ(text(receive("ABC")), "请输入有效的 8 位分享码");
    // The folder may exist but must be empty, so none of the failed receives left a partial share
    // behind.
    EXPECT_FALSE(fs::exists(root / "inbox") && !fs::is_empty(root / "inbox"));
}

// The record holds the key for cancelling, so a refusal by the service must not delete it.
TEST_F(ShareCommands, CancelRefusalsKeepTheRecord) {
    auto prepared = prepare();
    auto uploaded = upload(get(*prepared, "id").as_string());
    ASSERT_TRUE(uploaded);
    std::string code = get(*uploaded, "code").as_string();
    // The second refusal uses the same code as the first, which works only if the record survived.
    for (auto [status, message] : {std::pair{403, "无法验证此分享的管理权限"}, std::pair{404, "分享不可用或已过期"}}) {
        service.faults.cancel_status = status;
        auto a = args("cancel_share", {m("code", code)});
        EXPECT_EQ(text(cancel_share(a, MAIN, env)), message);
        EXPECT_EQ(get_share_history(MAIN, env)->as_array().size(), 1u);
    }
}

// Covers the case where the share is already public at the service but the local history cannot be
// written. The command reports an error, yet the record must not be lost.
TEST_F(ShareCommands, UploadWithBrokenHistoryKeepsTheCancelKey) {
    auto prepared = prepare();
    fs::create_directories(env.data_directory);
    // Not valid JSON, so the history update fails while reading and the record takes the pending
    // path.
    write(env.data_directory / "share-history.json", "{broken");
    auto uploaded = upload(get(*prepared, "id").as_string());
    // Only the beginning is compared: the message and its causes are joined with ": ", and the
    // last part is the parser's own wording.
    EXPECT_TRUE(text(uploaded).starts_with("分享已上传，但本地记录保存失败: 分享记录文件损坏: ")) << text(uploaded);
    EXPECT_TRUE(fs::exists(env.data_directory / "share-history.pending.json"));
    // Once the history is readable again the record comes back, and the share can be cancelled.
    fs::remove(env.data_directory / "share-history.json");
    // Reading the history is enough to bring the pending record back; no separate recovery step is
    // needed.
    auto history = get_share_history(MAIN, env);
    ASSERT_TRUE(history) << text(history);
    ASSERT_EQ(history->as_array().size(), 1u);
    auto a = args("cancel_share", {m("code", get(history->as_array()[0], "code").as_string())});
    // Success shows that the request id and the key came through the pending file intact, since
    // the service checks them.
    EXPECT_TRUE(cancel_share(a, MAIN, env));
    EXPECT_TRUE(service.shares().empty());
}

// Tries one command with arguments and one without. The empty Shares afterwards shows that the
// refusal came before a package was built.
TEST_F(ShareCommands, OnlyTheMainWindowIsServed) {
    auto a = args("prepare_share", {m("path", (root / "notes").string())});
    EXPECT_EQ(text(prepare_share(a, Caller{"quick-search"}, shares)), "无权访问分享");
    EXPECT_EQ(text(get_share_history(Caller{"quick-search"}, env)), "无权访问分享");
    EXPECT_EQ(shares.size(), 0u);
}

// Goes from the default settings through refused directories and clipboard texts to saved settings
// that switch the clipboard off.
TEST_F(ShareCommands, SettingsAndClipboard) {
    auto got = get_share_settings(MAIN, env);
    ASSERT_TRUE(got);
    // With nothing saved yet, the receiving directory is derived from the Documents folder and the
    // clipboard check is on.
    EXPECT_EQ(get(*got, "directory").as_string(), *env.documents + "/nuv-davo/share");
    EXPECT_TRUE(get(*got, "clipboard").as_bool());
    // A relative path, an empty one and a bare drive are refused alike, because none is a complete
    // directory.
    for (const char* bad : {"relative/dir", "", "C:"}) {
        auto a = args("save_share_settings", {m("settings", json::Object{m("directory", bad), m("clipboard", true)})});
        EXPECT_EQ(text(save_share_settings(a, MAIN, env)), "请选择完整的接收目录") << bad;
    }

    // Returns whatever text the test sets; no text stands for a clipboard without any.
    struct FakeClipboard : shell::Clipboard {
        std::optional<std::string> text;
        Result<std::optional<std::string>> read_text() override { return text; }
        Result<void> write_text(std::string_view) override { return {}; }
    } clip;
    // The first two have a known prefix and a full code. The others each lack one thing: the
    // prefix, the full-width colon, the eighth character, or the text itself.
    struct Case {
        std::optional<std::string> clipboard;
        json::Value expected;
    } cases[] = {
        {"  nuv-abcd2345  ", "ABCD2345"},
        {"分享码：NUV-ABCD2345\n第二行", "ABCD2345"},
        {"ABCD2345", nullptr},
        {"分享码:ABCD2345", nullptr},
        {"NUV-ABCD234", nullptr},
        {std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        clip.text = c.clipboard;
        auto r = share_clipboard(MAIN, env, clip);
        ASSERT_TRUE(r);
        // Compared as JSON text, so that the null results and the strings go through the same
        // check.
        EXPECT_EQ(json::to_text(*r), json::to_text(c.expected)) << c.clipboard.value_or("(none)");
    }
    // The settings are sent as an array here, directory first and then the clipboard flag; this
    // form is accepted as well as the object.
    auto off = args("save_share_settings", {m("settings", json::Array{json::Value((root / "in").string()), json::Value(false)})});
    ASSERT_TRUE(save_share_settings(off, MAIN, env));
    struct stat st{};
    ::stat((env.data_directory / "share-settings.json").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    clip.text = "NUV-ABCD2345";
    // The same kind of text gave a code above, so the null can only come from the setting.
    EXPECT_TRUE(share_clipboard(MAIN, env, clip)->is_null());
    EXPECT_EQ(get(*get_share_settings(MAIN, env), "directory").as_string(), (root / "in").string());
}

// The callback stands in for the service and keeps what it is given, which shows exactly what
// would be forwarded.
TEST(ProxyTestCommand, ForwardsTheSettingsAsEntered) {
    std::vector<std::string> sent;
    ProxyTestRequest request = [&](json::Value proxy) -> Result<json::Value> {
        sent.push_back(json::to_text(proxy));
        return json::Value("代理连接成功");
    };
    // Gives only a URL. The mode then becomes "custom", the remaining fields get their defaults,
    // and the spaces around the URL are kept.
    auto custom = json::CommandArgs("test_proxy_connection", json::Value(json::Object{m("proxy", json::Object{m("url", " 127.0.0.1:7890 ")})}));
    EXPECT_EQ(test_proxy_connection(custom, request)->as_string(), "代理连接成功");
    // A URL of spaces alone counts as none, so the mode becomes "system".
    auto blank = json::CommandArgs("test_proxy_connection", json::Value(json::Object{m("proxy", json::Object{m("url", "  ")})}));
    ASSERT_TRUE(test_proxy_connection(blank, request));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], R"({"mode":"custom","url":" 127.0.0.1:7890 ","username":"","bypass":"","has_password":false})");
    EXPECT_TRUE(sent[1].starts_with(R"({"mode":"system")"));
    // A plain string is not a settings object, so the command refuses it with an argument error.
    auto bare = json::CommandArgs("test_proxy_connection", json::Value(json::Object{m("proxy", "socks5://x")}));
    auto refused = test_proxy_connection(bare, request);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("invalid args `proxy` for command `test_proxy_connection`: "))
        << refused.error().message();
    // Still two: the refused call never reached the callback.
    EXPECT_EQ(sent.size(), 2u);
}

}  // namespace
}  // namespace nuv::share
