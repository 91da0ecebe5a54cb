// Connections that never speak, and a service that runs out of descriptors: the stand-in as a process, with
// raw TCP connections to its socket and its web server.

#include "protocol/json/parse.hpp"
#include "standin/log.hpp"
#include "standin/server.hpp"
#include "standin/tests/harness.hpp"
#include "standin/web_server.hpp"

#include <fmt/format.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nuv::standin::testing {
namespace {

namespace op = protocol::operation;

// A TCP connection to 127.0.0.1:port that sends only what it is told to; closed with the object.
class Raw {
public:
    explicit Raw(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    Raw(Raw&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Raw& operator=(Raw&&) = delete;
    ~Raw() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    void send(std::string_view text) const {
        for (std::size_t sent = 0; sent < text.size();) {
            ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }
    // What arrives until the other side ends the connection or `limit` passes; `ended` tells which.
    std::string read_until_end(std::chrono::seconds limit, bool& ended) const {
        std::string got;
        ended = false;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!ended) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) ended = true;
            else got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    bool ended_within(std::chrono::seconds limit) const {
        bool ended = false;
        read_until_end(limit, ended);
        return ended;
    }

private:
    int fd_ = -1;
};

std::uint16_t service_port(const fs::path& data) {
    auto record = client::read_endpoint(data);
    return record && *record ? (*record)->port : 0;
}

std::uint16_t web_port(const fs::path& data) {
    auto record = json::parse(read_file(data / WEB_RECORD_FILE));
    const json::Value* port = record ? record->find("port") : nullptr;
    return port ? static_cast<std::uint16_t>(port->as_uint()) : 0;
}

// The status of GET /web/session on a connection of its own, or -1 when no reply came within `limit` (the
// server closed the connection or did not answer).
int session_status(std::uint16_t port, std::chrono::seconds limit) {
    Raw r(port);
    if (!r.connected()) return -1;
    r.send(fmt::format("GET /web/session HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port));
    bool ended = false;
    std::string got = r.read_until_end(limit, ended);
    return got.starts_with("HTTP/1.1 ") && got.size() >= 12 ? std::stoi(got.substr(9, 3)) : -1;
}

std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// A connection that never sends its hello is closed after the hello's time limit; one that sent it stays.
TEST(StandinConnections, ASocketConnectionWithoutItsHelloIsClosedInTime) {
    Served s;
    ASSERT_TRUE(s.c);
    Raw silent(service_port(s.s.data()));
    ASSERT_TRUE(silent.connected());
    EXPECT_TRUE(silent.ended_within(HELLO_LIMIT + 30s));
    auto info = request(s.rt, s.c, op::Info{});
    EXPECT_TRUE(info) << (info ? "" : error_to_string(info.error()));
    EXPECT_EQ(count_of(read_file(s.s.data() / LOG_FILE), "sent no hello"), 1u);
}

// Silent connections once took the web server's 64 places for two minutes, and a browser got no answer.
// They are closed when they send no request head in a few seconds; a browser gets in beside many of them,
// and again once more of them than one address may hold have been closed.
TEST(StandinConnections, SilentWebConnectionsDoNotLockTheBrowserOut) {
    Served s;
    const std::uint16_t port = web_port(s.s.data());
    ASSERT_NE(port, 0);
    std::vector<Raw> silent;
    for (int i = 0; i < 100; ++i) silent.emplace_back(port);
    EXPECT_EQ(session_status(port, 30s), 401);  // answered: it asks for the code
    EXPECT_TRUE(silent.front().ended_within(60s));
    EXPECT_TRUE(silent.back().ended_within(60s));

    // A connection that asked once and then keeps silent goes the same way.
    Raw kept(port);
    kept.send(fmt::format("GET /web/session HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port));
    EXPECT_TRUE(kept.ended_within(60s));

    std::vector<Raw> flood;
    for (int i = 0; i < 700; ++i) flood.emplace_back(port);
    bool answered = false;
    for (auto until = std::chrono::steady_clock::now() + 90s; !answered && std::chrono::steady_clock::now() < until;) {
        answered = session_status(port, 10s) == 401;
        if (!answered) std::this_thread::sleep_for(250ms);
    }
    EXPECT_TRUE(answered);
}

// With no descriptor left, accepting pauses and tries again, and says so once, rather than retrying at once
// and filling the log; once descriptors are free again, clients are served.
TEST(StandinConnections, RunningOutOfDescriptorsPausesAcceptingAndLogsItOnce) {
    if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit is not installed";
    TempDir dir;
    Standin s(dir.path());
    s.start({}, {"/usr/bin/prlimit", "--nofile=128:128"});
    const fs::path log = s.data() / LOG_FILE;
    std::vector<Raw> silent;
    for (int i = 0; i < 400; ++i) silent.emplace_back(service_port(s.data()));
    constexpr std::string_view FAILED = "accept failed on the service port";
    for (int i = 0; i < 600 && count_of(read_file(log), FAILED) == 0; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(count_of(read_file(log), FAILED), 1u) << read_file(log);
    // A browser that comes meanwhile finds no descriptor for it either.
    Raw browser(web_port(s.data()));
    browser.send("GET /web/session HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::this_thread::sleep_for(3s);
    const std::string during = read_file(log);
    EXPECT_EQ(count_of(during, FAILED), 1u) << during;
    EXPECT_LE(count_of(during, "accept failed on the web port"), 1u) << during;
    EXPECT_LT(count_of(during, "\n"), 30u) << during;

    silent.clear();
    Runtime rt;
    auto c = s.connect(rt);
    ASSERT_TRUE(c);
    auto info = request(rt, c, op::Info{});
    EXPECT_TRUE(info) << (info ? "" : error_to_string(info.error()));
    EXPECT_EQ(count_of(read_file(log), "accepting on the service port again"), 1u) << read_file(log);
}

}  // namespace
}  // namespace nuv::standin::testing
