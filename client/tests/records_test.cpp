#include "client/share/records.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <latch>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "client/share/files.hpp"
#include "client/share/history.hpp"
#include "platform/process/file_lock.hpp"
#include "protocol/json/text.hpp"

namespace nuv::client {
namespace {
namespace fs = std::filesystem;

TEST(ShareCode, Parses) {
    struct Case {
        const char* text;
        const char* code;  // nullptr: refused
    } cases[] = {
        {"分享码：abcd2345", "ABCD2345"},
        {"share code: nuv-abcd2345", "ABCD2345"},
        {"  NUV-ABCD2345  ", "ABCD2345"},
        {"ABCD2345，后面", "ABCD2345"},
        {"ABCD2345, word", "ABCD2345"},
        {"分享码:ABCD2345", "ABCD2345"},
        {"ABCD23456", nullptr},
        {"ABCD1345", nullptr},
        {"ABCD 2345", nullptr},
        {"请查收 分享码：ABCD2345", nullptr},
        {"NUV-", nullptr},
        {"", nullptr},
        {" \t ", nullptr},
    };
    for (const auto& c : cases) {
        auto r = parse_share_code(c.text);
        if (c.code) EXPECT_EQ(r.value_or("(refused)"), c.code) << c.text;
        else EXPECT_EQ(r ? *r : r.error().message(), "请输入有效的 8 位分享码") << c.text;
    }
}

TEST(DownloadCheck, UrlAndHeaders) {
    ShareService s;
    s.share_host = "share.test";
    s.storage_host = "store.test";
    std::map<std::string, std::string> four = {
        {"authorization", "a"}, {"x-oss-date", "d"}, {"x-oss-content-sha256", "h"}, {"x-oss-security-token", "t"}};
    struct Case {
        std::string url;
        std::map<std::string, std::string> headers;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"https://store.test/shares/x/package.zip", four, nullptr},
        {"HTTPS://STORE.test:443/shares/x/package.zip", four, nullptr},
        {"https://share.test/shares/package.zip", four, nullptr},
        {"http://store.test/shares/x/package.zip", four, "分享下载地址无效"},
        {"https://store.test:8443/shares/x/package.zip", four, "分享下载地址无效"},
        {"https://u@store.test/shares/x/package.zip", four, "分享下载地址无效"},
        {"https://store.test/shares/x/package.zip?a=1", four, "分享下载地址无效"},
        {"https://store.test/shares/x/package.zip#f", four, "分享下载地址无效"},
        {"https://store.test/shares/x/Package.zip", four, "分享下载地址无效"},
        {"https://other.test/shares/x/package.zip", four, "分享下载地址无效"},
        {"not a url", four, "分享下载地址无效"},
    };
    for (auto c : cases) {
        auto r = check_share_download_request({c.url, c.headers}, s);
        EXPECT_EQ(r ? std::string() : r.error().message(), c.error ? c.error : "") << c.url;
    }
    auto with = [&](auto edit) {
        auto h = four;
        edit(h);
        auto r = check_share_download_request({"https://store.test/shares/x/package.zip", h}, s);
        return r ? std::string() : r.error().message();
    };
    EXPECT_EQ(with([](auto& h) { h["Authorization"] = "b"; }), "分享下载请求头重复");
    EXPECT_EQ(with([](auto& h) { h["host"] = "x"; }), "分享下载请求头无效");
    EXPECT_EQ(with([](auto& h) { h["x-oss-date"] = "a\nb"; }), "分享下载请求头无效");
    EXPECT_EQ(with([](auto& h) { h.erase("x-oss-date"), h["X-OSS-DATE"] = "d"; }), "");
    EXPECT_EQ(with([](auto& h) { h.erase("x-oss-date"); }), "分享下载请求头不完整");

    EXPECT_TRUE(json::read_text<DownloadInfo>(R"({"name":"n","size":1,"sha256":"x","download":{"url":"u"},"encryption":null})"));
    EXPECT_FALSE(json::read_text<DownloadInfo>(R"({"name":"n","size":1,"download":{"url":"u","headers":{}}})"));
    auto no_headers = json::read_text<DownloadInfo>(R"({"name":"n","size":1,"sha256":"x","download":{"url":"https://store.test/shares/x/package.zip","headers":null}})");
    ASSERT_TRUE(no_headers);
    EXPECT_EQ(check_share_download_request(no_headers->download, s).error().message(), "分享下载请求头不完整");
}

struct History : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / ("nuv-history-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ShareHistoryFiles files{dir / "data", DataProtector(dir / "key"),
                            [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000)); }};
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir / "data");
    }
    void TearDown() override { fs::remove_all(dir); }
    void put(std::string_view text) { std::ofstream(dir / "data/share-history.json") << text; }
    std::string file(const char* name = "share-history.json") {
        std::ifstream in(dir / "data" / name);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
};

constexpr const char* KEY = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ";

std::string record(const char* code, const char* expires, const char* extra = "") {
    return fmt::format(R"({{"code":"{}","name":"n","shared_at":1,"expires_at":"{}","request_id":"id-{}","request_key":"{}"{}}})",
                       code, expires, code, KEY, extra);
}

