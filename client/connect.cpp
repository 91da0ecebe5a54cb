// Opening the connection: the service found from its connection record, the handshake, the request ids.
#include "client/endpoint.hpp"
#include "client/frame_io.hpp"
#include "client/link.hpp"
#include "platform/process/process.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>
#include <pthread.h>
#include <sys/random.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace nuv::client {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using protocol::Frame;

namespace {

void remove_stale_record(const std::filesystem::path& data_directory) {
    std::error_code ignored;
    std::filesystem::remove(data_directory / ENDPOINT_FILE, ignored);
}

}  // namespace

Result<std::string> encode_frame(const Frame& frame) {
    std::string text;
    if (auto w = protocol::serialize_Frame(frame, text); !w) return fail(w.error().what());
    std::string lines;
    NUV_TRY(append_message_lines(lines, text));
    return lines;
}

Result<Frame> decode_padded_frame(std::string_view message) {
    auto frame = protocol::deserialize_padded_Frame(message);
    if (!frame) return fail(std::string(MESSAGE_MALFORMED));
    return std::move(*frame);
}

namespace {

// A forked child must not repeat the ids its parent draws next from a batch both hold a copy of.
std::atomic<unsigned> fork_generation{0};

void fill_random(unsigned char* out, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // No getrandom: the library's own source (the kernel's random device) fills the rest.
            std::random_device device;
            for (; size > 0; --size) *out++ = static_cast<unsigned char>(device());
            return;
        }
        out += got;
        size -= static_cast<std::size_t>(got);
    }
}

// Random bytes for request ids, taken from the kernel in batches: one system call per 32 ids, where a
// library call made several for each id.
struct IdBytes {
    std::array<unsigned char, 512> bytes;
    std::size_t used = bytes.size();
    unsigned generation = 0;

    const unsigned char* next16() {
        static const bool at_fork = ::pthread_atfork(nullptr, nullptr, [] { fork_generation.fetch_add(1); }) == 0;
        (void)at_fork;
        const unsigned now = fork_generation.load(std::memory_order_relaxed);
        if (used == bytes.size() || generation != now) {
            fill_random(bytes.data(), bytes.size());
            used = 0;
            generation = now;
        }
        used += 16;
        return bytes.data() + used - 16;
    }
};

}  // namespace

std::string new_request_id() {
    thread_local IdBytes pool;
    std::array<unsigned char, 16> raw;
    std::memcpy(raw.data(), pool.next16(), raw.size());
    raw[6] = static_cast<unsigned char>((raw[6] & 0x0F) | 0x40);  // version 4
    raw[8] = static_cast<unsigned char>((raw[8] & 0x3F) | 0x80);  // the RFC 4122 variant
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text(36, '-');
    std::size_t at = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) ++at;
        text[at++] = HEX[raw[i] >> 4];
        text[at++] = HEX[raw[i] & 0x0F];
    }
    return text;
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

    // Lines are written straight from the strand while the socket takes them, so it must never block.
    socket->non_blocking(true, ec);
    if (ec) co_return fail(ec.message());
    auto client = std::make_shared<ServiceClient>(ex, std::move(welcome->info), OUTGOING_QUEUE_CAPACITY,
                                                  EVENT_CHANNEL_CAPACITY);
    client->link = std::make_shared<ServiceClient::Link>(strand, socket, OUTGOING_QUEUE_CAPACITY);
    client->link->client = client;
    start_reading(client, std::move(reader));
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

std::shared_ptr<ServiceClient> closed_service_client(asio::any_io_executor ex) {
    protocol::ServiceInfo info;
    info.protocol_version = protocol::PROTOCOL_VERSION;
    auto client = std::make_shared<ServiceClient>(ex, std::move(info), 1, 1);
    client->link->writer_ended = true;
    client->open = false;
    return client;
}

}  // namespace nuv::client
