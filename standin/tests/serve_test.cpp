#include "client/build_info.hpp"
#include "client/service.hpp"
#include "platform/process/file_lock.hpp"
#include "protocol/json/text.hpp"
#include "protocol/json/write.hpp"
#include "protocol/settings_args.hpp"
#include "standin/tests/harness.hpp"

namespace nuv::standin::testing {
namespace {

namespace op = protocol::operation;

TEST(StandinServe, BuildInfoIsTheDesktopsOwnAndScenariosChangeIt) {
    TempDir dir;
    Standin s(dir.path());
    auto out = s.cli({"--build-info"});
    ASSERT_EQ(out.exit_code, 0u);
    auto info = json::read_text<protocol::BuildInfo>(out.out);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(*info, client::client_build_info());

    // The second argument is a scenario in JSON. It changes the fields it names and leaves the
    // rest, so build_id still equals the client's own below.
    out = s.cli({"--build-info"}, R"({"build_info": {"channel": "dev", "version": "0.9.0"}})");
    info = json::read_text<protocol::BuildInfo>(out.out);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->channel, "dev");
    EXPECT_EQ(info->version, "0.9.0");
    EXPECT_EQ(info->build_id, client::client_build_info().build_id);

    out = s.cli({"--build-info"}, R"({"exit": {"build-info": {"code": 3, "stderr": "broken build"}}})");
    EXPECT_EQ(out.exit_code, 3u);
    EXPECT_EQ(out.err, "broken build");

    out = s.cli({"--help"});
    EXPECT_EQ(out.exit_code, 0u);
    EXPECT_NE(out.out.find("stand-in"), std::string::npos);
}

TEST(StandinServe, HandshakeInfoShutdownAndTheLock) {
    TempDir dir;
    Standin s(dir.path());
    s.start();
    Runtime rt;
    auto c = s.connect(rt);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->info.pid, s.pid());
    EXPECT_EQ(c->info.build_id, client::client_build_info().build_id);
    EXPECT_TRUE(client::check_service_build(protocol::build_info_of_service(c->info), client::client_build_info()));
    EXPECT_EQ(c->info.data_directory, s.data().string());

    // The record is readable by its owner alone, and a second service on the same folder is refused.
    auto mode = fs::status(s.data() / client::ENDPOINT_FILE).permissions();
    EXPECT_EQ(mode & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    auto probe = platform::probe_file_lock(s.data() / "cli-instance.lock");
    ASSERT_TRUE(probe);
    EXPECT_EQ(*probe, platform::LockProbe::Held);
    Standin second(dir.path());
    auto again = platform::run_hidden_captured({NUV_STANDIN_EXE, {"service", "serve"}, s.env(), std::nullopt}, 60s);
    ASSERT_TRUE(again);
    EXPECT_NE(again->exit_code, 0u);
    EXPECT_NE(again->err.find("NUV 服务已在此数据目录运行"), std::string::npos) << again->err;

    auto info = request(rt, c, op::Info{});
    ASSERT_TRUE(info);
    EXPECT_EQ(info->type(), "info");

    auto bye = request(rt, c, op::Shutdown{});
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->type(), "unit");
    // The reply to Shutdown does not yet mean that the service is gone, so the end is waited for
    // before the endpoint file is looked for.
    auto stopped = rt.run(client::wait_service_stopped(s.data()));
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(fs::exists(s.data() / client::ENDPOINT_FILE));
}

