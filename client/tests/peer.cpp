/*
 * Plays the service side of the client's protocol over loopback TCP, so that client code can be
 * run against scripted behaviour. Constructing a Peer opens a listening socket, publishes its port
 * and token in an endpoint file, and starts an accept thread that gives each connection its own
 * session thread. A session checks the opening frame, sends a welcome, then records and answers
 * requests until reading fails or a default shutdown request arrives. The request and cancel
 * records are shared under one mutex and condition variable, so another thread can wait for
 * traffic to arrive. The last functions build output JSON and write files for use as fixtures.
 */
#include "client/tests/peer.hpp"

#include "client/endpoint.hpp"
#include "client/wire.hpp"
#include "protocol/json/parse.hpp"
#include "protocol/json/text.hpp"
#include "protocol/json/write.hpp"
#include "protocol/output.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nuv::client::fixture {

PeerConnection::~PeerConnection() { close(); }

// Returns false both on an orderly end of stream (recv gives 0) and on an error, so callers can't
// tell the two apart. A signal interruption is retried.
bool PeerConnection::fill() {
    char buf[65536];
    ssize_t n;
    do n = ::recv(fd_, buf, sizeof buf, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
}

// Feeds whole lines to a joiner until it yields a message. Bytes after the last newline used stay
// in buffer_ for the next call. Nothing locks buffer_, so a connection must have one reader at a
// time.
std::optional<std::string> PeerConnection::read_message() {
    MessageJoiner joiner;
    while (true) {
        auto nl = buffer_.find('\n');
        while (nl == std::string::npos) {
            if (!fill()) return std::nullopt;
            nl = buffer_.find('\n');
        }
        // The newline is passed along with the line: with "ab\ncd" buffered, nl is 2, the joiner
        // gets the three bytes "ab\n", and "cd" remains.
        auto message = joiner.add_line(std::string_view(buffer_).substr(0, nl + 1));
        buffer_.erase(0, nl + 1);
        // The outer optional is empty when the joiner rejects the line, which ends the read. An
        // empty inner one means that more lines are needed, so the loop goes on.
        if (!message) return std::nullopt;
        if (*message) return std::move(**message);
    }
}

std::optional<json::Value> PeerConnection::read_frame() {
    auto message = read_message();
    if (!message) return std::nullopt;
    auto value = json::parse(*message);
    if (!value) return std::nullopt;
    return std::move(*value);
}

// The lock is held until every byte is out, because send may take only part of the data and
// another thread's message could otherwise land in the middle. Failures are silent, and
// MSG_NOSIGNAL turns a broken pipe into an error return instead of a SIGPIPE that would kill the
// process.
void PeerConnection::send_raw(std::string_view bytes) {
    std::lock_guard lock(write_mutex_);
    while (!bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void PeerConnection::send_message(std::string_view text) {
    std::string lines;
    (void)append_message_lines(lines, text);
    send_raw(lines);
}

void PeerConnection::send_welcome(const protocol::ServiceInfo& info) {
    send_message(R"({"frame":"welcome","info":)" + json::to_text(info) + "}");
}

// The id is escaped, but output_json is pasted in as is and so must already be valid JSON. Id 7
// with output {"a":1} gives {"frame":"response","id":"7","result":{"Ok":{"a":1}}}.
void PeerConnection::send_ok(std::string_view id, std::string_view output_json) {
    std::string f = R"({"frame":"response","id":)";
    json::write_string(f, id);
    f.append(R"(,"result":{"Ok":)").append(output_json).append("}}");
    send_message(f);
}

void PeerConnection::send_err(std::string_view id, std::string_view text) {
    std::string f = R"({"frame":"response","id":)";
    json::write_string(f, id);
    f.append(R"(,"result":{"Err":)");
    json::write_string(f, text);
    f.append("}}");
    send_message(f);
}

// event_json is inserted verbatim. An event tied to no request carries a JSON null as its
// request_id, not an empty string.
void PeerConnection::send_event(std::string_view event_json, std::optional<std::string> request_id) {
    std::string f = R"({"frame":"event","envelope":{"request_id":)";
    if (request_id) {
        json::write_string(f, *request_id);
    } else {
        f.append("null");
    }
    f.append(R"(,"event":)").append(event_json).append("}}");
    send_message(f);
}

void PeerConnection::shutdown_write() {
    if (int fd = fd_.load(); fd >= 0) ::shutdown(fd, SHUT_WR);
}

// Shuts down both directions but keeps the descriptor open, so a session thread blocked in recv
// wakes up and its number can't be reused under that thread.
void PeerConnection::abort() {
    if (int fd = fd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void PeerConnection::close() {
    // The exchange hands the descriptor to exactly one caller, so repeated or concurrent calls,
    // including the destructor's, close it once.
    if (int fd = fd_.exchange(-1); fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

Peer::Peer(PeerConfig config) : config_(std::move(config)) {
    // Zero in pid or protocol_version counts as unset and is filled in here, before the record
    // below uses the pid.
    if (config_.info.pid == 0) config_.info.pid = static_cast<std::uint32_t>(::getpid());
    if (config_.info.protocol_version == 0) config_.info.protocol_version = 2;
    std::filesystem::create_directories(config_.data_directory);
    if (config_.hold_lock) {
        auto lock = platform::FileLock::acquire(config_.data_directory / "cli-instance.lock");
        if (lock) lock_.emplace(std::move(*lock));
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays zero from the initialiser, so the kernel picks a free one and getsockname
    // reads it back.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The recorded protocol and pid can be set apart from those in the welcome, which lets a test
    // publish a record that disagrees with the running peer.
    Endpoint record{config_.record_protocol, port_, config_.record_pid.value_or(config_.info.pid), config_.token};
    // Written only after listen, so a client that finds the record can connect at once, even
    // before the accept thread runs.
    write_file(config_.data_directory / ENDPOINT_FILE, json::to_text(record));
    acceptor_ = std::thread([this] { accept_loop(); });
}

Peer::~Peer() {
    stop();
    // Joining the acceptor first means that sessions_ can no longer grow, so it is walked below
    // without the lock. The mutex must not be held while joining, since sessions take it
    // themselves.
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::shared_ptr<PeerConnection>> live;
    {
        std::lock_guard lock(mutex_);
        live = live_;
    }
    for (auto& c : live) c->abort();
    for (auto& t : sessions_)
        if (t.joinable()) t.join();
}

void Peer::accept_loop() {
    while (!stopped_) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A connection may be accepted just as stop() runs; it is dropped here rather than given a
        // session.
        if (stopped_) {
            ::close(fd);
            return;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ++connections_;
        auto connection = std::make_shared<PeerConnection>(fd);
        std::lock_guard lock(mutex_);
        live_.push_back(connection);
        // The lambda holds its own shared_ptr, so the connection outlives this loop iteration
        // whichever session function runs.
        sessions_.emplace_back([this, connection] {
            if (config_.session) {
                config_.session(*connection);
            } else {
                serve(*connection);
            }
        });
    }
}

// The first frame must carry the configured token and protocol version 2; otherwise the connection
// closes with no reply. Later frames without a string "frame" and "id" are skipped.
void Peer::serve(PeerConnection& c) {
    auto hello = c.read_frame();
    if (!hello || !hello->is_object()) return;
    auto* token = hello->find("token");
    auto* protocol = hello->find("protocol_version");
    if (!token || !token->is_string() || token->as_string() != config_.token) return c.close();
    if (!protocol || !protocol->is_uint() || protocol->as_uint() != 2) return c.close();
    c.send_welcome(config_.info);
    while (auto frame = c.read_frame()) {
        auto* kind = frame->find("frame");
        auto* id = frame->find("id");
        if (!kind || !kind->is_string() || !id || !id->is_string()) continue;
        // Cancels are only recorded and get no answer.
        if (kind->as_string() == "cancel") {
            std::lock_guard lock(mutex_);
            cancels_.emplace_back(id->as_string());
            changed_.notify_all();
            continue;
        }
        auto* op = frame->find("operation");
        auto* name = op ? op->find("operation") : nullptr;
        // Braced initialisers run left to right, so the id and name are copied out before the
        // frame they point into is moved.
        PeerRequest request{std::string(id->as_string()),
                            name && name->is_string() ? std::string(name->as_string()) : std::string(),
                            std::move(*frame)};
        {
            std::lock_guard lock(mutex_);
            // Recorded before the reply is made, so wait_request can return while on_request is
            // still working.
            requests_[request.operation].push_back(request.id);
            changed_.notify_all();
        }
        Reply reply = config_.on_request ? config_.on_request(request, c) : default_reply(request);
        // A reply of any other kind sends nothing, which leaves on_request free to answer through
        // the connection itself.
        if (reply.kind == Reply::Ok) c.send_ok(request.id, reply.text);
        if (reply.kind == Reply::Err) c.send_err(request.id, reply.text);
        if (request.operation == "shutdown" && !config_.on_request) {
            stop();
            c.close();
            return;
        }
    }
}

Reply Peer::default_reply(const PeerRequest& request) {
    if (request.operation == "snapshot") return Reply::ok(snapshot_output());
    if (request.operation == "info") return Reply::ok(info_output(config_.info));
    return Reply::ok(std::string(UNIT_OUTPUT));
}

// Only the first call has any effect. It joins no threads, so a session can call it on itself, as
// the default shutdown does.
void Peer::stop() {
    if (stopped_.exchange(true)) return;
    std::error_code ec;
    // The endpoint record goes before the lock is released, so whoever takes the lock next doesn't
    // find this peer's record. The error_code overload keeps a file that is already gone from
    // throwing.
    std::filesystem::remove(config_.data_directory / ENDPOINT_FILE, ec);
    lock_.reset();
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    // Taking the mutex prevents a lost wakeup: a waiter has either already seen stopped_ set or is
    // asleep and gets this notification.
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

void Peer::wait_stopped() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_.load(); });
}

int Peer::requests(std::string_view operation) const {
    std::lock_guard lock(mutex_);
    auto it = requests_.find(operation);
    return it == requests_.end() ? 0 : static_cast<int>(it->second.size());
}

std::vector<std::string> Peer::cancels() const {
    std::lock_guard lock(mutex_);
    return cancels_;
}

// Waits up to 20 seconds for count requests, then returns the newest id whether or not the count
// was reached. Asking for 2 when only "a" came returns "a" after the timeout; with none it returns
// an empty string.
std::string Peer::wait_request(std::string_view operation, int count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] {
        auto it = requests_.find(operation);
        return it != requests_.end() && static_cast<int>(it->second.size()) >= count;
    });
    auto it = requests_.find(operation);
    return it == requests_.end() || it->second.empty() ? std::string() : it->second.back();
}

std::string snapshot_output(std::string_view language, std::optional<std::string> proxy_password) {
    protocol::Snapshot snapshot;
    snapshot.settings = protocol::default_settings();
    snapshot.settings.language = std::string(language);
    snapshot.settings.model_proxy.password = std::move(proxy_password);
    std::string out;
    protocol::write_output(out, protocol::Output(std::move(snapshot)));
    return out;
}

std::string settings_output(std::string_view language, std::optional<std::string> proxy_password) {
    protocol::Settings settings = protocol::default_settings();
    settings.language = std::string(language);
    settings.model_proxy.password = std::move(proxy_password);
    std::string out;
    protocol::write_output(out, protocol::Output(std::move(settings)));
    return out;
}

std::string info_output(const protocol::ServiceInfo& info) {
    return R"({"type":"info","data":)" + json::to_text(info) + "}";
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    auto tmp = path;
    tmp += ".tmp";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes it
    // before the rename. Readers of path therefore see the old content or the new, not a
    // half-written file.
    std::ofstream(tmp, std::ios::binary) << content;
    std::filesystem::rename(tmp, path);
}

}  // namespace nuv::client::fixture
