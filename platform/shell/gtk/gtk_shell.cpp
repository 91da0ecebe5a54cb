// The GTK shell: one WebKitWebContext for all windows, one GtkWindow with a WebKitWebView per window, the
// asset scheme "nuv" and the application's further schemes registered on the context, IPC over a script
// message handler "nuv" per web view, answers and events handed back by evaluating script in the page.
//
// The message handler is registered in a script world of the shell's own ("nuv-shell"), and only the top
// frame of a page of the application's origin gets a script in that world (page/webkit_bridge.js): frames and
// page script cannot post to it, and the window's invoke key stays in that world. A message must start with
// that key and the id of the window's current document; it is checked before anything else, read on a worker
// thread and routed on the main thread. Answers, channel messages and events go to the document that the
// window holds, answers and channel messages only while it is the document that made the call.

#include "platform/shell/gtk/gtk_shell.hpp"

#include "core/encoding.hpp"
#include "platform/process/known_folders.hpp"
#include "platform/shell/gtk/gtk_internal.hpp"
#include "platform/shell/ipc.hpp"

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace nuv::shell::gtk {

// --- MainQueue ----------------------------------------------------------------------------------------------

void MainQueue::post(std::function<void()> work) {
    // One lock covers the closed check, the push and the scheduled flag, so posts from several
    // threads agree on whether a drain is already on its way.
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(work));
    // One idle source serves a whole batch: three posts before the loop turns add one source, and
    // drain takes all three items.
    if (!scheduled_) {
        scheduled_ = true;
        // The source owns a shared_ptr of its own, deleted by the destroy notify, so the queue
        // outlives a drain that is still pending when the shell lets go of it. The default
        // priority puts the work ahead of GLib's ordinary idle work.
        g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, new std::shared_ptr<MainQueue>(shared_from_this()),
                        [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
    }
}

// Does not wait for an item that is running. The dropped closures are destroyed while the mutex is
// held, so what they capture must not post to this queue from a destructor.
void MainQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
}

// Takes the whole queue in one swap and runs it without the mutex, so an item may itself post or
// close.
gboolean MainQueue::drain(gpointer data) {
    auto& self = *static_cast<std::shared_ptr<MainQueue>*>(data);
    std::deque<std::function<void()>> work;
    {
        std::lock_guard lock(self->mutex_);
        work.swap(self->queue_);
        // Cleared in the same lock as the swap: an item that posts more work finds the flag down
        // and adds a new source. That work runs in a later turn, so items that keep posting cannot
        // hold up the loop's other events.
        self->scheduled_ = false;
    }
    for (auto& item : work) {
        {
            // Asked again before each item, because the batch was moved out of the queue and close
            // cannot clear it there. An item that closes the queue thereby also stops the ones
            // behind it.
            std::lock_guard lock(self->mutex_);
            if (self->closed_) break;
        }
        item();
    }
    // The source is used once; removing it also frees the shared_ptr that it carried.
    return G_SOURCE_REMOVE;
}

GdkPixbuf* pixbuf_from_image(const Image& image) {
    // The sign test comes first, since a negative size would turn into a huge number in the cast.
    // The casts make the multiplication run in size_t instead of int. A 16 x 16 image needs
    // exactly 16 * 16 * 4 = 1024 bytes; one more or less gives nullptr.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
        return nullptr;
    }
    // g_bytes_new copies the pixels and the pixbuf keeps a reference to that copy, so the image
    // may go away as soon as this returns. Rows are packed, hence the row stride of width * 4.
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

namespace {

// Compared as a whole with the result of ipc::origin_of, so it carries no trailing slash. Its
// scheme must be the one registered as ASSET_SCHEME, or the application's pages would not load.
constexpr std::string_view APP_ORIGIN = "nuv://localhost";
// The message handler, the bridge script and the script that flush evaluates must all name this
// same world; with another name in one of them they would not see each other.
constexpr const char* SHELL_WORLD = "nuv-shell";

// Reads page messages off the main thread, in the order they came, and hands the results back to it.
class Reader {
public:
    Reader() : thread_([this] { run(); }) {}
    // The flag is set under the mutex, so the thread cannot miss it between testing its condition
    // and going to sleep. The join waits for the item in progress; items still queued are dropped.
    ~Reader() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // Callable from any thread; the lock is released before the wake-up, so the woken thread does
    // not run straight into it.
    void post(std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            work_.push_back(std::move(work));
        }
        wake_.notify_one();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> next;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !work_.empty(); });
                // Looked at before the queue, so stopping wins over waiting work.
                if (stopping_) return;
                next = std::move(work_.front());
                work_.pop_front();
            }
            // Runs with the mutex released, so the main thread can post the next message while a
            // long one is being parsed. With a single thread, the messages also finish in the
            // order they came.
            next();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    // Declared last: members are initialised in order of declaration, and the thread starts using
    // the mutex, the queue and the flag as soon as it exists.
    std::thread thread_;
};

class GtkShell;

Error gtk_error(std::string_view what) { return Error(std::string(what)); }

// --- window ---------------------------------------------------------------------------------------------------

class GtkWebWindow final : public Window {
public:
    GtkWebWindow(GtkShell& shell, const WindowConfig& config);
    ~GtkWebWindow() override;

    const std::string& label() const override { return label_; }
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> unminimize() override;
    Result<void> minimize() override;
    Result<void> toggle_maximize() override;
    Result<void> set_focus() override;
    Result<bool> is_visible() const override;
    Result<bool> is_focused() const override;
    Result<bool> is_maximized() const override;
    Result<bool> is_minimized() const override;
    Result<Size> outer_size() const override;
    Result<Position> outer_position() const override;
    Result<void> set_position(Position position) override;
    Result<void> set_title(std::string_view title) override;
    Result<void> set_icon(const Image& icon) override;
    Result<void> set_background(Colour colour) override;
    Result<void> start_dragging() override;
    Result<void> close() override;
    Result<void> navigate(std::string_view url) override;
    Result<void> load_page() override;

    // Queues a native message for the document `document` ("" for whichever the window holds); sent in one
    // script at the next turn of the loop, dropped when the window holds another document by then.
    void deliver(const std::string& document, std::string message);
    // Empty until a bridge script has said "hello"; deliver drops everything while it is.
    const std::string& document() const { return document_; }
    // Turns false in the "destroy" signal, while the object itself stays in the shell's list until
    // the next turn of the loop. Code that walks that list must ask this first.
    bool alive() const { return window_ != nullptr; }
    WebKitWebView* view() const { return view_; }
    GtkWindow* gtk_window() const { return window_; }
    // Asks the application whether the window may close; true when it may.
    bool close_allowed();

private:
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self);
    // Returning no widget means that WebKit opens no second view for a page's window.open; windows
    // come from GtkShell::create_window.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    void flush();
    void fire(WindowEvent::Kind kind);
    Result<void> require_alive() const;
    // The window with its frame, in logical pixels, and the scale to physical ones.
    struct Frame {
        GdkRectangle extents{};
        int scale = 1;
    };
    Result<Frame> frame() const;

    GtkShell& shell_;
    std::string label_;
    GtkWindow* window_ = nullptr;
    // Borrowed: the toplevel owns the view once it is added to it, so both pointers are set to
    // null together.
    WebKitWebView* view_ = nullptr;
    // A reference of the window's own, released in the destructor even when the GTK window is long
    // gone.
    WebKitUserContentManager* content_ = nullptr;
    // Follows the window-state events, which on_window_state reads.
    bool minimized_ = false;
    // The page asked for, not loaded yet (WindowConfig::load_later).
    std::optional<std::string> later_url_;
    // Loads the page that waits (WindowConfig::load_later); nothing when none does.
    void load_waiting_page();
    // The window lost the focus only to a keyboard grab (a global shortcut's key press): the X input focus
    // stayed with it, and it counts as focused until the grab ends.
    bool focus_held_by_grab_ = false;
    // The last button press on the web view, kept because start_dragging is called later, outside
    // the event, and GTK wants the button, root coordinates and time of the press that begins a
    // move.
    bool have_press_ = false;
    guint press_button_ = 0;
    gdouble press_x_ = 0;
    gdouble press_y_ = 0;
    guint32 press_time_ = 0;
    std::string key_;       // this window's invoke key, known to its bridge script only
    std::string document_;  // id of the document the window holds, as its bridge announced it
    // Messages for the current document only; a "hello" from a new document empties it.
    std::vector<std::string> pending_;
    // True while a flush is queued, so that further messages join it instead of queueing one each.
    bool flush_scheduled_ = false;
};

