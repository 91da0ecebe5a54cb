/*
 * Stands in for a native window system by serving each window as a web page from a local HTTP
 * server, with dialogs, tray, shortcuts and clipboard kept in memory. A connection thread passes a
 * request's head through Bridge::screen and the request through Bridge::handle; work for the
 * application's callbacks is mostly queued with run_on_main_thread, while the connection thread
 * waits on a Pending. Messages to pages go the other way: they are numbered in the Hub and taken
 * by each page's event stream. HeadlessShell::create starts the bridge before it adds windows, and
 * run then executes the queued tasks until an exit code is set.
 */
#include "platform/shell/headless/headless_shell.hpp"

#include "core/encoding.hpp"
#include "platform/shell/headless/http_server.hpp"
#include "platform/shell/headless/page_rules.hpp"
#include "platform/shell/ipc.hpp"
#include "protocol/json/parse.hpp"
#include "protocol/json/record.hpp"

#include <fmt/format.h>

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <thread>

namespace nuv::shell::ipc {
std::string_view headless_transport_script();  // page/transport.js, embedded at build time
}

namespace nuv::shell::headless {

namespace {

using namespace std::chrono_literals;

// This and IPC_HOST are host labels in front of ".localhost". HeadlessShell::create refuses custom
// schemes with either name, because handle picks the service by this label alone.
constexpr std::string_view APP_HOST = "nuv";
constexpr std::string_view IPC_HOST = "ipc";
// Paths below this prefix on the application origin are answered by serve_entry and do not reach
// the asset handler.
constexpr std::string_view ENTRY_PREFIX = "/.nuv-shell/window/";
constexpr std::size_t MAX_QUEUED_MESSAGES = 4096;  // per page, while its stream is away
constexpr std::size_t KEPT_SENT_MESSAGES = 256;    // per page, for a stream that reconnects after a break
// The longest time an event stream stays silent before it sends a comment line.
constexpr auto KEEP_ALIVE = 15s;
// Counted from the moment a page's stream closed. It is checked when a new page is made, not by a
// timer, so a page can outlive it.
constexpr auto PAGE_EXPIRY = 120s;
// The largest invocation: the wire's own message limit.
constexpr std::uint64_t MAX_INVOCATION = 64u << 20;
// The largest body of POST /navigation: 64 << 10 is 65536 bytes.
constexpr std::uint64_t MAX_NAVIGATION_ASK = 64u << 10;

// Changes ASCII letters only and leaves other bytes alone, whatever the locale. Host, Origin and
// header names are compared in this form.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Returns two hex digits for each byte, so the 16 bytes asked for by the callers become 32
// characters.
Result<std::string> random_hex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    std::size_t got = 0;
    while (got < bytes) {
        // getrandom may deliver fewer bytes than asked, so the loop continues behind those already
        // there.
        ssize_t n = getrandom(buffer.data() + got, bytes - got, 0);
        if (n < 0) {
            // A signal interrupted the call before it delivered anything; asking again is enough.
            if (errno == EINTR) continue;
            return fail(Error("cannot read random bytes", Error(std::strerror(errno))));
        }
        got += static_cast<std::size_t>(n);
    }
    return hex_encode(std::span<const std::uint8_t>(buffer.data(), buffer.size()));
}

// The rule for one label of a host name, 1 to 63 characters. Capitals are refused because host_of
// lowers the Host header and the result is compared exactly: "my-files" passes, "My_files" and
// "-files" do not.
bool valid_host_label(std::string_view name) {
    if (name.empty() || name.size() > 63 || name.front() == '-' || name.back() == '-') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// An empty body gets no Content-Type, which suits answers that are a bare status.
HttpResponse plain(int status, std::string body = {}) {
    HttpResponse response;
    response.status = status;
    if (!body.empty()) response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    response.body = std::move(body);
    return response;
}

// Headers that say how a body is delimited on one connection. serve_scheme does not copy them from
// a handler's answer, whose body is sent anew.
bool is_framing_header(std::string_view name) {
    std::string l = lower(name);
    return l == "content-length" || l == "transfer-encoding" || l == "connection";
}

// JSON text on one line: raw line breaks can only be white space between tokens, never inside a string.
std::string one_line(std::string text) {
    // A message becomes the single data line of an event, and a line break left in it would end
    // that line early and cut the message.
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

// What a page's transport asks before it leaves for `url` (POST /navigation).
struct NavigationAsk {
    std::string url;
    bool new_window = false;
};

// The pointer carries the type and is not read. The JSON key is newWindow although the member is
// new_window.
constexpr auto json_describe(const NavigationAsk*) {
    using A = NavigationAsk;
    return json::record<A>("NavigationAsk", json::field("url", &A::url), json::field("newWindow", &A::new_window).or_default())
        .no_array_form();
}

// A page: one document in a browser tab that belongs to a window. Messages to it are numbered and queued
// until its event stream takes them.
struct Page {
    // Chosen by the page itself and sent as X-Nuv-Page, 1 to 64 bytes long; serve_ipc checks the
    // length.
    std::string id;
    std::string label;
    // Holds sent and unsent messages together: numbers below cursor were handed to a stream, the
    // rest are waiting.
    std::deque<std::pair<std::uint64_t, std::string>> log;  // oldest first
    std::uint64_t next_seq = 1;
    std::uint64_t cursor = 1;      // first number not yet sent
    std::uint64_t generation = 0;  // of the stream that may send; 0 while none is connected
    bool closed = false;           // its window is gone: the stream ends once the log is sent
    // Has a meaning while generation is 0. It starts at the page's creation, so a page that never
    // opens a stream can expire as well.
    std::chrono::steady_clock::time_point away_since = std::chrono::steady_clock::now();
};

// The pages of all windows, shared with every responder and channel that may outlive a request.
struct Hub {
    // Guards the members below and the fields of every Page. append and page() do not lock, so
    // their callers hold it; the send, close and count methods lock it themselves and must be
    // called without it.
    std::mutex mutex;
    // One condition for all pages: a new message, a closed window, a newer stream and the stop all
    // signal it, and each stream checks for itself whether it is concerned.
    std::condition_variable changed;
    std::map<std::string, std::shared_ptr<Page>, std::less<>> pages;
    // Counts streams over all pages. It is raised before use, so the first stream gets 1 and 0
    // stays free to mean that none is connected.
    std::uint64_t generations = 0;
    bool stopping = false;

    // Adds a message and then trims the log from its old end. Sent messages beyond 256 go first:
    // with 300 sent and 10 unsent, the 44 oldest are dropped. Unsent ones are dropped only when
    // the whole log exceeds 4096.
    void append(Page& page, std::string message) {
        page.log.emplace_back(page.next_seq++, one_line(std::move(message)));
        std::size_t sent = 0;
        for (const auto& entry : page.log) {
            if (entry.first < page.cursor) ++sent;
        }
        while (!page.log.empty() && (page.log.size() > MAX_QUEUED_MESSAGES ||
                                     (page.log.front().first < page.cursor && sent > KEPT_SENT_MESSAGES))) {
            if (page.log.front().first < page.cursor) --sent;
            page.log.pop_front();
        }
        // Unsent messages were dropped, so the cursor skips the gap. With 4097 unsent messages
        // numbered from 1, number 1 goes and the cursor moves from 1 to 2.
        if (!page.log.empty() && page.cursor < page.log.front().first) page.cursor = page.log.front().first;
    }

    // Messages for an unknown, expired or closed page are dropped silently. A reply to an
    // invocation may arrive that late.
    void send_to_page(std::string_view id, std::string message) {
        std::lock_guard lock(mutex);
        auto it = pages.find(id);
        if (it == pages.end() || it->second->closed) return;
        append(*it->second, std::move(message));
        changed.notify_all();
    }

    // Without a label the message goes to the open pages of all windows. It is queued per page
    // under that page's own number; a window that has no page yet gets nothing, and nothing is
    // kept for it.
    void send_to_label(std::optional<std::string_view> label, const std::string& message) {
        std::lock_guard lock(mutex);
        for (auto& [id, page] : pages) {
            if (page->closed || (label && page->label != *label)) continue;
            append(*page, message);
        }
        changed.notify_all();
    }

    void close_label(std::string_view label) {
        std::lock_guard lock(mutex);
        for (auto& [id, page] : pages) {
            if (page->label != label || page->closed) continue;
            // Appending the notice and setting closed happen under one lock, and the senders skip
            // closed pages, so this stays the last message in the log.
            append(*page, R"({"t":"shell","op":"closed"})");
            page->closed = true;
        }
        changed.notify_all();
    }

    // Counts the pages whose stream is open at this moment. A page between two streams is not
    // counted, although its messages are still queued.
    std::size_t connected(std::string_view label) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count_if(pages.begin(), pages.end(), [&](const auto& entry) {
            return entry.second->label == label && entry.second->generation != 0 && !entry.second->closed;
        }));
    }

    // The page with this id, made when new. nullptr when the id belongs to a page of another window.
    std::shared_ptr<Page> page(std::string_view id, std::string_view label) {
        // The caller must hold the mutex, also for what it then does with the page's fields.
        auto now = std::chrono::steady_clock::now();
        auto it = pages.find(id);
        if (it != pages.end()) return it->second->label == label ? it->second : nullptr;
        // Pages without a stream for more than 120 seconds are cleared here, along with their
        // queued messages. The lookup above comes first, so a page that returns late is still
        // found if no other page was made since. A cleared id starts again as a new page at number
        // 1.
        std::erase_if(pages, [&](const auto& entry) {
            const Page& p = *entry.second;
            return p.generation == 0 && now - p.away_since > PAGE_EXPIRY;
        });
        auto made = std::make_shared<Page>();
        made->id = std::string(id);
        made->label = std::string(label);
        pages.emplace(made->id, made);
        return made;
    }
};

// The answer of the main thread to a connection thread, or nothing when the shell stops first.
template <class T>
struct Pending {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;

