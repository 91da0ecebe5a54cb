#include "client/connection.hpp"
#include "client/endpoint.hpp"
#include "client/tests/peer.hpp"
#include "client/tests/support.hpp"
#include "client/wire.hpp"
#include "protocol/json/record.hpp"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

#include <csignal>
#include <future>
#include <set>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace nuv;
using namespace nuv::client;
using fixture::Peer;
using fixture::PeerConfig;
using fixture::PeerConnection;
using fixture::Reply;
using fixture::Runtime;
using fixture::TempDir;
using fixture::write_file;

// What connect_service made of a data directory: "none", "open" or the error's full text.
std::string connect_outcome(Runtime& rt, const std::filesystem::path& dir) {
    auto r = rt.run(connect_service(dir));
    if (!r) return error_to_string(r.error());
    return *r ? "open" : "none";
}

PeerConfig config_for(const TempDir& tmp) {
    PeerConfig c;
    c.data_directory = tmp.path();
    c.info = protocol::ServiceInfo{"1.0.1", 2, "release-0000000000000001", "release", 0, "/bin/nuv", tmp.path().string()};
    return c;
}

std::string record(std::uint32_t protocol, std::uint16_t port, std::uint32_t pid) {
    return "{\"protocol_version\":" + std::to_string(protocol) + ",\"port\":" + std::to_string(port) +
           ",\"pid\":" + std::to_string(pid) + ",\"token\":\"t\"}";
}

TEST(ConnectService, WhenNoServiceRuns) {
    Runtime rt;
    TempDir tmp;
    auto path = tmp.path() / ENDPOINT_FILE;
    EXPECT_EQ(connect_outcome(rt, tmp.path()), "none");
    pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    struct Case {
        std::string text;
        std::string expected;
        bool record_stays;
    } cases[] = {
        {record(2, 1, 0), "none", false},
        {record(2, 1, static_cast<std::uint32_t>(dead)), "none", false},
        // a live process that does not listen yet: no service, the record stays for the next poll
        {record(2, 1, static_cast<std::uint32_t>(::getpid())), "none", true},
        {record(1, 1, static_cast<std::uint32_t>(::getpid())),
         "NUV 服务协议版本 1 与客户端 2 不兼容，请升级桌面端或 CLI；现有服务未修改", true},
        {"{\"port\":1}", "NUV 服务连接记录无效: missing field `protocol_version` at line 1 column 1", true},
    };
    for (const Case& c : cases) {
        write_file(path, c.text);
        EXPECT_EQ(connect_outcome(rt, tmp.path()), c.expected) << c.text;
        EXPECT_EQ(std::filesystem::exists(path), c.record_stays) << c.text;
        std::filesystem::remove(path);
    }
}

TEST(ConnectService, HandshakeFaults) {
    Runtime rt;
    struct Case {
        const char* name;
        std::function<void(PeerConfig&)> setup;
        std::string expected;
    } cases[] = {
        {"good", [](PeerConfig&) {}, "open"},
        {"wrong token", [](PeerConfig& c) { c.token = "other"; c.session = nullptr; }, "open"},
        {"peer closes", [](PeerConfig& c) { c.session = [](PeerConnection& p) { p.read_message(); p.close(); }; },
         "NUV 服务握手失败"},
        {"welcome of another process", [](PeerConfig& c) { c.record_pid = static_cast<std::uint32_t>(::getppid()); },
         "NUV 服务身份不匹配，请重新连接"},
        {"welcome of another protocol", [](PeerConfig& c) { c.info.protocol_version = 3; },
         "NUV 服务身份不匹配，请重新连接"},
        {"not a welcome first",
         [](PeerConfig& c) {
             c.session = [](PeerConnection& p) {
                 p.read_message();
                 p.send_event(R"({"event":"data-changed"})");
             };
         },
         "NUV 服务握手失败"},
        {"garbled line",
         [](PeerConfig& c) {
             c.session = [](PeerConnection& p) {
                 p.read_message();
                 p.send_raw("garbage\n");
             };
         },
         "通信帧格式无效"},
        {"over-long line",
         [](PeerConfig& c) {
             c.session = [](PeerConnection& p) {
                 p.read_message();
                 p.send_raw(std::string(200000, 'x'));
             };
         },
         "通信帧不完整或超过上限"},
        {"a valid line that is no frame",
         [](PeerConfig& c) {
             c.session = [](PeerConnection& p) {
                 p.read_message();
                 p.send_message("{\"frame\":\"nonsense\"}");
             };
         },
         "通信消息格式无效"},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        PeerConfig config = config_for(tmp);
        c.setup(config);
        Peer peer(config);
        if (std::string(c.name) == "wrong token") {
            // the record names a token the peer does not accept: it ends the connection unanswered
            write_file(tmp.path() / ENDPOINT_FILE, record(2, peer.port(), static_cast<std::uint32_t>(::getpid())));
            EXPECT_EQ(connect_outcome(rt, tmp.path()), "NUV 服务握手失败") << c.name;
            continue;
        }
        EXPECT_EQ(connect_outcome(rt, tmp.path()), c.expected) << c.name;
    }
}

