/*
 * Runs the client's service commands from end to end against either a service that the test CLI
 * starts or a scripted peer in the same data directory. App holds the application state with its
 * thread pools, its recording desktop and its temporary folder; environment variables steer the
 * test CLI, which leaves a log of its calls. A test sets the variables and the peer first, then
 * runs a command to its end and compares the answer or the error text, the desktop's events, the
 * peer's request counts and the log. The quitting flag in the state is shared by the stop and
 * migrate commands and decides whether later commands are let in.
 */
#include "client/endpoint.hpp"
#include "client/service.hpp"
#include "client/tests/peer.hpp"
#include "client/tests/support.hpp"
#include "platform/desktop/recording_desktop.hpp"
#include "protocol/json/record.hpp"

#include <asio/experimental/awaitable_operators.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace nuv;
using namespace nuv::client;
using fixture::Env;
using fixture::Peer;
using fixture::PeerConfig;
using fixture::PeerConnection;
using fixture::Reply;
using fixture::Runtime;
using fixture::TempDir;

// The events the desktop receives when a connection is first made, in this order. A command that
// finds the connection open sends none of them.
const std::vector<std::string> RELOAD = {"data-changed", "history-changed", "settings-changed"};

std::string build_info_text(const char* version, const char* build_id) {
    return json::to_text(BuildInfo{version, build_id, "release", 2});
}

// An application state over a temporary data directory with the test CLI as its CLI.
struct App {
    // Members are destroyed from the bottom up, so this App lets go of the state before the
    // desktop and the two pools that the state was given.
    Runtime rt;
    asio::thread_pool blocking{2};
    TempDir tmp;
    platform::RecordingDesktop desktop;
    std::shared_ptr<AppState> state;
    Env env;
    App() {
        state = std::make_shared<AppState>(desktop, tmp.path() / "data", NUV_TEST_CLI, rt.executor(),
                                           blocking.get_executor());
        // The log lies in the temporary folder, so each App starts with an empty one; cli_log
        // reads the same path.
        env.set("NUV_TEST_LOG", (tmp.path() / "cli.log").c_str());
    }
    ~App() {
        // stop a service the test started
        if (std::filesystem::exists(state->data_directory / ENDPOINT_FILE)) {
            // stop_service refuses while the flag is set, and several tests leave it set. Without
            // this reset the started service would outlive the test.
            state->quitting = false;
            (void)rt.run(stop_service(state));
        }
    }
    // The typed request of the service's information, as the service commands send it.
    std::string info() {
        // Success and failure both become one string, so a test can compare either with a single
        // expectation.
        auto r = rt.run(get_service_info(state));
        return r ? json::to_text(*r) : r.error();
    }
    // The peer gets this App's own data directory, which is where the client looks for a running
    // service. Tests change the returned configuration before they build the Peer from it.
    PeerConfig peer_config(const char* version, const char* build_id) {
        PeerConfig c;
        c.data_directory = state->data_directory;
        c.info = protocol::ServiceInfo{version, 2, build_id, "release", 0, "/peer", state->data_directory.string()};
        return c;
    }
    // One entry for each call of the test CLI, in order. A log that was not written reads as an
    // empty list, which means that the CLI was not called.
    std::vector<std::string> cli_log() {
        std::vector<std::string> lines;
        std::ifstream in(tmp.path() / "cli.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

TEST(ServiceRequest, StartsTheServiceOnceForCommandsThatComeTogether) {
    App app;
    // The lambda is a temporary that the coroutine refers to through its captures. It lives until
    // the whole statement ends, and run blocks until the result is there, so the captures stay
    // valid.
    auto results = app.rt.run([&]() -> asio::awaitable<std::vector<std::string>> {
        using namespace asio::experimental::awaitable_operators;
        auto one = [&]() -> asio::awaitable<std::string> {
            auto r = co_await get_service_info(app.state);
            co_return r ? std::string(r->find("build_id")->as_string()) : r.error();
        };
        // The && operator runs both coroutines at the same time, so the second command arrives
        // while the first is still starting the service.
        auto [a, b] = co_await (one() && one());
        co_return std::vector<std::string>{a, b};
    }());
    // Both callers get an answer, and it comes from a service with the client's own build.
    EXPECT_EQ(results, std::vector<std::string>(2, client_build_info().build_id));
    // The data directory it made for the service is its owner's alone.
    EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(app.state->data_directory).permissions() &
                                    std::filesystem::perms::all),
              0700u);
    EXPECT_EQ(app.desktop.event_names(), RELOAD);
    // One build check and one start for two commands: the second waited for the first one's
    // connection instead of starting another service.
    EXPECT_EQ(app.cli_log(), (std::vector<std::string>{"--build-info", "service serve"}));
    // an open connection is reused: no connect lock, no snapshot, no reload events
    app.desktop.clear_events();
    // The answer is JSON null on success, and the cleared event list must stay empty.
    auto cleared = app.rt.run(clear_all_data(app.state));
    EXPECT_EQ(cleared ? json::to_text(*cleared) : cleared.error(), "null");
    EXPECT_TRUE(app.desktop.events().empty());
}

TEST(ServiceRelay, SendsTheWrittenOperationAndAnswersThePayload) {
    App app;
    // The service is started as for any request, and the reply's payload is the answer.
    auto info = app.rt.run(service_relay(app.state, R"({"operation":"info"})"));
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->find("build_id")->as_string(), client_build_info().build_id);
    EXPECT_EQ(app.desktop.event_names(), RELOAD);
    auto cleared = app.rt.run(service_relay(app.state, R"({"operation":"clear_all_data"})"));
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_EQ(json::to_text(*cleared), "null");
}