// --- shell ----------------------------------------------------------------------------------------------------

class GtkShell final : public Shell {
public:
    explicit GtkShell(ShellConfig config);
    ~GtkShell() override;

    Result<void> init();

    std::string app_origin() const override { return std::string(APP_ORIGIN); }
    // The base ends in a slash, so the path is given without a leading one: scheme "media" and
    // path "a.mp4" give the bridge's base followed by "a.mp4". A scheme without a bridge gets its
    // own scheme form. The path goes in as it is, so the caller encodes it.
    std::string scheme_url(std::string_view scheme, std::string_view path) const override {
        for (const auto& s : bridged_) {
            if (s.scheme->name == scheme) return fmt::format("{}{}", s.base, path);
        }
        return fmt::format("{}://localhost/{}", scheme, path);
    }
    Window* window(std::string_view label) override { return find(label); }
    std::vector<Window*> windows() override;
    Result<Window*> create_window(const WindowConfig& config) override;
    Result<void> emit(std::string_view event, std::string_view payload) override;
    Result<void> emit_to(std::string_view label, std::string_view event, std::string_view payload) override;
    Result<Tray*> create_tray(TrayConfig config) override;
    Tray* tray(std::string_view id) override;
    void discard_trays() override { trays_.clear(); }
    bool prefers_dark_theme() const override;
    Result<void> notify(std::string_view title, std::string_view body) override { return send_notification(title, body); }
    GlobalShortcuts& shortcuts() override { return *shortcuts_; }
    Dialogs& dialogs() override { return *dialogs_; }
    Clipboard& clipboard() override { return *clipboard_; }
    void run_on_main_thread(std::function<void()> work) override { queue_->post(std::move(work)); }
    bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
    int run() override;
    void exit(int code) override;
    void request_exit() override;

    GtkWebWindow* find(std::string_view label) const;
    WebKitWebContext* context() const { return context_; }
    const ShellConfig& config() const { return config_; }
    const std::string& script() const { return script_; }
    ipc::Router& router() { return router_; }
    Reader& reader() { return *reader_; }
    const std::shared_ptr<MainQueue>& queue() const { return queue_; }

    // Sends to the document `document` of the window `label`.
    ipc::PageSend page_send(const std::string& label, const std::string& document);
    void window_event(GtkWebWindow& window, WindowEvent& event);
    bool navigation(const NavigationRequest& request);
    void window_destroyed(GtkWebWindow* window);

private:
    static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
    static void on_custom_request(WebKitURISchemeRequest* request, gpointer data);
    static void on_bridge_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self);
    Result<void> start_bridge();
    void raise_exit_request();

    ShellConfig config_;
    // Taken from the thread that constructs the shell, so this has to be the thread that later
    // runs the loop.
    std::thread::id main_thread_ = std::this_thread::get_id();
    // Shared, since a pending idle source keeps the queue alive; responders and page senders hold
    // weak pointers and find out that way that the shell is gone.
    std::shared_ptr<MainQueue> queue_ = std::make_shared<MainQueue>();
    // Built once by init, after the bridge has its ports, and injected into every window, so it
    // must be complete before the first window is made.
    std::string script_;
    ipc::Router router_;
    std::unique_ptr<Reader> reader_ = std::make_unique<Reader>();
    WebKitWebContext* context_ = nullptr;
    // Held by pointer, because the callers' Window pointers and the signal handlers' data must
    // stay valid while the vector grows.
    std::vector<std::unique_ptr<GtkWebWindow>> windows_;
    std::vector<std::unique_ptr<Tray>> trays_;
    std::unique_ptr<Dialogs> dialogs_;
    std::unique_ptr<Clipboard> clipboard_;
    std::unique_ptr<GlobalShortcuts> shortcuts_;
    // Held by pointer for the same reason: SchemeSlot and Bridged keep the address of an element.
    std::vector<std::unique_ptr<CustomScheme>> schemes_;
    SoupServer* bridge_ = nullptr;
    // Each scheme on a port of its own, so that each keeps an origin of its own there too.
    struct Bridged {
        CustomScheme* scheme;
        std::string host;    // "127.0.0.1:<port>"
        std::string prefix;  // "/<token>/<scheme>/"
        std::string base;    // "http://127.0.0.1:<port>/<token>/<scheme>/"
    };
    std::vector<Bridged> bridged_;
    // Scheme name -> "http://127.0.0.1:<port>", its bridge's origin.
    std::vector<std::pair<std::string, std::string>> scheme_origins_;
    // The scheme that a bridge request is for (its Host and path both name it), or nullptr.
    const Bridged* bridged_for(SoupServerMessage* message) const;
    static void on_bridge_headers(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self);
    GMainLoop* loop_ = nullptr;
    // Remembers an exit that was decided before run was called. Quitting a loop that does not run
    // yet has no effect, so run looks here first.
    bool exit_now_ = false;
    int exit_code_ = 0;
};

// --- scheme requests ------------------------------------------------------------------------------------------

void finish_request(WebKitURISchemeRequest* request, const SchemeResponse& response) {
    // The body is copied, because WebKit reads the stream after this function has returned and the
    // response may be gone by then.
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    // WebKit takes the MIME type from the answer itself, so it is set here besides being among the
    // headers.
    if (auto type = find_header(response.headers, "Content-Type")) {
        webkit_uri_scheme_response_set_content_type(answer, std::string(*type).c_str());
    }
    // The answer takes over the headers, which is why they are not released below with the other
    // objects.
    webkit_uri_scheme_response_set_http_headers(answer, headers);
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Compares with live windows only. A view that belongs to none of them gives an empty label.
std::string label_of_view(GtkShell& shell, WebKitWebView* view) {
    for (Window* w : shell.windows()) {
        if (static_cast<GtkWebWindow*>(w)->view() == view) return w->label();
    }
    return {};
}

void GtkShell::on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
    auto& shell = *static_cast<GtkShell*>(self);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // Asked for and answered within this call, on the main thread, so a slow asset handler holds
    // up the whole interface. A missing or empty path asks for "/".
    std::optional<Asset> asset = shell.config_.assets(path != nullptr && *path ? path : "/");
    SchemeResponse response;
    if (!asset) {
        // An asset that does not exist is answered with an empty 404 page rather than a failed
        // load.
        response.status = 404;
    } else {
        response.headers.emplace_back("Content-Type", asset->mime_type);
        if (!asset->content_security_policy.empty()) {
            // A policy that names a custom scheme admits it at the loopback address where the pages reach it.
            response.headers.emplace_back("Content-Security-Policy",
                                          ipc::policy_with_scheme_origins(asset->content_security_policy, shell.scheme_origins_));
        }
        response.body = std::move(asset->body);
    }
    finish_request(request, response);
}

// A C callback gets one pointer, and on_custom_request needs both of these. The registration owns
// the slot and deletes it; the shell and the scheme are only borrowed.
struct SchemeSlot {
    GtkShell* shell;
    CustomScheme* scheme;
};

// Turns WebKit's request into a SchemeRequest and hands it to the scheme's handler, which may
// answer at once or later and from another thread. The answer travels through the main queue,
// since WebKit's objects belong to the main thread.
void GtkShell::on_custom_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* slot = static_cast<SchemeSlot*>(data);
    GtkShell& shell = *slot->shell;
    SchemeRequest info;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    info.method = method != nullptr ? method : "GET";
    info.uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    info.path = path != nullptr && *path ? path : "/";
    // The foreach callback is a plain C function without captures, so the target list is passed to
    // it as user data.
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer out) {
                static_cast<Headers*>(out)->emplace_back(name, value);
            },
            &info.headers);
    }
    info.window_label = label_of_view(shell, webkit_uri_scheme_request_get_web_view(request));
    // WebKit may drop its reference when this callback returns, before the handler has answered.
    // This one keeps the request alive until the posted closure has finished it.
    g_object_ref(request);
    // Weak, because a handler may hold its responder for longer than the shell lives; an answer
    // that finds no queue has nobody to go to.
    std::weak_ptr<MainQueue> queue = shell.queue_;
    SchemeResponder responder([request, queue](SchemeResponse response) {
        auto q = queue.lock();
        if (!q) return;
        q->post([request, response = std::move(response)] {
            finish_request(request, response);
            g_object_unref(request);
        });
    });
    slot->scheme->handler(std::move(info), std::move(responder));
}


