#pragma once
// A scriptable peer that speaks the service's wire over a real loopback socket: it writes the connection
// record, holds the instance lock, answers the handshake and requests as a test tells it, and can misbehave
// in every way a test needs (garbled or over-long lines, late pieces, silence, a close mid-message, bursts
// of events, late replies). It runs on threads of the test, or inside the test CLI as a real process.

#include "platform/process/file_lock.hpp"
#include "protocol/json/value.hpp"
#include "protocol/service_info.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nuv::client::fixture {

// One accepted connection, used from the peer's thread for it. Blocking.
class PeerConnection {
public:
    explicit PeerConnection(int fd) : fd_(fd) {}
    ~PeerConnection();
    PeerConnection(const PeerConnection&) = delete;

    // The next message text, or nullopt at end of stream or on a broken line.
    std::optional<std::string> read_message();
    // The next message read as JSON.
    std::optional<json::Value> read_frame();

    void send_raw(std::string_view bytes);
    void send_message(std::string_view text);
    void send_welcome(const protocol::ServiceInfo& info);
    void send_ok(std::string_view id, std::string_view output_json);
    void send_err(std::string_view id, std::string_view text);
    void send_event(std::string_view event_json, std::optional<std::string> request_id = std::nullopt);
    void shutdown_write();
    // Ends both directions without giving up the descriptor (safe beside a blocked read on another thread).
    void abort();
    void close();

private:
    bool fill();
    std::atomic<int> fd_;  // -1 once closed; closed by the session while the test may abort it
    std::string buffer_;
    std::mutex write_mutex_;
};

struct PeerRequest {
    std::string id;
    std::string operation;
    json::Value frame;
};

// What the peer answers a request with: output JSON (sent as "Ok"), an error text (sent as "Err"), or
// nothing (the request is left unanswered).
struct Reply {
    enum Kind { Ok, Err, None } kind = None;
    std::string text;
    static Reply ok(std::string output_json) { return {Ok, std::move(output_json)}; }
    static Reply err(std::string text) { return {Err, std::move(text)}; }
    static Reply none() { return {None, {}}; }
};

struct PeerConfig {
    std::filesystem::path data_directory;
    std::string token = "peer-token";
    protocol::ServiceInfo info;  // pid 0 here means the process's own id
    std::uint32_t record_protocol = 2;
    std::optional<std::uint32_t> record_pid;  // the record's pid when it should differ from the welcome's
    bool hold_lock = true;
    // The whole session of one connection; the default is `serve`.
    std::function<void(PeerConnection&)> session;
    // The answer to one request of the default session; the default answers with default_reply.
    std::function<Reply(const PeerRequest&, PeerConnection&)> on_request;
};

class Peer {
public:
    explicit Peer(PeerConfig config);
    ~Peer();
    Peer(const Peer&) = delete;

    std::uint16_t port() const noexcept { return port_; }
    const PeerConfig& config() const noexcept { return config_; }

    // The default session: checks the hello (a wrong token or protocol ends the connection unanswered),
    // sends the welcome, then answers requests until the stream ends.
    void serve(PeerConnection& connection);
    // Answers snapshot, info, shutdown (then stops: record removed, lock released) and anything else as unit.
    Reply default_reply(const PeerRequest& request);

    // Removes the connection record and releases the lock; no new connection is accepted.
    void stop();
    // Waits until stop() was called (by a shutdown request, for instance).
    void wait_stopped();

    // What the peer saw.
    int connections() const { return connections_.load(); }
    int requests(std::string_view operation) const;
    std::vector<std::string> cancels() const;
    // Blocks until `operation` was requested `count` times (or a few seconds passed); returns the last id.
    std::string wait_request(std::string_view operation, int count = 1);

private:
    void accept_loop();

    PeerConfig config_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::optional<platform::FileLock> lock_;
    std::atomic<bool> stopped_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::vector<std::string>, std::less<>> requests_;
    std::vector<std::string> cancels_;
    std::vector<std::shared_ptr<PeerConnection>> live_;
    std::thread acceptor_;
    std::vector<std::thread> sessions_;
};

// Output texts the tests use; a proxy password, when given, stands in the settings as the service sends one
// that the user entered.
std::string snapshot_output(std::string_view language = "zh-CN", std::optional<std::string> proxy_password = {});
std::string settings_output(std::string_view language, std::optional<std::string> proxy_password = {});
std::string info_output(const protocol::ServiceInfo& info);
inline constexpr std::string_view UNIT_OUTPUT = R"({"type":"unit"})";

// Writes a file whole (for connection records and the like).
void write_file(const std::filesystem::path& path, std::string_view content);

}  // namespace nuv::client::fixture