// A typed reply whose payload does not read as its kind fails the connection, as a relayed one does.
TEST(ServiceRequest, ATypedReplyThatDoesNotReadFailsTheConnection) {
    App app;
    PeerConfig c = app.peer_config("1.0.1", "release-0000000000000001");
    // The snapshot has to be answered properly, since the connection asks for it while opening.
    // That way the failure comes from the info reply, whose data is a string where an object
    // belongs.
    c.on_request = [](const fixture::PeerRequest& r, PeerConnection&) {
        if (r.operation == "snapshot") return Reply::ok(fixture::snapshot_output());
        return Reply::ok(R"({"type":"info","data":"x"})");
    };
    Peer peer(c);
    EXPECT_EQ(app.info(), "NUV 服务连接失败：通信消息格式无效");
    // The error is not confined to the one request: the connection is closed as well.
    EXPECT_FALSE(app.state->service()->open);
}

TEST(ServiceRequest, ReleaseUpgradesAndKeeps) {
    struct Case {
        const char* service_version;
        const char* cli_version;
        bool replaced;
        std::string outcome;
    } cases[] = {
        {"1.0.1", "1.0.2", true, "release-00000000000000cc"},
        {"1.0.3", "1.0.2", false, "release-00000000000000bb"},
        // a newer service whose build the desktop refuses: nothing is stopped
        {"1.0.0", "1.0.0", false, "NUV 服务版本 1.0.0 低于客户端要求的 1.0.1，请升级 CLI；现有服务未修改"},
    };
    for (const Case& c : cases) {
        App app;
        // These two variables describe the CLI's build and the service it would start. The peer
        // has build ...bb and the CLI ...cc, so the build in the answer tells which of the two
        // services replied.
        app.env.set("NUV_TEST_BUILD_INFO", build_info_text(c.cli_version, "release-00000000000000cc").c_str());
        app.env.set("NUV_TEST_SERVICE_INFO",
                    json::to_text(protocol::ServiceInfo{c.cli_version, 2, "release-00000000000000cc", "release", 0, "/cli",
                                                        ""}).c_str());
        // With the peer at 1.0.1 and the CLI at 1.0.2, the peer is shut down once and ...cc
        // answers. With the peer at 1.0.3 it is kept and ...bb answers.
        Peer peer(app.peer_config(c.service_version, "release-00000000000000bb"));
        auto r = app.rt.run(get_service_info(app.state));
        std::string got = r ? std::string(r->find("build_id")->as_string()) : r.error();
        if (std::string(c.cli_version) == "1.0.0") {
            EXPECT_EQ(got, "NUV 服务版本 1.0.0 低于客户端要求的 1.0.1，请升级 CLI；现有服务未修改");
            // The refusal has to come before any shutdown request, or the user would be left
            // without a service.
            EXPECT_EQ(peer.requests("shutdown"), 0);
            continue;
        }
        EXPECT_EQ(got, c.outcome) << c.service_version;
        EXPECT_EQ(peer.requests("shutdown"), c.replaced ? 1 : 0);
    }
}

