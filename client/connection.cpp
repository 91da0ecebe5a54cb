#include "client/connection.hpp"

#include "client/link.hpp"
#include "client/service_message.hpp"
#include "client/wire.hpp"
#include "protocol/json/write.hpp"
#include "protocol/operation.hpp"
#include "protocol/output.hpp"

#include <fmt/format.h>

namespace nuv::client {

using asio::ip::tcp;

namespace {

Error request_timeout() { return Error(std::string(REQUEST_TIMED_OUT), Error(std::string(REQUEST_TIMEOUT_CAUSE))); }

// A caller that waits for a `T`: the typed reply (`protocol::Output`) or the interface's JSON value of it.
template <class T, class Handler>
struct HandlerSlot final : ReplySlot {
    explicit HandlerSlot(Handler h, const asio::any_io_executor& fallback)
        : handler(std::move(h)),
          work(asio::prefer(asio::get_associated_executor(handler, fallback), asio::execution::outstanding_work.tracked)) {}
    void fail(Error error, bool from_initiation) override {
        complete(Result<T>(std::unexpected(std::move(error))), from_initiation);
    }
    bool deliver(ReplyJson&& reply) override {
        if constexpr (std::is_same_v<T, protocol::Output>) {
            auto typed = protocol::output_content_from(reply.kind, std::move(reply.payload), json::Source::Text);
            if (!typed) return false;
            complete(std::move(*typed), false);
        } else {
            auto value = protocol::output_payload_to_value(reply.kind, std::move(reply.payload));
            if (!value) return false;
            complete(std::move(*value), false);
        }
        return true;
    }
    void complete(Result<T> result, bool from_initiation) {
        auto ex = std::move(work);
        auto resume = [h = std::move(handler), r = std::move(result)]() mutable { std::move(h)(std::move(r)); };
        if (from_initiation) asio::post(ex, std::move(resume));
        else asio::dispatch(ex, std::move(resume));
    }
    Handler handler;
    asio::any_io_executor work;
};

}  // namespace

namespace {

// Every live link of a runtime, so that a runtime that ends with requests still waiting destroys their
// callers with it rather than leaving them to their link (which they keep alive).
class LinkRegistry : public asio::execution_context::service {
public:
    static asio::execution_context::id id;
    explicit LinkRegistry(asio::execution_context& context) : service(context) {}
    void add(const std::shared_ptr<ServiceClient::Link>& link) {
        std::lock_guard lock(mutex_);
        std::erase_if(links_, [](const auto& w) { return w.expired(); });
        links_.push_back(link);
    }
    void shutdown() override {
        std::vector<std::weak_ptr<ServiceClient::Link>> links;
        {
            std::lock_guard lock(mutex_);
            links.swap(links_);
        }
        for (auto& weak : links)
            if (auto link = weak.lock()) link->abandon();
    }

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<ServiceClient::Link>> links_;
};

asio::execution_context::id LinkRegistry::id;

}  // namespace

ServiceClient::Link::Link(Strand s, std::shared_ptr<tcp::socket> sock, std::size_t queue_capacity)
    : strand(std::move(s)), socket(std::move(sock)), capacity(queue_capacity), sweep_timer(strand) {}

ServiceClient::Link::~Link() = default;

void ServiceClient::Link::abandon() {
    auto table = std::move(pending);
    pending.clear();
    blocked.clear();
    queue.clear();
    for (auto& [id, entry] : table) entry.slot.reset();
}

void ServiceClient::Link::submit(std::shared_ptr<ServiceClient> owner, std::string id, std::string lines,
                                 Clock::time_point deadline, std::unique_ptr<ReplySlot> slot) {
    if (writer_ended || released || !owner->open) {
        slot->fail(Error(std::string(CONNECTION_CLOSED)), true);
        return;
    }
    Pending entry{std::move(slot), deadline, false, std::move(owner)};
    if (blocked.empty() && has_room()) entry.queued = true;
    auto [it, fresh] = pending.try_emplace(id);
    // An entry with the same id is replaced: its caller learns that its request was not finished.
    std::unique_ptr<ReplySlot> replaced = fresh ? nullptr : std::move(it->second.slot);
    const bool queued = entry.queued;
    it->second = std::move(entry);
    if (queued) enqueue(std::move(lines));
    else blocked.push_back(Blocked{std::move(id), std::move(lines)});
    arm(deadline);
    if (replaced) replaced->fail(Error(std::string(REQUEST_UNFINISHED)), true);
}

bool ServiceClient::Link::route(ServiceResponse&& response) {
    auto it = pending.find(response.id);
    if (it == pending.end()) return true;  // withdrawn: the late reply is dropped
    if (!response.ok()) {
        Pending entry = std::move(it->second);
        pending.erase(it);
        entry.slot->fail(Error(std::move(std::get<std::string>(response.result))), false);
        return true;
    }
    // Out of the table before its caller is resumed (which may submit its next request at once); a payload
    // the caller cannot take puts it back, to fail with the connection.
    std::unique_ptr<ReplySlot> slot = std::move(it->second.slot);
    std::shared_ptr<ServiceClient> owner = std::move(it->second.client);
    pending.erase(it);
    if (slot->deliver(std::move(std::get<ReplyJson>(response.result)))) return true;
    pending.try_emplace(std::move(response.id), Pending{std::move(slot), Clock::time_point::max(), true, std::move(owner)});
    return false;
}

void ServiceClient::Link::fail_all(const std::string& message) {
    // Taken out first: a caller resumed here may start its next request at once.
    auto table = std::move(pending);
    pending.clear();
    for (auto& [id, entry] : table) entry.slot->fail(Error(message), false);
}

void ServiceClient::Link::client_released() {
    released = true;
    blocked.clear();
    if (writing) {
        // Frames still queued are dropped; the one on the stream is finished first.
        while (queue.size() > 1) queue.pop_back();
        return;
    }
    queue.clear();
    end_writer();
}

void ServiceClient::Link::enqueue(std::string lines) {
    queue.push_back(std::move(lines));
    if (!writing) write_next();
}

void ServiceClient::Link::admit_blocked() {
    while (!blocked.empty() && has_room()) {
        Blocked b = std::move(blocked.front());
        blocked.pop_front();
        if (!b.id.empty()) {
            auto it = pending.find(b.id);
            if (it == pending.end() || it->second.queued) continue;  // timed out while it waited
            it->second.queued = true;
        }
        queue.push_back(std::move(b.lines));
    }
}

void ServiceClient::Link::write_next() {
    writing = true;
    while (!queue.empty()) {
        // Written straight away while the socket takes the bytes; only the rest waits for the stream.
        const std::string& front = queue.front();
        asio::error_code ec;
        std::size_t n = socket->write_some(asio::buffer(front.data() + written, front.size() - written), ec);
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
            // Reported from the strand's queue: this may run inside a request's initiation, whose caller must
            // not be resumed from within it.
            asio::post(strand, [self = shared_from_this(), text = ec.message()] { self->write_failed(text); });
            return;
        }
        written += n;
        if (written < front.size()) {
            asio::async_write(*socket, asio::buffer(front.data() + written, front.size() - written),
                              asio::bind_executor(strand, [self = shared_from_this()](asio::error_code e, std::size_t) {
                                  if (e) return self->write_failed(e.message());
                                  self->written = self->queue.front().size();
                                  self->write_next();
                              }));
            return;
        }
        written = 0;
        queue.pop_front();
        if (released) {
            queue.clear();
            break;
        }
        admit_blocked();
    }
    writing = false;
    if (released) end_writer();
}