TEST(ConnectService, NoWelcomeTimesOut) {
    Runtime rt;
    TempDir tmp;
    PeerConfig config = config_for(tmp);
    config.session = [](PeerConnection& p) {
        while (p.read_message()) {
        }
    };
    Peer peer(config);
    EXPECT_EQ(connect_outcome(rt, tmp.path()), "NUV 服务握手超时");
}

// Operations as a forwarding command writes them: the connection's tests send them as text, so that they build
// neither the whole request nor the whole reply.
const std::string INFO = R"({"operation":"info"})";
std::string add_root(std::size_t bytes, char c) {
    return R"({"operation":"add_root","args":{"path":")" + std::string(bytes, c) + R"("}})";
}

// What a relayed request came back with: the payload's JSON text or the error's full text.
std::string outcome(const Result<json::Value>& r) { return r ? json::to_text(*r) : error_to_string(r.error()); }

// A connected client on a peer; the peer's requests go to `on_request`.
struct Connected {
    Runtime rt;
    TempDir tmp;
    std::unique_ptr<Peer> peer;
    std::shared_ptr<ServiceClient> client;
    explicit Connected(std::function<Reply(const fixture::PeerRequest&, PeerConnection&)> on_request,
                       std::function<void(PeerConnection&)> session = nullptr) {
        PeerConfig config = config_for(tmp);
        config.on_request = std::move(on_request);
        config.session = std::move(session);
        peer = std::make_unique<Peer>(config);
        client = rt.run(connect_service(tmp.path())).value();
    }
    std::string request(std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
        return outcome(rt.run(send_request_text(client, INFO, limit)));
    }
};

