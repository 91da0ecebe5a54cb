#include "standin/server.hpp"

#include "client/build_info.hpp"
#include "client/data_directory.hpp"
#include "client/endpoint.hpp"
#include "client/frame_io.hpp"
#include "client/text.hpp"
#include "client/wire.hpp"
#include "core/encoding.hpp"
#include "platform/process/file_lock.hpp"
#include "protocol/json/parse.hpp"
#include "protocol/json/text.hpp"
#include "standin/files.hpp"
#include "standin/identity.hpp"
#include "standin/log.hpp"
#include "standin/request_log.hpp"
#include "standin/service.hpp"
#include "standin/web_access.hpp"
#include "standin/web_server.hpp"

#include <asio.hpp>
#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <deque>
#include <fcntl.h>
#include <list>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace nuv::standin {

namespace {

using asio::ip::tcp;
using protocol::Frame;

std::string random_token() {
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    return hex_encode(bytes);
}

// Tokens are compared in constant time, so the comparison tells nothing about how much of a guess was right.
bool same_token(const std::string& a, const std::string& b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Writes the connection record readable by its owner alone.
Result<void> write_record(const std::filesystem::path& data_directory, const client::Endpoint& endpoint) {
    return replace_file(data_directory / client::ENDPOINT_FILE, json::to_text(endpoint), 0600, "无法写入 NUV 服务连接记录");
}

// Every connection and open file takes a descriptor: the soft limit (often 1,024) is raised to what the
// system allows this process.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    // Without a hard limit the kernel's own ceiling (nr_open) still holds: a common value is taken then.
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? rlim_t{1} << 20 : limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 && limit.rlim_cur > 65536) {
        limit.rlim_cur = 65536;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// A process id that no running process has: a child that has already ended and been reaped.
std::uint32_t dead_pid() {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return child > 0 ? static_cast<std::uint32_t>(child) : 0;
}

class Server;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Server& server, tcp::socket socket) : server_(server), socket_(std::move(socket)) {}

    void start();
    // Queues the lines of one encoded frame; `after` runs once they are written.
    void send(std::string lines, std::function<void()> after = {});
    bool welcomed() const { return welcomed_.load(); }
    void close();

private:
    asio::awaitable<void> read_loop();
    void write_next();
    void on_request(protocol::frame::Request request);
    void answer(const std::string& id, Result<protocol::Output> result, const RequestContext& context,
                std::function<void()> after);
    void reply_unreadable(const std::string& message, const std::string& reason);

    Server& server_;
    tcp::socket socket_;
    std::deque<std::pair<std::string, std::function<void()>>> out_;
    bool writing_ = false;
    bool closed_ = false;
    bool closing_ = false;  // a scenario's frame limit was reached: nothing more is written
    std::uint64_t frames_sent_ = 0;
    std::atomic<bool> welcomed_{false};
    std::mutex running_mutex_;
    std::map<std::string, RequestContext> running_;
};

class Server {
public:
    Server(std::filesystem::path data_directory, const Scenario& scenario)
        : data_directory_(std::move(data_directory)),
          scenario_(scenario),
          acceptor_(io_),
          web_acceptor_(io_),
          signals_(io_, SIGINT, SIGTERM) {}

    int run();

    asio::io_context& io() { return io_; }
    asio::thread_pool& workers() { return workers_; }
    const Scenario& scenario() const { return scenario_; }
    Service& service() { return *service_; }
    const std::string& token() const { return token_; }
    const protocol::ServiceInfo& welcome_info() const { return welcome_info_; }

    void broadcast(const protocol::EventEnvelope& envelope);
    // One request as it arrives, in arrival order: the scenario's request log and its delay.
    void admit(const protocol::Operation& operation, RequestContext& context);
    // The answer to one request, for the socket and the web server alike: the scenario's faults, the web
    // access actions, then the service's own work.
    Result<protocol::Output> perform(const protocol::Operation& operation, RequestContext& context);
    Result<protocol::Output> perform_work(const protocol::Operation& operation, RequestContext& context);
    // Ends serving: stops listening, closes every connection and lets `run` return.
    void stop();

