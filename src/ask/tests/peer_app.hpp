#pragma once
// The application on the headless shell connected to the scriptable peer instead of the stand-in: the peer
// holds the data directory's connection record before the application starts, so every command's request
// reaches it as the exact frame the application wrote. It keeps each request's operation, answers the
// connection's own requests and lets a test script the rest.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/build_info.hpp"
#include "client/tests/peer.hpp"
#include "protocol/json/write.hpp"
#include "src/app/tests/harness.hpp"

namespace nuv::conversations::testing {

using app::testing::Folder;
using app::testing::Harness;
using client::fixture::PeerConnection;
using client::fixture::PeerRequest;
using client::fixture::Reply;

// Stops the service as the quit path does and lets the event bridge take in the lost connection before the
// application goes: an application torn down while its bridge still forwards can crash in the runtime's
// shut-down.
inline void stop_service_and_settle(Harness& h) {
    auto state = h.app->state;
    if (!state) return;
    auto stopped = asio::co_spawn(h.app->tasks(), client::stop_service(state), asio::use_future);
    stopped.wait_for(std::chrono::seconds(30));
    h.eventually([&] { return !state->service()->open; }, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

// What the peer answers a request that the test scripts; nullopt leaves it to the default (unit).
using Script = std::function<std::optional<Reply>(const PeerRequest&, PeerConnection&)>;

class PeerApp {
public:
    explicit PeerApp(const std::string& name) : folder_(name), harness_(folder_.path()) {
        client::fixture::PeerConfig config;
        config.data_directory = harness_.data;
        const auto& own = client::client_build_info();
        config.info = protocol::ServiceInfo{own.version,           own.protocol_version, own.build_id, own.channel, 0,
                                            "/peer/nuv", harness_.data.string()};
        config.on_request = [this](const PeerRequest& request, PeerConnection& connection) {
            return answer(request, connection);
        };
        peer_ = std::make_unique<client::fixture::Peer>(std::move(config));
    }
    ~PeerApp() { peer_->stop(); }

    // Runs the application with `steps` on the driver thread.
    void run(const std::function<void(Harness&)>& steps) {
        harness_.run([&](Harness& h) {
            steps(h);
            stop_service_and_settle(h);
        });
    }

    // Waits until the event bridge forwards the connection's events: events sent before it subscribed are
    // not seen by the windows.
    bool wait_for_bridge() {
        for (int i = 0; i < 100; ++i) {
            harness_.invoke("get_service_info");
            for (const auto& e : harness_.desktop.events())
                if (e.name == "app-error" && e.payload == R"("bridge-probe")") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    void script(Script s) {
        std::lock_guard lock(mutex_);
        script_ = std::move(s);
    }

    // The operations of `name` the peer received, in order, as JSON text.
    std::vector<std::string> operations(const std::string& name) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [op, text] : seen_)
            if (op == name) out.push_back(text);
        return out;
    }

    client::fixture::Peer& peer() { return *peer_; }
    Harness& harness() { return harness_; }

private:
    Reply answer(const PeerRequest& request, PeerConnection& connection) {
        Script s;
        {
            std::lock_guard lock(mutex_);
            const json::Value* op = request.frame.find("operation");
            seen_.emplace_back(request.operation, op ? json::to_text(*op) : std::string());
            s = script_;
        }
        if (request.operation == "shutdown") {
            connection.send_ok(request.id, client::fixture::UNIT_OUTPUT);
            peer_->stop();
            connection.abort();
            return Reply::none();
        }
        if (request.operation == "snapshot") return Reply::ok(client::fixture::snapshot_output());
        if (request.operation == "info") {
            connection.send_event(R"({"event":"app-error","payload":"bridge-probe"})");
            return Reply::ok(client::fixture::info_output(peer_->config().info));
        }
        if (s)
            if (auto r = s(request, connection)) return std::move(*r);
        return Reply::ok(std::string(client::fixture::UNIT_OUTPUT));
    }

    Folder folder_;
    Harness harness_;
    std::unique_ptr<client::fixture::Peer> peer_;
    std::mutex mutex_;
    Script script_;
    std::vector<std::pair<std::string, std::string>> seen_;
};

// One row of an argument table: the command's arguments and either the operation it sends (the peer
// answering unit, so the command answers null) or the exact failure text, with nothing sent.
struct Case {
    const char* command;
    std::string args;
    std::string expected;
    bool sent = true;
};
inline Case sends(const char* command, std::string args, std::string operation) {
    return {command, std::move(args), std::move(operation), true};
}
inline Case fails(const char* command, std::string args, std::string text) {
    return {command, std::move(args), std::move(text), false};
}

// Runs each case through the dispatcher against the peer.
inline void run_cases(const std::string& name, const std::vector<Case>& cases) {
    PeerApp app(name);
    app.run([&](Harness& h) {
        for (const Case& c : cases) {
            const std::size_t before = app.operations(c.command).size();
            auto answer = h.invoke(c.command, c.args);
            auto ops = app.operations(c.command);
            if (c.sent) {
                EXPECT_TRUE(answer.ok) << c.command << " " << c.args << ": " << answer.text;
                EXPECT_EQ(answer.text, "null") << c.command << " " << c.args;
                ASSERT_EQ(ops.size(), before + 1) << c.command << " " << c.args;
                EXPECT_EQ(ops.back(), c.expected) << c.command << " " << c.args;
            } else {
                EXPECT_FALSE(answer.ok) << c.command << " " << c.args;
                EXPECT_EQ(answer.text, c.expected) << c.command << " " << c.args;
                EXPECT_EQ(ops.size(), before) << c.command << " " << c.args << ": sent";
            }
        }
    });
}

}  // namespace nuv::conversations::testing
