#include "client/endpoint.hpp"
#include "client/event_bridge.hpp"
#include "client/tests/peer.hpp"
#include "client/tests/support.hpp"
#include "platform/desktop/recording_desktop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

struct Bridge {
    // What the bridge's task writes into is declared first, so that it outlives the runtime's threads.
    platform::RecordingDesktop desktop;
    std::vector<std::string> relabels;
    std::mutex relabel_mutex;
    TempDir tmp;
    Runtime rt;
    asio::thread_pool blocking{1};
    std::shared_ptr<AppState> state;
    Bridge() {
        state = std::make_shared<AppState>(desktop, tmp.path(), NUV_TEST_CLI, rt.executor(), blocking.get_executor());
        spawn_event_bridge(state, [this](std::string_view language) {
            std::lock_guard lock(relabel_mutex);
            relabels.emplace_back(language);
            return Result<void>{};
        });
    }
    ~Bridge() { state->quitting = true; }
    PeerConfig config() {
        PeerConfig c;
        c.data_directory = tmp.path();
        auto own = client_build_info();
        c.info = protocol::ServiceInfo{own.version, 2, own.build_id, own.channel, 0, "/peer", tmp.path().string()};
        return c;
    }
    // Waits until the recorded events hold `tail` at their end (or a while passed).
    bool wait_for(const std::vector<platform::RecordingDesktop::Event>& tail) {
        for (int i = 0; i < 1000; ++i) {
            auto events = desktop.events();
            if (events.size() >= tail.size() && std::equal(tail.begin(), tail.end(), events.end() - tail.size())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (auto& e : desktop.events()) std::fprintf(stderr, "  seen %s %s\n", e.name.c_str(), e.payload.c_str());
        return false;
    }
};

using E = platform::RecordingDesktop::Event;
const std::vector<E> RESTORED = {{"data-changed", "null"}, {"history-changed", "null"}, {"settings-changed", "null"}};

TEST(EventBridge, RestoresForwardsAndReconnects) {
    Bridge b;
    PeerConfig c = b.config();
    std::mutex m;
    PeerConnection* live = nullptr;
    c.on_request = [&](const fixture::PeerRequest& r, PeerConnection& p) {
        std::lock_guard lock(m);
        live = &p;
        if (r.operation == "snapshot") return Reply::ok(fixture::snapshot_output("en"));
        if (r.operation == "get_settings") return Reply::ok(fixture::settings_output("fr"));
        return Reply::ok(std::string(fixture::UNIT_OUTPUT));
    };
    auto peer = std::make_unique<Peer>(c);
    ASSERT_TRUE(b.wait_for(RESTORED));
    EXPECT_EQ(b.desktop.events().front(), (E{"interface-language-changed", "\"en\""}));
    {
        std::lock_guard lock(m);
        ASSERT_NE(live, nullptr);
    }

    // every event, with or without a request id, becomes its interface event
    live->send_event(R"({"event":"index-progress","payload":{"path":"/kb","count":1,"total":2}})", "some-request");
    live->send_event(R"({"event":"app-error","payload":"坏了"})");
    live->send_event(R"({"event":"settings-changed"})");
    ASSERT_TRUE(b.wait_for({{"index-progress", R"({"path":"/kb","count":1,"total":2})"},
                            {"app-error", "\"坏了\""},
                            {"settings-changed", "null"},
                            {"interface-language-changed", "\"fr\""}}));

    // more than the broadcast holds at once: one lag, no reconnect
    b.desktop.clear_events();
    std::string burst;
    for (int i = 0; i < 2000; ++i) live->send_event(R"({"event":"history-changed"})");
    ASSERT_TRUE(b.wait_for({{"history-changed", "null"}}));
    auto names = b.desktop.event_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "data-changed"), std::count(names.begin(), names.end(), "settings-changed"));
    EXPECT_EQ(peer->connections(), 1);

    // the service goes away: one app-error with the disconnection text; a new service is found again
    // (a clean end of its stream: closing a socket with requests unread would reset the connection instead)
    b.desktop.clear_events();
    live->shutdown_write();
    ASSERT_TRUE(b.wait_for({{"app-error", "\"NUV 服务连接已断开\""}}));
    peer.reset();
    peer = std::make_unique<Peer>(c);
    ASSERT_TRUE(b.wait_for(RESTORED));
}

TEST(EventBridge, ReconnectFailuresAreReportedOncePerText) {
    Bridge b;
    PeerConfig c = b.config();
    c.info.build_id = "release-00000000000000ee";
    c.info.version = "1.0.0";
    Peer peer(c);
    const E refused{"app-error", "\"NUV 服务版本 1.0.0 低于客户端要求的 1.0.1，请升级 CLI；现有服务未修改\""};
    ASSERT_TRUE(b.wait_for({refused}));
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));  // two more attempts at least
    EXPECT_EQ(b.desktop.events(), std::vector<E>{refused});
    EXPECT_GE(peer.connections(), 2);
}

TEST(EventBridge, ASnapshotOfAnotherKindIsReported) {
    Bridge b;
    PeerConfig c = b.config();
    c.on_request = [](const fixture::PeerRequest&, PeerConnection&) { return Reply::ok(std::string(fixture::UNIT_OUTPUT)); };
    Peer peer(c);
    ASSERT_TRUE(b.wait_for({{"app-error", "\"无法恢复 NUV 状态：快照响应无效\""}}));
}

}  // namespace