TEST(SendRequest, RepliesErrorsAndTimeOuts) {
    std::atomic<int> n{0};
    Connected c([&](const fixture::PeerRequest& r, PeerConnection&) {
        switch (n++) {
            case 0: return Reply::ok(fixture::info_output(protocol::ServiceInfo{}));
            case 1: return Reply::err("服务自己的错误");
            case 2: return Reply::none();  // times out
            default: return Reply::ok(std::string(fixture::UNIT_OUTPUT));
        }
        (void)r;
    });
    EXPECT_EQ(c.request(), json::to_text(protocol::ServiceInfo{}));
    EXPECT_EQ(c.request(), "服务自己的错误");
    EXPECT_EQ(c.request(std::chrono::milliseconds(200)), "请求超时，已取消本次请求: NUV 请求等待超时");
    std::string timed_out = c.peer->wait_request("info", 3);
    for (int i = 0; i < 200 && c.peer->cancels().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(c.peer->cancels(), std::vector<std::string>{timed_out});
    // the connection goes on after a time-out
    EXPECT_EQ(c.request(), "null");
    EXPECT_TRUE(c.client->open);
}

// A relayed request's answer is the reply's payload as the service wrote it: member order, members the record
// does not name and every accepted form of the reply go on unchanged.
TEST(SendRequestText, ThePayloadGoesOnAsTheServiceWroteIt) {
    const std::string info =
        R"({"zz":[1,{"b":null}],"version":null,"protocol_version":2,"build_id":"b","channel":"c","pid":7,"executable":"e","data_directory":"d"})";
    struct Case {
        std::string reply;
        std::string answer;
    } cases[] = {
        {R"({"type":"info","data":)" + info + "}", info},
        {R"({"data":)" + info + R"(,"type":"info"})", info},
        {"[11," + info + "]", info},
        {R"(["text","t"])", R"("t")"},
        {R"({"type":"strings","data":["a","二"]})", R"(["a","二"])"},
        {R"({"type":"api","data":{"z":1,"a":[true,-2,0.5]}})", R"({"z":1,"a":[true,-2,0.5]})"},
        {R"({"type":"unit"})", "null"},
        {R"({"type":"unit","data":null})", "null"},
        {"[10,null]", "null"},
        // a whole number beyond 64 bits in a free value, read by the exact reader
        {R"({"type":"api","data":[18446744073709551616]})", "[1.8446744073709552e19]"},
    };
    for (const Case& k : cases) {
        Connected c([&](const fixture::PeerRequest&, PeerConnection&) { return Reply::ok(k.reply); });
        EXPECT_EQ(c.request(), k.answer) << k.reply;
        EXPECT_TRUE(c.client->open) << k.reply;
    }
}

// A reply that does not read, in its envelope or as its kind's record, fails the connection as a frame that
// does not read does, whoever waits for it.
TEST(SendRequestText, RepliesThatDoNotReadFailTheConnection) {
    const char* cases[] = {
        // malformed
        R"({"type":"text"})",
        R"({"type":"text","data":"a","data":"b"})",
        R"({"data":"t"})",
        R"({"type":"unit","data":{}})",
        R"("unit")",
        // array forms the reader refuses
        "[22]",
        R"([37,null])",
        R"([22.0,"t"])",
        R"(["text","t",1])",
        // a kind that does not exist, or a payload of another kind's shape
        R"({"type":"nonsense","data":1})",
        R"({"type":"roots","data":{}})",
        R"({"type":"info","data":"x"})",
        R"(["roots",[{"path":"p"}]])",
        R"({"type":"settings","data":{"theme":1}})",
        R"({"type":"access","data":{"enabled":true,"enabled":false}})",
    };
    for (const char* reply : cases) {
        Connected c([&](const fixture::PeerRequest&, PeerConnection&) { return Reply::ok(reply); });
        EXPECT_EQ(c.request(), "NUV 服务连接失败：通信消息格式无效") << reply;
        EXPECT_FALSE(c.client->open) << reply;
    }
}

// The proxy password that settings and snapshots carry never reaches the interface, in any form of the reply
// and whatever the request was; only whether one is set goes on.
TEST(SendRequestText, TheProxyPasswordIsHidden) {
    const std::string settings = fixture::settings_output("en", "pw-4a1d9");
    const std::string snapshot = fixture::snapshot_output("en", "pw-4a1d9");
    ASSERT_NE(settings.find("pw-4a1d9"), std::string::npos);
    ASSERT_NE(snapshot.find("pw-4a1d9"), std::string::npos);
    const std::string settings_payload = settings.substr(settings.find(R"("data":)") + 7, settings.size() - 1 - (settings.find(R"("data":)") + 7));
    const std::string replies[] = {settings, snapshot, "[24," + settings_payload + "]", R"(["settings",)" + settings_payload + "]"};
    for (const std::string& reply : replies) {
        Connected c([&](const fixture::PeerRequest&, PeerConnection&) { return Reply::ok(reply); });
        const std::string answer = c.request();
        EXPECT_EQ(answer.find("pw-4a1d9"), std::string::npos) << answer;
        EXPECT_EQ(answer.find(R"("password")"), std::string::npos) << answer;
        EXPECT_NE(answer.find(R"("has_password":true)"), std::string::npos) << answer;
        EXPECT_NE(answer.find(R"("language":"en")"), std::string::npos) << answer;
    }
}

TEST(SendRequest, ManyInFlightAreRoutedToTheirOwnWaiters) {
    Connected c([](const fixture::PeerRequest& r, PeerConnection&) {
        return Reply::err(r.id);  // each answer names its request
    });
    std::vector<std::string> ids;
    auto results = c.rt.run([&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out(200);
        std::atomic<int> left{200};
        auto ex = co_await asio::this_coro::executor;
        OneShot<bool> all(ex);
        auto tx = std::make_shared<OneShot<bool>::Sender>(all.sender());
        for (int i = 0; i < 200; ++i) {
            asio::co_spawn(ex, [&, i, tx]() -> asio::awaitable<void> {
                auto r = co_await send_request_text(c.client, INFO, std::chrono::seconds(20));
                out[i] = r ? "?" : r.error().message();
                if (--left == 0) tx->send(true);
            }, asio::detached);
        }
        tx.reset();
        co_await all.receive();
        co_return out;
    }());
    std::set<std::string> distinct(results.begin(), results.end());
    EXPECT_EQ(distinct.size(), 200u);
    for (auto& id : results) EXPECT_EQ(id.size(), 36u) << id;
}

TEST(SendRequest, EndsOfTheConnection) {
    struct Case {
        const char* name;
        std::function<void(PeerConnection&)> on_third;  // what the peer does once three requests wait
        std::string expected;
    } cases[] = {
        {"clean close", [](PeerConnection& p) { p.close(); }, "NUV 服务连接已断开"},
        {"close mid-message",
         [](PeerConnection& p) {
             std::string lines;
             (void)append_message_lines(lines, std::string(40000, 'x'));
             p.send_raw(lines.substr(0, lines.find('\n') + 1));
             p.close();
         },
         "NUV 服务连接失败：分块传输未完成，连接已断开"},
        {"welcome after the handshake",
         [](PeerConnection& p) { p.send_welcome(protocol::ServiceInfo{}); },
         "NUV 服务连接失败：NUV 服务返回了无效消息"},
        {"garbled line", [](PeerConnection& p) { p.send_raw("{]\n"); }, "NUV 服务连接失败：通信帧格式无效"},
    };
    for (const Case& k : cases) {
        std::atomic<int> n{0};
        Connected c([&](const fixture::PeerRequest&, PeerConnection& p) {
            if (++n == 3) k.on_third(p);
            return Reply::none();
        });
        auto events = c.client->events.subscribe(c.rt.executor());
        auto results = c.rt.run([&]() -> asio::awaitable<std::vector<std::string>> {
            using namespace asio::experimental::awaitable_operators;
            auto one = [&]() -> asio::awaitable<std::string> {
                auto r = co_await send_request_text(c.client, INFO, std::chrono::seconds(20));
                co_return r ? std::string("?") : error_to_string(r.error());
            };
            auto [a, b, d] = co_await (one() && one() && one());
            co_return std::vector<std::string>{a, b, d};
        }());
        EXPECT_EQ(results, std::vector<std::string>(3, k.expected)) << k.name;
        EXPECT_FALSE(c.client->open) << k.name;
        // The requests fail before the disconnect is broadcast, so a request's caller can be back before
        // the event is there: look for it for a while.
        auto item = events.try_receive();
        for (int i = 0; !item && i < 2000; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            item = events.try_receive();
        }
        ASSERT_TRUE(item) << k.name;
        auto* envelope = std::get_if<protocol::EventEnvelope>(&*item);
        ASSERT_NE(envelope, nullptr);
        EXPECT_EQ(envelope->event, protocol::ServiceEvent(protocol::service_event::ServiceDisconnected{k.expected}));
        EXPECT_FALSE(events.try_receive()) << k.name << ": reported once";
        EXPECT_EQ(c.request(), "NUV 服务连接已关闭") << k.name;
    }
}

TEST(SendRequest, AFrameTooLargeFailsOnlyItsOwnRequest) {
    Connected c([](const fixture::PeerRequest&, PeerConnection&) { return Reply::ok(std::string(fixture::UNIT_OUTPUT)); });
    auto r = c.rt.run(send_request_text(c.client, add_root(MAX_MESSAGE_BYTES, 'x'), std::chrono::seconds(20)));
    EXPECT_EQ(error_to_string(r.error()), "NUV 服务写入失败：消息超过 64 MiB，请缩小文件或查询范围");
    EXPECT_TRUE(c.client->open);
    EXPECT_EQ(c.request(), "null");
}

TEST(SendRequest, ALimitCoversTheWaitForRoomInTheQueue) {
    // A service that stops reading after the handshake until the test lets it go on: the socket's buffers
    // and then the 32 places of the queue fill up, and a request must wait for room.
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    Connected c(nullptr, [released](PeerConnection& p) {
        p.read_message();
        protocol::ServiceInfo info{"1.0.1", 2, "release-0000000000000001", "release",
                                   static_cast<std::uint32_t>(::getpid()), "/bin/nuv", ""};
        p.send_welcome(info);
        released.wait();
        while (auto frame = p.read_frame()) {
            const json::Value* id = frame->find("id");
            if (id && id->is_string() && frame->find("operation")) p.send_ok(id->as_string(), fixture::UNIT_OUTPUT);
        }
    });
    ASSERT_TRUE(c.client);
    // Let the service go on after a while whatever happens, so that a request that waits without a limit
    // is answered rather than left hanging.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        go.set_value();
    });
    constexpr int FILLERS = 64;
    auto probe = c.rt.run([&]() -> asio::awaitable<std::string> {
        auto ex = co_await asio::this_coro::executor;
        for (int i = 0; i < FILLERS; ++i)
            asio::co_spawn(ex, send_request_text(c.client, add_root(1u << 20, 'f'), std::chrono::seconds(60)),
                           asio::detached);
        asio::steady_timer settle(ex, std::chrono::seconds(1));
        co_await settle.async_wait(asio::use_awaitable);
        co_return outcome(co_await send_request_text(c.client, INFO, std::chrono::milliseconds(300)));
    }());
    releaser.join();
    EXPECT_EQ(probe, "请求超时，已取消本次请求: NUV 请求等待超时");
    EXPECT_EQ(c.request(), "null");  // the connection goes on once the service reads again
}