    void set(T v) {
        std::lock_guard lock(mutex);
        // The first answer counts; a handler that answers twice does not change it.
        if (!value) value = std::move(v);
        ready.notify_all();
    }
    // Blocks until a value is there or the shell stops. The value is moved out, so each Pending
    // serves one wait.
    std::optional<T> wait(const std::atomic<bool>& stopping) {
        std::unique_lock lock(mutex);
        while (!value) {
            // Looked at only while there is no value, so an answer that has already come is still
            // returned during a stop.
            if (stopping) return std::nullopt;
            // Setting the stopping flag does not signal this condition, so the wait wakes every 50
            // ms to look at it.
            ready.wait_for(lock, 50ms);
        }
        return std::move(*value);
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Run loop

struct HeadlessShell::Loop {
    // The thread that constructs the shell. run must be called on that same thread, or
    // is_main_thread gives the wrong answer inside tasks.
    std::thread::id main = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    // Once set, it ends run before the next task, even when tasks are waiting.
    std::optional<int> exit_code;

    void finish(int code) {
        std::lock_guard lock(mutex);
        exit_code = code;
        wake.notify_all();
    }
};

// ---------------------------------------------------------------------------------------------------------
// Bridge

struct HeadlessShell::Bridge {
    HeadlessShell& shell;
    ipc::Router router;
    // Shared rather than owned, because event streams and reply callbacks hold it and may outlive
    // this bridge.
    std::shared_ptr<Hub> hub = std::make_shared<Hub>();
    // Atomic because connection threads read it without taking a lock, also while they wait for
    // the main thread.
    std::atomic<bool> stopping = false;
    std::atomic<bool> ready = false;  // the addresses below are set (the server listens a little earlier)
    std::unique_ptr<HttpServer> server;
    std::uint16_t port = 0;
    // The first path segment of every custom scheme address: other local programs, which do not know it, are
    // served nothing of the schemes.
    std::string scheme_token;
    std::string app_origin;
    std::string ipc_origin;
    // Scheme name and origin, without the token; policy hands them on for the page's content
    // security policy.
    std::vector<std::pair<std::string, std::string>> scheme_origins;
    std::string script_text;  // the content of the injected <script> element
    std::string script_hash;

    // Each document of a window asks for an invoke key of its own (POST <ipc>/key with its window's seal), bound
    // to that window: a key that leaked serves no other window and no later document.
    struct DocumentKey {
        std::string label;
        std::chrono::steady_clock::time_point issued;
    };
    std::map<std::string, DocumentKey, std::less<>> document_keys;  // guarded by windows_mutex

    // What connection threads need to know of the windows.
    mutable std::mutex windows_mutex;
    // From entry token to window label. This map and url_by_label change together under
    // windows_mutex, so a token found here has an address there.
    std::map<std::string, std::string, std::less<>> label_by_token;
    std::map<std::string, std::string, std::less<>> url_by_label;

    Bridge(HeadlessShell& s) : shell(s), router(s, s.config_.on_invoke, s.config_.permits_operation) {}

    // The order matters: the port is known only once the server listens, and the origins, the
    // script and its hash all contain it or depend on it. With port 4000 a scheme named "img" gets
    // the host img.localhost:4000.
    Result<void> start() {
        scheme_token = NUV_TRY(random_hex(16));
        server = NUV_TRY(HttpServer::start([this](HttpRequest&& request) { return handle(std::move(request)); },
                                           [this](const HttpRequest& head) { return screen(head); }));
        port = server->port();
        app_origin = fmt::format("http://{}.localhost:{}", APP_HOST, port);
        ipc_origin = fmt::format("http://{}.localhost:{}", IPC_HOST, port);
        std::string schemes = "{";
        for (const auto& scheme : shell.config_.schemes) {
            std::string origin = fmt::format("http://{}.localhost:{}", scheme.name, port);
            // The text starts as "{", so a length above 1 means an entry is already there and a
            // comma must come first.
            if (schemes.size() > 1) schemes += ',';
            schemes += ipc::json_quote(scheme.name) + ":" + ipc::json_quote(origin + "/" + scheme_token);
            scheme_origins.emplace_back(scheme.name, std::move(origin));
        }
        schemes += "}";
        // The doubled braces are literal ones for fmt. The result is the transport script called
        // with one object argument that holds the ipc, port and schemes members.
        std::string transport = fmt::format("{}({{\"ipc\":{},\"port\":{},\"schemes\":{}}})", ipc::headless_transport_script(),
                                            ipc::json_quote(ipc_origin), port, schemes);
        // The script takes its own element out of the document first, so the page's code does not
        // find it there.
        script_text = script_element_text("document.currentScript && document.currentScript.remove();\n" +
                                          ipc::page_script(transport));
        // A content security policy hash covers the exact text between the script tags, so it is
        // taken from the finished text. Any later change to script_text needs a new hash.
        script_hash = sha256_source(script_text);
        // Set last: screen and handle answer 503 until then, so no connection thread reads the
        // addresses while they are being written.
        ready = true;
        return {};
    }

    // True when `seal` is the entry token of the window `label`, which only that window's browser tab knows
    // (the entry page leaves it in window.name): a page cannot claim another window's label, and a program
    // that has no such tab gets no key.
    bool sealed(std::string_view label, std::string_view seal) const {
        std::lock_guard lock(windows_mutex);
        // Looking up by seal and then comparing the label means that both must belong together; a
        // valid seal with another window's label fails.
        auto it = label_by_token.find(seal);
        return it != label_by_token.end() && it->second == label;
    }

    // A fresh document key of the window `label`.
    Result<std::string> issue_key(std::string_view label) {
        auto key = NUV_TRY(random_hex(16));
        std::lock_guard lock(windows_mutex);
        // A window's tab shows one document at a time: the keys of the ones before are void now.
        std::erase_if(document_keys, [&](const auto& entry) { return entry.second.label == label; });
        document_keys[key] = DocumentKey{.label = std::string(label), .issued = std::chrono::steady_clock::now()};
        return key;
    }

    // True when `key` is a document key of the window `label` that the window's seal comes with.
    bool accept_key(std::string_view key, std::string_view label, std::string_view seal) const {
        // sealed takes windows_mutex itself and the mutex is not recursive, so this call must come
        // before the lock below. If the window goes in between, its keys go with it and the lookup
        // fails.
        if (!sealed(label, seal)) return false;
        std::lock_guard lock(windows_mutex);
        auto it = document_keys.find(key);
        return it != document_keys.end() && it->second.label == label;
    }

    // The flag comes first, so that threads waiting for the main thread give up within 50 ms. The
    // streams are ended next, and the server is stopped last, when its threads have already been
    // told to leave.
    void stop() {
        stopping = true;
        {
            // The lock is needed for the notification: without it a stream could check stopping,
            // miss the signal and then sleep until its keep-alive.
            std::lock_guard lock(hub->mutex);
            hub->stopping = true;
            hub->changed.notify_all();
        }
        if (server) server->stop();
    }

    void add_window(const std::string& label, const std::string& token, const std::string& url) {
        std::lock_guard lock(windows_mutex);
        label_by_token[token] = label;
        url_by_label[label] = url;
    }

    // The tables are cleared before the pages are told, so new requests for the window are refused
    // by the time its streams end. The two mutexes are taken one after the other and not held
    // together.
    void remove_window(const std::string& label, const std::string& token) {
        {
            std::lock_guard lock(windows_mutex);
            label_by_token.erase(token);
            url_by_label.erase(label);
            std::erase_if(document_keys, [&](const auto& entry) { return entry.second.label == label; });
        }
        hub->close_label(label);
    }

    bool window_exists(std::string_view label) const {
        std::lock_guard lock(windows_mutex);
        return url_by_label.contains(label);
    }

    // Makes an address that a page can go to from any origin. Addresses with "://" and those
    // starting with "about:" stay as they are; "/a/b.html" and "a/b.html" both become the
    // application origin followed by "/a/b.html".
    std::string absolute(std::string_view url) const {
        if (url.find("://") != std::string_view::npos || url.starts_with("about:")) return std::string(url);
        while (url.starts_with('/')) url.remove_prefix(1);
        return app_origin + "/" + std::string(url);
    }

    // Runs work on the main thread and blocks the calling connection thread for its result;
    // nullopt means that the shell stopped first. Calling it on the main thread would block the
    // loop that has to run the work.
    template <class F>
    auto on_main(F work) -> std::optional<decltype(work())> {
        using T = decltype(work());
        // Shared, because the task may still run after the waiting thread has given up.
        auto pending = std::make_shared<Pending<T>>();
        shell.run_on_main_thread([pending, work = std::move(work)]() mutable { pending->set(work()); });
        return pending->wait(stopping);
    }

    // The parameter hides the member of the same name: the caller decides whether the injected
    // script's hash goes into the policy.
    std::string policy(std::string_view text, const std::string& script_hash) const {
        return adapt_policy(text, PolicyAddresses{.script_hash = script_hash,
                                                  .ipc_origin = ipc_origin,
                                                  .schemes = scheme_origins});
    }

    // The host name a request is for, without ".localhost" and port ("" when it is none of the bridge's).
    static std::string host_of(const HttpRequest& request) {
        // For example "Nuv.localhost:4000" is lowered, loses ":4000" and then ".localhost", and
        // gives "nuv". A plain "localhost" has no label in front and gives the empty string.
        std::string host = lower(request.header("Host").value_or(""));
        if (auto colon = host.rfind(':'); colon != std::string::npos) host.resize(colon);
        if (!host.ends_with(".localhost")) return {};
        host.resize(host.size() - std::string_view(".localhost").size());
        return host;
    }

    // Before any body is read: the transport's checks of origin and key, and the size a body may have (only
    // invocations and navigation questions carry one).
    HttpAdmission screen(const HttpRequest& head) {
        // An answer without a refusal lets the request go on to handle; max_body then limits what
        // may be read for it.
        if (stopping || !ready) return {.refusal = plain(503), .max_body = 0};
        const std::string host = host_of(head);
        // Other hosts are judged in handle and may carry no body. A preflight passes without a key
        // because browsers send it without the values of the custom headers.
        if (host != IPC_HOST || head.method == "OPTIONS") return {.refusal = std::nullopt, .max_body = 0};
        // A request without an Origin header compares as the empty string and is refused here too.
        if (lower(head.header("Origin").value_or("")) != app_origin) return {.refusal = plain(403), .max_body = 0};
        const std::string_view label = head.header("X-Nuv-Window").value_or("");
        const std::string_view seal = head.header("X-Nuv-Seal").value_or("");
        // A page asking for its first key cannot show one yet, so its seal must be enough for this
        // one path.
        const bool asks_key = head.method == "POST" && head.path == "/key";
        // One answer for every refusal before the checks pass: nothing tells which windows exist.
        if (!window_exists(label) ||
            !(asks_key ? sealed(label, seal) : accept_key(head.header("X-Nuv-Key").value_or(""), label, seal))) {
            HttpResponse refusal = plain(403);
            // Without this header the browser would hide the status from the page's script and
            // report a failed request.
            allow_app_origin(refusal.headers);
            return {.refusal = std::move(refusal), .max_body = 0};
        }
        if (head.method == "POST" && head.path == "/invoke") return {.refusal = std::nullopt, .max_body = MAX_INVOCATION};
        if (head.method == "POST" && head.path == "/navigation") return {.refusal = std::nullopt, .max_body = MAX_NAVIGATION_ASK};
        return {.refusal = std::nullopt, .max_body = 0};
    }

    // Chooses the service by host label. The application and transport labels are tried first; the
    // configured schemes cannot share them, since create refuses such names.
    HttpAnswer handle(HttpRequest&& request) {
        if (stopping || !ready) return plain(503);
        const std::string host = host_of(request);
        if (host.empty()) return plain(404, "unknown host");
        if (host == APP_HOST) return serve_app(std::move(request));
        if (host == IPC_HOST) return serve_ipc(std::move(request));
        for (const auto& scheme : shell.config_.schemes) {
            if (scheme.name == host) return serve_scheme(scheme, std::move(request));
        }
        return plain(404, "unknown host");
    }

    // --- the application origin: entry addresses and the asset scheme ---

    HttpAnswer serve_app(HttpRequest&& request) {
        if (request.path.starts_with(ENTRY_PREFIX)) return serve_entry(request);
        // The asset handler runs right here on the connection thread, unlike the scheme handlers,
        // which are queued to the main thread.
        auto asset = shell.config_.assets(request.path);
        if (!asset) return plain(404);
        bool html = lower(asset->mime_type).starts_with("text/html");
        // The script holds no secret: a page gets its key only with its window's seal.
        const bool inject = html && lower(request.header("Sec-Fetch-Dest").value_or("")) == "document";

        HttpResponse response;
        response.headers.emplace_back("Content-Type", asset->mime_type);
        // The answer depends on the request's Sec-Fetch-Dest and on this run's port and scheme
        // token, so a stored copy could be wrong for the next request or the next run.
        response.headers.emplace_back("Cache-Control", "no-store");
        if (!asset->content_security_policy.empty()) {
            // The asset's policy is adapted before it is sent; an injected inline script needs its
            // hash in there to be allowed to run.
            response.headers.emplace_back("Content-Security-Policy",
                                          policy(asset->content_security_policy, inject ? script_hash : std::string()));
        }
        response.body = inject ? insert_into_head(asset->body, "<script>" + script_text + "</script>") : std::move(asset->body);
        return response;
    }

    // The browser tab learns which window it is and that window's seal (window.name: "nuv-shell:<entry
    // token>:<label>") and goes on to the window's page.
    HttpAnswer serve_entry(const HttpRequest& request) {
        // What follows the prefix is the token: "/.nuv-shell/window/ab12" gives "ab12".
        std::string token = request.path.substr(ENTRY_PREFIX.size());
        std::string label;
        std::string url;
        {
            // The label and address are copied under the lock, so the answer can be built without
            // it even if the window goes away meanwhile.
            std::lock_guard lock(windows_mutex);
            auto it = label_by_token.find(token);
            if (it == label_by_token.end()) return plain(404);
            label = it->second;
            url = url_by_label[label];
        }
        // window.name survives the move to the next page in the same tab, which is how the seal
        // gets there. location.replace keeps the entry address out of the tab's history.
        std::string script = script_element_text(fmt::format("window.name = {};\nlocation.replace({});",
                                                             ipc::json_quote("nuv-shell:" + token + ":" + label),
                                                             ipc::json_quote(absolute(url))));
        HttpResponse response;
        response.headers = {
            {"Content-Type", "text/html; charset=utf-8"},
            {"Cache-Control", "no-store"},
            {"Content-Security-Policy", "default-src 'none'; script-src " + sha256_source(script)},
        };
        response.body = "<!doctype html><meta charset=\"utf-8\"><title></title><script>" + script + "</script>";
        return response;
    }

    // --- the transport ---

    void allow_app_origin(Headers& headers) const {
        headers.emplace_back("Access-Control-Allow-Origin", app_origin);
        headers.emplace_back("Vary", "Origin");
    }

    HttpAnswer serve_ipc(HttpRequest&& request) {
        std::string origin = lower(request.header("Origin").value_or(""));
        // The checks of screen are made again from here on, since the window or its key may have
        // gone while the body was being read.
        if (origin != app_origin) return plain(403);
        if (request.method == "OPTIONS") {
            HttpResponse response = plain(204);
            allow_app_origin(response.headers);
            response.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST");
            // Every custom header that the transport sends must be listed, or the browser blocks
            // the request after the preflight.
            response.headers.emplace_back("Access-Control-Allow-Headers",
                                          "Content-Type, X-Nuv-Key, X-Nuv-Window, X-Nuv-Seal, X-Nuv-Page, X-Nuv-Last");
            response.headers.emplace_back("Access-Control-Max-Age", "600");
            return response;
        }
        // Wraps the answers below so that the page may read their status and body across origins.
        auto answer = [this](HttpResponse response) {
            allow_app_origin(response.headers);
            return response;
        };
        std::string label(request.header("X-Nuv-Window").value_or(""));
        std::string page(request.header("X-Nuv-Page").value_or(""));
        // The page id comes from the client and is kept as a key in the Hub, so its length is
        // limited.
        if (page.empty() || page.size() > 64 || !window_exists(label)) return answer(plain(403));
        // Comes before the key check because this is where a page gets its key. The new key
        // replaces the window's earlier ones, so an older document of that window is refused from
        // then on.
        if (request.method == "POST" && request.path == "/key") {
            if (!sealed(label, request.header("X-Nuv-Seal").value_or(""))) return answer(plain(403));
            auto key = issue_key(label);
            if (!key) return answer(plain(500));
            HttpResponse response;
            response.headers.emplace_back("Content-Type", "application/json");
            response.headers.emplace_back("Cache-Control", "no-store");
            response.body = R"({"key":)" + ipc::json_quote(*key) + "}";
            return answer(std::move(response));
        }

        if (!accept_key(request.header("X-Nuv-Key").value_or(""), label, request.header("X-Nuv-Seal").value_or(""))) {
            return answer(plain(403));
        }
        if (request.method == "POST" && request.path == "/invoke") {
            std::shared_ptr<Hub> hub_ref = hub;
            {
                std::lock_guard lock(hub->mutex);
                // Creates the page if needed before the invocation runs, so replies sent before
                // its event stream opens are queued instead of lost. An id that belongs to another
                // window is refused.
                if (!hub->page(page, label)) return answer(plain(403));
            }
            // page_url holds the origin that was checked above, not the full address of the page.
            ipc::Caller caller{.window_label = label, .page_url = origin, .top_level = true};
            auto accepted = on_main([this, body = std::move(request.body), caller, hub_ref, page]() {
                // The callback keeps the Hub and the page's id rather than this bridge or the
                // Page, so it can be called later; if the page has expired by then, the message is
                // dropped.
                return router.handle(body, caller, [hub_ref, page](std::string message) {
                    hub_ref->send_to_page(page, std::move(message));
                });
            });
            if (!accepted) return answer(plain(503));
            // The status tells only whether the router took the invocation. Its replies come
            // through the page's event stream, so 204 has no body.
            return answer(plain(*accepted ? 204 : 403));
        }

        if (request.method == "GET" && request.path == "/events") return open_stream(label, page, request);
        if (request.method == "POST" && request.path == "/navigation") return answer(decide_navigation(label, request.body));
        return answer(plain(404));
    }

    // Opens a page's event stream, or takes it over from an older one. X-Nuv-Last is the number of
    // the last message the page received, and sending goes on behind it.
    HttpAnswer open_stream(const std::string& label, const std::string& id, const HttpRequest& request) {
        std::uint64_t last = 0;
        // A missing or unreadable number leaves last at 0, which asks for everything still in the
        // log.
        if (auto text = request.header("X-Nuv-Last")) std::from_chars(text->data(), text->data() + text->size(), last);
        std::shared_ptr<Page> page;
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(hub->mutex);
            page = hub->page(id, label);
            // 410 means that the page's window was closed, 403 that the id belongs to a page of
            // another window.
            if (!page || page->closed) return plain(page ? 410 : 403);
            generation = ++hub->generations;
            page->generation = generation;  // a newer stream of the same page replaces an older one
            std::uint64_t oldest = page->log.empty() ? page->next_seq : page->log.front().first;
            // With messages 40 to 60 in the log, last 44 continues at 45, while last 0 or 10
            // starts at 40, the oldest one kept. With an empty log the start is at least next_seq,
            // the number of the next message.
            page->cursor = std::max(last + 1, oldest);
            // Wakes an older stream of this page, which then sees the changed generation and ends.
            hub->changed.notify_all();
        }
        HttpStream stream;
        stream.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-store"}};
        allow_app_origin(stream.headers);
        std::shared_ptr<Hub> hub_ref = hub;
        // Blocks until there is something to send; nullopt ends the stream. It holds the Page
        // itself, so it keeps working on that object even if the page leaves the Hub's map.
        stream.next = [hub_ref, page, generation]() -> std::optional<std::string> {
            std::unique_lock lock(hub_ref->mutex);
            // Fixed once per call. Messages for other pages wake this wait as well and must not
            // put off the keep-alive.
            auto deadline = std::chrono::steady_clock::now() + KEEP_ALIVE;
            for (;;) {
                if (hub_ref->stopping || page->generation != generation) return std::nullopt;
                std::string text;
                // All waiting messages go out as one piece: with cursor 5 and numbers 3 to 7 in
                // the log, the text holds 5, 6 and 7 and the cursor becomes 8. The cursor moves
                // when the text is handed over, not when it arrives, which is why sent messages
                // are kept for a reconnect.
                for (const auto& [seq, message] : page->log) {
                    if (seq < page->cursor) continue;
                    text += fmt::format("id: {}\ndata: {}\n\n", seq, message);
                    page->cursor = seq + 1;
                }
                if (!text.empty()) return text;
                // Checked after the text, so the notice that the window closed still goes out
                // before the stream ends.
                if (page->closed) return std::nullopt;
                if (hub_ref->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
                    // A line that starts with a colon is a comment in an event stream: the reader
                    // ignores it, but the connection stays in use.
                    return std::string(": keep-alive\n\n");
                }
            }
        };
        stream.closed = [hub_ref, page, generation]() {
            std::lock_guard lock(hub_ref->mutex);
            // A stream that was replaced closes later than its successor opens, and must not mark
            // the page as away then.
            if (page->generation == generation) {
                page->generation = 0;
                page->away_since = std::chrono::steady_clock::now();
            }
        };
        return stream;
    }

    // Answers 400 for a body that cannot be read as a NavigationAsk and 503 when the shell stops
    // before the main thread has decided.
    HttpResponse decide_navigation(const std::string& label, const std::string& body) {
        auto value = json::parse(body, json::ParseOptions{json::Duplicates::LastWins, false});
        if (!value) return plain(400);
        auto asked = json::read_value<NavigationAsk>(std::move(*value));
        if (!asked) return plain(400);
        NavigationRequest navigation{.window_label = label,
                                     .url = std::move(asked->url),
                                     .main_frame = true,
                                     .new_window = asked->new_window};
        auto allowed = on_main([this, navigation]() {
            // Without a callback, navigation in the same tab is allowed. The callback is asked
            // about new windows too, so the application learns of them although the answer stays
            // false.
            bool yes = shell.config_.on_navigation ? shell.config_.on_navigation(navigation) : !navigation.new_window;
            return yes && !navigation.new_window;  // a new window is never opened
        });
        if (!allowed) return plain(503);
        HttpResponse response;
        response.headers.emplace_back("Content-Type", "application/json");
        response.body = *allowed ? R"({"allowed":true})" : R"({"allowed":false})";
        return response;
    }

    // --- the custom schemes ---

    HttpAnswer serve_scheme(const CustomScheme& scheme, HttpRequest&& request) {
        const std::string prefix = "/" + scheme_token;
        // Handlers see addresses without the token: "/<token>/img/a.png" reaches them as
        // "/img/a.png". The slash after the token is required, so what is left still starts with
        // one.
        if (!request.path.starts_with(prefix + "/")) return plain(404);
        request.path.erase(0, prefix.size());
        request.target.erase(0, prefix.size());
        std::string origin = lower(request.header("Origin").value_or(""));
        bool from_app = origin == app_origin;
        // Just a real preflight from the application is answered here, told by
        // Access-Control-Request-Method; other OPTIONS requests go to the handler.
        if (request.method == "OPTIONS" && from_app && request.header("Access-Control-Request-Method")) {
            HttpResponse response = plain(204);
            allow_app_origin(response.headers);
            response.headers.emplace_back("Access-Control-Allow-Methods", "GET, HEAD");
            // Allows whichever headers the page's script asked for, since the bridge does not know
            // what a handler needs.
            if (auto wanted = request.header("Access-Control-Request-Headers")) {
                response.headers.emplace_back("Access-Control-Allow-Headers", std::string(*wanted));
            }
            return response;
        }
        SchemeRequest scheme_request{.method = request.method,
                                     .uri = fmt::format("http://{}.localhost:{}{}", scheme.name, port, request.target),
                                     .path = request.path,
                                     .headers = request.headers,
                                     .window_label = {}};
        // The handler runs on the main thread but may keep the responder and answer later. The
        // Pending is shared so that such an answer has a place to go even after a stop. Until an
        // answer or a stop, this connection thread waits.
        auto pending = std::make_shared<Pending<SchemeResponse>>();
        shell.run_on_main_thread([handler = scheme.handler, scheme_request = std::move(scheme_request), pending]() mutable {
            handler(std::move(scheme_request), SchemeResponder([pending](SchemeResponse r) { pending->set(std::move(r)); }));
        });
        auto answered = pending->wait(stopping);
        if (!answered) return plain(503);

        HttpResponse response;
        response.status = answered->status;
        bool has_allow_origin = false;
        std::optional<std::uint64_t> length;
        for (auto& [name, value] : answered->headers) {
            if (lower(name) == "content-length") {
                std::uint64_t n = 0;
                auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
                // Counts only when the whole value is a number: "123" is taken, "12a" is ignored.
                if (ec == std::errc{} && end == value.data() + value.size()) length = n;
            }
            if (is_framing_header(name)) continue;
            if (lower(name) == "access-control-allow-origin") has_allow_origin = true;
            response.headers.emplace_back(name, value);
        }
        // A handler that sets its own allowed origin keeps it; otherwise the application's pages
        // are let in.
        if (from_app && !has_allow_origin) {
            allow_app_origin(response.headers);
            // Browsers hide such headers from scripts of another origin unless they are named
            // here; a page needs them to work with ranges.
            response.headers.emplace_back("Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges");
        }
        response.body = std::move(answered->body);
        // A HEAD answer has no body to measure, so the length that the handler declared is passed
        // on separately.
        if (request.method == "HEAD" && response.body.empty() && length) response.head_length = length;
        return response;
    }
};

// ---------------------------------------------------------------------------------------------------------
// Doubles

HeadlessTray::HeadlessTray(HeadlessShell& shell, TrayConfig config) : shell_(shell), config_(std::move(config)) {}

Result<void> HeadlessTray::set_menu(std::vector<MenuItem> items) {
    config_.menu = std::move(items);
    return {};
}

Result<void> HeadlessTray::set_tooltip(std::string_view tooltip) {
    config_.tooltip = std::string(tooltip);
    return {};
}

Result<void> HeadlessTray::set_icon(const Image& icon) {
    config_.icon = icon;
    return {};
}

// The callback is queued even when this is called on the main thread. The task holds this tray by
// pointer, so the tray must still exist when the task runs.
void HeadlessTray::activate() {
    shell_.run_on_main_thread([this] {
        if (config_.on_icon) config_.on_icon(TrayIconEvent::Activated);
    });
}

// Picks a menu item as a user would. An unknown id and a disabled item give the same error.
Result<void> HeadlessTray::choose(std::string_view item_id) {
    // The id is copied because the task may run on another thread than the caller's.
    auto pick = [this, id = std::string(item_id)]() -> bool {
        auto it = std::find_if(config_.menu.begin(), config_.menu.end(), [&](const MenuItem& m) { return m.id == id; });
        if (it == config_.menu.end() || !it->enabled) return false;
        if (config_.on_menu) config_.on_menu(id);
        return true;
    };
    // On the main thread the pick runs at once; waiting for a queued task there would block the
    // loop that should run it.
    if (shell_.is_main_thread()) {
        if (!pick()) return fail(fmt::format("the tray menu has no enabled item {}", item_id));
        return {};
    }
    auto pending = std::make_shared<Pending<bool>>();
    shell_.run_on_main_thread([pending, pick] { pending->set(pick()); });
    // Stays false, so this wait ends only when the loop has run the task. The loop must be running
    // when another thread calls choose.
    std::atomic<bool> never = false;
    if (!pending->wait(never).value_or(false)) return fail(fmt::format("the tray menu has no enabled item {}", item_id));
    return {};
}

// Registering the same shortcut again succeeds and keeps a single entry, so one unregister call
// removes it.
Result<void> HeadlessShortcuts::register_shortcut(const Shortcut& shortcut) {
    std::lock_guard lock(mutex_);
    if (std::find(held_elsewhere_.begin(), held_elsewhere_.end(), shortcut) != held_elsewhere_.end()) {
        return fail("HotKey already registered: " + shortcut.to_string());
    }
    if (std::find(registered_.begin(), registered_.end(), shortcut) == registered_.end()) registered_.push_back(shortcut);
    return {};
}

Result<void> HeadlessShortcuts::unregister_shortcut(const Shortcut& shortcut) {
    std::lock_guard lock(mutex_);
    auto it = std::find(registered_.begin(), registered_.end(), shortcut);
    if (it == registered_.end()) return fail("HotKey not registered: " + shortcut.to_string());
    registered_.erase(it);
    return {};
}

bool HeadlessShortcuts::is_registered(const Shortcut& shortcut) {
    std::lock_guard lock(mutex_);
    return std::find(registered_.begin(), registered_.end(), shortcut) != registered_.end();
}

// Simulates another program that owns the shortcut, which makes later registrations fail. An
// existing registration stays. The entry is erased first, so repeated calls leave no duplicates
// and one release is enough.
void HeadlessShortcuts::hold_elsewhere(const Shortcut& shortcut, bool held) {
    std::lock_guard lock(mutex_);
    std::erase(held_elsewhere_, shortcut);
    if (held) held_elsewhere_.push_back(shortcut);
}

// True means that the shortcut was registered and its events were queued, not that a callback has
// run. Pressed and Released are sent from one task, so no other task comes between them.
bool HeadlessShortcuts::press(const Shortcut& shortcut) {
    if (!is_registered(shortcut)) return false;
    shell_.run_on_main_thread([this, shortcut] {
        if (!shell_.config_.on_shortcut) return;
        shell_.config_.on_shortcut(shortcut, ShortcutState::Pressed);
        shell_.config_.on_shortcut(shortcut, ShortcutState::Released);
    });
    return true;
}

std::vector<Shortcut> HeadlessShortcuts::registered() const {
    std::lock_guard lock(mutex_);
    return registered_;
}

// Answers are used in the order queued, and the open, folder and save dialogs share this one
// queue.
void ScriptedDialogs::queue_file_answer(FileAnswer answer) {
    std::lock_guard lock(mutex_);
    file_answers_.push_back(std::move(answer));
}

void ScriptedDialogs::queue_message_answer(bool accepted) {
    std::lock_guard lock(mutex_);
    message_answers_.push_back(accepted);
}

std::vector<ScriptedDialogs::Call> ScriptedDialogs::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

ScriptedDialogs::FileAnswer ScriptedDialogs::next_file_answer() {
    std::lock_guard lock(mutex_);
    // With nothing queued the dialog behaves as if the user had cancelled it: no paths and no
    // error.
    if (file_answers_.empty()) return std::vector<std::string>{};
    FileAnswer answer = std::move(file_answers_.front());
    file_answers_.pop_front();
    return answer;
}

namespace {

Result<std::vector<std::string>> as_paths(ScriptedDialogs::FileAnswer answer) {
    if (auto* error = std::get_if<Error>(&answer)) return fail(std::move(*error));
    return std::get<std::vector<std::string>>(std::move(answer));
}

}  // namespace

// Queues the dialog's work even on the main thread, so done is not called before this method
// returns. The call is recorded before its answer is taken.
void ScriptedDialogs::choose_paths(Kind kind, FileDialogOptions options, PathsDone done) {
    shell_.run_on_main_thread([this, kind, options = std::move(options), done = std::move(done)]() mutable {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(Call{.kind = kind, .file = options, .message = {}});
        }
        // The lock is released by now: next_file_answer takes the same mutex, and done may open
        // another dialog or read calls().
        auto paths = as_paths(next_file_answer());
        // A dialog for a single choice returns one path even if more were scripted: two queued
        // paths become just the first.
        if (paths && !options.multiple && paths->size() > 1) paths->resize(1);
        done(std::move(paths));
    });
}

void ScriptedDialogs::open_files(FileDialogOptions options, PathsDone done) {
    choose_paths(Kind::OpenFiles, std::move(options), std::move(done));
}

void ScriptedDialogs::pick_folders(FileDialogOptions options, PathsDone done) {
    choose_paths(Kind::PickFolders, std::move(options), std::move(done));
}

// Takes its answer from the same queue of path lists: an error is passed on, an empty list means
// cancelled, and of several paths the first counts.
void ScriptedDialogs::save_file(FileDialogOptions options, PathDone done) {
    shell_.run_on_main_thread([this, options = std::move(options), done = std::move(done)]() mutable {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(Call{.kind = Kind::SaveFile, .file = options, .message = {}});
        }
        auto paths = as_paths(next_file_answer());
        if (!paths) {
            done(fail(paths.error()));
        } else if (paths->empty()) {
            done(std::optional<std::string>{});
        } else {
            done(std::optional<std::string>(paths->front()));
        }
    });
}