    void forget(Connection* connection) {
        std::lock_guard lock(connections_mutex_);
        connections_.remove_if([&](const std::weak_ptr<Connection>& w) {
            auto c = w.lock();
            return !c || c.get() == connection;
        });
    }

private:
    // Accepts on `acceptor` until it closes and hands each connection to `take`; `what` names it in the log.
    asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, std::string_view what,
                                      std::function<void(tcp::socket)> take);
    Result<std::uint16_t> listen(tcp::acceptor& acceptor);

    std::filesystem::path data_directory_;
    const Scenario& scenario_;
    asio::io_context io_;
    asio::thread_pool workers_{8};
    tcp::acceptor acceptor_;      // the service's socket
    tcp::acceptor web_acceptor_;  // the web server's, whose connections it serves
    asio::signal_set signals_;
    std::unique_ptr<Service> service_;
    std::unique_ptr<WebAccess> web_access_;
    std::unique_ptr<WebServer> web_;
    std::atomic<std::uint64_t> web_requests_{0};
    std::string token_;
    protocol::ServiceInfo welcome_info_;
    std::mutex connections_mutex_;
    std::list<std::weak_ptr<Connection>> connections_;
    std::atomic<bool> stopping_{false};
};

void Connection::start() {
    auto self = shared_from_this();
    asio::co_spawn(socket_.get_executor(), read_loop(), [self](std::exception_ptr) { self->close(); });
}

void Connection::close() {
    auto self = shared_from_this();
    asio::post(socket_.get_executor(), [self] {
        if (self->closed_) return;
        self->closed_ = true;
        asio::error_code ignored;
        self->socket_.shutdown(tcp::socket::shutdown_both, ignored);
        self->socket_.close(ignored);
        std::lock_guard lock(self->running_mutex_);
        for (auto& [id, context] : self->running_) *context.cancelled = *context.withdrawn = true;
        self->server_.forget(self.get());
    });
}

void Connection::send(std::string lines, std::function<void()> after) {
    auto self = shared_from_this();
    asio::post(socket_.get_executor(), [self, lines = std::move(lines), after = std::move(after)]() mutable {
        if (self->closed_ || self->closing_) {
            if (after) after();
            return;
        }
        self->out_.emplace_back(std::move(lines), std::move(after));
        if (!self->writing_) self->write_next();
    });
}

void Connection::write_next() {
    if (out_.empty() || closed_ || closing_) {
        writing_ = false;
        return;
    }
    writing_ = true;
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(out_.front().first), [self](asio::error_code ec, std::size_t) {
        auto after = std::move(self->out_.front().second);
        self->out_.pop_front();
        if (after) after();
        if (ec) {
            self->writing_ = false;
            self->close();
            return;
        }
        ++self->frames_sent_;
        if (auto limit = self->server_.scenario().close_after_frames; limit && self->frames_sent_ >= *limit) {
            log_line(fmt::format("closing a connection after {} frames (test scenario)", self->frames_sent_));
            self->writing_ = false;
            self->closing_ = true;  // until the close runs, a reply queued meanwhile must not go out
            self->close();
            return;
        }
        self->write_next();
    });
}

asio::awaitable<void> Connection::read_loop() {
    client::BufferedReader<tcp::socket> reader(socket_);
    // A connection that does not send its hello in time is closed: a silent one would hold its descriptor for
    // good. (The timer and this coroutine run on the connection's strand, so `heard` is seen in order.)
    auto heard = std::make_shared<bool>(false);
    asio::steady_timer hello_limit(socket_.get_executor(), HELLO_LIMIT);
    hello_limit.async_wait([self = shared_from_this(), heard](asio::error_code ec) {
        if (ec || *heard) return;
        log_line(fmt::format("closed a connection that sent no hello within {} s", HELLO_LIMIT.count()));
        self->close();
    });
    // The handshake: the first frame must be a hello with protocol 2 and the record's token.
    auto first = co_await client::read_frame(reader);
    *heard = true;
    hello_limit.cancel();
    if (!first || !*first) co_return;
    auto* hello = std::get_if<protocol::frame::Hello>(&**first);
    if (!hello) {
        log_line("refused a connection: its first frame is no hello");
        co_return;
    }
    if (hello->protocol_version != protocol::PROTOCOL_VERSION) {
        log_line(fmt::format("refused a connection: protocol {} (this service speaks {})", hello->protocol_version,
                             protocol::PROTOCOL_VERSION));
        co_return;
    }
    if (!same_token(hello->token, server_.token())) {
        log_line("refused a connection: wrong token");
        co_return;
    }
    if (server_.scenario().no_welcome) {
        log_line("holding back the welcome (test scenario)");
    } else {
        auto welcome = client::encode_frame(Frame(protocol::frame::Welcome{server_.welcome_info()}));
        if (welcome) send(std::move(*welcome));
        welcomed_ = true;
        for (std::uint64_t i = 0; i < server_.scenario().event_burst; ++i) {
            auto event = client::encode_frame(
                Frame(protocol::frame::Event{{std::nullopt, protocol::service_event::DataChanged{}}}));
            if (event) send(std::move(*event));
        }
    }

    while (true) {
        auto message = co_await client::read_message(reader);
        if (!message) {
            const std::string& text = message.error().message();
            // A bad line or message is refused and reading goes on with the next line; a broken stream ends
            // the connection.
            if (text == client::LINE_MALFORMED || text == client::MESSAGE_TOO_LARGE) {
                log_line(fmt::format("skipped a frame: {}", text));
                continue;
            }
            if (text != client::MESSAGE_CUT_OFF) log_line(fmt::format("connection ended: {}", text));
            co_return;
        }
        if (!*message) co_return;
        auto frame = protocol::deserialize_Frame(**message);
        if (!frame) {
            reply_unreadable(**message, frame.error().to_string());
            continue;
        }
        if (auto* request = std::get_if<protocol::frame::Request>(&*frame)) {
            if (!welcomed_) continue;
            on_request(std::move(*request));
        } else if (auto* cancel = std::get_if<protocol::frame::Cancel>(&*frame)) {
            std::lock_guard lock(running_mutex_);
            if (auto it = running_.find(cancel->id); it != running_.end())
                *it->second.cancelled = *it->second.withdrawn = true;
        } else {
            log_line("skipped a frame that a client may not send");
        }
    }
}

