#include "client/http/client.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "client/share/service.hpp"
#include "client/tests/support/share_service.hpp"

namespace nuv::client {
namespace {

using testing::PlainHttpServer;
using testing::PlainRequest;
using testing::PlainResponse;
using testing::TestProxy;

NetworkProxy through(std::string address) {
    NetworkProxy p;
    p.http_proxy = p.https_proxy = parse_url(address).value();
    return p;
}

// A server on loopback that takes each connection, reads the start of what comes and closes it without a word.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0 || stop_) {
                    if (c >= 0) ::close(c);
                    return;
                }
                // A request's head up to its blank line; of a TLS handshake (0x16) only its first byte.
                std::string head;
                char ch;
                while (head.find("\r\n\r\n") == std::string::npos && (head.empty() || head[0] != '\x16') &&
                       ::recv(c, &ch, 1, 0) == 1)
                    head += ch;
                ::close(c);
            }
        });
    }
    ~SilentServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        if (thread_.joinable()) thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A failure is a connection failure only while no connection (with its proxy tunnel and TLS) stands: a server
// that closes without a reply once the request went out, directly or through a proxy's tunnel, broke the
// transfer.
TEST(HttpClient, FailuresAreClassedByHowFarTheExchangeGot) {
    SilentServer silent;
    ASSERT_NE(silent.port(), 0);
    TestProxy proxy;
    TestProxy guarded(std::pair{std::string("me"), std::string("secret")});
    // A port bound and let go again: nobody listens there.
    const std::uint16_t refused = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), n);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        ::close(fd);
        return ntohs(a.sin_port);
    }();
    struct Case {
        const char* what;
        std::string url;
        std::optional<std::string> proxy;
        HttpFailure kind;
    } cases[] = {
        {"empty reply", fmt::format("http://127.0.0.1:{}/", silent.port()), std::nullopt, HttpFailure::Transfer},
        {"empty reply through a SOCKS5 tunnel", fmt::format("http://127.0.0.1:{}/", silent.port()),
         fmt::format("socks5://127.0.0.1:{}", proxy.port()), HttpFailure::Transfer},
        {"refused", fmt::format("http://127.0.0.1:{}/", refused), std::nullopt, HttpFailure::Connect},
        {"refused behind a SOCKS5 proxy", fmt::format("http://127.0.0.1:{}/", refused),
         fmt::format("socks5://127.0.0.1:{}", proxy.port()), HttpFailure::Connect},
        {"the proxy refuses the tunnel", fmt::format("https://127.0.0.1:{}/", silent.port()),
         fmt::format("http://127.0.0.1:{}", guarded.port()), HttpFailure::Connect},
        {"TLS cut off inside the tunnel", fmt::format("https://127.0.0.1:{}/", silent.port()),
         fmt::format("http://127.0.0.1:{}", proxy.port()), HttpFailure::Connect},
    };
    for (const Case& c : cases) {
        HttpClientOptions o;
        if (c.proxy) o.proxy = through(*c.proxy);
        HttpRequest r;
        r.url = c.url;
        auto result = HttpClient(o).send(r);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(static_cast<int>(result.error().kind), static_cast<int>(c.kind)) << c.what << ": " << result.error().detail;
    }
}

TEST(HttpClient, RedirectsDropCredentialsOnAnotherHost) {
    PlainHttpServer server([](const PlainRequest& r) {
        if (r.target == "/echo") {
            auto it = r.headers.find("authorization");
            return PlainResponse{200, {}, it == r.headers.end() ? "none" : it->second};
        }
        return PlainResponse{302, {{"Location", r.target == "/same" ? "/echo" : r.headers.at("x-next")}}, ""};
    });
    std::string echo_elsewhere = fmt::format("http://localhost:{}/echo", server.port());
    auto get = [&](unsigned follow, const char* path) {
        HttpClientOptions o;
        o.redirects.max_follow = follow;
        HttpRequest r;
        r.url = fmt::format("http://127.0.0.1:{}{}", server.port(), path);
        r.headers = {{"Authorization", "Bearer secret"}, {"X-Next", echo_elsewhere}};
        return HttpClient(o).send(r).value();
    };
    EXPECT_EQ(get(0, "/same").status, 302);  // returned unchanged by default
    EXPECT_EQ(get(1, "/same").body, "Bearer secret");
    EXPECT_EQ(get(1, "/other").body, "none");
}

TEST(HttpClient, BodyCapProgressAndCancel) {
    PlainHttpServer server([](const PlainRequest&) { return PlainResponse{200, {}, std::string(100000, 'x')}; });
    std::string url = fmt::format("http://127.0.0.1:{}/", server.port());
    HttpClient client;
    HttpRequest capped;
    capped.url = url;
    capped.max_body = 1000;
    EXPECT_EQ(client.send(capped).error().kind, HttpFailure::BodyTooLarge);
    HttpRequest exact = capped;
    exact.max_body = 100000;
    std::uint64_t seen = 0;
    exact.on_progress = [&](const Progress& p) { seen = std::max(seen, p.received); };
    EXPECT_EQ(client.send(exact)->body.size(), 100000u);
    EXPECT_EQ(seen, 100000u);
    std::atomic<bool> cancel{true};
    HttpRequest cancelled;
    cancelled.url = url;
    cancelled.cancel = &cancel;
    EXPECT_EQ(client.send(cancelled).error().kind, HttpFailure::Cancelled);
}