void ServiceClient::Link::write_failed(const std::string& text) {
    writing = false;
    writer_ended = true;
    queue.clear();
    blocked.clear();
    if (auto c = client.lock()) fail_pending_requests(*c, fmt::format("NUV 服务写入失败：{}", text));
    end_writer();
}

void ServiceClient::Link::end_writer() {
    // Later sends fail at once; the socket's sending direction is shut down.
    writer_ended = true;
    if (socket) {
        asio::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_send, ignored);
    }
}

void ServiceClient::Link::arm(Clock::time_point deadline) {
    if (deadline >= armed) return;
    armed = deadline;
    sweep_timer.expires_at(deadline);
    sweep_timer.async_wait(asio::bind_executor(strand, [weak = weak_from_this()](asio::error_code ec) {
        if (ec) return;  // re-armed for an earlier deadline, or the link is gone
        if (auto self = weak.lock()) self->sweep();
    }));
}

void ServiceClient::Link::sweep() {
    const auto now = Clock::now();
    armed = Clock::time_point::max();
    std::vector<Pending> expired;
    Clock::time_point next = Clock::time_point::max();
    for (auto it = pending.begin(); it != pending.end();) {
        if (it->second.deadline <= now) {
            if (it->second.queued) send_cancel(it->first);
            expired.push_back(std::move(it->second));
            it = pending.erase(it);
        } else {
            next = std::min(next, it->second.deadline);
            ++it;
        }
    }
    if (next != Clock::time_point::max()) arm(next);
    for (auto& entry : expired) entry.slot->fail(request_timeout(), false);
}