// A message that is no frame: when it still shows a request id, that request gets the reader's error.
void Connection::reply_unreadable(const std::string& message, const std::string& reason) {
    log_line(fmt::format("refused an unreadable frame: {}", reason));
    auto value = json::parse(message);
    if (!value || !value->is_object()) return;
    const json::Value* kind = value->find("frame");
    const json::Value* id = value->find("id");
    if (!kind || !kind->is_string() || kind->as_string() != "request" || !id || !id->is_string()) return;
    auto lines = client::encode_frame(Frame(protocol::frame::Response{
        id->as_string(), protocol::ReplyResult(client::utf8_lossy(fmt::format("无法读取请求：{}", reason)))}));
    if (lines) send(std::move(*lines));
}

void Connection::on_request(protocol::frame::Request request) {
    RequestContext context;
    context.request_id = request.id;
    {
        std::lock_guard lock(running_mutex_);
        running_[request.id] = context;
    }
    server_.admit(request.operation, context);
    auto self = shared_from_this();
    auto work = [self, request = std::move(request), context]() mutable {
        Result<protocol::Output> result = self->server_.perform(request.operation, context);
        std::function<void()> after;
        // On "shutdown" the answer goes out first; then the service ends.
        if (result && std::holds_alternative<protocol::operation::Shutdown>(request.operation))
            after = [server = &self->server_] { server->stop(); };
        self->answer(request.id, std::move(result), context, std::move(after));
    };
    asio::post(server_.workers(), std::move(work));
}

void Connection::answer(const std::string& id, Result<protocol::Output> result, const RequestContext& context,
                        std::function<void()> after) {
    bool withdrawn = context.withdrawn->load();
    {
        std::lock_guard lock(running_mutex_);
        running_.erase(id);
    }
    // A request that the client withdrew with a cancel frame gets no answer: nobody waits for it.
    if (withdrawn && !result) return;
    // A failure's text may quote a name that is not UTF-8: it is shown with U+FFFD.
    protocol::ReplyResult reply = result ? protocol::ReplyResult(std::move(*result))
                                         : protocol::ReplyResult(client::utf8_lossy(error_to_string(result.error())));
    auto lines = client::encode_frame(Frame(protocol::frame::Response{id, std::move(reply)}));
    if (!lines) {
        // A reply that JSON cannot carry becomes the failure that says so; the connection goes on.
        log_line(fmt::format("a reply could not be written: {}", error_to_string(lines.error())));
        std::string text = error_to_string(client::not_utf8_json(error_to_string(lines.error())));
        lines = client::encode_frame(Frame(protocol::frame::Response{id, protocol::ReplyResult(std::move(text))}));
        if (!lines) return;
    }
    send(std::move(*lines), std::move(after));
}

void Server::admit(const protocol::Operation& operation, RequestContext& context) {
    record_request(scenario_, operation);
    if (auto it = scenario_.delay_ms.find(std::string(protocol::wire_name(protocol::kind_of(operation))));
        it != scenario_.delay_ms.end())
        context.delay = std::chrono::milliseconds(it->second);
}