TEST(HttpClient, PublicOnlyJudgesTargetsAndNotTheProxy) {
    PlainHttpServer server([](const PlainRequest&) { return PlainResponse{200, {}, "ok"}; });
    HttpClientOptions direct;
    direct.public_only = true;
    for (std::string url : {fmt::format("http://127.0.0.1:{}/", server.port()), fmt::format("http://localhost:{}/", server.port()),
                            fmt::format("http://[::ffff:127.0.0.1]:{}/", server.port())}) {
        HttpRequest r;
        r.url = url;
        auto result = HttpClient(direct).send(r);
        ASSERT_FALSE(result) << url;
        EXPECT_EQ(result.error().kind, HttpFailure::NotPublic) << url;
        EXPECT_EQ(result.error().detail, NOT_PUBLIC_TEXT);
    }
    // Through a proxy the target is judged before it is handed over; the proxy itself may be on loopback,
    // named "localhost".
    TestProxy proxy;
    for (std::string scheme : {"http", "socks5h"}) {
        HttpClientOptions via = direct;
        via.proxy = through(fmt::format("{}://localhost:{}", scheme, proxy.port()));
        HttpRequest loopback;
        loopback.url = "https://127.0.0.2:9/";
        EXPECT_EQ(HttpClient(via).send(loopback).error().kind, HttpFailure::NotPublic) << scheme;
        HttpRequest unreachable_public;
        unreachable_public.url = "https://192.0.1.1:9/";
        via.connect_timeout = std::chrono::milliseconds(2000);
        via.total_timeout = std::chrono::milliseconds(3000);
        auto r = HttpClient(via).send(unreachable_public);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().kind, HttpFailure::NotPublic) << scheme;
    }
    auto seen = proxy.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "CONNECT 192.0.1.1:9");
    EXPECT_EQ(seen[1], "SOCKS5 192.0.1.1:9");
    EXPECT_EQ(resolve_public_host("10.0.0.1").error().message(), NOT_PUBLIC_TEXT);
    EXPECT_TRUE(resolve_public_host("8.8.8.8"));
    // IPv6 addresses that carry a loopback or private IPv4 address (6to4, Teredo) are judged by it.
    for (const char* embedded : {"2002:7f00:1::", "[2002:7f00:1::1]", "2001:0:4136:e378:8000:63bf:80ff:fffe"}) {
        auto resolved = resolve_public_host(embedded);
        ASSERT_FALSE(resolved) << embedded;
        EXPECT_EQ(resolved.error().message(), NOT_PUBLIC_TEXT) << embedded;
    }
    EXPECT_TRUE(resolve_public_host("2002:808:808::1"));
}

TEST(HttpClient, ShareExchangesThroughProxies) {
    testing::ShareServiceStandIn service;
    auto config = service.service();
    service.put_share({"ABCD2345", "notes", "id", "key", "", "plain"});
    struct Case {
        std::optional<std::pair<std::string, std::string>> credentials;
        std::string scheme;
        std::string seen_prefix;
    } cases[] = {
        {std::nullopt, "http", "CONNECT "},
        {std::pair{std::string("me"), std::string("p@ss")}, "http", "CONNECT "},
        {std::nullopt, "socks5", "SOCKS5 127.0.0.1:"},
        {std::pair{std::string("me"), std::string("p@ss")}, "socks5h", "SOCKS5 "},
    };
    for (const auto& c : cases) {
        TestProxy proxy(c.credentials);
        ProxyInput input;
        input.mode = ProxyMode::Custom;
        input.url = fmt::format("{}://127.0.0.1:{}", c.scheme, proxy.port());
        if (c.credentials) input.username = c.credentials->first, input.password = c.credentials->second;
        ProxySources none{[] { return Result<std::optional<SystemProxyConfig>>{}; },
                          [](const char*) { return std::optional<std::string>{}; }};
        HttpClientOptions o;
        o.proxy = *build_network_proxy(input, none).value();
        o.connect_to = config.connect_to;
        o.ca_file = config.ca_file;
        auto info = lookup_share(HttpClient(o), config, "ABCD2345");
        ASSERT_TRUE(info) << c.scheme << ": " << info.error().message();
        EXPECT_EQ(info->name, "notes");
        auto seen = proxy.seen();
        ASSERT_FALSE(seen.empty()) << c.scheme;
        EXPECT_TRUE(seen[0].starts_with(c.seen_prefix)) << seen[0];
        if (c.credentials) {
            EXPECT_TRUE(seen[0].ends_with(" auth me:p@ss")) << seen[0];
        }
    }
    // A proxy that refuses the credentials is a failed connection, reported without the password.
    TestProxy strict(std::pair{std::string("me"), std::string("right")});
    HttpClientOptions o;
    o.proxy = through(fmt::format("http://me:wrong@127.0.0.1:{}", strict.port()));
    o.connect_to = config.connect_to;
    o.ca_file = config.ca_file;
    auto refused = lookup_share(HttpClient(o), config, "ABCD2345");
    EXPECT_EQ(refused.error().message(), "无法连接分享服务");
    HttpRequest raw = share_service_request(config, "GET", {{"code", "ABCD2345"}});
    auto direct = HttpClient(o).send(raw);
    if (!direct) {
        EXPECT_EQ(direct.error().detail.find("wrong"), std::string::npos) << direct.error().detail;
    }
}

}  // namespace
}  // namespace nuv::client
