#include <sqlite3.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "client/proxy/network_proxy.hpp"
#include "client/proxy/settings.hpp"

namespace nuv::client {
namespace {
namespace fs = std::filesystem;

struct Fake {
    std::map<std::string, std::string> env;
    std::optional<SystemProxyConfig> system;
    bool system_fails = false;
    ProxySources sources() const {
        return ProxySources{
            [this]() -> Result<std::optional<SystemProxyConfig>> {
                if (system_fails) return fail("permission denied");
                return system;
            },
            [this](const char* name) -> std::optional<std::string> {
                auto it = env.find(name);
                if (it == env.end()) return std::nullopt;
                return it->second;
            }};
    }
};

ProxyInput custom(std::string url, std::string user = "", std::string bypass = "") {
    ProxyInput p;
    p.mode = ProxyMode::Custom;
    p.url = std::move(url);
    p.username = std::move(user);
    p.bypass = std::move(bypass);
    return p;
}
ProxyInput system_mode(std::string bypass = "") {
    ProxyInput p;
    p.bypass = std::move(bypass);
    return p;
}

// The proxy chosen for `url`, as text, or "direct".
std::string route(const std::optional<NetworkProxy>& proxy, std::string_view url) {
    if (!proxy) return "direct";
    auto chosen = proxy_for_request(*proxy, parse_url(url).value());
    return chosen ? chosen->text() : "direct";
}

TEST(NetworkProxy, Sources) {
    Fake f;
    f.env = {{"HTTPS_PROXY", "http://env:1"}};
    f.system = SystemProxyConfig{"http=10.0.0.1:8080;https=10.0.0.2:8443", ""};
    ProxyInput none;
    none.mode = ProxyMode::None;
    EXPECT_FALSE(build_network_proxy(none, f.sources()).value());

    f.env.clear();
    auto sys = build_network_proxy(system_mode(), f.sources()).value();
    EXPECT_EQ(route(sys, "http://a.com/"), "http://10.0.0.1:8080/");
    EXPECT_EQ(route(sys, "https://a.com/"), "http://10.0.0.2:8443/");
    f.system = SystemProxyConfig{"10.0.0.1:8080", ""};
    EXPECT_EQ(route(build_network_proxy(system_mode(), f.sources()).value(), "https://a.com/"), "http://10.0.0.1:8080/");
    f.system = SystemProxyConfig{"ftp=10.0.0.3:21", ""};
    EXPECT_FALSE(build_network_proxy(system_mode(), f.sources()).value());

    f.system = SystemProxyConfig{"10.0.0.1:8080", ""};
    f.env = {{"HTTPS_PROXY", "socks5h://env:1080"}};
    EXPECT_EQ(route(build_network_proxy(system_mode(), f.sources()).value(), "https://a.com/"), "socks5h://env:1080/");
    f.env = {{"HTTPS_PROXY", "socks5h://env:1080"}, {"NO_PROXY", "a.com"}, {"REQUEST_METHOD", "GET"}};
    EXPECT_EQ(route(build_network_proxy(system_mode(), f.sources()).value(), "https://a.com/"), "http://10.0.0.1:8080/");
    f.env = {{"HTTP_PROXY", "   "}, {"http_proxy", "http://lower:1"}, {"ALL_PROXY", "http://all:2"}};
    EXPECT_EQ(route(build_network_proxy(system_mode(), f.sources()).value(), "http://a.com/"), "http://all:2/");
    f.env = {{"HTTP_PROXY", "socks4://x:1"}};
    EXPECT_EQ(build_network_proxy(system_mode(), f.sources()).error().message(), "仅支持 HTTP、HTTPS 和 SOCKS5 代理");
    f.env.clear();
    f.system_fails = true;
    EXPECT_EQ(error_to_string(build_network_proxy(system_mode(), f.sources()).error()),
              "无法读取 Windows 系统代理设置: permission denied");
}

TEST(NetworkProxy, CustomAddress) {
    Fake f;
    struct Case {
        ProxyInput input;
        const char* result;  // the https route, or the error
    } cases[] = {
        {custom(""), "请填写代理地址，例如 http://127.0.0.1:7890"},
        {custom("user@10.0.0.9:8080"), "代理地址不能包含用户名或密码"},
        {custom("http://10.0.0.9:8080/path"), "代理地址须为 http://、https:// 或 socks5:// 地址，例如 http://proxy.example.com:8080"},
        {custom("ftp://10.0.0.9"), "代理地址须为 http://、https:// 或 socks5:// 地址，例如 http://proxy.example.com:8080"},
        {custom("10.0.0.9:8080", "  me  "), "http://me@10.0.0.9:8080/"},
        {custom("socks5://10.0.0.9:1080", "a b", ""), "socks5://a%20b@10.0.0.9:1080/"},
    };
    for (const auto& c : cases) {
        auto p = build_network_proxy(c.input, f.sources());
        EXPECT_EQ(p ? route(*p, "https://a.com/") : p.error().message(), c.result) << c.input.url;
    }
    ProxyInput pw = custom("10.0.0.9:8080", "me");
    pw.stored_password = "stored:pw";
    EXPECT_EQ(route(build_network_proxy(pw, f.sources()).value(), "https://a.com/"), "http://me:stored%3Apw@10.0.0.9:8080/");
    pw.password = "typed";
    EXPECT_EQ(route(build_network_proxy(pw, f.sources()).value(), "https://a.com/"), "http://me:typed@10.0.0.9:8080/");
    // A proxy address read from the environment never shows its password in an error.
    f.env = {{"HTTPS_PROXY", "ftp://me:secret@x:1"}};
    auto refused = build_network_proxy(system_mode(), f.sources());
    EXPECT_EQ(error_to_string(refused.error()).find("secret"), std::string::npos);
    EXPECT_EQ(redact_url("http://me:secret@x:1/"), "http://me:***@x:1/");
}

TEST(NetworkProxy, BypassRules) {
    Fake f;
    f.system = SystemProxyConfig{"10.0.0.1:8080", "<local>;exact.com;*.wild.com;[::1];a?c.org"};
    f.env = {{"NO_PROXY", "plain.com,10/8,192.168/16,fd00::/8"}};
    auto p = build_network_proxy(system_mode("user.net; 203.0.113.5"), f.sources()).value();
    struct Case {
        const char* url;
        bool direct;
    } cases[] = {
        {"https://intranet/", true},        {"https://intra.net/", false},
        {"https://exact.com/", true},       {"https://sub.exact.com/", false},
        {"https://x.wild.com/", true},      {"https://wild.com/", false},
        {"https://plain.com/", true},       {"https://a.plain.com/", true},
        {"https://notplain.com/", false},   {"https://10.1.2.3/", true},
        {"https://192.168.9.9/", true},     {"https://[fd12::1]/", true},
        {"https://abc.org/", true},         {"https://abbc.org/", false},
        {"https://user.net/", true},        {"https://203.0.113.5/", true},
        {"https://LOCALHOST/", true},       {"https://127.5.5.5/", true},
        {"https://[::1]/", true},           {"https://[::ffff:127.0.0.1]/", true},
        {"https://app.localhost/", true},   {"https://8.8.8.8/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(route(p, c.url) == "direct", c.direct) << c.url;

    f.system = SystemProxyConfig{"10.0.0.1:8080", "a[b"};
    f.env.clear();
    EXPECT_TRUE(error_to_string(build_network_proxy(system_mode(), f.sources()).error()).starts_with("系统代理绕过规则无效: "));
    f.system = SystemProxyConfig{"10.0.0.1:8080", ""};
    f.env = {{"NO_PROXY", "a[b"}};
    EXPECT_TRUE(build_network_proxy(system_mode(), f.sources()));
}

TEST(NetworkProxy, PublicAddresses) {
    for (const char* pub : {"100.63.255.255", "100.128.0.0", "172.15.255.255", "172.32.0.0", "192.0.1.1",
                            "198.17.255.255", "198.20.0.0", "223.255.255.255", "8.8.8.8", "2001:db9::1", "::ffff:8.8.8.8",
                            // 6to4 and Teredo addresses whose embedded IPv4 addresses are public
                            "2002:808:808::1", "2001:0:4136:e378:8000:63bf:f7f7:f7f7"})
        EXPECT_TRUE(is_public_address(*parse_ip(pub))) << pub;
    for (const char* priv : {"100.64.0.0", "10.0.0.1", "127.0.0.1", "169.254.1.1", "192.168.1.1", "224.0.0.1",
                             "255.255.255.255", "0.1.2.3", "2001:db8::1", "::ffff:10.0.0.1", "64:ff9b::808:808", "::",
                             "::1", "fc00::1", "fe80::1", "ff02::1",
                             // 6to4 of 127.0.0.1, 10.0.0.1 and 192.168.1.1
                             "2002:7f00:1::", "2002:7f00:1:1::1", "2002:a00:1::1", "2002:c0a8:101::",
                             // Teredo with a loopback or private client (inverted) or a private server
                             "2001:0:4136:e378:8000:63bf:80ff:fffe", "2001:0:4136:e378::f5ff:fffe",
                             "2001:0:a00:1:8000:63bf:f7f7:f7f7"})
        EXPECT_FALSE(is_public_address(*parse_ip(priv))) << priv;
}

struct DataDir {
    fs::path path = fs::temp_directory_path() /
                    ("nuv-proxy-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    DataDir() {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~DataDir() { fs::remove_all(path); }
    void preferences(const char* value) {
        sqlite3* db = nullptr;
        sqlite3_open((path / "nuv.sqlite").c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS preferences (id INTEGER PRIMARY KEY, value TEXT)", nullptr, nullptr, nullptr);
        if (value) {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO preferences (id, value) VALUES (1, ?)", -1, &st, nullptr);
            sqlite3_bind_text(st, 1, value, -1, SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
    }
    void credentials(const char* text) { std::ofstream(path / "credentials.json") << text; }
};

TEST(ProxySettings, LoadsFromTheServiceFiles) {
    DataDir d;
    d.credentials(R"({"proxy":"pw"})");
    auto none = load_proxy_settings(d.path).value();  // no database: the key file is not read
    EXPECT_EQ(none.mode, ProxyMode::System);
    EXPECT_FALSE(none.has_password);

    d.preferences(nullptr);
    auto no_row = load_proxy_settings(d.path).value();
    EXPECT_TRUE(no_row.has_password);
    EXPECT_EQ(no_row.stored_password, "pw");

    struct Case {
        const char* settings;
        const char* outcome;  // mode name, or the error
    } cases[] = {
        {R"({"theme":[1,{}],"model_proxy":{"url":" 10.0.0.1:1 "}})", "custom"},
        {R"({"model_proxy":{"url":"   "}})", "system"},
        {R"({"model_proxy":{"mode":null,"url":"x"}})", "custom"},
        {R"({"model_proxy":{"mode":"none","has_password":true}})", "none"},
        {R"({"other":1})", "system"},
        {R"({"model_proxy":null})", "invalid type: null, expected struct ModelProxyWire"},
        {R"({"model_proxy":{"mode":"auto"}})", "unknown variant `auto`, expected one of `system`, `custom`, `none` at line 1 column 24"},
        {R"({"model_proxy":{},"model_proxy":{}})", "duplicate field `model_proxy` at line 1 column 33"},
        {R"({"model_proxy":{}} x)", "The document root must not be followed by other values at line 1 column 20"},
    };
    static const char* MODES[] = {"system", "custom", "none"};
    for (const auto& c : cases) {
        d.preferences(c.settings);
        auto r = load_proxy_settings(d.path);
        EXPECT_EQ(r ? MODES[static_cast<int>(r->mode)] : r.error().message(), std::string(c.outcome)) << c.settings;
    }
    d.preferences(R"({})");
    for (const char* bad : {R"({"proxy":"pw","n":1})", "", "[]"}) {
        d.credentials(bad);
        EXPECT_EQ(load_proxy_settings(d.path).error().message(), "本地密钥文件格式无效") << bad;
    }
    fs::remove(d.path / "credentials.json");
    EXPECT_FALSE(load_proxy_settings(d.path)->has_password);
}

}  // namespace
}  // namespace nuv::client
