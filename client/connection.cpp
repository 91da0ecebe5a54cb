#include "client/connection.hpp"

#include "client/endpoint.hpp"
#include "client/frame_io.hpp"
#include "client/wire.hpp"
#include "platform/process/process.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>
#include <uuid/uuid.h>

#include <cstdio>
#include <filesystem>

namespace nuv::client {
namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using protocol::Frame;
constexpr auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);

Error request_timeout() { return Error(std::string(REQUEST_TIMED_OUT), Error(std::string(REQUEST_TIMEOUT_CAUSE))); }

void remove_pending(ServiceClient& client, const std::string& id) {
    std::lock_guard lock(client.pending_mutex);
    client.pending.erase(id);
}

asio::awaitable<void> writer_task(std::shared_ptr<tcp::socket> socket, std::shared_ptr<OutgoingQueue> queue,
                                  std::weak_ptr<ServiceClient> weak) {
    while (true) {
        auto [ec, lines] = co_await queue->async_receive(as_tuple);
        if (ec) break;  // closed: the client is gone
        asio::error_code wec;
        co_await asio::async_write(*socket, asio::buffer(lines), asio::redirect_error(asio::use_awaitable, wec));
        if (wec) {
            if (auto client = weak.lock()) fail_pending_requests(*client, fmt::format("NUV 服务写入失败：{}", wec.message()));
            break;
        }
    }
    queue->close();  // later sends fail at once
    asio::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> reader_task(std::shared_ptr<tcp::socket> socket,
                                  std::unique_ptr<BufferedReader<tcp::socket>> reader,
                                  std::weak_ptr<ServiceClient> weak) {
    std::optional<std::string> failure;
    while (true) {
        auto frame = co_await read_frame(*reader);
        if (!frame) {
            failure = frame.error().message();
            break;
        }
        if (!*frame) break;  // end of stream between messages
        auto client = weak.lock();
        if (!client) co_return;
        if (auto* response = std::get_if<protocol::frame::Response>(&**frame)) {
            std::lock_guard lock(client->pending_mutex);
            auto it = client->pending.find(response->id);
            if (it != client->pending.end()) {
                it->second.send(std::move(response->result));
                client->pending.erase(it);
            }
        } else if (auto* event = std::get_if<protocol::frame::Event>(&**frame)) {
            client->events.send(std::move(event->envelope));
        } else {
            failure = std::string(INVALID_SERVICE_MESSAGE);
            break;
        }
    }
    if (auto client = weak.lock())
        fail_pending_requests(*client, failure ? fmt::format("NUV 服务连接失败：{}", *failure) : std::string(CONNECTION_ENDED));
    asio::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_receive, ignored);
}

void remove_stale_record(const std::filesystem::path& data_directory) {
    std::error_code ignored;
    std::filesystem::remove(data_directory / ENDPOINT_FILE, ignored);
}

}  // namespace

Result<std::string> encode_frame(const Frame& frame) {
    std::string text;
    if (auto w = protocol::serialize_Frame(frame, text); !w) return fail(w.error().what());
    std::string lines;
    if (auto r = append_message_lines(lines, text); !r) return fail(r.error());
    return lines;
}

Result<std::optional<Frame>> decode_frame(Result<std::optional<std::string>> message) {
    if (!message) return fail(message.error());
    if (!*message) return std::optional<Frame>();
    auto frame = protocol::deserialize_Frame(**message);
    if (!frame) return fail(std::string(MESSAGE_MALFORMED));
    return std::optional<Frame>(std::move(*frame));
}

ServiceClient::ServiceClient(asio::any_io_executor ex, protocol::ServiceInfo service_info, std::size_t queue_capacity,
                             std::size_t event_capacity)
    : info(std::move(service_info)),
      outgoing(std::make_shared<OutgoingQueue>(ex, queue_capacity)),
      events(event_capacity),
      executor(ex) {}

ServiceClient::~ServiceClient() { outgoing->close(); }

