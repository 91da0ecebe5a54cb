#pragma once
// The outbound HTTP client on libcurl: a per-request proxy from the proxy decision, connect and total time
// limits, redirects returned or followed by rule, streamed reply bodies with a size cap, multipart uploads
// with progress and cancellation, and an optional public-only rule for the addresses it connects to.

#include <atomic>
#include <chrono>
#include <expected>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/http/url.hpp"
#include "client/proxy/network_proxy.hpp"
#include "core/error.hpp"

namespace nuv::client {

using Header = std::pair<std::string, std::string>;

// One part of a multipart/form-data body. A file part's bytes are shared, not copied.
struct FormPart {
    std::string name;
    std::string text;                                        // a text part's value
    std::shared_ptr<const std::vector<std::uint8_t>> data;  // a file part's bytes
    std::string file_name;
    std::string content_type;
};
FormPart form_text(std::string name, std::string value);
FormPart form_file(std::string name, std::shared_ptr<const std::vector<std::uint8_t>> data, std::string file_name,
                   std::string content_type);

struct Progress {
    std::uint64_t sent = 0, send_total = 0, received = 0, receive_total = 0;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::vector<FormPart> form;  // when not empty, the body
    std::string body;            // otherwise the body, when not empty (its type given in the headers)
    // The reply body is handed here piece by piece when set (and not kept); false stops the transfer.
    std::function<bool(std::span<const std::uint8_t>)> on_body;
    // The kept body may hold at most this many bytes; more ends the request with BodyTooLarge.
    std::uint64_t max_body = UINT64_MAX;
    std::function<void(const Progress&)> on_progress;
    const std::atomic<bool>* cancel = nullptr;
    // When set, the exchange ends as a time-out once no byte came for this long (a streamed reply may run
    // longer than the client's total limit as long as it keeps coming).
    std::optional<std::chrono::milliseconds> idle_timeout;
    // When set and false for the reply's status, the body is not read: the reply ends with its status alone.
    std::function<bool(long status)> read_body_for;
    // When set, called before the first piece of a body that is read, with the reply's status and headers
    // (names in lower case); a streamed download learns its announced length here.
    std::function<void(long status, const std::vector<Header>& headers)> on_reply;
};

struct HttpResponse {
    long status = 0;
    std::vector<Header> headers;  // names in lower case
    std::string body;
    std::optional<std::string> header(std::string_view lower_name) const;
};

enum class HttpFailure : std::uint8_t {
    Connect,       // no connection (resolution, refusal, TLS, proxy)
    Timeout,
    Cancelled,
    BodyTooLarge,
    BodyStopped,   // the body sink stopped the transfer
    Transfer,      // the exchange broke after it started
    NotPublic,     // the target resolves to an address that is not public
    BadRequest,    // the request itself cannot be made (URL, header)
};
struct HttpError {
    HttpFailure kind;
    std::string detail;  // never holds a proxy password
};
using HttpResult = std::expected<HttpResponse, HttpError>;

struct RedirectPolicy {
    unsigned max_follow = 0;  // 0: a 3xx reply is returned unchanged
    // Headers dropped when a redirect leads to another host (credential headers, lower case).
    std::vector<std::string> credential_headers = {"authorization", "cookie", "proxy-authorization"};
    // When set, asked before each redirect is followed, with the target and the number of addresses already
    // visited by the request (the first included); false returns the redirect reply unchanged.
    std::function<bool(const Url& next, unsigned visited)> follow;
};

struct HttpClientOptions {
    std::chrono::milliseconds connect_timeout{15'000};
    std::chrono::milliseconds total_timeout{150'000};
    RedirectPolicy redirects;
    std::optional<NetworkProxy> proxy;
    bool public_only = false;  // refuse targets that are not publicly routable ("数据源地址必须可公开访问")
    std::vector<std::string> connect_to;  // curl CONNECT_TO entries (loopback stand-ins in tests)
    std::string ca_file;                  // an extra trusted certificate bundle
};

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    // Blocks until the exchange ends; run it on a blocking-pool thread.
    HttpResult send(HttpRequest request) const;
    const HttpClientOptions& options() const noexcept { return options_; }

private:
    HttpResult send_once(const HttpRequest& request, const Url& url) const;
    HttpClientOptions options_;
};

// The refusal text of the public-only rule.
inline constexpr std::string_view NOT_PUBLIC_TEXT = "数据源地址必须可公开访问";

// Resolves `host` and accepts it only when every address is public.
Result<std::vector<IpAddress>> resolve_public_host(std::string_view host);

}  // namespace nuv::client