TEST(SendRequest, TheClosedPlaceholderSendsNothing) {
    Runtime rt;
    auto r = rt.run(send_request_text(closed_service_client(rt.executor()), INFO, std::chrono::seconds(1)));
    EXPECT_EQ(error_to_string(r.error()), "NUV 服务连接已关闭");
}

TEST(SendRequest, AServiceKilledMidRequest) {
    Runtime rt;
    TempDir tmp;
    pid_t child = ::fork();
    if (child == 0) {
        ::setenv("NUV_DATA_DIR", tmp.path().c_str(), 1);
        ::setenv("NUV_TEST_SERVE", "hang", 1);
        ::execl(NUV_TEST_CLI, NUV_TEST_CLI, "service", "serve", nullptr);
        ::_exit(127);
    }
    std::shared_ptr<ServiceClient> client;
    for (int i = 0; i < 500 && !client; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto r = rt.run(connect_service(tmp.path()));
        if (r && *r) client = *r;
    }
    ASSERT_TRUE(client);
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(child, SIGKILL);
    });
    auto r = rt.run(send_request_text(client, INFO, std::chrono::seconds(20)));
    killer.join();
    ::waitpid(child, nullptr, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(error_to_string(r.error()).rfind("NUV 服务连接", 0), 0u) << error_to_string(r.error());
    EXPECT_FALSE(client->open);
}