void ScriptedDialogs::message(MessageOptions options, MessageDone done) {
    shell_.run_on_main_thread([this, options = std::move(options), done = std::move(done)]() mutable {
        // Stays false when no answer is queued, so an unscripted question counts as declined.
        bool accepted = false;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(Call{.kind = Kind::Message, .file = {}, .message = options});
            if (!message_answers_.empty()) {
                accepted = message_answers_.front();
                message_answers_.pop_front();
            }
        }
        done(accepted);
    });
}

Result<std::optional<std::string>> MemoryClipboard::read_text() {
    std::lock_guard lock(mutex_);
    return text_;
}

Result<void> MemoryClipboard::write_text(std::string_view text) {
    std::lock_guard lock(mutex_);
    text_ = std::string(text);
    return {};
}

// ---------------------------------------------------------------------------------------------------------
// Windows

HeadlessWindow::HeadlessWindow(HeadlessShell& shell, WindowConfig config, std::string entry_token)
    : shell_(shell), config_(std::move(config)), entry_token_(std::move(entry_token)), url_(config_.url) {
    // The minimum wins over the configured size: width 300 with a minimum of 400 gives 400.
    size_.width = std::max(config_.width, config_.min_width.value_or(0));
    size_.height = std::max(config_.height, config_.min_height.value_or(0));
    if (config_.center) {
        // Half of the space left over on each side: on a screen 1000 wide, a window of 400 starts
        // at 300. This uses the size after the minimum was applied.
        position_ = {(HeadlessShell::SCREEN.width - size_.width) / 2, (HeadlessShell::SCREEN.height - size_.height) / 2};
    }
}

