/*
 * Runs a small HTTP server on a system-chosen loopback port with libmicrohttpd (MHD) and hands
 * each complete request to one handler. MHD calls back into Impl several times per request, and a
 * RequestState carries what is known from the request line through headers and body to the
 * completion notice. The screen judges a request on its headers and sets its body limit before any
 * body is stored; the handler runs once the body is complete. Its answer is either a whole
 * response or a stream pulled piece by piece while it is sent. Stopping the daemon must come
 * before Impl is freed, since the callbacks use it.
 */
#include "platform/shell/headless/http_server.hpp"

#include <fmt/format.h>
#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace nuv::shell::headless {

namespace {

// Folds ASCII letters only, so the result does not depend on the locale. The sizes are compared
// first because std::equal would otherwise read past the end of a shorter b.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Headers that MHD derives from the response and the connection itself; a handler's own value
// could contradict the bytes really sent.
bool is_framing_header(std::string_view name) {
    return equal_ignoring_case(name, "Content-Length") || equal_ignoring_case(name, "Transfer-Encoding") ||
           equal_ignoring_case(name, "Connection");
}

// Time for a request's headers (and its body).
constexpr unsigned HEADER_TIMEOUT_S = 5;
// A pause while an answer goes out: a media element may stop reading a while, an event stream sends a
// keep-alive every 15 s at the latest.
constexpr unsigned ANSWER_TIMEOUT_S = 60;
// Each connection has a thread of its own, so these limits also bound the number of threads.
constexpr unsigned CONNECTIONS_PER_CLIENT = 64;
constexpr unsigned CONNECTIONS = 1024;

// One request from the first line to the completion notice.
struct RequestState {
    HttpRequest request;
    // Tells the first call of access() for a request, which brings no body, from the later ones.
    bool headers_read = false;
    std::uint64_t max_body = DEFAULT_MAX_BODY;
    bool too_large = false;
};

MHD_Result queue(MHD_Connection* connection, const HttpResponse& answer);

// Owned by the MHD response and freed through free_stream.
struct StreamState {
    HttpStream stream;
    std::string pending;  // the part of the last piece that did not fit into MHD's buffer
    std::size_t offset = 0;
};

// Fills MHD's buffer from the current piece and asks for another only when that one is used up.
// With max 16384, a piece of 20000 bytes goes out as 16384 and then 3616. No piece ends the
// stream, while an empty one returns 0, which tells MHD to call again later.
ssize_t read_stream(void* cls, std::uint64_t, char* buf, std::size_t max) {
    auto* state = static_cast<StreamState*>(cls);
    if (state->offset >= state->pending.size()) {
        std::optional<std::string> piece = state->stream.next ? state->stream.next() : std::nullopt;
        if (!piece) return MHD_CONTENT_READER_END_OF_STREAM;
        state->pending = std::move(*piece);
        state->offset = 0;
        if (state->pending.empty()) return 0;
    }
    std::size_t n = std::min(max, state->pending.size() - state->offset);
    std::memcpy(buf, state->pending.data() + state->offset, n);
    state->offset += n;
    return static_cast<ssize_t>(n);
}

// Runs when the last reference to the response goes, whether the stream ended or the client left,
// so closed() is told in both cases.
void free_stream(void* cls) {
    auto* state = static_cast<StreamState*>(cls);
    if (state->stream.closed) state->stream.closed();
    delete state;
}

ssize_t read_nothing(void*, std::uint64_t, char*, std::size_t) { return MHD_CONTENT_READER_END_WITH_ERROR; }

void free_body(void* cls) { delete static_cast<std::string*>(cls); }

void add_headers(MHD_Response* response, const Headers& headers) {
    for (const auto& [name, value] : headers) {
        if (is_framing_header(name)) continue;
        MHD_add_response_header(response, name.c_str(), value.c_str());
    }
}

MHD_Response* make_response(const HttpResponse& answer, bool head) {
    // For HEAD, the callback response announces the given length without a body having to be
    // built. MHD sends no body for HEAD, so read_nothing is just the required reader.
    if (head && answer.head_length) {
        return MHD_create_response_from_callback(*answer.head_length, 4096, &read_nothing, nullptr, nullptr);
    }
    // MHD sends after the handler's answer is gone, so the bytes need a copy that lives until
    // free_body.
    auto* body = new std::string(answer.body);
    return MHD_create_response_from_buffer_with_free_callback_cls(body->size(), body->data(), &free_body, body);
}

MHD_Result queue(MHD_Connection* connection, const HttpResponse& answer) {
    MHD_Response* response = make_response(answer, false);
    if (!response) return MHD_NO;
    add_headers(response, answer.headers);
    MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    // Drops only this function's reference; a queued response keeps one of its own until it is
    // sent.
    MHD_destroy_response(response);
    return queued;
}

}  // namespace

struct HttpServer::Impl {
    HttpHandler handler;
    HttpScreen screen;
    MHD_Daemon* daemon = nullptr;

    // MHD calls this with the raw request target before the headers are parsed, and the returned
    // state becomes *con_cls in the later callbacks. "/a?b=1" gives path "/a" and query "b=1";
    // without a question mark the query stays empty.
    static void* begin_request(void*, const char* uri, MHD_Connection*) {
        auto* state = new RequestState;
        state->request.target = uri ? uri : "";
        auto question = state->request.target.find('?');
        state->request.path = state->request.target.substr(0, question);
        if (question != std::string::npos) state->request.query = state->request.target.substr(question + 1);
        return state;
    }

    static void end_request(void*, MHD_Connection*, void** con_cls, MHD_RequestTerminationCode) {
        delete static_cast<RequestState*>(*con_cls);
        *con_cls = nullptr;
    }

