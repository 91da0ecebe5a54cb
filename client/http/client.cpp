/*
 * Sends HTTP requests through libcurl, with a new easy handle for each exchange. The send loop
 * performs one exchange at a time and follows redirects itself, so that every target passes the
 * caller's rule and credentials can be removed on the way. During an exchange, libcurl's callbacks
 * share one Transfer: they collect headers and body, enforce limits, and note why they refused to
 * go on. Those notes are then turned into the failure kind, because libcurl's own code would not
 * tell the reasons apart. Public-only clients have addresses judged either at socket creation or,
 * behind a proxy, beforehand.
 */
#include "client/http/client.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

namespace nuv::client {
namespace {

// The first client sets libcurl up for the whole process; clients made at the same moment on other
// threads wait until that is done.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Whether the request went out: the connection, a proxy's tunnel and TLS were all up. A failure after that
// ("Empty reply from server", a reset while waiting for the reply) broke the exchange, not the connection.
bool exchange_began(CURL* h) {
    curl_off_t pretransfer = 0;
    return curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK && pretransfer > 0;
}

// State of one exchange, passed to the callbacks as their user pointer, so it must stay in place
// until the transfer has ended. The flags record which callback refused and why: libcurl reports a
// refused body chunk as a plain write error whether the size limit, the caller or the status was
// the reason.
struct Transfer {
    const HttpRequest* request = nullptr;
    HttpResponse response;
    std::uint64_t received = 0;
    bool too_large = false;
    bool stopped = false;
    bool not_public = false;
    bool check_public = false;
    bool skipped = false;  // the body was not wanted for this status
    CURL* handle = nullptr;
};

// Returning anything but the chunk's length makes libcurl abort, which is how each refusal here
// ends the transfer. The flag has to be set before returning.
size_t on_write(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t len = size * n;
    // Zero bytes so far marks the first chunk: the final status and headers are known by then, so
    // the caller can decline the body or look at the headers before any of it is delivered.
    if (t->received == 0 && (t->request->read_body_for || t->request->on_reply)) {
        long status = 0;
        curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
        if (t->request->read_body_for && !t->request->read_body_for(status)) {
            t->skipped = true;
            return 0;
        }
        if (t->request->on_reply) t->request->on_reply(status, t->response.headers);
    }
    // A chunk that would pass the limit is refused whole. With max_body 10 and 8 bytes received, 2
    // more are accepted and 3 are not; the first 8 have already gone to on_body if it is set.
    if (t->received + len > t->request->max_body) {
        t->too_large = true;
        return 0;
    }
    t->received += len;
    if (t->request->on_body) {
        if (!t->request->on_body({reinterpret_cast<const std::uint8_t*>(data), len})) {
            t->stopped = true;
            return 0;
        }
    } else {
        t->response.body.append(data, len);
    }
    return len;
}

// libcurl hands over one complete header line per call. Names are stored in lower case, which
// header() relies on, and repeated headers are all kept in order of arrival. "Content-Type:
// text/html" becomes "content-type" with "text/html". The blank line that ends the headers has no
// colon and is passed over, but its length must still be returned or the transfer would abort.
size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        t->response.headers.clear();  // a new reply (after a proxy's CONNECT answer or an interim reply)
        return size * n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return size * n;
    std::string name(line.substr(0, colon));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    t->response.headers.emplace_back(std::move(name), std::string(value));
    return size * n;
}

// A nonzero return aborts the transfer, and send_once reports that as Cancelled. libcurl also
// calls this while no data moves, so a stalled transfer can still be cancelled. It passes download
// counts first, whereas Progress takes the upload counts first.
int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (t->request->cancel && t->request->cancel->load()) return 1;
    if (t->request->on_progress)
        t->request->on_progress(Progress{static_cast<std::uint64_t>(ulnow), static_cast<std::uint64_t>(ultotal),
                                         static_cast<std::uint64_t>(dlnow), static_cast<std::uint64_t>(dltotal)});
    return 0;
}

