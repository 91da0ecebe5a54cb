#pragma once
// The connection's own part, shared by its two units: connection.cpp drives it (the writer, the reader, the
// routing of replies, the requests), connect.cpp opens it (the handshake).

#include "client/connection.hpp"
#include "client/wire.hpp"

#include <asio.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

namespace nuv::client {

using Clock = std::chrono::steady_clock;

struct ReplyJson;        // client/service_message.hpp
struct ServiceResponse;  // client/service_message.hpp

// Where a request's reply goes: the waiting caller's completion, resumed through its own executor. A reply
// that the reader routes on the strand resumes a caller that runs on the runtime right there, with no
// hand-over to another thread.
struct ReplySlot {
    virtual ~ReplySlot() = default;
    // `from_initiation`: the caller has not been suspended yet and must be resumed later, never inline.
    virtual void fail(Error error, bool from_initiation) = 0;
    // Resumes the caller with a reply whose payload has been checked against its kind. False, with the caller
    // left waiting, when the payload does not read as the caller needs it.
    virtual bool deliver(ReplyJson&& reply) = 0;
};

struct ServiceClient::Link : std::enable_shared_from_this<ServiceClient::Link> {
    using Strand = asio::strand<asio::any_io_executor>;

    struct Pending {
        std::unique_ptr<ReplySlot> slot;
        Clock::time_point deadline;
        bool queued = false;                     // handed to the writer (a time-out then sends a cancel frame)
        std::shared_ptr<ServiceClient> client;   // a waiting request keeps its connection
    };
    // A frame that waits for room in the queue: a request's (while its entry is pending and unqueued) or a
    // cancel frame (`id` empty).
    struct Blocked {
        std::string id;
        std::string lines;
    };

    Link(Strand s, std::shared_ptr<asio::ip::tcp::socket> sock, std::size_t queue_capacity);
    ~Link();

    void submit(std::shared_ptr<ServiceClient> client, std::string id, std::string lines, Clock::time_point deadline,
                std::unique_ptr<ReplySlot> slot);
    // False when the reply does not read as its caller needs it (the caller then stays waiting).
    bool route(ServiceResponse&& response);
    void fail_all(const std::string& message);
    void client_released();
    // At the runtime's end: drops every waiting caller unresumed (the runtime destroys them).
    void abandon();

    Strand strand;
    std::shared_ptr<asio::ip::tcp::socket> socket;  // none for the closed placeholder
    std::size_t capacity;
    std::weak_ptr<ServiceClient> client;

    std::deque<std::string> queue;  // the front is being written while `writing`
    std::size_t written = 0;        // bytes of the front already written
    bool writing = false;
    bool writer_ended = false;
    bool released = false;
    std::deque<Blocked> blocked;
    std::unordered_map<std::string, Pending> pending;
    asio::steady_timer sweep_timer;
    Clock::time_point armed = Clock::time_point::max();

private:
    bool has_room() const noexcept { return queue.size() - (writing ? 1 : 0) < capacity; }
    void enqueue(std::string lines);
    void admit_blocked();
    void write_next();
    void write_failed(const std::string& text);
    void end_writer();
    void arm(Clock::time_point deadline);
    void sweep();
    void send_cancel(const std::string& id);
};

// Starts the connection's reader on its strand: replies go to their callers, events to the client's
// subscribers, and the end of the stream or a malformed message closes the client.
void start_reading(const std::shared_ptr<ServiceClient>& client,
                   std::unique_ptr<BufferedReader<asio::ip::tcp::socket>> reader);

}  // namespace nuv::client