// --- loopback bridge of the custom schemes ---------------------------------------------------------------------
//
// WebKit's media player loads only http(s) and blob URLs through WebKit, so pages reach the custom schemes at
// http://127.0.0.1:<port>/<token>/<scheme>/<path>: a SoupServer on the loopback interface, on this loop, that
// hands each request to the scheme's handler like a request of the registered scheme, with the path still
// percent-encoded as WebKit gives it. Each scheme listens on a port of its own, so that a page of one scheme
// cannot read another's files. The random token in the path keeps other local programs out; the Host header
// must name the scheme's own port; a request with a body is refused before the body is read (no scheme
// takes one).

Result<void> GtkShell::start_bridge() {
    auto token = NUV_TRY(make_invoke_key());
    const std::string hex = hex_encode(token);
    // Paths stay percent-encoded as they came, as WebKit hands them to a scheme handler ("%2F" is no "/").
    bridge_ = soup_server_new("server-header", nullptr, "raw-paths", TRUE, nullptr);
    // Ports given to the schemes before, needed below to recognise the new one.
    std::vector<int> ports;
    for (auto& scheme : schemes_) {
        GError* error = nullptr;
        // Port 0 lets the system choose a free port.
        if (!soup_server_listen_local(bridge_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            std::string text = error != nullptr ? error->message : "unknown error";
            if (error != nullptr) g_error_free(error);
            return fail(Error("cannot listen on the loopback interface", Error(text)));
        }
        int port = -1;
        // The server lists all its listeners, not the one just added, so the new port is the one
        // not yet in the list. With 40001 known and 40001 and 40002 reported, the second scheme
        // gets 40002.
        GSList* uris = soup_server_get_uris(bridge_);
        for (GSList* it = uris; it != nullptr; it = it->next) {
            int p = g_uri_get_port(static_cast<GUri*>(it->data));
            if (std::find(ports.begin(), ports.end(), p) == ports.end()) port = p;
        }
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        if (port <= 0) return fail("cannot find the port of the scheme bridge");
        ports.push_back(port);
        // For token "ab12", scheme "media" and port 40001, the prefix is "/ab12/media/" and the
        // base is the origin on that port followed by the prefix. The trailing slash keeps
        // "/ab12/media2/x" from matching the prefix of "media".
        Bridged b{.scheme = scheme.get(), .host = fmt::format("127.0.0.1:{}", port),
                  .prefix = fmt::format("/{}/{}/", hex, scheme->name), .base = {}};
        b.base = fmt::format("http://{}{}", b.host, b.prefix);
        scheme_origins_.emplace_back(scheme->name, fmt::format("http://{}", b.host));
        bridged_.push_back(std::move(b));
    }
    // Both handlers take every path and leave the choice to bridged_for. The early one runs when
    // the headers are in and may end the request there; the other runs once the request is
    // complete.
    soup_server_add_early_handler(bridge_, nullptr, &GtkShell::on_bridge_headers, this, nullptr);
    soup_server_add_handler(bridge_, nullptr, &GtkShell::on_bridge_request, this, nullptr);
    return {};
}

// Returns a pointer into bridged_, which grows only in start_bridge, before the loop serves a
// request. The Host header, the request's address and the path prefix must all name the same
// scheme.
const GtkShell::Bridged* GtkShell::bridged_for(SoupServerMessage* message) const {
    const char* host = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Host");
    GUri* uri = soup_server_message_get_uri(message);
    const char* path = g_uri_get_path(uri);
    const char* uri_host = g_uri_get_host(uri);
    if (host == nullptr || path == nullptr || uri_host == nullptr) return nullptr;
    // The request's address must name the bridge itself: an absolute-form request ("GET http://elsewhere/...")
    // names its own host, whatever its Host header says.
    const std::string named = fmt::format("{}:{}", uri_host, g_uri_get_port(uri));
    for (const auto& b : bridged_) {
        // The ports differ, so at most one entry matches the Host header and the search can end
        // there, with or without success. A path with the prefix of "docs" sent to the port of
        // "media" therefore finds nothing.
        if (b.host == host) return named == b.host && std::string_view(path).starts_with(b.prefix) ? &b : nullptr;
    }
    return nullptr;
}

// Called once the headers are read, before any body: what the bridge would not serve is answered and the
// connection closed at once, without reading on.
void GtkShell::on_bridge_headers(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
    auto& shell = *static_cast<GtkShell*>(data);
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
    const char* refusal = nullptr;
    // Asked first, so a request to a wrong address gets a 404 whatever body it announces.
    if (shell.bridged_for(message) == nullptr) {
        refusal = "404 Not Found";
    } else if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_NONE &&
               !(soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
                 soup_message_headers_get_content_length(headers) == 0)) {
        refusal = "413 Content Too Large";
    }
    // Leaving the message untouched lets libsoup go on to on_bridge_request.
    if (refusal == nullptr) return;
    // Takes the connection away from libsoup, which then reads no more of it and writes no answer.
    // The answer has to be written by hand below, and the stream is this function's to close and
    // release.
    GIOStream* stream = soup_server_message_steal_connection(message);
    if (stream == nullptr) return;
    // The length of 0 tells the client that no body follows. The results of the write and the
    // close are ignored, since the connection ends here in either case.
    const std::string answer = fmt::format("HTTP/1.1 {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", refusal);
    GOutputStream* out = g_io_stream_get_output_stream(stream);
    (void)g_output_stream_write_all(out, answer.data(), answer.size(), nullptr, nullptr, nullptr);
    (void)g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
}

// State of one bridge request, shared by its responders and its signal handlers. Responders read
// the queue pointer on whatever thread answers; the other fields are touched on the main thread
// only, so they need no lock.
struct BridgeAnswer {
    SoupServerMessage* message;
    bool head = false;
    bool ranged = false;  // the page asked for a range itself
    // Set by the message's "finished" signal. The closures that continue an answer hold no
    // reference to the message, so they must test this before they use it.
    bool finished = false;
    // Continuation of a partial answer to a request without range (see serve_partial).
    CustomScheme* scheme = nullptr;
    // The request as it first came, copied for each further piece.
    SchemeRequest request;
    std::weak_ptr<MainQueue> queue;
    // The first byte not yet received and the size of the whole resource. Both stay 0 for an
    // answer that is not continued, and fetch_next then has nothing to do.
    std::uint64_t next = 0;
    std::uint64_t total = 0;
    // Keeps the pieces to one request at a time; a second one would ask for the same bytes again.
    bool fetching = false;
};

// "bytes F-E/T" -> (F, E, T); all zero when the text is not such a range.
std::array<std::uint64_t, 3> parse_content_range(std::optional<std::string_view> text) {
    std::array<std::uint64_t, 3> v{};
    if (!text || std::sscanf(std::string(*text).c_str(), "bytes %" SCNu64 "-%" SCNu64 "/%" SCNu64, &v[0], &v[1], &v[2]) != 3 ||
        v[0] > v[1] || v[1] >= v[2]) {
        return {};
    }
    return v;
}

void fetch_next(const std::shared_ptr<BridgeAnswer>& answer);

// Takes the handler's answer for a further piece and adds it to the body on the main thread. It
// does not ask for the next piece: when libsoup has written this one, "wrote-chunk" calls
// fetch_next. The source is thus read at the pace of the client.
SchemeResponder continuation_responder(const std::shared_ptr<BridgeAnswer>& answer) {
    return SchemeResponder([answer](SchemeResponse response) {
        auto q = answer->queue.lock();
        if (!q) return;
        q->post([answer, response = std::move(response)] {
            answer->fetching = false;
            SoupServerMessage* m = answer->message;
            if (answer->finished) return;
            SoupMessageBody* body = soup_server_message_get_response_body(m);
            const auto parsed = parse_content_range(find_header(response.headers, "Content-Range"));
            // A piece must start where the last one ended, belong to a resource of the same size
            // and hold exactly the bytes it names. With next at 100 and total at 1000, "bytes
            // 100-199/1000" with 100 bytes is taken and moves next to 200; one starting at 150 is
            // not.
            if (response.status != 206 || parsed[2] == 0 || parsed[0] != answer->next || parsed[2] != answer->total ||
                response.body.size() != parsed[1] - parsed[0] + 1) {
                // The source changed under us: end the body short, which the client sees as a broken download.
                soup_message_body_complete(body);
                soup_server_message_unpause(m);
                return;
            }
            soup_message_body_append(body, SOUP_MEMORY_COPY, response.body.data(), response.body.size());
            answer->next = parsed[1] + 1;
            // The last byte of the resource has the index total - 1, so next reaches total exactly
            // when nothing is missing.
            if (answer->next == answer->total) soup_message_body_complete(body);
            // libsoup stops writing when the body has no further chunk; this makes it look again,
            // at the new chunk or at the end.
            soup_server_message_unpause(m);
        });
    });
}

