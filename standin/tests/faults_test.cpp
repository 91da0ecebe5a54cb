#include "client/data_directory.hpp"
#include "client/frame_io.hpp"
#include "client/service.hpp"
#include "protocol/json/parse.hpp"
#include "protocol/json/write.hpp"
#include "standin/tests/harness.hpp"

namespace nuv::standin::testing {
namespace {

namespace op = protocol::operation;
using asio::ip::tcp;

// A raw connection that writes any line and reads the service's messages as JSON values.
class RawPeer {
public:
    // Connects synchronously and throws on failure, which fails the test. No call here needs io_
    // to be run.
    explicit RawPeer(const client::Endpoint& e) : socket_(io_) {
        socket_.connect({asio::ip::make_address_v4("127.0.0.1"), e.port});
    }
    void send_line(const std::string& line) { asio::write(socket_, asio::buffer(line)); }
    // Splits the message into the lines of the framing without checking that it is JSON, so broken
    // JSON can be sent in a valid frame. A failed ASSERT leaves just this helper, not the calling
    // test.
    void send_message(const std::string& message) {
        std::string lines;
        ASSERT_TRUE(client::append_message_lines(lines, message));
        send_line(lines);
    }
    // Blocks until a whole message has arrived, joining as many parts as it takes. A closed
    // connection, a bad part line, a failed join and invalid JSON all give nullopt. There is no
    // time limit of its own.
    std::optional<json::Value> read() {
        client::MessageJoiner joiner;
        while (true) {
            auto nl = buffer_.find('\n');
            while (nl == std::string::npos) {
                char buf[4096];
                asio::error_code ec;
                std::size_t n = socket_.read_some(asio::buffer(buf), ec);
                if (ec) return std::nullopt;
                buffer_.append(buf, n);
                nl = buffer_.find('\n');
            }
            // Takes one line with its newline and keeps the rest for the next round or call: with
            // "ab\ncd" in the buffer, nl is 2, three bytes are taken and "cd" stays.
            auto part = client::read_part_line(std::string_view(buffer_).substr(0, nl + 1));
            buffer_.erase(0, nl + 1);
            if (!part) return std::nullopt;
            auto message = joiner.add(std::move(*part));
            if (!message) return std::nullopt;
            if (*message) {
                auto v = json::parse(**message);
                if (!v) return std::nullopt;
                return std::move(*v);
            }
        }
    }

private:
    // Declared before socket_, which is built on it and must be destroyed first.
    asio::io_context io_;
    tcp::socket socket_;
    std::string buffer_;
};

TEST(StandinFaults, BadFramesGetTheirErrorAndTheServiceGoesOn) {
    TempDir dir;
    Standin s(dir.path());
    s.start();
    auto record = client::read_endpoint(s.data());
    ASSERT_TRUE(record && *record);
    RawPeer peer(**record);
    // The hello must come first, with the token from the endpoint record; the requests below are
    // sent once the welcome is in.
    peer.send_message(json::to_text(protocol::Frame(protocol::frame::Hello{2, (*record)->token})));
    auto welcome = peer.read();
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->find("frame")->as_string(), "welcome");

    // This line and the unclosed array below carry no id to answer, so no response is awaited for
    // them. That the later requests are answered on the same connection shows that they did not
    // end it.
    peer.send_line("this is no chunk line\n");
    peer.send_message("{\"frame\":\"request\",\"id\":\"bad-1\",\"operation\":{\"operation\":\"no_such_kind\"}}");
    // The kind is known here but its path is left out, unlike bad-1, where the kind itself is
    // unknown.
    peer.send_message("{\"frame\":\"request\",\"id\":\"bad-2\",\"operation\":{\"operation\":\"add_root\"}}");
    peer.send_message("[1, 2, 3");
    std::string info;
    ASSERT_TRUE(protocol::serialize_Frame(protocol::Frame(protocol::frame::Request{"good", op::Info{}}), info));
    peer.send_message(info);