TEST(SendRequest, BytesRightBehindTheWelcomeAreRead) {
    TempDir tmp;
    PeerConfig config = config_for(tmp);
    config.session = [info = config.info](PeerConnection& p) mutable {
        p.read_message();
        info.pid = static_cast<std::uint32_t>(::getpid());
        std::string both;
        (void)append_message_lines(both, "{\"frame\":\"welcome\",\"info\":" + json::to_text(info) + "}");
        (void)append_message_lines(both, "{\"frame\":\"cancel\",\"id\":\"x\"}");
        p.send_raw(both);  // one write: the cancel frame arrives in the handshake's buffer
        while (p.read_message()) {
        }
    };
    Peer peer(config);
    Runtime rt;
    auto client = rt.run(connect_service(tmp.path())).value();
    ASSERT_TRUE(client);
    for (int i = 0; i < 500 && client->open; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(client->open);  // the reader saw the cancel frame and refused it
}

}  // namespace

TEST(SendRequest, ARuntimeThatEndsWhileARequestWaitsFreesTheRequestAndItsConnection) {
    // A waiting request keeps its connection; a runtime that ends first must take both with it.
    TempDir tmp;
    PeerConfig config = config_for(tmp);
    config.on_request = [](const fixture::PeerRequest&, PeerConnection&) { return Reply::none(); };
    Peer peer(config);
    std::weak_ptr<ServiceClient> weak;
    {
        Runtime rt;
        auto client = rt.run(connect_service(tmp.path())).value();
        ASSERT_TRUE(client);
        weak = client;
        asio::co_spawn(rt.executor(), [client]() -> asio::awaitable<void> {
            (void)co_await send_request_text(client, INFO, std::chrono::seconds(600));
        }, asio::detached);
        client.reset();
        peer.wait_request("info", 1);
    }
    EXPECT_TRUE(weak.expired());
}