// Asks the scheme for the bytes from next on. Called after each written chunk, so it must bear
// calls with nothing to do: an ended request, a piece on its way, or a complete body.
void fetch_next(const std::shared_ptr<BridgeAnswer>& answer) {
    if (answer->finished || answer->fetching || answer->next >= answer->total) return;
    answer->fetching = true;
    SchemeRequest request = answer->request;
    // Works on a copy, so the stored request stays as it came and each piece carries a single
    // Range header.
    std::erase_if(request.headers, [](const Header& h) { return g_ascii_strcasecmp(h.first.c_str(), "Range") == 0; });
    // Left open at the end ("bytes=100-"): the handler decides how much it returns at a time, and
    // its Content-Range tells how far that went.
    request.headers.emplace_back("Range", fmt::format("bytes={}-", answer->next));
    answer->scheme->handler(std::move(request), continuation_responder(answer));
}

// Serves a bridge request in the same form as on_custom_request, so a scheme's handler needs no
// second code path. The message stays paused until the handler's answer comes back through the
// main queue.
void GtkShell::on_bridge_request(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
    auto& shell = *static_cast<GtkShell*>(data);
    SoupMessageHeaders* request_headers = soup_server_message_get_request_headers(message);
    const Bridged* bridged = shell.bridged_for(message);
    if (bridged == nullptr) {
        soup_server_message_set_status(message, 404, nullptr);
        return;
    }
    CustomScheme* scheme = bridged->scheme;
    // The server keeps the path encoded (raw paths), as WebKit hands it to a scheme handler.
    std::string_view rest = g_uri_get_path(soup_server_message_get_uri(message));
    // The prefix is there, as bridged_for has tested it. With the prefix "/ab12/media/", the path
    // "/ab12/media/a%20b.mp4" becomes "/a%20b.mp4", and the token stays out of what the handler
    // sees.
    rest.remove_prefix(bridged->prefix.size());
    SchemeRequest info;
    info.method = soup_server_message_get_method(message);
    info.path = "/" + std::string(rest);
    info.uri = fmt::format("{}://localhost{}", scheme->name, info.path);
    // The query is not part of the path, only of the address, and is added as it came.
    if (const char* query = g_uri_get_query(soup_server_message_get_uri(message)); query != nullptr) {
        info.uri += "?";
        info.uri += query;
    }
    soup_message_headers_foreach(
        request_headers,
        [](const char* n, const char* v, gpointer out) { static_cast<Headers*>(out)->emplace_back(n, v); },
        &info.headers);

    auto answer = std::make_shared<BridgeAnswer>();
    answer->message = message;
    answer->head = info.method == "HEAD";
    answer->ranged = find_header(info.headers, "Range").has_value();
    answer->scheme = scheme;
    // Copied before info is moved into the handler at the end.
    answer->request = info;
    answer->queue = shell.queue_;
    // Held for the first answer, which releases it whether or not the client is still there.
    g_object_ref(message);
    // Each signal connection owns a shared_ptr of its own and deletes it when it is disconnected.
    // The state holds the message as a plain pointer, so the two do not keep each other alive.
    auto* slot = new std::shared_ptr<BridgeAnswer>(answer);
    g_signal_connect_data(message, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer d) {
                              (*static_cast<std::shared_ptr<BridgeAnswer>*>(d))->finished = true;
                          }),
                          slot, [](gpointer d, GClosure*) { delete static_cast<std::shared_ptr<BridgeAnswer>*>(d); },
                          GConnectFlags(0));
    // Fires for each written piece of each answer; the conditions in fetch_next pick out the ones
    // to continue.
    g_signal_connect_data(message, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage*, gpointer d) {
                              fetch_next(*static_cast<std::shared_ptr<BridgeAnswer>*>(d));
                          }),
                          new std::shared_ptr<BridgeAnswer>(answer),
                          [](gpointer d, GClosure*) { delete static_cast<std::shared_ptr<BridgeAnswer>*>(d); },
                          GConnectFlags(0));
    // Without this, libsoup would send an answer as soon as this function returns, before the
    // handler has given one.
    soup_server_message_pause(message);
    SchemeResponder responder([answer](SchemeResponse response) {
        auto q = answer->queue.lock();
        if (!q) return;
        q->post([answer, response = std::move(response)] {
            SoupServerMessage* m = answer->message;
            // The client may have gone while the handler worked; then only the reference is
            // dropped.
            if (!answer->finished) {
                SoupMessageHeaders* out = soup_server_message_get_response_headers(m);
                std::optional<std::string> type;
                // WebKit's media player takes the length of a partial answer to a request without range for
                // the whole size; such an answer is sent on as the whole resource, continued by range requests.
                const auto parsed = parse_content_range(find_header(response.headers, "Content-Range"));
                // Only a first part that is shorter than the whole and has the body it claims is
                // continued. "bytes 0-99/1000" with 100 bytes goes out as status 200 with a length
                // of 1000 and next at 100. "bytes 0-999/1000" is complete already and stays a 206,
                // as does any answer to a page that asked for a range itself.
                const bool continued = !answer->ranged && !answer->head && response.status == 206 && parsed[2] != 0 &&
                                       parsed[0] == 0 && parsed[1] + 1 < parsed[2] && response.body.size() == parsed[1] + 1;
                soup_server_message_set_status(m, continued ? 200 : static_cast<guint>(response.status), nullptr);
                for (const auto& [n, v] : response.headers) {
                    // Put aside, because libsoup takes the type together with the body or through
                    // a call of its own.
                    if (g_ascii_strcasecmp(n.c_str(), "Content-Type") == 0) {
                        type = v;
                    } else if (g_ascii_strcasecmp(n.c_str(), "Content-Length") == 0) {
                        // The body sets it; a HEAD answer has no body and takes it from the handler.
                        if (answer->head) soup_message_headers_set_content_length(out, g_ascii_strtoll(v.c_str(), nullptr, 10));
                    } else if (!(continued && g_ascii_strcasecmp(n.c_str(), "Content-Range") == 0)) {
                        // Headers the bridge does not treat itself pass unchanged. Content-Range
                        // is left out of a continued answer, which is sent as a plain 200 for the
                        // whole resource.
                        soup_message_headers_append(out, n.c_str(), v.c_str());
                    }
                }
                if (continued) {
                    if (type) soup_message_headers_set_content_type(out, type->c_str(), nullptr);
                    // The length of the whole resource, not of this first piece: the client learns
                    // the full size now, and the later pieces fill it.
                    soup_message_headers_set_content_length(out, static_cast<goffset>(parsed[2]));
                    SoupMessageBody* body = soup_server_message_get_response_body(m);
                    // Lets libsoup free each chunk after writing it, so a long film does not pile
                    // up in memory.
                    soup_message_body_set_accumulate(body, FALSE);
                    soup_message_body_append(body, SOUP_MEMORY_COPY, response.body.data(), response.body.size());
                    // Set before the unpause below, since the "wrote-chunk" of this first piece
                    // starts the next fetch from these two values.
                    answer->next = parsed[1] + 1;
                    answer->total = parsed[2];
                } else if (!answer->head || !response.body.empty() || type) {
                    soup_server_message_set_response(m, type ? type->c_str() : nullptr, SOUP_MEMORY_COPY,
                                                     response.body.data(), response.body.size());
                }
                soup_server_message_unpause(m);
            }
            g_object_unref(m);
        });
    });
    scheme->handler(std::move(info), std::move(responder));
}

// --- GtkShell -------------------------------------------------------------------------------------------------

GtkShell::GtkShell(ShellConfig config)
    : Shell(config.shortcut_report_address),
      config_(std::move(config)),
      router_(*this, config_.on_invoke, config_.permits_operation) {}