void ServiceClient::Link::send_cancel(const std::string& id) {
    if (writer_ended || released) return;
    // The cancel frame never holds the caller past its limit: when the queue is full it follows later.
    std::string cancel;
    if (!append_message_lines(cancel, cancel_frame_text(id))) return;
    if (blocked.empty() && has_room()) enqueue(std::move(cancel));
    else blocked.push_back(Blocked{std::string(), std::move(cancel)});
}

namespace {

asio::awaitable<void> reader_task(std::shared_ptr<ServiceClient::Link> link,
                                  std::unique_ptr<BufferedReader<tcp::socket>> reader,
                                  std::weak_ptr<ServiceClient> weak) {
    std::optional<std::string> failure;
    while (true) {
        auto joined = co_await join_message(*reader);
        if (!joined) {
            failure = joined.error().message();
            break;
        }
        if (!*joined) break;  // end of stream between messages
        auto message = read_service_message(reader->joiner().message());
        reader->joiner().reset();
        if (!message) {
            failure = std::string(MESSAGE_MALFORMED);
            break;
        }
        auto client = weak.lock();
        if (!client) co_return;
        if (auto* response = std::get_if<ServiceResponse>(&*message)) {
            if (!link->route(std::move(*response))) {
                failure = std::string(MESSAGE_MALFORMED);
                break;
            }
        } else if (auto* event = std::get_if<protocol::EventEnvelope>(&*message)) {
            client->events.send(std::move(*event));
        } else {
            failure = std::string(INVALID_SERVICE_MESSAGE);
            break;
        }
    }
    if (auto client = weak.lock())
        fail_pending_requests(*client, failure ? fmt::format("NUV 服务连接失败：{}", *failure) : std::string(CONNECTION_ENDED));
    asio::error_code ignored;
    link->socket->shutdown(tcp::socket::shutdown_receive, ignored);
}

}  // namespace

void start_reading(const std::shared_ptr<ServiceClient>& client, std::unique_ptr<BufferedReader<tcp::socket>> reader) {
    const auto& link = client->link;
    asio::use_service<LinkRegistry>(asio::query(client->executor, asio::execution::context)).add(link);
    asio::co_spawn(link->strand, reader_task(link, std::move(reader), client), asio::detached);
}

ServiceClient::ServiceClient(asio::any_io_executor ex, protocol::ServiceInfo service_info, std::size_t queue_capacity,
                             std::size_t event_capacity)
    : info(std::move(service_info)),
      events(event_capacity),
      executor(ex),
      link(std::make_shared<Link>(asio::make_strand(ex), nullptr, queue_capacity)) {}

ServiceClient::~ServiceClient() {
    if (!link) return;
    asio::dispatch(link->strand, [link = link] { link->client_released(); });
}

void fail_pending_requests(ServiceClient& client, const std::string& message) {
    if (!client.open.exchange(false)) return;
    // On the strand (where the connection's tasks call this) the waiting requests fail before the broadcast.
    asio::dispatch(client.link->strand, [link = client.link, message] { link->fail_all(message); });
    client.events.send(protocol::EventEnvelope{std::nullopt, protocol::service_event::ServiceDisconnected{message}});
}