Result<protocol::Output> Server::perform(const protocol::Operation& operation, RequestContext& context) {
    std::string name(protocol::wire_name(protocol::kind_of(operation)));
    if (auto it = scenario_.errors.find(name); it != scenario_.errors.end()) return fail(it->second);
    // A request that worked for a while (a question, a search, a folder pass) may have freed much memory:
    // it goes back to the system rather than staying with the process.
    struct GiveBack {
        std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
        ~GiveBack() {
            if (std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(20)) malloc_trim(0);
        }
    } give_back;
    try {
        return perform_work(operation, context);
    } catch (const json::WriteError& e) {
        // The work had to write JSON of a text that is not UTF-8 (a name from disk): that request fails, the
        // service goes on.
        log_line(fmt::format("{} failed: {}", name, e.what()));
        return fail(client::not_utf8_json(e.what()));
    } catch (const std::exception& e) {
        // Whatever else the work throws (a file-system call on an odd file) fails that request alone.
        log_line(fmt::format("{} failed: {}", name, e.what()));
        return fail(e.what());
    }
}

Result<protocol::Output> Server::perform_work(const protocol::Operation& operation, RequestContext& context) {
    if (const auto* api = std::get_if<protocol::operation::Api>(&operation); api && web_access_)
        if (auto answered = web_access_->apply(api->action, web_ ? web_->port() : 0)) {
            if (!*answered) return fail(answered->error());
            bool changed = std::holds_alternative<protocol::api_action::WebRotateCode>(api->action) ||
                           std::holds_alternative<protocol::api_action::WebSetAccessCode>(api->action);
            if (changed && web_) web_->end_streams();
            return protocol::Output(std::in_place_type<json::Value>, std::move(**answered));
        }
    return service_->handle(operation, context);
}

void Server::broadcast(const protocol::EventEnvelope& envelope) {
    if (web_) web_->broadcast(envelope);
    auto lines = client::encode_frame(Frame(protocol::frame::Event{envelope}));
    if (!lines) {
        // An event naming a file that is not UTF-8 goes out with U+FFFD in that name.
        json::Value value = json::to_value(envelope);
        client::make_utf8_lossy(value);
        auto shown = protocol::event_envelope_from_value(std::move(value));
        if (shown) lines = client::encode_frame(Frame(protocol::frame::Event{std::move(*shown)}));
        if (!lines) {
            log_line(fmt::format("an event could not be written: {}", error_to_string(lines.error())));
            return;
        }
    }
    std::lock_guard lock(connections_mutex_);
    for (auto& w : connections_)
        if (auto c = w.lock(); c && c->welcomed()) c->send(*lines);
}

void Server::stop() {
    if (stopping_.exchange(true)) return;
    asio::post(io_, [this] {
        asio::error_code ignored;
        acceptor_.close(ignored);
        web_acceptor_.close(ignored);
        signals_.cancel(ignored);
        std::lock_guard lock(connections_mutex_);
        for (auto& w : connections_)
            if (auto c = w.lock()) c->close();
    });
}

asio::awaitable<void> Server::accept_loop(tcp::acceptor& acceptor, std::string_view what,
                                          std::function<void(tcp::socket)> take) {
    // An accept that keeps failing (no descriptors left, no memory) is tried again after a pause that grows
    // to ACCEPT_PAUSE_MAX, and logged once until a connection is accepted again: retrying at once would only
    // spin and fill the log.
    asio::steady_timer pause(io_);
    std::chrono::milliseconds wait{0};
    std::uint64_t failures = 0;
    while (!stopping_) {
        asio::error_code ec;
        tcp::socket socket(asio::make_strand(io_));
        co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (stopping_ || ec == asio::error::operation_aborted) co_return;
            // A client that gave up while waiting to be accepted: nothing is wrong here.
            if (ec == asio::error::connection_aborted || ec.value() == EPROTO) continue;
            if (failures++ == 0)
                log_line(fmt::format("accept failed on the {}: {}; new connections wait until it clears", what,
                                     ec.message()));
            wait = std::clamp(wait * 2, ACCEPT_PAUSE_MIN, ACCEPT_PAUSE_MAX);
            pause.expires_after(wait);
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        if (failures > 0) {
            log_line(fmt::format("accepting on the {} again after {} failed attempts", what, failures));
            failures = 0;
            wait = std::chrono::milliseconds{0};
        }
        take(std::move(socket));
    }
}