Result<void> HeadlessWindow::show() {
    visible_ = true;
    // A minimized window becomes visible without taking the focus.
    if (config_.focus && !minimized_) shell_.focus(this);
    return {};
}

Result<void> HeadlessWindow::hide() {
    visible_ = false;
    // The focus goes to no window; another one is not chosen in its place.
    if (shell_.focused_ == this) shell_.focus(nullptr);
    return {};
}

Result<void> HeadlessWindow::unminimize() {
    minimized_ = false;
    return {};
}

Result<void> HeadlessWindow::minimize() {
    minimized_ = true;
    if (shell_.focused_ == this) shell_.focus(nullptr);
    return {};
}

Result<void> HeadlessWindow::toggle_maximize() {
    maximized_ = !maximized_;
    return {};
}

// A hidden window cannot take the focus, but a minimized one is restored. That happens before the
// focus events are sent, so their handlers see it restored.
Result<void> HeadlessWindow::set_focus() {
    if (!visible_) return fail(fmt::format("cannot focus the hidden window {}", config_.label));
    minimized_ = false;
    shell_.focus(this);
    return {};
}

Result<bool> HeadlessWindow::is_focused() const { return shell_.focused_ == this; }

Result<void> HeadlessWindow::set_position(Position position) {
    position_ = position;
    return {};
}