TEST(ServiceRequest, Refusals) {
    App app;
    // The flag alone is enough to refuse a command; no service has been started at this point.
    app.state->quitting = true;
    EXPECT_EQ(app.info(), "NUV 正在退出");
    app.state->quitting = false;
    // a service of another channel is left alone
    PeerConfig c = app.peer_config("1.0.1", "dev-0000000000000001");
    c.info.channel = "dev";
    {
        Peer peer(c);
        EXPECT_EQ(app.info(),
                  "NUV 服务构建类型为 dev，当前客户端为 release。请使用相同构建，或通过 NUV_DATA_DIR 隔离开发数据。");
        EXPECT_EQ(peer.requests("shutdown"), 0);
    }
    // a CLI that cannot be started
    App missing;
    // Replaces the state that the constructor made with one whose CLI path does not exist. The
    // destructor then looks for an endpoint file in this new state's directory.
    missing.state = std::make_shared<AppState>(missing.desktop, missing.tmp.path() / "d", "/nonexistent/nuv",
                                               missing.rt.executor(), missing.blocking.get_executor());
    EXPECT_EQ(missing.info(),
              "无法检查 NUV 服务构建：/nonexistent/nuv: No such file or directory");
}

TEST(ServiceRequest, AStartedServiceThatEndsAtOnceIsReportedWithItsOwnReason) {
    struct Case {
        const char* exit_code;
        std::string err;
        std::string expected;
    };
    std::string many;
    for (int i = 1; i <= 30; ++i) many += "line " + std::to_string(i) + "\n";
    const Case cases[] = {
        {"0", "", "NUV 服务启动后立即退出（退出码 0）"},
        {"3", "Error: cannot open the database\nCaused by: permission denied\n",
         "NUV 服务启动后立即退出（退出码 3），最后的错误输出：\nError: cannot open the database\nCaused by: permission denied"},
        // Only the last lines.
        {"1", many, "NUV 服务启动后立即退出（退出码 1），最后的错误输出：\nline 19\nline 20\nline 21\nline 22\nline 23\n"
                    "line 24\nline 25\nline 26\nline 27\nline 28\nline 29\nline 30"},
    };
    for (const Case& c : cases) {
        App app;
        app.env.set("NUV_TEST_SERVE", "exit");
        app.env.set("NUV_TEST_SERVE_EXIT", c.exit_code);
        app.env.set("NUV_TEST_SERVE_STDERR", c.err.c_str());
        EXPECT_EQ(app.info(), c.expected);
        // No connection came about, so the desktop must not be told to reload.
        EXPECT_TRUE(app.desktop.events().empty());
    }
}

TEST(StopService, Outcomes) {
    {
        App app;  // nothing runs
        // Stopping succeeds with nothing running, and the flag stays set afterwards so that no
        // later command starts a service again.
        EXPECT_TRUE(app.rt.run(stop_service(app.state)));
        EXPECT_TRUE(app.state->quitting);
        // The second call is refused by the flag which the first one left, and it must not clear
        // that flag on its way out.
        EXPECT_EQ(app.rt.run(stop_service(app.state)).error(), "NUV 正在退出或迁移数据");
        EXPECT_TRUE(app.state->quitting);
    }
    {
        App app;
        Peer peer(app.peer_config("1.0.1", "release-0000000000000001"));
        EXPECT_TRUE(app.rt.run(stop_service(app.state)));
        EXPECT_EQ(peer.requests("shutdown"), 1);
        EXPECT_FALSE(std::filesystem::exists(app.state->data_directory / ENDPOINT_FILE));
    }
    {
        App app;  // a service that does not answer the shutdown
        PeerConfig c = app.peer_config("1.0.1", "release-0000000000000001");
        c.on_request = [](const fixture::PeerRequest&, PeerConnection&) { return Reply::none(); };
        Peer peer(c);
        EXPECT_EQ(app.rt.run(stop_service(app.state)).error(), "请求超时，已取消本次请求: NUV 请求等待超时");
        // After a failed stop the flag is cleared, so the client can go on working and the stop
        // can be tried again.
        EXPECT_FALSE(app.state->quitting);
    }
}