// The order matters: first whatever can still call into the shell is stopped, then the objects it
// would have called are released. It also copes with a shell whose init failed half-way, hence the
// tests for null.
GtkShell::~GtkShell() {
    // Joins the reader thread, whose work refers to this shell and posts to its queue.
    reader_.reset();
    // From here on, no queued closure that captured this shell runs any more.
    queue_->close();
    trays_.clear();
    shortcuts_.reset();
    for (auto& w : windows_) w.reset();
    windows_.clear();
    if (context_ != nullptr) g_object_unref(context_);
    if (bridge_ != nullptr) {
        // Ends the open connections and stops listening, so that no handler is called with this
        // shell as its data.
        soup_server_disconnect(bridge_);
        g_object_unref(bridge_);
    }
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    // Runs what the loop still holds ready, without waiting for more. A drain still pending finds
    // a closed, empty queue and merely frees its source.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Builds the shell in an order that later steps depend on: GTK, the context, the schemes, the
// bridge with its ports, the page script that names them, and the windows last. On failure it
// returns at once and leaves the clean-up to the destructor.
Result<void> GtkShell::init() {
    if (config_.invoke_key.empty()) return fail("the shell needs an invoke key");
    if (!config_.assets) return fail("the shell needs an asset handler");
    // Has to come before GTK is initialised, which is when GDK picks its backend. The focus test
    // further down relies on X11.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display (GTK needs an X11 display)");
    if (!config_.app_id.empty()) g_set_prgname(config_.app_id.c_str());
    loop_ = g_main_loop_new(nullptr, FALSE);

    // What WebKit keeps for the user (page storage with the search history, caches, HSTS) is the user's alone:
    // its folders are made 0700 here before it writes into them, and its processes, which the windows below
    // start and which write with the umask they began with, begin under 077 (a process it starts later, such
    // as the one of a window that loads later, writes nothing there). The umask is the process's: it is given
    // back before init returns, so that the user's own files keep the user's.
    std::filesystem::path base, cache;
    if (!config_.app_id.empty()) {
        base = std::filesystem::path(g_get_user_data_dir()) / config_.app_id / "webview";
        cache = std::filesystem::path(g_get_user_cache_dir()) / config_.app_id / "webview";
        // Each parent stands before its child, so the application's folder is made private too and
        // not just the one inside it.
        for (const auto& folder : {base.parent_path(), base, cache.parent_path(), cache}) {
            std::error_code ec;
            platform::create_private_folder(folder, ec);
            if (ec) return fail(Error(fmt::format("cannot create {}", folder.string()), Error(ec.message())));
        }
    }
    // A guard object, since init can return from several places below; each of them gives the old
    // mask back.
    struct PrivateUmask {
        mode_t saved = ::umask(077);
        ~PrivateUmask() { ::umask(saved); }
    } private_umask;
    WebKitWebsiteDataManager* data = nullptr;
    // Without an application id there is no folder to call its own, so the web data stays in
    // memory.
    if (config_.app_id.empty()) {
        data = webkit_website_data_manager_new_ephemeral();
    } else {
        data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    }
    context_ = webkit_web_context_new_with_website_data_manager(data);
    // The context holds a reference of its own.
    g_object_unref(data);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Secure makes WebKit treat the scheme's pages like those from https, for instance in features
    // kept for secure contexts; CORS-enabled lets requests to the scheme take part in cross-origin
    // checks instead of being refused outright.
    auto register_scheme = [&](const std::string& name) {
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    };
    register_scheme(std::string(ASSET_SCHEME));
    webkit_web_context_register_uri_scheme(context_, std::string(ASSET_SCHEME).c_str(), &GtkShell::on_asset_request, this, nullptr);
    for (auto& scheme : config_.schemes) {
        // The asset scheme is refused as a custom one because its name is already registered above
        // with another callback.
        if (scheme.name.empty() || scheme.name == ASSET_SCHEME || !scheme.handler) {
            return fail(fmt::format("invalid custom scheme \"{}\"", scheme.name));
        }
        schemes_.push_back(std::make_unique<CustomScheme>(scheme));
        register_scheme(scheme.name);
        webkit_web_context_register_uri_scheme(context_, scheme.name.c_str(), &GtkShell::on_custom_request,
                                               new SchemeSlot{this, schemes_.back().get()},
                                               [](gpointer data) { delete static_cast<SchemeSlot*>(data); });
    }
    // Before the page script and the windows: the script embeds the bridge addresses, and
    // on_asset_request puts the bridge origins into each page's policy.
    NUV_TRY(start_bridge());
    // Grows into a JSON object from scheme name to base address, left open here. A size above 1
    // means that an entry follows the brace, so a comma is due.
    std::string bases = "{";
    for (const auto& b : bridged_) {
        if (bases.size() > 1) bases += ',';
        bases += ipc::json_quote(b.scheme->name) + ":" + ipc::json_quote(b.base);
    }
    // The "}}" in the format is one literal brace, which closes the object begun above. The result
    // calls the transport function with that object as its argument.
    script_ = ipc::page_script(fmt::format("({})({}}})", ipc::webkit_transport(), bases));

    // Looked up by label each time a dialog opens, so a window closed in the meantime gives no
    // parent instead of a stale pointer.
    dialogs_ = make_dialogs(queue_, [this](const std::string& label) -> GtkWindow* {
        auto* w = find(label);
        return w != nullptr ? w->gtk_window() : nullptr;
    });
    clipboard_ = make_clipboard();
    shortcuts_ = make_shortcuts(queue_, main_thread_, config_.on_shortcut);

    // The first window that fails ends init, and with it the shell.
    for (const auto& window : config_.windows) {
        NUV_TRY(create_window(window));
    }
    return {};
}

// Leaves out windows whose GTK window is destroyed but whose object still waits to be erased.
std::vector<Window*> GtkShell::windows() {
    std::vector<Window*> out;
    for (auto& w : windows_) {
        if (w->alive()) out.push_back(w.get());
    }
    return out;
}

// A closed window is skipped here, so its label can be used again at once, before its object is
// gone.
GtkWebWindow* GtkShell::find(std::string_view label) const {
    for (const auto& w : windows_) {
        if (w->alive() && w->label() == label) return w.get();
    }
    return nullptr;
}

Result<Window*> GtkShell::create_window(const WindowConfig& config) {
    if (config.label.empty()) return fail("a window needs a label");
    if (find(config.label) != nullptr) return fail(fmt::format("a window labelled {} exists already", config.label));
    // The pointer handed out stays owned by the shell and ends with the window.
    windows_.push_back(std::make_unique<GtkWebWindow>(*this, config));
    return windows_.back().get();
}

// The function returned may be called from any thread and at any later time. It captures the label
// instead of the window, looks the window up on the main thread, and deliver then compares the
// document; an answer for a page that has gone is dropped on the way.
ipc::PageSend GtkShell::page_send(const std::string& label, const std::string& document) {
    std::weak_ptr<MainQueue> weak = queue_;
    return [this, weak, label, document](std::string message) {
        auto queue = weak.lock();
        if (!queue) return;
        queue->post([this, label, document, message = std::move(message)]() mutable {
            if (auto* w = find(label)) w->deliver(document, std::move(message));
        });
    };
}

Result<void> GtkShell::emit(std::string_view event, std::string_view payload) {
    // Tested in the caller's thread, so a bad payload is reported to whoever passed it. Success
    // means only that the event is queued.
    if (!ipc::is_json(payload)) return fail(fmt::format("payload of event {} is not JSON", event));
    queue_->post([this, message = ipc::event_message(event, payload)] {
        for (auto& w : windows_) {
            // The empty document id addresses whichever document the window holds then.
            if (w->alive()) w->deliver({}, message);
        }
    });
    return {};
}

Result<void> GtkShell::emit_to(std::string_view label, std::string_view event, std::string_view payload) {
    if (!ipc::is_json(payload)) return fail(fmt::format("payload of event {} is not JSON", event));
    queue_->post([this, label = std::string(label), message = ipc::event_message(event, payload)] {
        // A label without a live window is no error: the event is dropped.
        if (auto* w = find(label)) w->deliver({}, message);
    });
    return {};
}

Result<Tray*> GtkShell::create_tray(TrayConfig config) {
    // Tested before config is moved from, and the reason why tray can stop at its first match.
    if (tray(config.id) != nullptr) return fail(fmt::format("a tray with id {} exists already", config.id));
    auto made = NUV_TRY(make_tray(std::move(config)));
    trays_.push_back(std::move(made));
    return trays_.back().get();
}

Tray* GtkShell::tray(std::string_view id) {
    for (auto& t : trays_) {
        if (t->id() == id) return t.get();
    }
    return nullptr;
}

int GtkShell::run() {
    if (!exit_now_) g_main_loop_run(loop_);
    return exit_code_;
}

// Ends the loop without asking the application, unlike request_exit. It goes through the queue, so
// any thread may call it and work posted earlier still runs first.
void GtkShell::exit(int code) {
    queue_->post([this, code] {
        exit_code_ = code;
        exit_now_ = true;
        g_main_loop_quit(loop_);
    });
}

void GtkShell::request_exit() {
    queue_->post([this] { raise_exit_request(); });
}

void GtkShell::raise_exit_request() {
    ExitRequest request(std::nullopt);
    if (config_.on_exit_requested) config_.on_exit_requested(request);
    // A prevented request leaves the loop running, even when no window is open any more.
    if (request.prevented()) return;
    exit_code_ = 0;
    exit_now_ = true;
    g_main_loop_quit(loop_);
}

bool GtkShell::prefers_dark_theme() const {
    // WebKitGTK answers "prefers-color-scheme" from GTK's settings: a dark variant asked for, or a theme
    // whose name says it is dark ("Adwaita-dark", "Theme:dark").
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return false;
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    std::string theme = name != nullptr ? name : "";
    g_free(name);
    // Lower-cased first, so that "Adwaita-Dark" is recognised like "Adwaita-dark".
    for (char& c : theme) c = static_cast<char>(g_ascii_tolower(c));
    return prefer_dark || theme.ends_with("-dark") || theme.ends_with(":dark");
}

void GtkShell::window_event(GtkWebWindow& window, WindowEvent& event) {
    if (config_.on_window_event) config_.on_window_event(window, event);
}

bool GtkShell::navigation(const NavigationRequest& request) {
    if (config_.on_navigation) return config_.on_navigation(request);
    // Without a hook of the application, a window may go to any address, but requests for a new
    // window are refused.
    return !request.new_window;
}

void GtkShell::window_destroyed(GtkWebWindow* window) {
    // The handle is freed at the next turn of the loop, outside the signal that reported the end.
    queue_->post([this, window] {
        // The pointer is only compared, not followed, so it does no harm if the window has been
        // erased by then.
        auto it = std::find_if(windows_.begin(), windows_.end(), [window](auto& w) { return w.get() == window; });
        if (it != windows_.end()) windows_.erase(it);
        // Closing the last window asks for the end of the application, and the hook may decline
        // it.
        if (windows().empty()) raise_exit_request();
    });
}

// --- GtkWebWindow ---------------------------------------------------------------------------------------------

GtkWebWindow::GtkWebWindow(GtkShell& shell, const WindowConfig& config) : shell_(shell), label_(config.label) {
    // A key of the window's own: one that leaked could not serve another window.
    auto key = make_invoke_key();
    // When no key can be made, the key stays empty and on_script_message turns every message away:
    // the page shows, but cannot call the application.
    key_ = key ? std::move(*key) : std::string();
    content_ = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_in_world(content_, "nuv", SHELL_WORLD);
    g_signal_connect(content_, "script-message-received::nuv", G_CALLBACK(&GtkWebWindow::on_script_message), this);
    const std::string pattern = std::string(APP_ORIGIN) + "/*";
    // Both scripts are injected only in pages under this pattern, so a window that goes to another
    // site gives that page neither the key nor the shell's functions.
    const gchar* allow[] = {pattern.c_str(), nullptr};
    // The key is passed as an argument, quoted as a string literal, and so exists only inside the
    // bridge's own function call.
    const std::string bridge = fmt::format("({})({});", ipc::webkit_bridge(), ipc::json_quote(key_));
    WebKitUserScript* own = webkit_user_script_new_for_world(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, SHELL_WORLD,
                                                             allow, nullptr);
    webkit_user_content_manager_add_script(content_, own);
    webkit_user_script_unref(own);
    // Made without a world name, so it runs in the page's own world, where the page's code can use
    // it. It is not given the key.
    WebKitUserScript* script = webkit_user_script_new(shell.script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);

    // Every window's page runs in the web process of the shell's first window: a hidden window costs its
    // page, not a process of its own (some hundred megabytes).
    WebKitWebView* related = nullptr;
    // Any live window would do; the first is the simplest to find.
    for (Window* other : shell.windows()) {
        related = static_cast<GtkWebWindow*>(other)->view();
        break;
    }
    // A related view takes its context from the other one, so the context is named only for the
    // first window.
    view_ = related != nullptr
                ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content_, nullptr))
                : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context(), "user-content-manager", content_, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (g_getenv("NUV_SHELL_CONSOLE") != nullptr) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    // The handlers get this object as a plain pointer. Both on_destroy and the destructor
    // therefore disconnect them before the object can go.
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWebWindow::on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&GtkWebWindow::on_create), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(&GtkWebWindow::on_button_press), this);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, config.title.c_str());
    gtk_window_set_default_size(window_, config.width, config.height);
    // One limit may be given alone; the other then becomes 1 pixel, which limits nothing. A
    // minimum width of 400 without a height gives 400 x 1.
    if (config.min_width || config.min_height) {
        GdkGeometry geometry{};
        geometry.min_width = config.min_width.value_or(1);
        geometry.min_height = config.min_height.value_or(1);
        gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    // GTK gives a window that cannot be resized the size its content asks for and ignores the
    // default size, so the view has to ask for it.
    if (!config.resizable) {
        gtk_widget_set_size_request(GTK_WIDGET(view_), config.width, config.height);
        gtk_window_set_resizable(window_, FALSE);
    }
    gtk_window_set_decorated(window_, config.decorations ? TRUE : FALSE);
    gtk_window_set_keep_above(window_, config.always_on_top ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(window_, config.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_skip_pager_hint(window_, config.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_accept_focus(window_, TRUE);
    gtk_window_set_focus_on_map(window_, config.focus ? TRUE : FALSE);
    if (config.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkWebWindow::on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkWebWindow::on_destroy), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(&GtkWebWindow::on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(&GtkWebWindow::on_focus_out), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkWebWindow::on_window_state), this);
    gtk_widget_show(GTK_WIDGET(view_));
    // Creates the native window even when it stays hidden, so that position and scale can be asked
    // for before the first show.
    gtk_widget_realize(GTK_WIDGET(window_));
    if (config.visible) gtk_widget_show(GTK_WIDGET(window_));
    // Waiting applies to hidden windows only; a visible one would stand empty.
    if (config.load_later && !config.visible) {
        later_url_ = config.url;
    } else {
        (void)navigate(config.url);
    }
}

void GtkWebWindow::load_waiting_page() {
    if (!later_url_) return;
    // Taken out before loading, so that load_page followed by show loads the page once.
    const std::string url = std::move(*later_url_);
    later_url_.reset();
    (void)navigate(url);
}

// Two cases meet here. After a "destroy" signal the window pointers are null and only the content
// manager is left to release. When the shell itself ends, the GTK window still exists and is
// destroyed here.
GtkWebWindow::~GtkWebWindow() {
    if (content_ != nullptr) {
        g_signal_handlers_disconnect_by_data(content_, this);
        g_object_unref(content_);
    }
    if (window_ != nullptr) {
        // Disconnected before the destroy call, which would otherwise run on_destroy and post an
        // erase for an object already in its destructor.
        g_signal_handlers_disconnect_by_data(window_, this);
        g_signal_handlers_disconnect_by_data(view_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

// Callers may hold a Window pointer whose GTK window the user has just closed; each operation asks
// this first and reports an error instead of passing null to GTK.
Result<void> GtkWebWindow::require_alive() const {
    if (window_ == nullptr) return fail(fmt::format("window {} is closed", label_));
    return {};
}

Result<void> GtkWebWindow::load_page() {
    NUV_TRY(require_alive());
    load_waiting_page();
    return {};
}

Result<void> GtkWebWindow::show() {
    NUV_TRY(require_alive());
    load_waiting_page();
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
}

Result<void> GtkWebWindow::hide() {
    NUV_TRY(require_alive());
    // A hidden window has no focus to hold; left set, is_focused would go on answering true.
    focus_held_by_grab_ = false;
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
}

Result<void> GtkWebWindow::unminimize() {
    NUV_TRY(require_alive());
    gtk_window_deiconify(window_);
    return {};
}

Result<void> GtkWebWindow::minimize() {
    NUV_TRY(require_alive());
    gtk_window_iconify(window_);
    return {};
}

Result<void> GtkWebWindow::toggle_maximize() {
    NUV_TRY(require_alive());
    if (gtk_window_is_maximized(window_)) {
        gtk_window_unmaximize(window_);
    } else {
        gtk_window_maximize(window_);
    }
    return {};
}

Result<void> GtkWebWindow::set_focus() {
    NUV_TRY(require_alive());
    gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
    return {};
}

Result<bool> GtkWebWindow::is_visible() const {
    NUV_TRY(require_alive());
    return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
}

Result<bool> GtkWebWindow::is_focused() const {
    NUV_TRY(require_alive());
    // During a grab GTK already calls the window inactive, and the flag makes up for that until
    // the focus returns or really leaves.
    return gtk_window_is_active(window_) != FALSE || focus_held_by_grab_;
}

namespace {

// Whether the X input focus lies in `window` (the toplevel itself or a window inside it, such as the focus
// window that GDK gives each toplevel). GDK reports a focus-out when a keyboard grab starts, although the
// focus stays where it is; this tells such a focus-out from the focus going elsewhere.
bool x_focus_within(GdkWindow* window) {
    if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return false;
    Display* display = GDK_WINDOW_XDISPLAY(window);
    const ::Window own = GDK_WINDOW_XID(window);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // Climbs from the focused window towards the root, at most 8 levels. If the focus is on a
    // child of the toplevel, the first round does not match, the second compares the parent and
    // finds it. The values 0 and PointerRoot mean that no particular window has the focus.
    for (int depth = 0; depth < 8 && focus != 0 && focus != PointerRoot; ++depth) {
        if (focus == own) return true;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, focus, &root, &parent, &children, &count) == 0) return false;
        // Xlib allocates the list of children even though only the parent is wanted here.
        if (children != nullptr) XFree(children);
        // The next step would be the root window, so the focus lies in another toplevel.
        if (parent == root) return false;
        focus = parent;
    }
    return false;
}

}  // namespace

Result<bool> GtkWebWindow::is_maximized() const {
    NUV_TRY(require_alive());
    return gtk_window_is_maximized(window_) != FALSE;
}

Result<bool> GtkWebWindow::is_minimized() const {
    NUV_TRY(require_alive());
    return minimized_;
}

Result<GtkWebWindow::Frame> GtkWebWindow::frame() const {
    NUV_TRY(require_alive());
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    // The native window exists from the constructor's realize call on; without it there are no
    // extents to read.
    if (gdk == nullptr) return fail(gtk_error("the window has no native window"));
    Frame frame;
    gdk_window_get_frame_extents(gdk, &frame.extents);
    frame.scale = gdk_window_get_scale_factor(gdk);
    return frame;
}

Result<Size> GtkWebWindow::outer_size() const {
    auto f = NUV_TRY(frame());
    // X reports a tiny placeholder size for a window that was not shown yet. The size from GTK
    // used instead is without the frame.
    if (f.extents.width <= 1 && f.extents.height <= 1) {
        // Not mapped yet: the size it will get.
        gtk_window_get_size(window_, &f.extents.width, &f.extents.height);
    }
    // GDK counts in logical pixels and callers get physical ones: 800 x 600 at scale 2 becomes
    // 1600 x 1200.
    return Size{f.extents.width * f.scale, f.extents.height * f.scale};
}

Result<Position> GtkWebWindow::outer_position() const {
    auto f = NUV_TRY(frame());
    return Position{f.extents.x * f.scale, f.extents.y * f.scale};
}

Result<void> GtkWebWindow::set_position(Position position) {
    NUV_TRY(require_alive());
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    int scale = gdk != nullptr ? gdk_window_get_scale_factor(gdk) : 1;
    // The reverse of outer_position, in whole logical pixels: 101 at scale 2 moves the window to
    // 50, which reads back as 100.
    gtk_window_move(window_, position.x / scale, position.y / scale);
    return {};
}

Result<void> GtkWebWindow::set_title(std::string_view title) {
    NUV_TRY(require_alive());
    gtk_window_set_title(window_, std::string(title).c_str());
    return {};
}

Result<void> GtkWebWindow::set_icon(const Image& icon) {
    NUV_TRY(require_alive());
    GdkPixbuf* pixbuf = pixbuf_from_image(icon);
    if (pixbuf == nullptr) return fail("the icon is not a valid RGBA image");
    gtk_window_set_icon(window_, pixbuf);
    // The window keeps its own reference to the icon.
    g_object_unref(pixbuf);
    return {};
}

Result<void> GtkWebWindow::set_background(Colour colour) {
    NUV_TRY(require_alive());
    // GDK wants parts of 1, so 255 becomes 1.0 and 51 becomes 0.2. The background is always
    // opaque.
    const GdkRGBA rgba{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &rgba);
    return {};
}

Result<void> GtkWebWindow::start_dragging() {
    NUV_TRY(require_alive());
    if (!have_press_) return fail("no pointer button is held down on the window");
    gtk_window_begin_move_drag(window_, static_cast<gint>(press_button_), static_cast<gint>(press_x_),
                               static_cast<gint>(press_y_), press_time_);
    return {};
}

// Used both for the window manager's close button, through on_delete, and for close. The hook
// answers by marking the event, so the decision is read after the call.
bool GtkWebWindow::close_allowed() {
    WindowEvent event(WindowEvent::Kind::CloseRequested);
    shell_.window_event(*this, event);
    return !event.close_prevented();
}

Result<void> GtkWebWindow::close() {
    NUV_TRY(require_alive());
    // Decided at the next turn of the loop, outside whatever signal asked for it.
    GtkShell& shell = shell_;
    // Captures the label and not the window, which may be gone by the next turn. Destroying a
    // widget sends no "delete-event", so the application is asked here, and only once.
    shell.queue()->post([&shell, label = label_] {
        auto* w = shell.find(label);
        if (w != nullptr && w->close_allowed()) gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
    });
    return {};
}

Result<void> GtkWebWindow::navigate(std::string_view url) {
    NUV_TRY(require_alive());
    std::string target(url);
    // An address without an origin is taken as a path in the application: "index.html" and
    // "/index.html" both become the application's origin followed by "/index.html". "about:" pages
    // have no origin either, but are left as they are.
    if (ipc::origin_of(target).empty() && !target.starts_with("about:")) {
        while (target.starts_with("/")) target.erase(0, 1);
        target = std::string(APP_ORIGIN) + "/" + target;
    }
    webkit_web_view_load_uri(view_, target.c_str());
    return {};
}

void GtkWebWindow::deliver(const std::string& document, std::string message) {
    // Dropped when no document has announced itself yet, or when the message is for another one: a
    // message for "d7" does not reach a window that now holds "d8".
    if (document_.empty() || (!document.empty() && document != document_)) return;
    pending_.push_back(std::move(message));
    if (flush_scheduled_) return;
    flush_scheduled_ = true;
    // Looks the window up again by label, as it may be closed before the flush runs.
    shell_.queue()->post([&shell = shell_, label = label_] {
        if (auto* w = shell.find(label)) w->flush();
    });
}

void GtkWebWindow::flush() {
    // Lowered before any early return; otherwise deliver would wait for a flush that never comes.
    flush_scheduled_ = false;
    if (pending_.empty() || view_ == nullptr) return;
    std::vector<std::string> batch;
    // Taken out before the page is checked, so messages for a foreign page are dropped and do not
    // wait for the next one.
    batch.swap(pending_);
    // Only a page of the application's own origin hears the native side.
    const char* uri = webkit_web_view_get_uri(view_);
    if (uri == nullptr || ipc::origin_of(uri) != APP_ORIGIN) return;
    // The messages travel as text and are read with JSON.parse on the page.
    std::string script = "typeof __nuvDeliver==='function'&&__nuvDeliver(" + ipc::json_quote(document_) + ",[";
    // Two messages end up as one call of the form __nuvDeliver("d7",["...","..."]). The typeof
    // test in front makes the script do nothing where the bridge is not loaded.
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i) script += ',';
        script += ipc::json_quote(batch[i]);
    }
    script += "]);";
    // Evaluated in the shell's world, where the bridge script lives. No callback is given, so the
    // result is not looked at.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), SHELL_WORLD, nullptr,
                                        nullptr, nullptr, nullptr);
}

