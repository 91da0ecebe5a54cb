#pragma once
// The stand-in's web server for the interface in an ordinary browser (browser mode), on a loopback port of its
// own (127.0.0.1, a port the system picks), started with "service serve" and stopped with it.
//
//   GET  /web/session       opens a session: 200 {"access_code_required": bool}, 401 for no or a wrong code
//   POST /web/operation     {"operation": name, "args": {...}}: the request answered by the service's own
//                           request handling; 200 with the reply's value, else {"error": {"message": text}}
//   POST /web/upload?folder=&path=   the body stored as <folder>/<path>, inside an indexed folder
//   POST /web/chat-image?name=       the body stored as a question's photo; 200 with the photo's record
//   GET  /web/events        an unending "text/event-stream": a block "data: {"event", "payload"}" per event
//   GET  anything else      the built interface, its page marked for browser mode
//
// Every request must name this machine in Host (and in Origin, when it carries one), so a page of another
// site cannot reach the server through a name that resolves to 127.0.0.1. Every route but the session and the
// interface's files needs the access code as "Authorization: Bearer <code>" (while one is required) and the
// tab's id in "X-Nuv-Tab"; without them it is answered 401.
//
// Where tests find it: "standin-web.json" in the data directory, {"port": n, "url": "http://127.0.0.1:n/"},
// written once the server listens (owner-only) and removed when it stops. The access code and whether it is
// required are in "standin-web-access.json" beside it (see web_access.hpp).

#include "core/error.hpp"
#include "protocol/events.hpp"
#include "standin/web_access.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace nuv::protocol {
struct Operation;  // protocol/operation.hpp
struct Output;     // protocol/output.hpp
}  // namespace nuv::protocol

namespace nuv::standin {

inline constexpr const char* WEB_RECORD_FILE = "standin-web.json";
// The folder of the built interface; the build's own web/dist when unset.
inline constexpr const char* WEB_ROOT_VARIABLE = "NUV_STANDIN_WEB_ROOT";

inline constexpr std::size_t MAX_OPERATION_BODY = 64u << 20;   // as large as one protocol message
inline constexpr std::uint64_t MAX_UPLOAD_BODY = 2ull << 30;   // one uploaded file
inline constexpr std::size_t MAX_EVENTS_QUEUED = 512;          // per stream, before it is told to reload

// Answers one request exactly as a request on the service's socket is answered.
using PerformRequest = std::function<Result<protocol::Output>(const protocol::Operation&)>;

class WebServer {
public:
    // Serves the connections that the caller accepts on `port` (127.0.0.1) and hands over with `adopt`.
    static Result<std::unique_ptr<WebServer>> start(std::filesystem::path data_directory, WebAccess& access,
                                                    PerformRequest perform, std::uint16_t port);
    ~WebServer();

    // Serves one accepted connection; its descriptor is the server's from here on (closed when refused).
    void adopt(int descriptor);

    std::uint16_t port() const;
    // Stops listening, ends every open stream and waits for the requests in progress; removes the record.
    // Broadcasting afterwards reaches nobody.
    void stop();
    // Sends the event to every open event stream.
    void broadcast(const protocol::EventEnvelope& envelope);
    // Ends every open event stream, after the access code changed: a page that still holds the old code is
    // refused when its stream connects again.
    void end_streams();

    struct Impl;

private:
    WebServer() = default;
    std::unique_ptr<Impl> impl_;
};

}  // namespace nuv::standin
