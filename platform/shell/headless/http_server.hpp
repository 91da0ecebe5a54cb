#pragma once
// A small HTTP/1.1 server on the loopback address, over libmicrohttpd.
//
// Every connection is served on a thread of its own, so a handler may block: it may wait for an
// answer that the application gives later from another thread, and a stream may wait for its next
// piece. The server passes requests and answers through unchanged: the request target is not
// decoded, "Range" headers are not interpreted, and the answer's status and headers are sent as
// the handler gives them (framing headers excepted, which the server writes itself).
//
// Limits. A request is screened once its headers are in, before any of its body is read: the screen may
// refuse it at once, and sets how large a body it may have (413 beyond that, also while a body without a
// length comes in). The headers must arrive within a few seconds; a client address holds a bounded number of
// connections at once, and so does the server. That is no defence against a local program that floods it:
// local programs share the loopback addresses with the browser (see headless_shell.hpp).

#include "core/error.hpp"
#include "platform/shell/shell.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace nuv::shell::headless {

struct HttpRequest {
    std::string method;
    std::string target;  // the request target as sent: path and query, not decoded
    std::string path;    // `target` up to the first "?"
    std::string query;   // what follows that "?", empty when there is none
    Headers headers;  // in the order received
    std::string body;

    std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

struct HttpResponse {
    int status = 200;
    Headers headers;  // "Content-Length", "Transfer-Encoding" and "Connection" are left out when sent
    std::string body;
    // The length that a HEAD answer announces (its body stays empty).
    std::optional<std::uint64_t> head_length;
};

// An answer whose body is produced piece by piece (an event stream).
struct HttpStream {
    int status = 200;
    Headers headers;
    // Called on the connection's thread until it returns nothing: blocks until the next piece is
    // ready and returns it (never an empty text), or returns nothing to end the stream.
    std::function<std::optional<std::string>()> next;
    // Called once when the stream has ended, also when the client went away first.
    std::function<void()> closed;
};

using HttpAnswer = std::variant<HttpResponse, HttpStream>;
using HttpHandler = std::function<HttpAnswer(HttpRequest&&)>;

// What the screen decides for a request whose headers are in (its body still empty).
struct HttpAdmission {
    std::optional<HttpResponse> refusal;  // sent at once, the body left unread
    std::uint64_t max_body = 0;
};
using HttpScreen = std::function<HttpAdmission(const HttpRequest& head)>;

// Without a screen a body may have this size.
inline constexpr std::uint64_t DEFAULT_MAX_BODY = 1 << 20;

class HttpServer {
public:
    // Listens on 127.0.0.1 on a port that the system chooses.
    static Result<std::unique_ptr<HttpServer>> start(HttpHandler handler, HttpScreen screen = {});

    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const noexcept { return port_; }

    // Stops listening and waits for every connection to end. Streams must have been ended and
    // blocked handlers released first. Called by the destructor when not called before.
    void stop();

    struct Impl;

private:
    HttpServer() = default;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

}  // namespace nuv::shell::headless