void GtkWebWindow::fire(WindowEvent::Kind kind) {
    WindowEvent event(kind);
    shell_.window_event(*this, event);
}

// Accepts a message in steps, cheapest first: key, document id, the page's origin, then the
// document. Only after that is the message itself parsed, on the reader thread, and routed back on
// the main thread.
void GtkWebWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The empty-key test is needed because an empty key would match the start of any text.
    if (!jsc_value_is_string(value) || self->view_ == nullptr || self->key_.empty()) return;
    gchar* raw = jsc_value_to_string(value);
    std::string text(raw);
    g_free(raw);
    // "<key> <document id> <message>": the key first, before anything of the message is looked at.
    const std::size_t key_size = self->key_.size();
    // The text must be longer than the key, so that the substring and the character right after it
    // both exist.
    if (text.size() <= key_size || !ipc::keys_equal(std::string_view(text).substr(0, key_size), self->key_) ||
        text[key_size] != ' ') {
        return;
    }
    // With the key "abcd" and the text "abcd d7 {}", the search starts at 5 and finds the space at
    // 7. The id is the 7 - 4 - 1 = 2 characters "d7", and the message starts at 8. An id of more
    // than 64 characters is refused.
    const std::size_t cut = text.find(' ', key_size + 1);
    if (cut == std::string::npos || cut - key_size - 1 > 64) return;
    std::string document = text.substr(key_size + 1, cut - key_size - 1);
    const char* uri = webkit_web_view_get_uri(self->view_);
    if (uri == nullptr || ipc::origin_of(uri) != APP_ORIGIN) return;
    if (std::string_view(text).substr(cut + 1) == "hello") {
        // A new document of the application: what was queued for the one before is dropped.
        self->document_ = std::move(document);
        self->pending_.clear();
        return;
    }
    // A message sent by the previous page can arrive after the new one has said "hello"; it must
    // not act for the new page.
    if (document != self->document_) return;
    ipc::Caller caller{.window_label = self->label_, .page_url = uri, .top_level = true};
    GtkShell& shell = self->shell_;
    std::weak_ptr<MainQueue> queue = shell.queue();
    // The text is moved along whole, with cut as an offset, instead of copying a long message. The
    // reference to the shell holds because the shell's destructor joins the reader before it
    // releases anything else.
    shell.reader().post([&shell, queue, caller = std::move(caller), document = std::move(document), text = std::move(text), cut]() mutable {
        auto message = ipc::parse_page_message(std::string_view(text).substr(cut + 1));
        auto q = queue.lock();
        if (!q) return;
        q->post([&shell, caller = std::move(caller), document = std::move(document), message = std::move(message)]() mutable {
            // Asked again, since the window may have closed or changed its page while the message
            // was being read.
            auto* w = shell.find(caller.window_label);
            if (w == nullptr || w->document() != document) return;  // the document is gone
            // The sender is bound to the calling document, so later answers cannot end up in a
            // page loaded after it.
            shell.router().route(std::move(message), caller, shell.page_send(caller.window_label, document));
        });
    });
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    // Decisions about responses are left to WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    NavigationRequest info{.window_label = self->label_,
                           .url = uri != nullptr ? uri : "",
                           .main_frame = true,
                           .new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                           .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE};
    bool allowed = self->shell_.navigation(info);
    // An allowed new window is ignored too, because on_create makes no view for it; the
    // application's hook has at least been told of the address.
    if (allowed && !info.new_window) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    // Tells WebKit that the decision has been made here.
    return TRUE;
}