// Copies the address in network byte order, 4 bytes for IPv4 or 16 for IPv6, as ip_text needs it.
// Other families give nullopt, which callers skip or refuse.
std::optional<IpAddress> sockaddr_ip(const struct sockaddr* sa) {
    IpAddress a;
    if (sa->sa_family == AF_INET) {
        std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
        return a;
    }
    if (sa->sa_family == AF_INET6) {
        a.v6 = true;
        std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
        return a;
    }
    return std::nullopt;
}

// Runs after name resolution with the very address about to be connected, so the judgement cannot
// differ from a separate, earlier lookup. An address of an unknown family is refused as well.
curl_socket_t on_open_socket(void* user, curlsocktype, struct curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(user);
    if (t->check_public) {
        auto ip = sockaddr_ip(&address->addr);
        if (!ip || !is_public_address(*ip)) {
            t->not_public = true;
            return CURL_SOCKET_BAD;
        }
    }
    return ::socket(address->family, address->socktype, address->protocol);
}

// A read position over bytes it does not own: the request's form part keeps them alive until the
// transfer ends.
struct FileReader {
    const std::vector<std::uint8_t>* data;
    std::size_t at = 0;
};
// Zero bytes tell libcurl that the part is complete. For 10 bytes and a buffer of 4, the calls
// return 4, 4, 2 and 0.
size_t read_part(char* buffer, size_t size, size_t n, void* arg) {
    auto* r = static_cast<FileReader*>(arg);
    std::size_t len = std::min(size * n, r->data->size() - r->at);
    std::memcpy(buffer, r->data->data() + r->at, len);
    r->at += len;
    return len;
}
// Lets libcurl rewind the part when it must send the body again. Only offsets from the start are
// accepted; one equal to the size is valid and leaves nothing to read.
int seek_part(void* arg, curl_off_t offset, int origin) {
    auto* r = static_cast<FileReader*>(arg);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > r->data->size()) return CURL_SEEKFUNC_FAIL;
    r->at = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}
void free_part(void* arg) { delete static_cast<FileReader*>(arg); }

// Owns everything libcurl allocates for one exchange, so that each early return in send_once
// releases it. The lists and the form must outlive the transfer, since libcurl keeps pointers to
// them. Members never filled stay null, which the release functions accept.
struct Easy {
    CURL* h = curl_easy_init();
    curl_slist* headers = nullptr;
    curl_slist* connect_to = nullptr;
    curl_slist* resolve = nullptr;
    curl_mime* mime = nullptr;
    ~Easy() {
        curl_mime_free(mime);
        curl_slist_free_all(headers);
        curl_slist_free_all(connect_to);
        curl_slist_free_all(resolve);
        curl_easy_cleanup(h);
    }
};

// A line break inside a name or value would end the header early and turn the rest into another
// one.
bool header_safe(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

// Asking for stream sockets keeps an address from being listed once per socket type. The
// resolver's code goes to error; it can be zero with an empty result when no entry is IPv4 or
// IPv6.
std::vector<IpAddress> lookup(std::string_view host, int& error) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string h(host);
    error = getaddrinfo(h.c_str(), nullptr, &hints, &list);
    std::vector<IpAddress> out;
    if (error != 0) return out;
    for (addrinfo* p = list; p != nullptr; p = p->ai_next)
        if (auto ip = sockaddr_ip(p->ai_addr)) out.push_back(*ip);
    freeaddrinfo(list);
    return out;
}

// IPv6 gets brackets, so that its colons stay apart from those that separate the fields of the pin
// in send_once.
std::string ip_text(const IpAddress& a) {
    char buf[INET6_ADDRSTRLEN] = {};
    inet_ntop(a.v6 ? AF_INET6 : AF_INET, a.bytes.data(), buf, sizeof buf);
    return a.v6 ? fmt::format("[{}]", buf) : std::string(buf);
}

}  // namespace