Result<void> HeadlessWindow::set_title(std::string_view title) {
    config_.title = std::string(title);
    return {};
}

Result<void> HeadlessWindow::set_icon(const Image& icon) {
    icon_ = icon;
    return {};
}

Result<void> HeadlessWindow::set_background(Colour colour) {
    background_ = colour;
    return {};
}

Result<void> HeadlessWindow::start_dragging() {
    // No pointer here: the request is counted so that tests can see it arrived.
    ++drag_requests_;
    return {};
}

// Asks the window event callback first, which may keep the window open. destroy moves the object
// into destroyed_ instead of deleting it, so returning from this method afterwards is still valid.
Result<void> HeadlessWindow::close() {
    WindowEvent event(WindowEvent::Kind::CloseRequested);
    if (shell_.config_.on_window_event) shell_.config_.on_window_event(*this, event);
    if (!event.close_prevented()) shell_.destroy(this);
    return {};
}

// Tells the open pages of this window to go to the address, made absolute for them. url_ changes
// even when no page is connected to follow.
Result<void> HeadlessWindow::navigate(std::string_view url) {
    url_ = std::string(url);
    shell_.bridge_->hub->send_to_label(config_.label, fmt::format(R"({{"t":"shell","op":"navigate","url":{}}})",
                                                                  ipc::json_quote(shell_.bridge_->absolute(url))));
    return {};
}