TEST_F(History, KeepsCurrentRecordsAndSetsBadOnesAside) {
    EXPECT_TRUE(load_share_history(files)->empty());
    EXPECT_TRUE(fs::exists(dir / "data/share-history.lock"));
    EXPECT_FALSE(fs::exists(dir / "data/share-history.json"));

    // 1'700'000'000'000 ms is 2023-11-14T22:13:20Z.
    put("[" + record("LIVE", "2023-11-14T22:13:20.001Z", R"(,"scoped":true)") + "," +
        record("NOW", "2023-11-14T22:13:20Z") + "," + record("GONE", "2020-01-01T00:00:00+08:00") + "," +
        record("CANC", "2999-01-01T00:00:00Z", R"(,"cancelled":true)") + "," + record("DATE", "2999-01-01") + "," +
        R"({"code":"NOKEY"},[1])" + "]");
    auto kept = load_share_history(files);
    ASSERT_TRUE(kept) << error_to_string(kept.error());
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_EQ((*kept)[0].code, "LIVE");
    std::string text = file();
    EXPECT_EQ(text.find("scoped"), std::string::npos);
    EXPECT_EQ(text.find(KEY), std::string::npos);  // protected on rewrite
    std::string aside = file("share-history.rejected.json");
    for (const char* kept_aside : {"DATE", "NOKEY", "[1]"}) EXPECT_NE(aside.find(kept_aside), std::string::npos) << kept_aside;
    auto again = read_share_history_records(text, files.protector).value();
    EXPECT_EQ(again.records.at(0).request_key, KEY);

    // Nothing to drop: the file is left as it is.
    auto before = fs::last_write_time(dir / "data/share-history.json");
    ASSERT_TRUE(load_share_history(files));
    EXPECT_EQ(fs::last_write_time(dir / "data/share-history.json"), before);

    for (const char* damaged : {"{}", "[", "[] x"}) {
        put(damaged);
        EXPECT_TRUE(error_to_string(load_share_history(files).error()).starts_with("分享记录文件损坏: ")) << damaged;
        EXPECT_EQ(file(), damaged);
    }
}

TEST_F(History, KeyFromAnotherAccountIsSetAside) {
    put("[" + record("MINE", "2999-01-01T00:00:00Z") + "]");
    ASSERT_TRUE(update_share_history(files, [](auto&, std::uint64_t) -> Result<bool> { return true; }));
    ASSERT_EQ(file().find(KEY), std::string::npos);  // now protected
    files.protector = DataProtector(dir / "other-key");
    EXPECT_TRUE(load_share_history(files)->empty());
    EXPECT_NE(file("share-history.rejected.json").find("MINE"), std::string::npos);
}

TEST_F(History, LockWaitIsBounded) {
    auto held = platform::FileLock::acquire(dir / "data/share-history.lock").value();
    files.lock_wait = std::chrono::milliseconds(50);
    EXPECT_EQ(load_share_history(files).error().message(), "分享记录正被占用，请稍后重试");
}

// However many first uses race for a key file that does not exist yet, threads and processes alike, the key
// is made once: every value that any of them sealed opens with the key file that stays.
TEST(DataProtector, ConcurrentFirstUsesShareOneKey) {
    const fs::path dir = fs::temp_directory_path() / ("nuv-protector-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const fs::path key = dir / "nuv-davo" / "data-protection.key";
    constexpr int PROCESSES = 8;
    constexpr int THREADS = 16;

    // The processes wait for the pipe to close, then seal one value each into a file of their own.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < PROCESSES; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(go[1]);
            char c;
            while (::read(go[0], &c, 1) > 0) {
            }
            auto sealed = DataProtector(key).protect(fmt::format("process {}", i));
            if (!sealed) ::_exit(2);
            std::ofstream(dir / fmt::format("sealed-{}", i)) << *sealed;
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    std::vector<std::string> sealed(THREADS);
    std::latch start(THREADS + 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            sealed[i] = DataProtector(key).protect(fmt::format("thread {}", i)).value_or("");
        });
    ::close(go[1]);
    start.arrive_and_wait();
    for (std::thread& t : threads) t.join();
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const DataProtector after(key);
    for (int i = 0; i < THREADS; ++i) EXPECT_EQ(after.unprotect(sealed[i]).value_or("lost"), fmt::format("thread {}", i));
    for (int i = 0; i < PROCESSES; ++i) {
        std::ifstream in(dir / fmt::format("sealed-{}", i));
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(after.unprotect(text).value_or("lost"), fmt::format("process {}", i));
    }
    // Nothing but the key file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(key.parent_path()), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

TEST(Rfc3339, Millis) {
    EXPECT_EQ(rfc3339_millis("1970-01-01T00:00:00Z").value(), 0);
    EXPECT_EQ(rfc3339_millis("1970-01-01T08:00:00.5+08:00").value(), 500);
    EXPECT_EQ(rfc3339_millis("2000-02-29t00:00:00z").value(), 951782400000);
    for (const char* bad : {"2999-01-01", "2001-02-29T00:00:00Z", "2000-01-01T00:00:00", "2000-01-01T25:00:00Z"})
        EXPECT_FALSE(rfc3339_millis(bad)) << bad;
}

}  // namespace
}  // namespace nuv::client