FormPart form_text(std::string name, std::string value) {
    FormPart p;
    p.name = std::move(name);
    p.text = std::move(value);
    return p;
}

// A set data pointer is what marks a part as a file; the bytes are shared, not copied, and must
// not be null here.
FormPart form_file(std::string name, std::shared_ptr<const std::vector<std::uint8_t>> data, std::string file_name,
                   std::string content_type) {
    FormPart p;
    p.name = std::move(name);
    p.data = std::move(data);
    p.file_name = std::move(file_name);
    p.content_type = std::move(content_type);
    return p;
}

// The caller gives the name in lower case; of repeated headers the first is returned.
std::optional<std::string> HttpResponse::header(std::string_view lower_name) const {
    for (const auto& [k, v] : headers)
        if (k == lower_name) return v;
    return std::nullopt;
}

// A literal address, with or without brackets, is judged without a lookup. For a name, every
// address has to be public: one private address among three refuses the whole name, since the
// connection could go to any of them.
Result<std::vector<IpAddress>> resolve_public_host(std::string_view host) {
    std::string_view h = host;
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (auto ip = parse_ip(h)) {
        if (!is_public_address(*ip)) return fail(std::string(NOT_PUBLIC_TEXT));
        return std::vector<IpAddress>{*ip};
    }
    int error = 0;
    auto addresses = lookup(h, error);
    if (error != 0) return fail(gai_strerror(error));
    if (addresses.empty()) return fail(std::string(NOT_PUBLIC_TEXT));
    for (const IpAddress& a : addresses)
        if (!is_public_address(a)) return fail(std::string(NOT_PUBLIC_TEXT));
    return addresses;
}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) { global_init(); }

// The request is taken by value because it is rewritten between hops. A redirect that is not
// followed, for whatever reason, is returned as an ordinary reply with its 3xx status, not as an
// error.
HttpResult HttpClient::send(HttpRequest request) const {
    auto url = parse_url(request.url);
    if (!url) return std::unexpected(HttpError{HttpFailure::BadRequest, url.error().message()});
    for (unsigned hop = 0;; ++hop) {
        auto result = send_once(request, *url);
        // With max_follow 2, the replies of hops 0 and 1 may be followed and the third is returned
        // whatever its status; with 0, the first reply is returned.
        if (!result || result->status < 300 || result->status > 399 || hop >= options_.redirects.max_follow)
            return result;
        auto location = result->header("location");
        if (!location) return result;
        // Resolve the target against the current address.
        CURLU* u = curl_url();
        std::string base = url->text();
        curl_url_set(u, CURLUPART_URL, base.c_str(), 0);
        char* next_text = nullptr;
        // Setting a URL on a handle that already holds one resolves it against the old: "c" seen
        // from /a/b gives /a/c. Unknown schemes are let through the parser here and turned away by
        // the scheme test below.
        bool ok = curl_url_set(u, CURLUPART_URL, location->c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
                  curl_url_get(u, CURLUPART_URL, &next_text, 0) == CURLUE_OK;
        std::string target = ok && next_text ? next_text : "";
        curl_free(next_text);
        curl_url_cleanup(u);
        auto next = parse_url(target);
        if (!ok || !next || (next->scheme != "http" && next->scheme != "https")) return result;
        if (options_.redirects.follow && !options_.redirects.follow(*next, hop + 1)) return result;
        // Leaving the host, port or scheme drops the credential headers. They are erased from the
        // request itself, so a later hop back to the first host does not regain them. The names in
        // credential_headers must be lower case to match.
        if (next->host != url->host || next->port != url->port || next->scheme != url->scheme) {
            std::erase_if(request.headers, [&](const Header& h) {
                std::string name = h.first;
                for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                for (const auto& drop : options_.redirects.credential_headers)
                    if (name == drop) return true;
                return false;
            });
        }
        long status = result->status;
        if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
            request.method = "GET";
            request.form.clear();
        }
        request.url = target;
        url = std::move(next);
    }
}