// Listens on 127.0.0.1 and a port that the system picks; that port.
Result<std::uint16_t> Server::listen(tcp::acceptor& acceptor) {
    asio::error_code ec;
    tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor.open(where.protocol(), ec);
    if (!ec) acceptor.bind(where, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail(fmt::format("无法监听本机端口：{}", ec.message()));
    return acceptor.local_endpoint().port();
}

int Server::run() {
    if (sodium_init() < 0) {
        log_line("无法初始化随机数来源");
        return 1;
    }
    std::error_code fs_error;
    if (auto made = client::create_data_directory(data_directory_); !made) {
        std::fprintf(stderr, "无法创建数据目录 %s：%s\n", data_directory_.c_str(), error_to_string(made.error()).c_str());
        return 1;
    }
    open_log(data_directory_);
    auto lock = platform::FileLock::acquire(data_directory_ / "cli-instance.lock");
    if (!lock) {
        // Held by another process: a service runs there. Otherwise the lock file could not be made or
        // opened (a read-only or foreign folder), which is no running service.
        auto probe = platform::probe_file_lock(data_directory_ / "cli-instance.lock");
        if (probe && *probe == platform::LockProbe::Held)
            log_line(fmt::format("NUV 服务已在此数据目录运行：{}", error_to_string(lock.error())));
        else
            log_line(error_to_string(lock.error().wrap(
                fmt::format("应用数据目录不可用：{}", client::utf8_lossy(data_directory_.string())))));
        return 1;
    }
    if (scenario_.dead_record) {
        client::Endpoint endpoint{scenario_.record_protocol.value_or(protocol::PROTOCOL_VERSION), 1, dead_pid(),
                                  random_token()};
        auto written = write_record(data_directory_, endpoint);
        log_line("left a connection record of a dead process behind (test scenario)");
        return written ? 0 : 1;
    }

    welcome_info_ = service_info(data_directory_, scenario_.welcome);
    auto service = Service::open(data_directory_, welcome_info_, [this](protocol::EventEnvelope e) { broadcast(e); });
    if (!service) {
        log_line(error_to_string(service.error()));
        return 1;
    }
    service_ = std::move(*service);

    // The web server for browsers, on a port of its own; its requests take the socket's road.
    auto access = WebAccess::open(data_directory_);
    if (!access) {
        log_line(error_to_string(access.error()));
        return 1;
    }
    web_access_ = std::move(*access);
    auto web_port = listen(web_acceptor_);
    if (!web_port) {
        log_line(error_to_string(web_port.error()));
        return 1;
    }
    auto web = WebServer::start(data_directory_, *web_access_, [this](const protocol::Operation& operation) {
        RequestContext context;
        context.request_id = fmt::format("web-{}", ++web_requests_);
        admit(operation, context);
        auto result = perform(operation, context);
        if (result && std::holds_alternative<protocol::operation::Shutdown>(operation)) stop();
        return result;
    }, *web_port);
    if (!web) {
        log_line(error_to_string(web.error()));
        return 1;
    }
    web_ = std::move(*web);

    auto port = listen(acceptor_);
    if (!port) {
        log_line(error_to_string(port.error()));
        return 1;
    }
    token_ = random_token();
    client::Endpoint endpoint{scenario_.record_protocol.value_or(protocol::PROTOCOL_VERSION), *port,
                              static_cast<std::uint32_t>(::getpid()), token_};
    if (auto written = write_record(data_directory_, endpoint); !written) {
        log_line(error_to_string(written.error()));
        return 1;
    }
    log_line(fmt::format("serving {} on 127.0.0.1:{} (a stand-in: simple full-text work; answers through the configured model, extracts without one)",
                         data_directory_.string(), endpoint.port));

    signals_.async_wait([this](asio::error_code e, int) {
        if (!e) stop();
    });
    asio::co_spawn(io_, accept_loop(acceptor_, "service port", [this](tcp::socket socket) {
        asio::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto connection = std::make_shared<Connection>(*this, std::move(socket));
        {
            std::lock_guard lock(connections_mutex_);
            connections_.push_back(connection);
        }
        connection->start();
    }), asio::detached);
    asio::co_spawn(io_, accept_loop(web_acceptor_, "web port", [this](tcp::socket socket) {
        asio::error_code ec;
        int descriptor = socket.release(ec);
        if (!ec) web_->adopt(descriptor);
    }), asio::detached);

    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([this] { io_.run(); });
    io_.run();
    for (auto& t : threads) t.join();
    // The web server's requests use the service, so it stops first; the object stays until the service is
    // gone, since the service's work may still broadcast events until then.
    web_->stop();
    workers_.join();

    // The record goes first, then the lock: a waiting client sees both released.
    std::filesystem::remove(data_directory_ / client::ENDPOINT_FILE, fs_error);
    service_.reset();
    web_.reset();
    log_line("stopped");
    return 0;
}

}  // namespace

int serve(const std::filesystem::path& data_directory, const Scenario& scenario) {
    // Memory freed by one worker is taken again by the next rather than kept in an arena of each thread.
    mallopt(M_ARENA_MAX, 2);
    raise_descriptor_limit();
    Server server(data_directory, scenario);
    return server.run();
}

}  // namespace nuv::standin
