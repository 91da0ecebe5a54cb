#pragma once
// The application on the headless shell connected to the scriptable peer instead of the stand-in: each
// invocation yields the command's answer and the exact operations the desktop sent for it, and a test shapes
// the peer's replies per operation.

#include "src/app/tests/harness.hpp"

#include <condition_variable>
#include <map>
#include <memory>

#include "client/build_info.hpp"
#include "client/tests/peer.hpp"
#include "protocol/json/text.hpp"

namespace nuv::app::testing {

// What one invocation did: its answer and the operations that reached the peer meanwhile, as compact JSON.
struct Forwarded {
    Answer answer;
    std::vector<std::string> sent;
};

class PeerHarness {
public:
    explicit PeerHarness(const std::string& name) : root_(name), harness_(root_.path()) {
        // An existing database: the start-up asks for the settings only, and adds no folder.
        client::fixture::write_file(harness_.data / "nuv.sqlite", "");
        const auto& own = client::client_build_info();
        client::fixture::PeerConfig config;
        config.data_directory = harness_.data;
        config.info = protocol::ServiceInfo{own.version, 2, own.build_id, own.channel, 0, "/peer",
                                            harness_.data.string()};
        config.on_request = [this](const client::fixture::PeerRequest& request,
                                   client::fixture::PeerConnection& connection) {
            return answer(request, connection);
        };
        peer_ = std::make_unique<client::fixture::Peer>(config);
    }

    // The peer answers `operation` with this output JSON ({"type": ..., "data": ...}) or error text.
    void reply(const std::string& operation, std::string output_json) {
        std::lock_guard lock(mutex_);
        replies_[operation] = client::fixture::Reply::ok(std::move(output_json));
    }
    void refuse(const std::string& operation, std::string text) {
        std::lock_guard lock(mutex_);
        replies_[operation] = client::fixture::Reply::err(std::move(text));
    }

    // Runs the application with `steps`; the start-up's own request is awaited first.
    void run(const std::function<void(PeerHarness&)>& steps) {
        harness_.run([&](Harness&) {
            peer_->wait_request("get_settings");
            std::this_thread::sleep_for(100ms);  // its reply lands before the steps begin
            {
                std::lock_guard lock(mutex_);
                sent_.clear();
            }
            steps(*this);
        });
    }

    Forwarded invoke(const std::string& command, const std::string& args = "{}") {
        {
            std::lock_guard lock(mutex_);
            sent_.clear();
        }
        Forwarded out;
        out.answer = harness_.invoke(command, args);
        std::lock_guard lock(mutex_);
        out.sent = sent_;
        return out;
    }

    Harness& app() { return harness_; }
    const fs::path& root() const { return root_.path(); }

private:
    client::fixture::Reply answer(const client::fixture::PeerRequest& request,
                                  client::fixture::PeerConnection& connection) {
        if (request.operation == "shutdown") {
            // As a service does: answer, give up the record and the lock, and end the connection, so that the
            // application's event bridge sees the service go before the application itself goes.
            connection.send_ok(request.id, client::fixture::UNIT_OUTPUT);
            peer_->stop();
            connection.abort();
            return client::fixture::Reply::none();
        }
        if (request.operation == "snapshot" || request.operation == "info") return peer_->default_reply(request);
        std::lock_guard lock(mutex_);
        if (const auto* op = request.frame.find("operation")) sent_.push_back(json::to_text(*op));
        auto it = replies_.find(request.operation);
        if (it != replies_.end()) return it->second;
        return client::fixture::Reply::ok(std::string(client::fixture::UNIT_OUTPUT));
    }

    Folder root_;
    Harness harness_;
    std::mutex mutex_;
    std::vector<std::string> sent_;
    std::map<std::string, client::fixture::Reply> replies_;
    // Last, so that it goes first: its sessions use the members above until they are joined.
    std::unique_ptr<client::fixture::Peer> peer_;
};

// One row of a command's table: its arguments and the operation it must send, or the failure that keeps it
// from sending anything.
struct ForwardCase {
    const char* command;
    std::string args;
    std::string sent;  // the operation's JSON; empty when the call must fail before sending
    std::string failure = {};
};

inline std::string invalid_args(const std::string& key, const std::string& command, const std::string& detail) {
    return "invalid args `" + key + "` for command `" + command + "`: " + detail;
}
inline std::string missing_arg(const std::string& key, const std::string& command) {
    return invalid_args(key, command, "command " + command + " missing required key " + key);
}

inline void run_forward_cases(PeerHarness& p, const std::vector<ForwardCase>& cases) {
    for (const ForwardCase& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        auto f = p.invoke(c.command, c.args);
        if (c.sent.empty()) {
            EXPECT_FALSE(f.answer.ok);
            EXPECT_EQ(f.answer.text, c.failure);
            EXPECT_TRUE(f.sent.empty()) << f.sent.front();
        } else {
            EXPECT_TRUE(f.answer.ok) << f.answer.text;
            ASSERT_EQ(f.sent.size(), 1u);
            EXPECT_EQ(f.sent[0], c.sent);
        }
    }
}

}  // namespace nuv::app::testing