void HeadlessWindow::user_requests_close() { (void)close(); }

void HeadlessWindow::user_moves_focus_away() {
    if (shell_.focused_ == this) shell_.focus(nullptr);
}

// ---------------------------------------------------------------------------------------------------------
// The shell

HeadlessShell::HeadlessShell(ShellConfig config)
    : Shell(config.shortcut_report_address),
      config_(std::move(config)),
      shortcuts_(*this),
      dialogs_(*this),
      loop_(std::make_unique<Loop>()) {}

// Checks the configuration before anything starts. This is a factory because starting the server
// can fail and a constructor could not return that.
Result<std::unique_ptr<HeadlessShell>> HeadlessShell::create(ShellConfig config) {
    if (config.invoke_key.empty()) return fail("the shell needs an invoke key");
    if (!config.assets) return fail("the shell needs an asset handler");
    for (const auto& scheme : config.schemes) {
        // A scheme's name becomes a host label of its own, so it must be valid as one and differ
        // from the two reserved labels.
        if (!valid_host_label(scheme.name) || scheme.name == APP_HOST || scheme.name == IPC_HOST) {
            return fail(fmt::format("the scheme name {} cannot be served by the headless shell", scheme.name));
        }
        if (!scheme.handler) return fail(fmt::format("the scheme {} has no handler", scheme.name));
    }
    std::unique_ptr<HeadlessShell> shell(new HeadlessShell(std::move(config)));
    shell->bridge_ = std::make_unique<Bridge>(*shell);
    // From here on connection threads may call into the shell. If this or a later step fails, the
    // destructor stops the bridge again.
    NUV_TRY(shell->bridge_->start());
    for (const auto& window : shell->config_.windows) {
        NUV_TRY(shell->add_window(window));
    }
    return shell;
}