std::shared_ptr<ServiceClient> closed_service_client(asio::any_io_executor ex) {
    protocol::ServiceInfo info;
    info.protocol_version = protocol::PROTOCOL_VERSION;
    auto client = std::make_shared<ServiceClient>(ex, std::move(info), 1, 1);
    client->outgoing->close();
    client->open = false;
    return client;
}

void fail_pending_requests(ServiceClient& client, const std::string& message) {
    if (!client.open.exchange(false)) return;
    {
        std::lock_guard lock(client.pending_mutex);
        for (auto& [id, slot] : client.pending) slot.send(protocol::ReplyResult(message));
        client.pending.clear();
    }
    client.events.send(protocol::EventEnvelope{std::nullopt, protocol::service_event::ServiceDisconnected{message}});
}

std::string new_request_id() {
    uuid_t raw;
    uuid_generate_random(raw);
    char text[37];
    uuid_unparse_lower(raw, text);
    return std::string(text, 36);
}

namespace {

asio::awaitable<Result<std::shared_ptr<ServiceClient>>> connect_on_strand(std::filesystem::path data_directory) {
    using R = Result<std::shared_ptr<ServiceClient>>;
    auto ex = co_await asio::this_coro::executor;
    auto record = read_endpoint(data_directory);
    if (!record) co_return R(std::unexpected(std::move(record.error())));
    if (!*record) co_return R(nullptr);
    const Endpoint endpoint = **record;
    if (!platform::pid_alive(endpoint.pid)) {
        remove_stale_record(data_directory);
        co_return R(nullptr);
    }
    if (endpoint.protocol_version != protocol::PROTOCOL_VERSION)
        co_return fail(fmt::format("NUV 服务协议版本 {} 与客户端 {} 不兼容，请升级桌面端或 CLI；现有服务未修改",
                                   endpoint.protocol_version, protocol::PROTOCOL_VERSION));

    // Connect within the limit, on a strand that the connection's two tasks will share.
    auto strand = asio::make_strand(ex);
    auto socket = std::make_shared<tcp::socket>(strand);
    {
        asio::steady_timer timer(strand, CONNECT_TIMEOUT);
        asio::error_code ec;
        auto r = co_await (socket->async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), endpoint.port),
                                                 asio::redirect_error(asio::use_awaitable, ec)) ||
                           timer.async_wait(asio::use_awaitable));
        if (r.index() == 1) {
            if (platform::pid_alive(endpoint.pid)) co_return fail("连接 NUV 服务超时");
            remove_stale_record(data_directory);
            co_return R(nullptr);
        }
        if (ec == asio::error::connection_refused) co_return R(nullptr);
        if (ec) {
            if (platform::pid_alive(endpoint.pid)) co_return fail(ec.message());
            remove_stale_record(data_directory);
            co_return R(nullptr);
        }
    }
    asio::error_code ec;
    socket->set_option(tcp::no_delay(true), ec);
    if (ec) co_return fail(ec.message());

    auto hello = encode_frame(Frame(protocol::frame::Hello{protocol::PROTOCOL_VERSION, endpoint.token}));
    if (!hello) co_return R(std::unexpected(std::move(hello.error())));
    co_await asio::async_write(*socket, asio::buffer(*hello), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(ec.message());

    auto reader = std::make_unique<BufferedReader<tcp::socket>>(*socket);
    asio::steady_timer timer(strand, HANDSHAKE_TIMEOUT);
    auto first = co_await (read_frame(*reader) || timer.async_wait(asio::use_awaitable));
    if (first.index() == 1) co_return fail("NUV 服务握手超时");
    auto frame = std::move(std::get<0>(first));
    if (!frame) co_return R(std::unexpected(std::move(frame.error())));
    auto* welcome = *frame ? std::get_if<protocol::frame::Welcome>(&**frame) : nullptr;
    if (!welcome) co_return fail("NUV 服务握手失败");
    if (welcome->info.protocol_version != protocol::PROTOCOL_VERSION || welcome->info.pid != endpoint.pid)
        co_return fail("NUV 服务身份不匹配，请重新连接");

    auto client = std::make_shared<ServiceClient>(ex, std::move(welcome->info), OUTGOING_QUEUE_CAPACITY,
                                                  EVENT_CHANNEL_CAPACITY);
    std::weak_ptr<ServiceClient> weak = client;
    asio::co_spawn(strand, writer_task(socket, client->outgoing, weak), asio::detached);
    asio::co_spawn(strand, reader_task(socket, std::move(reader), weak), asio::detached);
    co_return R(std::move(client));
}

}  // namespace