    std::map<std::string, json::Value> answers;
    // Three answers are due: bad-1, bad-2 and good. They are stored by id, so their order does not
    // matter, and frames that are not responses are passed over. If the service hangs up, read
    // gives nullopt and the test ends instead of looping.
    while (answers.size() < 3) {
        auto frame = peer.read();
        ASSERT_TRUE(frame);
        if (frame->find("frame")->as_string() != "response") continue;
        answers[frame->find("id")->as_string()] = *frame->find("result");
    }
    EXPECT_NE(answers["bad-1"].find("Err"), nullptr);
    EXPECT_NE(json::to_text(answers["bad-1"]).find("no_such_kind"), std::string::npos);
    EXPECT_NE(answers["bad-2"].find("Err"), nullptr);
    ASSERT_NE(answers["good"].find("Ok"), nullptr);
    EXPECT_EQ(answers["good"].find("Ok")->find("type")->as_string(), "info");
}

TEST(StandinFaults, ScenariosThatTheClientsTestsUse) {
    {
        // A record of a dead process: the client finds no service and removes the record.
        TempDir dir;
        Standin s(dir.path());
        auto out = s.cli({"service", "serve"}, R"({"dead_record": true})");
        EXPECT_EQ(out.exit_code, 0u);
        ASSERT_TRUE(fs::exists(s.data() / client::ENDPOINT_FILE));
        Runtime rt;
        auto c = rt.run(client::connect_service(s.data()));
        // Two levels: the call succeeded, yet it holds no connection. A missing service is not an
        // error for the client.
        ASSERT_TRUE(c);
        EXPECT_FALSE(*c);
        EXPECT_FALSE(fs::exists(s.data() / client::ENDPOINT_FILE));
    }
    {
        TempDir dir;
        Standin s(dir.path());
        s.start(R"({"record_protocol": 1})");
        Runtime rt;
        auto c = rt.run(client::connect_service(s.data()));
        ASSERT_FALSE(c);
        EXPECT_NE(error_to_string(c.error()).find("NUV 服务协议版本 1 与客户端 2 不兼容"), std::string::npos);
    }
    {
        // An event burst right behind the welcome, then the connection closes after a number of frames.
        TempDir dir;
        Standin s(dir.path());
        // The welcome and five events make six frames, so the connection closes before a response
        // could go out as the seventh. The request must therefore fail for the lost connection and
        // not with the scripted text.
        s.start(R"({"event_burst": 5, "close_after_frames": 6, "errors": {"list_roots": "scripted failure"}})");
        Runtime rt;
        auto c = s.connect(rt);
        ASSERT_TRUE(c);
        auto second = s.connect(rt);
        ASSERT_TRUE(second);
        auto failed = request(rt, second, op::ListRoots{});
        ASSERT_FALSE(failed);
        EXPECT_NE(error_to_string(failed.error()), "scripted failure");  // the sixth frame was the last burst event
        // The client notices the close in its own time, so this waits up to 200 times 10 ms, two
        // seconds.
        for (int i = 0; i < 200 && c->open; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(c->open);
    }
    {
        TempDir dir;
        Standin s(dir.path());
        // The same scripted error without the early close: now the response arrives and its
        // message must come through unchanged.
        s.start(R"({"errors": {"list_roots": "scripted failure"}})");
        Runtime rt;
        auto c = s.connect(rt);
        ASSERT_TRUE(c);
        auto failed = request(rt, c, op::ListRoots{});
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message(), "scripted failure");
    }
}

TEST(StandinFaults, HeldBackWelcomeAndHangingCommands) {
    {
        // The hello is read and never answered: the client gives the handshake up after its limit.
        TempDir dir;
        Standin s(dir.path());
        s.start(R"({"no_welcome": true})");
        Runtime rt;
        auto c = rt.run(client::connect_service(s.data()));
        ASSERT_FALSE(c);
        EXPECT_EQ(error_to_string(c.error()), "NUV 服务握手超时");
        // The service itself goes on: the record stays and the process lives.
        EXPECT_TRUE(fs::exists(s.data() / client::ENDPOINT_FILE));
        EXPECT_TRUE(platform::pid_alive(s.pid()));
        s.kill();
    }
    for (const char* command : {"build-info", "stop"}) {
        SCOPED_TRACE(command);
        TempDir dir;
        Standin s(dir.path());
        // The scenario names the command "build-info", while the command line takes it as the
        // option --build-info.
        std::vector<std::string> args = std::string_view(command) == "stop"
                                             ? std::vector<std::string>{"service", "stop"}
                                             : std::vector<std::string>{"--build-info"};
        const std::string scenario = std::string(R"({"hang": [")") + command + R"("]})";
        // A failed result alone could also mean that the program did not start or broke down. The
        // second run, with the same arguments but no scenario, rules that out.
        auto run = platform::run_hidden_captured({NUV_STANDIN_EXE, args, s.env(scenario), std::nullopt}, 1500ms);
        ASSERT_FALSE(run);  // killed at the limit, not ended by itself
        // Without the scenario the same command ends by itself.
        auto plain = platform::run_hidden_captured({NUV_STANDIN_EXE, args, s.env(), std::nullopt}, 30s);
        ASSERT_TRUE(plain) << error_to_string(plain.error());
    }
}

TEST(StandinMaintenance, RecoverAndMigrate) {
    TempDir dir;
    Standin s(dir.path());
    fs::path xdg = dir.path() / "xdg";
    fs::path location = xdg / client::LOCATION_RECORD;

    // A folder without a database is refused with a reason; one with the database is taken.
    fs::create_directories(dir.path() / "empty");
    auto refused = s.cli({"service", "recover", "--directory", (dir.path() / "empty").string()});
    EXPECT_EQ(refused.exit_code, 1u);
    EXPECT_NE(refused.err.find("nuv.sqlite"), std::string::npos);
    // A refused recover must leave no location record behind, or later commands could be sent to a
    // folder without a database.
    EXPECT_FALSE(fs::exists(location));

    s.start();
    fs::path kb = dir.path() / "kb";
    write_file(kb / "a.md", "# A\n\nmigrated knowledge\n");
    {
        Runtime rt;
        auto c = s.connect(rt);
        ASSERT_TRUE(c);
        // This root is the state looked for after the move. The inner scope ends the client before
        // the service is stopped.
        ASSERT_TRUE(request(rt, c, op::AddRoot{kb.string()}));
    }
    // Moving the data of a running service is refused.
    fs::path moved = dir.path() / "moved";
    auto busy = s.cli({"service", "migrate", "--source", s.data().string(), "--destination", moved.string()});
    EXPECT_EQ(busy.exit_code, 1u);
    EXPECT_FALSE(busy.err.empty());
    // The stop must succeed before the real migration, since a running service's data was just
    // refused.
    ASSERT_EQ(s.cli({"service", "stop"}).exit_code, 0u);

    // A destination that already holds a file is refused too, so a migration cannot mix with other
    // data.
    write_file(dir.path() / "full" / "x.txt", "x");
    auto not_empty = s.cli({"service", "migrate", "--source", s.data().string(), "--destination", (dir.path() / "full").string()});
    EXPECT_EQ(not_empty.exit_code, 1u);

    auto migrated = s.cli({"service", "migrate", "--source", s.data().string(), "--destination", moved.string()});
    ASSERT_EQ(migrated.exit_code, 0u) << migrated.err;
    EXPECT_TRUE(fs::is_regular_file(moved / "nuv.sqlite"));
    EXPECT_FALSE(fs::exists(moved / "cli-instance.lock"));
    EXPECT_TRUE(fs::is_regular_file(s.data() / "nuv.sqlite"));  // the source stays as a backup
    std::string record = read_file(location);
    auto named = json::parse(record);
    ASSERT_TRUE(named && named->is_string());
    // The record is a JSON string holding the canonical path, so the comparison resolves symbolic
    // links in the temporary folder's path as well.
    EXPECT_EQ(named->as_string(), fs::canonical(moved).string());

    // The moved folder serves the same state.
    Standin there(dir.path());
    // The second Standin is not started; it just supplies the environment, in which the data
    // folder is then pointed at the moved copy.
    auto env = there.env();
    for (auto& [k, v] : env)
        if (k == "NUV_DATA_DIR") v = moved.string();
    ASSERT_TRUE(platform::spawn_detached({NUV_STANDIN_EXE, {"service", "serve"}, env, std::nullopt}, [](std::string) {}));
    // Waits for the endpoint record, up to 400 times 25 ms, ten seconds; connecting earlier would
    // find no service.
    for (int i = 0; i < 400 && !fs::exists(moved / client::ENDPOINT_FILE); ++i) std::this_thread::sleep_for(25ms);
    {
        Runtime rt;
        auto c = rt.run(client::connect_service(moved));
        ASSERT_TRUE(c && *c);
        auto roots = request(rt, *c, op::ListRoots{});
        ASSERT_TRUE(roots);
        EXPECT_EQ(roots->get<std::vector<protocol::Root>>().size(), 1u);
        // The process was spawned detached and no Standin object owns it, so it is shut down by
        // request and waited for before the test goes on.
        ASSERT_TRUE(request(rt, *c, op::Shutdown{}));
        EXPECT_TRUE(rt.run(client::wait_service_stopped(moved)));
    }

    // The retained source can be taken back.
    auto recovered = s.cli({"service", "recover", "--directory", s.data().string()});
    EXPECT_EQ(recovered.exit_code, 0u) << recovered.err;
    named = json::parse(read_file(location));
    ASSERT_TRUE(named && named->is_string());
    EXPECT_EQ(named->as_string(), s.data().string());
}

}  // namespace
}  // namespace nuv::standin::testing