TEST(MigrateDataDirectory, Outcomes) {
    struct Case {
        const char* env_override;
        const char* exit_code;
        const char* err;
        std::string expected;
        bool restarted;
    } cases[] = {
        {"", "0", "", "null", true},
        {"", "1", "  目标目录不是空的 \n", "迁移失败：目标目录不是空的", false},
        {"", "1", "", "迁移失败：", false},
        {"/forced", "0", "", "数据位置由环境变量指定，请移除 NUV_DATA_DIR / NUV_DESKTOP_DATA_DIR 后重启再调整", false},
    };
    for (const Case& c : cases) {
        App app;
        // Only the second variable varies between the rows. Its empty value counts as not set, as
        // the first three rows show by getting as far as the CLI.
        app.env.set("NUV_DATA_DIR", nullptr);
        app.env.set("NUV_DESKTOP_DATA_DIR", c.env_override);
        app.env.set("NUV_TEST_EXIT", c.exit_code);
        app.env.set("NUV_TEST_STDERR", c.err);
        auto r = app.rt.run(migrate_data_directory(app.state, app.tmp.path() / "new"));
        EXPECT_EQ(r ? json::to_text(*r) : r.error(), c.expected);
        EXPECT_EQ(app.desktop.restarts(), c.restarted ? 1 : 0);
        // Success keeps the flag set until the restart; a failure clears it so that commands work
        // again.
        EXPECT_EQ(app.state->quitting.load(), c.restarted);
        // Only the row with the forced directory is skipped, as it is refused before the CLI is
        // called. The failed migrations did call it, so their arguments are checked too.
        if (std::string(c.expected) != "null" && !std::string(c.env_override).empty()) continue;
        auto log = app.cli_log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0], "service migrate --source " + app.state->data_directory.string() + " --destination " +
                              (app.tmp.path() / "new").string());
    }
    App app;
    app.state->quitting = true;  // a quit or another migration runs
    EXPECT_EQ(app.rt.run(migrate_data_directory(app.state, "/x")).error(), "NUV 正在退出或迁移数据");
    EXPECT_TRUE(app.state->quitting);
}

TEST(Commands, DataDirectoryAndClearAllData) {
    App app;
    Env env;
    env.set("NUV_DATA_DIR", "");
    env.set("NUV_DESKTOP_DATA_DIR", nullptr);
    EXPECT_EQ(json::to_text(get_data_directory(*app.state).value()),
              "{\"directory\":\"" + app.state->data_directory.string() + "\",\"environment_override\":false}");
    EXPECT_EQ(json::to_text(open_data_directory(*app.state).value()), "null");
    EXPECT_EQ(app.desktop.revealed(), std::vector<std::filesystem::path>{app.state->data_directory});

    PeerConfig c = app.peer_config("1.0.1", "release-0000000000000001");
    c.on_request = [](const fixture::PeerRequest& r, PeerConnection&) {
        if (r.operation == "snapshot") return Reply::ok(fixture::snapshot_output());
        // A well-formed reply of another kind is not taken as a confirmation, even though the
        // request itself succeeded.
        return Reply::ok(R"({"type":"strings","data":[]})");
    };
    Peer peer(c);
    auto r = app.rt.run(clear_all_data(app.state));
    EXPECT_EQ(r.error(), "NUV 服务未确认清除数据");
}

}  // namespace