gboolean GtkWebWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    // GDK sends extra events for double and triple clicks, after the ordinary presses; those are
    // passed over.
    if (event->type == GDK_BUTTON_PRESS) {
        self->have_press_ = true;
        self->press_button_ = event->button;
        self->press_x_ = event->x_root;
        self->press_y_ = event->y_root;
        self->press_time_ = event->time;
    }
    // Lets the press go on to the page.
    return FALSE;
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    // FALSE lets GTK go on and destroy the window, TRUE keeps it open.
    return self->close_allowed() ? FALSE : TRUE;
}

void GtkWebWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    // GTK may emit "destroy" more than once for a widget; the second time there is nothing left to
    // do.
    if (self->window_ == nullptr) return;
    g_signal_handlers_disconnect_by_data(self->window_, self);
    g_signal_handlers_disconnect_by_data(self->view_, self);
    // From here on the window counts as closed for find and windows, although the object lives
    // until the erase posted by window_destroyed.
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->shell_.window_destroyed(self);
}

gboolean GtkWebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    // The focus-out that began the grab was not reported, so its counterpart is not reported
    // either. The application sees Focused and FocusLost only for real changes.
    const bool after_grab = std::exchange(self->focus_held_by_grab_, false);
    if (!after_grab) self->fire(WindowEvent::Kind::Focused);
    return FALSE;
}