namespace {

// Hands a request's lines to the connection and waits for its reply, as a `T`, at most until `deadline`.
template <class T>
asio::awaitable<Result<T>> submit_request(std::shared_ptr<ServiceClient> client, std::string id, std::string lines,
                                          Clock::time_point deadline) {
    auto link = client->link;
    // Onto the connection's strand (at once when it is free) and back through the caller's own executor.
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result<T>)>(
        [](auto handler, std::shared_ptr<ServiceClient::Link> link, std::shared_ptr<ServiceClient> owner,
           std::string id, std::string lines, Clock::time_point deadline) {
            std::unique_ptr<ReplySlot> slot =
                std::make_unique<HandlerSlot<T, std::decay_t<decltype(handler)>>>(std::move(handler), owner->executor);
            asio::dispatch(link->strand, [link, owner = std::move(owner), id = std::move(id), lines = std::move(lines),
                                          deadline, slot = std::move(slot)]() mutable {
                link->submit(std::move(owner), std::move(id), std::move(lines), deadline, std::move(slot));
            });
        },
        asio::use_awaitable, std::move(link), std::move(client), std::move(id), std::move(lines), deadline);
}

Clock::time_point deadline_after(std::chrono::steady_clock::duration limit) {
    const auto now = Clock::now();
    return limit > Clock::time_point::max() - now ? Clock::time_point::max() : now + limit;
}

}  // namespace

std::string request_frame_text(std::string_view id, std::string_view operation) {
    // The layout of the request frame's writer: the tag, then the members in their order.
    std::string text;
    text.reserve(operation.size() + id.size() + 48);
    text += R"({"frame":"request","id":)";
    json::write_string(text, id);
    text += R"(,"operation":)";
    text += operation;
    text += '}';
    return text;
}

std::string cancel_frame_text(std::string_view id) {
    std::string text = R"({"frame":"cancel","id":)";
    json::write_string(text, id);
    text += '}';
    return text;
}

namespace {
template <class T>
asio::awaitable<Result<T>> send_operation_text(std::shared_ptr<ServiceClient> client, std::string operation,
                                               std::chrono::steady_clock::duration limit) {
    if (!client->open) co_return fail(std::string(CONNECTION_CLOSED));
    const auto deadline = deadline_after(limit);
    std::string id = new_request_id();
    std::string lines;
    if (auto r = append_message_lines(lines, request_frame_text(id, operation)); !r)
        co_return fail(fmt::format("NUV 服务写入失败：{}", r.error().message()));
    co_return co_await submit_request<T>(std::move(client), std::move(id), std::move(lines), deadline);
}
}  // namespace

asio::awaitable<Result<protocol::Output>> send_request(std::shared_ptr<ServiceClient> client,
                                                       protocol::Operation operation,
                                                       std::chrono::steady_clock::duration limit) {
    if (!client->open) co_return fail(std::string(CONNECTION_CLOSED));
    // Written here, on the caller's thread, so a request that cannot travel fails alone and never reaches the
    // stream; the frame around it is the request frame's writer's (request_frame_text).
    std::string text;
    if (auto w = json::try_write(text, operation); !w)
        co_return fail(fmt::format("NUV 服务写入失败：{}", w.error().what()));
    co_return co_await send_operation_text<protocol::Output>(std::move(client), std::move(text), limit);
}

asio::awaitable<Result<json::Value>> send_request_text(std::shared_ptr<ServiceClient> client, std::string operation,
                                                      std::chrono::steady_clock::duration limit) {
    return send_operation_text<json::Value>(std::move(client), std::move(operation), limit);
}

asio::awaitable<Result<protocol::Output>> send_request_text_typed(std::shared_ptr<ServiceClient> client,
                                                                  std::string operation,
                                                                  std::chrono::steady_clock::duration limit) {
    return send_operation_text<protocol::Output>(std::move(client), std::move(operation), limit);
}

}  // namespace nuv::client