    // The path and arguments stay as sent: decoding is the application's business.
    static std::size_t keep_escaped(void*, MHD_Connection*, char* s) { return std::strlen(s); }

    // Repeated headers are kept as separate entries; a missing value becomes an empty string.
    static MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
        static_cast<Headers*>(cls)->emplace_back(key ? key : "", value ? value : "");
        return MHD_YES;
    }

    // Called once after the headers, then for each piece of body, then once more with size 0 when
    // the body is complete. Returning MHD_NO closes the connection.
    static MHD_Result access(void* cls, MHD_Connection* connection, const char*, const char* method, const char*,
                             const char* upload_data, std::size_t* upload_data_size, void** con_cls) {
        auto* self = static_cast<Impl*>(cls);
        auto* state = static_cast<RequestState*>(*con_cls);
        if (!state) return MHD_NO;
        if (!state->headers_read) {
            state->headers_read = true;
            state->request.method = method ? method : "";
            MHD_get_connection_values(connection, MHD_HEADER_KIND, &collect_header, &state->request.headers);
            if (self->screen) {
                // Runs before the length check because the admission decides max_body. Queuing a
                // refusal here answers without reading the body.
                HttpAdmission admission = self->screen(state->request);
                if (admission.refusal) return queue(connection, *admission.refusal);
                state->max_body = admission.max_body;
            }
            if (auto length = state->request.header("Content-Length")) {
                std::uint64_t n = 0;
                auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
                // The whole value must be a number: "12x" stops early, and a number too big for 64
                // bits sets ec. Both get 413 like a length over the limit; a length equal to
                // max_body passes.
                if (ec != std::errc{} || end != length->data() + length->size() || n > state->max_body) {
                    return queue(connection, HttpResponse{.status = 413, .headers = {}, .body = {}, .head_length = {}});
                }
            }
            return MHD_YES;
        }
        if (*upload_data_size != 0) {
            // A body without announced length that grows too large is dropped as it comes and answered 413
            // at its end (the server cannot answer in the middle of a body).
            if (state->too_large || state->request.body.size() + *upload_data_size > state->max_body) {
                // The flag must stay set, as the cleared body would make room again. With a limit
                // of 10, 8 bytes held and 4 arriving exceed it, and a later piece of 3 would
                // otherwise be accepted as the whole body.
                state->too_large = true;
                state->request.body.clear();
            } else {
                state->request.body.append(upload_data, *upload_data_size);
            }
            *upload_data_size = 0;
            return MHD_YES;
        }
        if (state->too_large) return queue(connection, HttpResponse{.status = 413, .headers = {}, .body = {}, .head_length = {}});
        // Read before the request is moved into the handler.
        bool head = state->request.method == "HEAD";
        // Replaces the short header timeout from here on.
        MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, ANSWER_TIMEOUT_S);
        HttpAnswer answer = self->handler(std::move(state->request));
        MHD_Response* response = nullptr;
        int status = 500;
        if (auto* plain = std::get_if<HttpResponse>(&answer)) {
            status = plain->status;
            response = make_response(*plain, head);
            if (response) add_headers(response, plain->headers);
        } else {
            auto& stream = std::get<HttpStream>(answer);
            status = stream.status;
            auto* stream_state = new StreamState{std::move(stream), {}, 0};
            response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, &read_stream, stream_state,
                                                         &free_stream);
            if (!response) {
                // Without a response MHD has not taken the state over, so it is released here,
                // which also calls closed().
                free_stream(stream_state);
                return MHD_NO;
            }
            // The headers come from stream_state because the stream was moved into it.
            add_headers(response, stream_state->stream.headers);
        }
        if (!response) return MHD_NO;
        MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(status), response);
        MHD_destroy_response(response);
        return queued;
    }
};

// Fails when the daemon cannot start or its port cannot be learned; otherwise the server is
// already accepting requests on return.
Result<std::unique_ptr<HttpServer>> HttpServer::start(HttpHandler handler, HttpScreen screen) {
    std::unique_ptr<HttpServer> server(new HttpServer);
    server->impl_ = std::make_unique<Impl>();
    server->impl_->handler = std::move(handler);
    server->impl_->screen = std::move(screen);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    // With a thread per connection, a handler or stream that blocks holds up only its own
    // connection.
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
    // The callbacks keep this pointer; Impl lives on the heap, so it stays valid when the owning
    // pointer is moved to the caller.
    Impl* impl = server->impl_.get();
    impl->daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Impl::access, impl,
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
        MHD_OPTION_URI_LOG_CALLBACK, &Impl::begin_request, impl,
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::end_request, impl,
        MHD_OPTION_UNESCAPE_CALLBACK, &Impl::keep_escaped, impl,
        MHD_OPTION_CONNECTION_TIMEOUT, HEADER_TIMEOUT_S,
        MHD_OPTION_CONNECTION_LIMIT, CONNECTIONS,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, CONNECTIONS_PER_CLIENT,
        MHD_OPTION_END);
    if (!impl->daemon) return fail("cannot listen on the loopback address");
    // Port 0 was asked for, so the port really bound has to be read back.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(impl->daemon, MHD_DAEMON_INFO_BIND_PORT);
    if (!info || info->port == 0) {
        MHD_stop_daemon(impl->daemon);
        impl->daemon = nullptr;
        return fail("cannot listen on the loopback address");
    }
    server->port_ = info->port;
    return server;
}

// May be called repeatedly, as the cleared pointer makes later calls do nothing. MHD joins its
// connection threads here, so a handler or stream callback that does not return keeps this call
// waiting.
void HttpServer::stop() {
    if (impl_ && impl_->daemon) {
        MHD_stop_daemon(impl_->daemon);
        impl_->daemon = nullptr;
    }
}

HttpServer::~HttpServer() { stop(); }

}  // namespace nuv::shell::headless
