// A service that dies under the desktop: the desktop's event bridge with the stand-in as a real process,
// started the way the application starts it.

#include "client/endpoint.hpp"
#include "client/event_bridge.hpp"
#include "client/service.hpp"
#include "platform/desktop/recording_desktop.hpp"
#include "protocol/operation.hpp"
#include "standin/tests/harness.hpp"

#include <cstdlib>

namespace nuv::standin::testing {
namespace {

namespace op = protocol::operation;
using Event = platform::RecordingDesktop::Event;

struct Desktop {
    TempDir dir;
    fs::path data = dir.path() / "data";
    fs::path scenario = dir.path() / "scenario.json";
    platform::RecordingDesktop desktop;
    // Declared after what their tasks use, so their threads have ended before that goes.
    asio::thread_pool blocking{1};
    Runtime rt;
    std::shared_ptr<client::AppState> state;

    Desktop() {
        // The services the desktop starts read their faults from here.
        write_file(scenario, "{}");
        ::setenv("NUV_STANDIN_SCENARIO", scenario.c_str(), 1);
        state = std::make_shared<client::AppState>(desktop, data, NUV_STANDIN_EXE, rt.io().get_executor(),
                                                   blocking.get_executor());
    }
    ~Desktop() {
        (void)rt.run(client::stop_service(state));
        ::unsetenv("NUV_STANDIN_SCENARIO");
    }
    std::uint32_t pid() const {
        auto record = client::read_endpoint(data);
        return record && *record ? (*record)->pid : 0;
    }
    // The index of the first event from `from` on that `match` accepts, once one is there (or a while passed).
    template <class Match>
    std::optional<std::size_t> wait_for(std::size_t from, Match match) {
        for (int i = 0; i < 3000; ++i) {
            auto events = desktop.events();
            for (std::size_t at = from; at < events.size(); ++at)
                if (match(events[at])) return at;
            std::this_thread::sleep_for(10ms);
        }
        for (auto& e : desktop.events()) std::fprintf(stderr, "  seen %s %s\n", e.name.c_str(), e.payload.c_str());
        return std::nullopt;
    }
};

bool reload(const Event& e) { return e.name == "data-changed"; }
auto app_error_with(std::string text) {
    return [text](const Event& e) { return e.name == "app-error" && e.payload.find(text) != std::string::npos; };
}

// Killed, the service is reported lost and started again without a command asking for it; when the new start
// fails, that is reported, and the next try (after a pause) succeeds.
TEST(StandinRestart, AServiceThatDiesIsReportedAndStartedAgain) {
    Desktop d;
    auto first = d.rt.run(client::service_request(d.state, op::Info{}));
    ASSERT_TRUE(first) << first.error();
    client::spawn_event_bridge(d.state);
    // The request path restores the interface, then the bridge does once it follows the connection.
    auto restored_by_request = d.wait_for(0, reload);
    ASSERT_TRUE(restored_by_request);
    ASSERT_TRUE(d.wait_for(*restored_by_request + 1, reload));
    const std::uint32_t killed = d.pid();
    ASSERT_NE(killed, 0u);

    ::kill(static_cast<pid_t>(killed), SIGKILL);
    auto lost = d.wait_for(0, app_error_with("NUV 服务连接"));
    ASSERT_TRUE(lost);
    auto restored = d.wait_for(*lost, reload);
    ASSERT_TRUE(restored);
    const std::uint32_t second = d.pid();
    EXPECT_NE(second, killed);
    EXPECT_TRUE(platform::pid_alive(second));
    auto info = d.rt.run(client::service_request(d.state, op::Info{}));
    EXPECT_TRUE(info) << info.error();
    EXPECT_EQ(d.pid(), second) << "the command used the service that the bridge started";

    // The next one dies and cannot start again at first.
    write_file(d.scenario, R"({"exit":{"serve":{"code":3,"stderr":"磁盘已满\n"}}})");
    const std::size_t before = d.desktop.events().size();
    ::kill(static_cast<pid_t>(second), SIGKILL);
    auto failed = d.wait_for(before, app_error_with("NUV 服务重连失败：NUV 服务启动后立即退出（退出码 3）"));
    ASSERT_TRUE(failed);
    EXPECT_NE(d.desktop.events()[*failed].payload.find("磁盘已满"), std::string::npos);
    write_file(d.scenario, "{}");
    ASSERT_TRUE(d.wait_for(*failed, reload));
    EXPECT_TRUE(platform::pid_alive(d.pid()));
}

// A service that the application stops on its way out is not started again.
TEST(StandinRestart, AStopOnQuittingIsNoDeath) {
    Desktop d;
    ASSERT_TRUE(d.rt.run(client::service_request(d.state, op::Info{})));
    client::spawn_event_bridge(d.state);
    ASSERT_TRUE(d.wait_for(0, reload));
    auto stopped = d.rt.run(client::stop_service(d.state));
    ASSERT_TRUE(stopped) << stopped.error();
    ASSERT_TRUE(d.wait_for(0, app_error_with("NUV 服务连接")));
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(fs::exists(d.data / client::ENDPOINT_FILE));
}

}  // namespace
}  // namespace nuv::standin::testing