gboolean GtkWebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    // Pressing a global shortcut while the window is focused leads here: the X focus is still
    // inside the window, so the flag is set and no event is sent. When the user changes to another
    // window, the X focus lies elsewhere and FocusLost is sent. A hidden window always takes the
    // second way.
    if (gtk_widget_get_visible(GTK_WIDGET(self->window_)) && x_focus_within(gtk_widget_get_window(GTK_WIDGET(self->window_)))) {
        self->focus_held_by_grab_ = true;
        return FALSE;
    }
    self->focus_held_by_grab_ = false;
    self->fire(WindowEvent::Kind::FocusLost);
    return FALSE;
}

gboolean GtkWebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<GtkWebWindow*>(data)->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

}  // namespace

Result<std::unique_ptr<Shell>> create_gtk_shell(ShellConfig config) {
    auto shell = std::make_unique<GtkShell>(std::move(config));
    // On failure the half-built shell is destroyed on return and the caller gets the error.
    NUV_TRY(shell->init());
    return std::unique_ptr<Shell>(std::move(shell));
}

void snapshot(Shell& shell, Window& window, std::function<void(Result<Image>)> done) {
    (void)shell;
    auto& w = static_cast<GtkWebWindow&>(window);
    // For a closed window the callback runs before this function returns; otherwise it runs later,
    // from the main loop.
    if (w.view() == nullptr) {
        done(fail("the window is closed"));
        return;
    }
    // Moved to the heap because WebKit passes a single pointer through to the C callback, long
    // after this function has returned.
    auto* callback = new std::function<void(Result<Image>)>(std::move(done));
    webkit_web_view_get_snapshot(
        w.view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes the callback back into ownership first, so that it is freed on the error path
            // as well.
            std::unique_ptr<std::function<void(Result<Image>)>> callback(static_cast<std::function<void(Result<Image>)>*>(data));
            GError* error = nullptr;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (surface == nullptr) {
                std::string text = error != nullptr ? error->message : "snapshot failed";
                if (error != nullptr) g_error_free(error);
                (*callback)(fail(Error("cannot take a snapshot of the window", Error(text))));
                return;
            }
            // Finishes pending drawing, so that the memory read directly below holds the final
            // pixels.
            cairo_surface_flush(surface);
            Image image;
            image.width = cairo_image_surface_get_width(surface);
            image.height = cairo_image_surface_get_height(surface);
            // A row of the surface may be longer than width * 4 bytes. Reading therefore steps by
            // the stride, while the image is written without gaps.
            const int stride = cairo_image_surface_get_stride(surface);
            const unsigned char* data_ptr = cairo_image_surface_get_data(surface);
            image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
            for (int y = 0; y < image.height; ++y) {
                for (int x = 0; x < image.width; ++x) {
                    // Cairo ARGB32 is native-endian: B, G, R, A in memory on little-endian machines.
                    const unsigned char* p = data_ptr + y * stride + x * 4;
                    std::uint8_t* q = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
                    // Swaps blue and red: the bytes 10, 20, 30, 255 in memory become red 30, green
                    // 20, blue 10, alpha 255.
                    q[0] = p[2];
                    q[1] = p[1];
                    q[2] = p[0];
                    q[3] = p[3];
                }
            }
            cairo_surface_destroy(surface);
            (*callback)(std::move(image));
        },
        callback);
}

}  // namespace nuv::shell::gtk