// Asio's awaitable operator `||` launches its branches on the caller's executor and is not safe when they can
// complete on another thread while the launch is still under way; the connection's waits therefore run on
// a strand of the caller's executor.
template <class T>
asio::awaitable<T> on_strand(asio::awaitable<T> work) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(strand, std::move(work), asio::use_awaitable);
}

asio::awaitable<Result<std::shared_ptr<ServiceClient>>> connect_service(std::filesystem::path data_directory) {
    co_return co_await on_strand(connect_on_strand(std::move(data_directory)));
}

namespace {

asio::awaitable<Result<protocol::Output>> send_on_strand(std::shared_ptr<ServiceClient> client,
                                                       protocol::Operation operation,
                                                       std::chrono::steady_clock::duration limit) {
    using R = Result<protocol::Output>;
    if (!client->open) co_return fail(std::string(CONNECTION_CLOSED));
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = limit > std::chrono::steady_clock::time_point::max() - now
                              ? std::chrono::steady_clock::time_point::max()
                              : now + limit;
    std::string id = new_request_id();
    // Encoded here, so a frame that cannot travel fails its own request and never reaches the stream.
    auto lines = encode_frame(Frame(protocol::frame::Request{id, std::move(operation)}));
    if (!lines) co_return fail(fmt::format("NUV 服务写入失败：{}", lines.error().message()));

    auto ex = co_await asio::this_coro::executor;
    OneShot<protocol::ReplyResult> slot(ex);
    {
        std::lock_guard lock(client->pending_mutex);
        client->pending.insert_or_assign(id, slot.sender());
    }
    asio::steady_timer timer(ex, deadline);
    auto queued = co_await (client->outgoing->async_send(asio::error_code{}, std::move(*lines), as_tuple) ||
                            timer.async_wait(as_tuple));
    if (queued.index() == 1) {
        remove_pending(*client, id);
        co_return R(std::unexpected(request_timeout()));
    }
    if (std::get<0>(std::get<0>(queued))) {
        remove_pending(*client, id);
        co_return fail(std::string(CONNECTION_CLOSED));
    }

    auto reply = co_await (slot.receive() || timer.async_wait(as_tuple));
    if (reply.index() == 1) {
        remove_pending(*client, id);
        // The cancel frame never holds the caller past its limit: when the queue is full it follows later.
        auto cancel = encode_frame(Frame(protocol::frame::Cancel{id}));
        if (cancel && !client->outgoing->try_send(asio::error_code{}, *cancel)) {
            asio::co_spawn(ex, [queue = client->outgoing, text = std::move(*cancel)]() mutable -> asio::awaitable<void> {
                co_await queue->async_send(asio::error_code{}, std::move(text), as_tuple);
            }, asio::detached);
        }
        co_return R(std::unexpected(request_timeout()));
    }
    auto& value = std::get<0>(reply);
    if (!value) co_return fail(std::string(REQUEST_UNFINISHED));
    if (auto* output = std::get_if<protocol::Output>(&*value)) co_return std::move(*output);
    co_return fail(std::move(std::get<std::string>(*value)));
}

}  // namespace

asio::awaitable<Result<protocol::Output>> send_request(std::shared_ptr<ServiceClient> client,
                                                       protocol::Operation operation,
                                                       std::chrono::steady_clock::duration limit) {
    co_return co_await on_strand(send_on_strand(std::move(client), std::move(operation), limit));
}

}  // namespace nuv::client