// Performs a single exchange and never follows a redirect. The request must outlive the call,
// because libcurl reads the body and file parts from it without a copy.
HttpResult HttpClient::send_once(const HttpRequest& request, const Url& url) const {
    auto bad = [](std::string detail) { return std::unexpected(HttpError{HttpFailure::BadRequest, std::move(detail)}); };
    Easy e;
    if (e.h == nullptr) return bad("the HTTP client could not be created");
    Transfer t;
    t.request = &request;
    t.handle = e.h;
    char error_text[CURL_ERROR_SIZE] = {};

    std::optional<Url> proxy;
    if (options_.proxy) proxy = proxy_for_request(*options_.proxy, url);
    if (options_.public_only) {
        if (proxy) {
            // The proxy would resolve or reach the target itself: judge the target before handing it over,
            // and pin the name to the addresses judged.
            auto addresses = resolve_public_host(url.host);
            if (!addresses) return std::unexpected(HttpError{HttpFailure::NotPublic, addresses.error().message()});
            if (!parse_ip(url.bare_host())) {
                // The pin has the form host:port:address,address with the scheme's default port
                // filled in, so https gives 443. A literal address needs none, as there is no name
                // to look up.
                std::string pin = fmt::format("{}:{}:", url.host, url.port.value_or(url.scheme == "https" ? 443 : 80));
                for (std::size_t i = 0; i < addresses->size(); ++i) pin += (i ? "," : "") + ip_text((*addresses)[i]);
                e.resolve = curl_slist_append(e.resolve, pin.c_str());
            }
        } else {
            // Without a proxy, on_open_socket judges the target. With one, it would see the
            // proxy's address instead, which may well be private.
            t.check_public = true;
        }
    }

    std::string url_text = url.text();
    curl_easy_setopt(e.h, CURLOPT_URL, url_text.c_str());
    curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, error_text);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e.h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    curl_easy_setopt(e.h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
    curl_easy_setopt(e.h, CURLOPT_PROTOCOLS_STR, "http,https");
    std::string proxy_text = proxy ? proxy->text() : "";
    curl_easy_setopt(e.h, CURLOPT_PROXY, proxy_text.c_str());
    curl_easy_setopt(e.h, CURLOPT_NOPROXY, "");
    // An https target needs a CONNECT tunnel through an http proxy; a plain http target is
    // requested from the proxy directly.
    if (proxy && proxy->scheme == "http") curl_easy_setopt(e.h, CURLOPT_HTTPPROXYTUNNEL, url.scheme == "https" ? 1L : 0L);
    if (!options_.ca_file.empty()) {
        curl_easy_setopt(e.h, CURLOPT_CAINFO, options_.ca_file.c_str());
        // The same authorities apply to a proxy that is itself reached over TLS.
        curl_easy_setopt(e.h, CURLOPT_PROXY_CAINFO, options_.ca_file.c_str());
    }
    for (const auto& entry : options_.connect_to) e.connect_to = curl_slist_append(e.connect_to, entry.c_str());
    if (e.connect_to) curl_easy_setopt(e.h, CURLOPT_CONNECT_TO, e.connect_to);
    if (e.resolve) curl_easy_setopt(e.h, CURLOPT_RESOLVE, e.resolve);

    // No default headers: no user agent, no "Expect: 100-continue" pause, no "Accept".
    e.headers = curl_slist_append(e.headers, "Expect:");
    for (const auto& [name, value] : request.headers) {
        if (!header_safe(name) || !header_safe(value) || name.empty()) return bad("invalid header");
        // libcurl takes "Name:" without a value as an order to remove the header; "Name;" is its
        // way to send one that is empty.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        e.headers = curl_slist_append(e.headers, line.c_str());
    }
    curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);

    if (!request.form.empty()) {
        e.mime = curl_mime_init(e.h);
        for (const FormPart& p : request.form) {
            curl_mimepart* part = curl_mime_addpart(e.mime);
            curl_mime_name(part, p.name.c_str());
            if (p.data) {
                // libcurl takes over the reader and deletes it through free_part when the form is
                // freed. Text parts are copied instead.
                auto* reader = new FileReader{p.data.get()};
                curl_mime_data_cb(part, static_cast<curl_off_t>(p.data->size()), read_part, seek_part, free_part, reader);
                if (!p.file_name.empty()) curl_mime_filename(part, p.file_name.c_str());
                if (!p.content_type.empty()) curl_mime_type(part, p.content_type.c_str());
            } else {
                curl_mime_data(part, p.text.data(), p.text.size());
            }
        }
        curl_easy_setopt(e.h, CURLOPT_MIMEPOST, e.mime);
    }
    // A form takes precedence: with one present, the plain body is not sent.
    if (!e.mime && !request.body.empty()) {
        // The explicit size lets the body hold zero bytes, where libcurl would otherwise stop
        // measuring.
        curl_easy_setopt(e.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(e.h, CURLOPT_POSTFIELDS, request.body.data());
    }
    // An idle limit replaces the total limit, so a long stream may run on while bytes keep coming.
    // Milliseconds are rounded up: 1500 becomes 2 seconds. The minimum is 1, because 0 would turn
    // the check off.
    if (request.idle_timeout) {
        // Below one byte a second for that many seconds.
        curl_easy_setopt(e.h, CURLOPT_TIMEOUT_MS, 0L);
        curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_TIME,
                         std::max(1L, static_cast<long>((request.idle_timeout->count() + 999) / 1000)));
    }
    // HEAD needs its own option, or libcurl would wait for a body that never comes. GET, and POST
    // with content, follow from the options already set; other cases, such as PUT or an empty
    // POST, name the method explicitly.
    if (request.method == "HEAD") curl_easy_setopt(e.h, CURLOPT_NOBODY, 1L);
    else if (request.method != "GET" && !(request.method == "POST" && (e.mime || !request.body.empty())))
        curl_easy_setopt(e.h, CURLOPT_CUSTOMREQUEST, request.method.c_str());

    curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e.h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e.h, CURLOPT_HEADERDATA, &t);
    // Without this, libcurl would not call on_progress and cancelling would have no effect.
    curl_easy_setopt(e.h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e.h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e.h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e.h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(e.h, CURLOPT_OPENSOCKETDATA, &t);

    CURLcode rc = curl_easy_perform(e.h);
    long status = 0;
    curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &status);
    // Declining the body was the caller's choice, so the reply counts as a success with its status
    // and headers and an empty body.
    if (rc != CURLE_OK && t.skipped) rc = CURLE_OK;
    if (rc != CURLE_OK) {
        std::string detail = error_text[0] ? error_text : curl_easy_strerror(rc);
        HttpFailure kind = HttpFailure::Transfer;
        // The flags are tested before libcurl's code, which shows only the abort they caused. A
        // timeout while connecting is reported as Timeout, since that test comes before the one
        // for Connect.
        if (t.not_public) kind = HttpFailure::NotPublic, detail = std::string(NOT_PUBLIC_TEXT);
        else if (t.too_large) kind = HttpFailure::BodyTooLarge;
        else if (t.stopped) kind = HttpFailure::BodyStopped;
        else if (rc == CURLE_ABORTED_BY_CALLBACK) kind = HttpFailure::Cancelled;
        else if (rc == CURLE_OPERATION_TIMEDOUT) kind = HttpFailure::Timeout;
        else if (status == 0 && !exchange_began(e.h)) kind = HttpFailure::Connect;
        return std::unexpected(HttpError{kind, std::move(detail)});
    }
    t.response.status = status;
    return std::move(t.response);
}

}  // namespace nuv::client