namespace {

// The id's form: 36 characters, lower-case hex digits with hyphens at 8, 13, 18 and 23, version 4, the
// RFC 4122 variant.
bool is_v4_id(const std::string& id) {
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen != (id[i] == '-')) return false;
        if (!hyphen && !((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f'))) return false;
    }
    return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

}  // namespace

TEST(NewRequestId, VersionFourIdsNeverRepeatAcrossThreadsOrAFork) {
    // Many ids from several threads at once (each drawing from its own batch of random bytes): all well
    // formed, none twice.
    constexpr int THREADS = 4, EACH = 2000;
    std::vector<std::vector<std::string>> drawn(THREADS);
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([&drawn, t] {
                for (int i = 0; i < EACH; ++i) drawn[t].push_back(new_request_id());
            });
        for (auto& t : threads) t.join();
    }
    std::set<std::string> seen;
    for (const auto& ids : drawn)
        for (const auto& id : ids) {
            EXPECT_TRUE(is_v4_id(id)) << id;
            EXPECT_TRUE(seen.insert(id).second) << id;
        }

    // A forked child holds a copy of its parent's batch: its next ids must not be the ones the parent draws.
    (void)new_request_id();  // this thread's batch is partly used
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string ids;
        for (int i = 0; i < 3; ++i) ids += new_request_id();
        const bool written = ::write(out[1], ids.data(), ids.size()) == static_cast<ssize_t>(ids.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(out[1]);
    std::string from_child(3 * 36, '\0');
    std::size_t got = 0;
    while (got < from_child.size()) {
        const ssize_t n = ::read(out[0], from_child.data() + got, from_child.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(got, from_child.size());
    for (int i = 0; i < 3; ++i) {
        const std::string theirs = from_child.substr(i * 36, 36);
        const std::string ours = new_request_id();
        EXPECT_TRUE(is_v4_id(theirs)) << theirs;
        EXPECT_NE(theirs, ours);
        EXPECT_FALSE(seen.contains(theirs)) << theirs;
    }
}