// The data directory holds the index of the user's documents, notes and conversations: what the stand-in
// creates there is its owner's alone, and so is a data directory that a move creates.
TEST(StandinServe, ItsDataIsItsOwnersAlone) {
    TempDir dir;
    Standin s(dir.path());
    // The folder is removed first so that the service has to create it: the mode checked below is
    // then the service's own choice.
    fs::remove(s.data());
    s.start();
    Runtime rt;
    auto c = s.connect(rt);
    ASSERT_TRUE(c);
    ASSERT_TRUE(request(rt, c, op::PutDraft{{"/d.md", "d.md", "draft", "", true}}));
    auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions() & fs::perms::all); };
    EXPECT_EQ(mode(s.data()), 0700u);
    // SQLite keeps the -wal and -shm files while a database in WAL mode is open, so they are
    // checked after a write and before the service is stopped.
    for (const char* name : {"nuv.sqlite", "nuv.sqlite-wal", "nuv.sqlite-shm", "nuv-standin.log"}) {
        ASSERT_TRUE(fs::exists(s.data() / name)) << name;
        EXPECT_EQ(mode(s.data() / name), 0600u) << name;
    }
    c.reset();
    EXPECT_EQ(s.cli({"service", "stop"}).exit_code, 0u);

    fs::path moved = dir.path() / "moved" / "data";
    auto migrated = s.cli({"service", "migrate", "--source", s.data().string(), "--destination", moved.string()});
    ASSERT_EQ(migrated.exit_code, 0u) << migrated.err;
    EXPECT_EQ(mode(moved), 0700u);
    EXPECT_EQ(mode(moved / "nuv.sqlite"), 0600u);
    EXPECT_EQ(mode(moved / "nuv-standin.log"), 0600u);
}

TEST(StandinServe, WrongTokenIsRefused) {
    TempDir dir;
    Standin s(dir.path());
    s.start();
    auto record = client::read_endpoint(s.data());
    ASSERT_TRUE(record && *record);
    auto good = **record;
    auto bad = good;
    bad.token = "not-the-token";
    // Just the token differs: the address still leads to the running service, so the failure comes
    // from the handshake and not from a service that cannot be reached.
    write_file(s.data() / client::ENDPOINT_FILE, json::to_text(bad));
    {
        Runtime rt;
        auto c = rt.run(client::connect_service(s.data()));
        ASSERT_FALSE(c.has_value()) << (*c ? "connected" : "no service");
        EXPECT_EQ(error_to_string(c.error()), "NUV 服务握手失败");
    }
    write_file(s.data() / client::ENDPOINT_FILE, json::to_text(good));
    Runtime rt;
    EXPECT_TRUE(s.connect(rt));
}

// A data directory that cannot be written (a read-only folder or medium) is no running service: it is said to
// be unusable, with the system's reason. Root passes by a folder's modes, so it runs without that power here.
TEST(StandinServe, AReadOnlyDataDirectoryIsNotTakenForARunningService) {
    TempDir dir;
    Standin s(dir.path());
    std::vector<std::string> wrapper;
    if (::geteuid() == 0) {
        if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
        wrapper = {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner"};
    }
    fs::permissions(s.data(), fs::perms::owner_read | fs::perms::owner_exec);
    platform::Command command{NUV_STANDIN_EXE, {"service", "serve"}, s.env(), std::nullopt};
    if (!wrapper.empty()) {
        command.args.insert(command.args.begin(), NUV_STANDIN_EXE);
        command.args.insert(command.args.begin(), wrapper.back());
        command.program = wrapper.front();
    }
    auto served = platform::run_hidden_captured(command, 60s);
    // The modes are given back before the first assertion that can leave the test, so that the
    // temporary folder can still be cleared.
    fs::permissions(s.data(), fs::perms::owner_all);
    ASSERT_TRUE(served) << error_to_string(served.error());
    EXPECT_NE(served->exit_code, 0u);
    EXPECT_NE(served->err.find("应用数据目录不可用：" + s.data().string() + ": Permission denied"), std::string::npos)
        << served->err;
    EXPECT_EQ(served->err.find("已在此数据目录运行"), std::string::npos) << served->err;
    EXPECT_FALSE(fs::exists(s.data() / client::ENDPOINT_FILE));
}

TEST(StandinServe, StopCommandEndsTheService) {
    TempDir dir;
    Standin s(dir.path());
    // With no service running there is nothing to stop, and that counts as success.
    auto none = s.cli({"service", "stop"});
    EXPECT_EQ(none.exit_code, 0u);
    s.start();
    auto stop = s.cli({"service", "stop"});
    EXPECT_EQ(stop.exit_code, 0u) << stop.err;
    EXPECT_FALSE(fs::exists(s.data() / client::ENDPOINT_FILE));
    EXPECT_FALSE(platform::pid_alive(s.pid()));
}

}  // namespace
}  // namespace nuv::standin::testing
