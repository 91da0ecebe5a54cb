#pragma once
// One live connection to the local service: the handshake that opens it, the writer and reader tasks that
// drive it, the routing of responses to the requests that wait for them, and requests with time limits.

#include "client/async.hpp"
#include "core/error.hpp"
#include "protocol/events.hpp"
#include "protocol/json/value.hpp"
#include "protocol/service_info.hpp"

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

// The request, the reply and the reply result are only named here: a unit that builds or reads them includes
// protocol/operation.hpp, protocol/output.hpp or protocol/frame.hpp itself.
namespace nuv::protocol {
struct Operation;
struct Output;
struct ReplyResult;
}  // namespace nuv::protocol

namespace nuv::client {

using namespace std::chrono_literals;

inline constexpr std::chrono::seconds CONNECT_TIMEOUT = 3s;
inline constexpr std::chrono::seconds HANDSHAKE_TIMEOUT = 10s;
inline constexpr std::size_t OUTGOING_QUEUE_CAPACITY = 32;
inline constexpr std::size_t EVENT_CHANNEL_CAPACITY = 256;

inline constexpr std::string_view CONNECTION_CLOSED = "NUV 服务连接已关闭";
inline constexpr std::string_view CONNECTION_ENDED = "NUV 服务连接已断开";
inline constexpr std::string_view REQUEST_UNFINISHED = "NUV 服务未完成请求";
inline constexpr std::string_view REQUEST_TIMED_OUT = "请求超时，已取消本次请求";
inline constexpr std::string_view REQUEST_TIMEOUT_CAUSE = "NUV 请求等待超时";
inline constexpr std::string_view INVALID_SERVICE_MESSAGE = "NUV 服务返回了无效消息";

class ServiceClient {
public:
    ServiceClient(asio::any_io_executor ex, protocol::ServiceInfo info, std::size_t queue_capacity,
                  std::size_t event_capacity);
    ~ServiceClient();
    ServiceClient(const ServiceClient&) = delete;

    protocol::ServiceInfo info;
    Broadcast<protocol::EventEnvelope> events;
    std::atomic<bool> open{true};
    asio::any_io_executor executor;

    // The connection itself: its strand, the socket, the outgoing queue (room for `queue_capacity` frames
    // besides the one being written), the table of pending requests and the one timer that sweeps their
    // deadlines. All of it is touched on the strand only, so nothing in it takes a lock.
    struct Link;
    std::shared_ptr<Link> link;
};

// The client that stands in the application state before the first connection: closed, so every request
// on it fails at once with "NUV 服务连接已关闭".
std::shared_ptr<ServiceClient> closed_service_client(asio::any_io_executor ex);

// Connects to the service named by the data directory's connection record and completes the handshake.
// nullptr: no service runs (no record, a dead process, a refused connection).
asio::awaitable<Result<std::shared_ptr<ServiceClient>>> connect_service(std::filesystem::path data_directory);

// Closes the client: the first call marks it closed, fails every waiting request with `message` and
// broadcasts one "service-disconnected" event with it; later calls do nothing.
void fail_pending_requests(ServiceClient& client, const std::string& message);

// Sends one request and waits for its reply. The limit counts from the call, so it covers the wait for room
// in the outgoing queue; when it passes, the request is withdrawn and a cancel frame tells the service.
asio::awaitable<Result<protocol::Output>> send_request(std::shared_ptr<ServiceClient> client,
                                                       protocol::Operation operation,
                                                       std::chrono::steady_clock::duration limit);

// The same for an operation already written as JSON ({"operation": name, "args": {...}}, as the request's
// writer writes it; the frame around it is the writer's), answered with the JSON value that the interface
// receives for the reply: its payload as the service wrote it, once it has read as its kind's record (a reply
// that does not read fails the connection, as for send_request), with the secret of the kinds that hold one
// hidden as protocol::output_to_value hides it; null for the unit reply.
asio::awaitable<Result<json::Value>> send_request_text(std::shared_ptr<ServiceClient> client, std::string operation,
                                                      std::chrono::steady_clock::duration limit);
// The same operation answered with the typed reply, as send_request answers it (for callers that read the
// reply's records without building the whole request).
asio::awaitable<Result<protocol::Output>> send_request_text_typed(std::shared_ptr<ServiceClient> client,
                                                                  std::string operation,
                                                                  std::chrono::steady_clock::duration limit);
// The text of the request frame with `id` around an operation written as JSON, and of the cancel frame of the
// request `id`, as the frame writer writes them.
std::string request_frame_text(std::string_view id, std::string_view operation);
std::string cancel_frame_text(std::string_view id);

// A new random request id: a version 4 UUID in lowercase hyphenated form.
std::string new_request_id();

}  // namespace nuv::client