HeadlessShell::~HeadlessShell() {
    // Ends the connection threads' waits while the members they use still exist.
    if (bridge_) bridge_->stop();
}

std::string HeadlessShell::app_origin() const { return bridge_->app_origin; }

// Adds the slash in front of path itself, so path is given without one, as in "img/a.png".
std::string HeadlessShell::scheme_url(std::string_view scheme, std::string_view path) const {
    return fmt::format("http://{}.localhost:{}/{}/{}", scheme, bridge_->port, bridge_->scheme_token, path);
}

std::uint16_t HeadlessShell::port() const { return bridge_->port; }

// The address to open in a browser tab for this window, or an empty string when there is no such
// window. It contains the window's seal, so whoever has it can act as that window's tab.
std::string HeadlessShell::entry_url(std::string_view label) const {
    for (const auto& window : windows_) {
        if (window->label() == label) return bridge_->app_origin + std::string(ENTRY_PREFIX) + window->entry_token();
    }
    return {};
}

std::size_t HeadlessShell::connected_pages(std::string_view label) const { return bridge_->hub->connected(label); }

HeadlessWindow* HeadlessShell::window(std::string_view label) {
    for (auto& window : windows_) {
        if (window->label() == label) return window.get();
    }
    return nullptr;
}

std::vector<Window*> HeadlessShell::windows() {
    std::vector<Window*> out;
    for (auto& window : windows_) out.push_back(window.get());
    return out;
}

Result<Window*> HeadlessShell::create_window(const WindowConfig& config) {
    // Unwrapping and returning turns the HeadlessWindow pointer into the Window pointer that the
    // interface promises.
    return NUV_TRY(add_window(config));
}

// Labels must be unique because the bridge looks up addresses and keys by them. A destroyed
// window's label may be used again and gets a new token.
Result<HeadlessWindow*> HeadlessShell::add_window(const WindowConfig& config) {
    if (config.label.empty()) return fail("a window needs a label");
    if (window(config.label)) return fail(fmt::format("a window labelled {} exists already", config.label));
    auto token = NUV_TRY(random_hex(16));
    windows_.push_back(std::make_unique<HeadlessWindow>(*this, config, token));
    HeadlessWindow* made = windows_.back().get();
    // The bridge must know the window before show, whose focus event may lead the application to
    // use it.
    bridge_->add_window(config.label, token, config.url);
    if (config.visible) (void)made->show();
    return made;
}

void HeadlessShell::send_window_event(HeadlessWindow& window, WindowEvent::Kind kind) {
    WindowEvent event(kind);
    if (config_.on_window_event) config_.on_window_event(window, event);
}

// Changes the focus before it sends events, so callbacks already see the new state. Focusing the
// same window again sends nothing.
void HeadlessShell::focus(HeadlessWindow* window) {
    if (focused_ == window) return;
    HeadlessWindow* previous = focused_;
    focused_ = window;
    if (previous) send_window_event(*previous, WindowEvent::Kind::FocusLost);
    // The FocusLost callback may have moved the focus. If A loses it to B and the callback focuses
    // C, the inner call has already informed B and C, and Focused for B would now be false.
    if (window && focused_ == window) send_window_event(*window, WindowEvent::Kind::Focused);
}

// A window already destroyed is not found and nothing happens. No FocusLost event is sent, even if
// it had the focus.
void HeadlessShell::destroy(HeadlessWindow* window) {
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.get() == window; });
    if (it == windows_.end()) return;
    if (focused_ == window) focused_ = nullptr;
    window->visible_ = false;
    bridge_->remove_window(window->label(), window->entry_token());
    // The object is kept alive because a caller such as HeadlessWindow::close is still running in
    // it.
    destroyed_.push_back(std::move(*it));
    windows_.erase(it);
    // The exit is only asked for, through the loop, so the application can still prevent it.
    if (windows_.empty()) request_exit();
}

Result<void> HeadlessShell::emit(std::string_view event, std::string_view payload) {
    // The payload becomes part of a JSON message, and a broken one would make the whole message
    // unreadable for the page.
    if (!ipc::is_json(payload)) return fail(fmt::format("the payload of event {} is not JSON", event));
    bridge_->hub->send_to_label(std::nullopt, ipc::event_message(event, payload));
    return {};
}

Result<void> HeadlessShell::emit_to(std::string_view label, std::string_view event, std::string_view payload) {
    if (!ipc::is_json(payload)) return fail(fmt::format("the payload of event {} is not JSON", event));
    // Succeeds as well when no open page has this label; the event then reaches nobody.
    bridge_->hub->send_to_label(label, ipc::event_message(event, payload));
    return {};
}

Result<Tray*> HeadlessShell::create_tray(TrayConfig config) {
    // The check reads config.id and must come before config is moved into the new tray.
    if (tray(config.id)) return fail(fmt::format("a tray with id {} exists already", config.id));
    trays_.push_back(std::make_unique<HeadlessTray>(*this, std::move(config)));
    return trays_.back().get();
}

// Pointers from create_tray and tray are invalid after this.
void HeadlessShell::discard_trays() { trays_.clear(); }

Result<void> HeadlessShell::notify(std::string_view title, std::string_view body) {
    std::lock_guard lock(notifications_mutex_);
    notifications_.emplace_back(std::string(title), std::string(body));
    return {};
}

std::vector<std::pair<std::string, std::string>> HeadlessShell::notifications() const {
    std::lock_guard lock(notifications_mutex_);
    return notifications_;
}

HeadlessTray* HeadlessShell::tray(std::string_view id) {
    for (auto& tray : trays_) {
        if (tray->id() == id) return tray.get();
    }
    return nullptr;
}

// Work can be queued from any thread and runs in order. It does not run inside this call, even on
// the main thread, so a caller that waits for it there would wait forever.
void HeadlessShell::run_on_main_thread(std::function<void()> work) {
    std::lock_guard lock(loop_->mutex);
    loop_->tasks.push_back(std::move(work));
    loop_->wake.notify_all();
}

bool HeadlessShell::is_main_thread() const { return std::this_thread::get_id() == loop_->main; }

// Runs tasks one at a time until an exit code is set. Tasks still queued then are left for a later
// call.
int HeadlessShell::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(loop_->mutex);
            loop_->wake.wait(lock, [&] { return loop_->exit_code || !loop_->tasks.empty(); });
            if (loop_->exit_code) {
                int code = *loop_->exit_code;
                // Cleared so that run can be called again without returning at once.
                loop_->exit_code.reset();
                return code;
            }
            task = std::move(loop_->tasks.front());
            loop_->tasks.pop_front();
        }
        // Runs without the lock, since tasks queue further work through the same mutex.
        task();
    }
}

// Tells the callback about the exit but goes through with it whatever the callback answers. The
// tasks queued before it run first.
void HeadlessShell::exit(int code) {
    run_on_main_thread([this, code] {
        ExitRequest request(code);
        if (config_.on_exit_requested) config_.on_exit_requested(request);
        loop_->finish(code);
    });
}

// The exit that can be prevented, used when the last window goes. The request carries no code, and
// run returns 0 if nobody objects.
void HeadlessShell::request_exit() {
    run_on_main_thread([this] {
        ExitRequest request(std::nullopt);
        if (config_.on_exit_requested) config_.on_exit_requested(request);
        if (!request.prevented()) loop_->finish(0);
    });
}

}  // namespace nuv::shell::headless
