#pragma once
// The web-view shell: windows that show the application's pages, the IPC between those pages and the native
// side, the application's URI schemes, tray, global shortcut, dialogs and clipboard, and the run loop.
//
// This header is the whole surface the application sees. It names no toolkit type: the GTK implementation
// (platform/shell/gtk) and the headless one (platform/shell/headless) both implement it.
//
// Threads. The shell has one main thread, the one that created it and calls run(). Window, tray and dialog
// handles are used on the main thread only; every handler the application installs is called there, except
// the scheme handlers, which must answer through their responder from any thread they like. The members
// marked "any thread" may be called from every thread; run_on_main_thread() carries other work over.
//
// JSON. Arguments, results and event payloads cross this interface as JSON text (std::string). The shell only
// checks that such text is well-formed; reading it is the application's business.
//
// Who may invoke. Only documents of the application's origin reach the native side, and only through the
// window's top-level document: the invoke key stays out of reach of page script (in a script world of the
// shell's own, or in request headers built from built-ins taken before any page script ran), each window has
// its own key, and answers go only to the document that asked. Where the engine tells the frame a call comes
// from, every frame but the top-level document is refused: in the GTK shell only the top-level document's own
// script world holds the message handler, so no frame can post to it. Frames of other origins, and sandboxed
// frames (`sandbox` without "allow-same-origin", whose origin is opaque), have no API and cannot reach their
// parent's.
//
// What no shell can tell from the page itself is a frame of the application's own origin (srcdoc,
// about:blank, blob:, one of its pages) that calls through its parent's realm (window.parent.__NUV__, or
// script added to the parent's document): the page script's check of the call stack turns away such calls
// whose code runs from the frame's own document, not all. Against those the application holds, in depth:
//   - its code never makes a frame of its own origin: each frame it makes is sandboxed without
//     "allow-same-origin", but for the discover view's, which shows the product site at that site's origin
//     (a test of the interface reads every source for it);
//   - untrusted HTML (documents, model answers) is rendered into the page itself, and only through the one
//     sanitiser (web/src/lib/markdown/), which forbids iframe, frame, object and embed elements and srcdoc
//     outright, whatever else it admits; a page test shows that no element of a hostile document ever
//     becomes a frame; the reading-level reader and the note converter, which run code over such input, are
//     pages of their own in sandboxed frames;
//   - the content security policy admits as frames only the product site and the application's framed pages,
//     which are served sandboxed (opaque wherever framed), lets no one frame the interface page, and runs no
//     inline script or eval. It cannot keep out srcdoc and about:blank frames, which is why the first two
//     must hold.

#include "core/error.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nuv::shell {

class Shell;
class Window;

using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

// The value of the first header called `name` (compared without regard to ASCII case), if any.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

// An opaque colour.
struct Colour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Colour&, const Colour&) = default;
};

// An RGBA image, 4 bytes a pixel, rows top-down; used for window and tray icons.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// ---------------------------------------------------------------------------------------------------------
// Windows

struct WindowConfig {
    std::string label;            // unique among the windows of the shell
    std::string title;
    std::string url;              // page of the asset scheme, relative to the application origin: "index.html?x"
    int width = 800;              // logical pixels
    int height = 600;
    std::optional<int> min_width;
    std::optional<int> min_height;
    bool visible = true;          // false: created hidden
    bool decorations = true;      // false: frameless, the page draws its own title area
    bool always_on_top = false;   // keep above other windows
    bool skip_taskbar = false;
    bool resizable = true;
    bool center = false;
    bool focus = true;            // takes the focus when shown
    // A hidden window whose page need not be there at once: it loads when the window is first shown or
    // when the application asks for it (Window::load_page), whichever comes first, so that it does not
    // slow the start of the window the user sees.
    bool load_later = false;
};

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Position {
    int x = 0;
    int y = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

// What happened to a window, as the window-event handler sees it.
class WindowEvent {
public:
    enum class Kind { CloseRequested, Focused, FocusLost };

    explicit WindowEvent(Kind kind) : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    // For CloseRequested: keep the window; nothing else happens to it.
    void prevent_close() noexcept { prevented_ = true; }
    bool close_prevented() const noexcept { return prevented_; }

private:
    Kind kind_;
    bool prevented_ = false;
};

// One web-view window. Main thread only. The handle stays valid until the window is destroyed (its close
// request was not prevented) or the shell ends.
class Window {
public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;

    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> minimize() = 0;
    virtual Result<void> toggle_maximize() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<bool> is_visible() const = 0;
    virtual Result<bool> is_focused() const = 0;
    virtual Result<bool> is_maximized() const = 0;
    virtual Result<bool> is_minimized() const = 0;
    // Size and position of the window with its frame, in physical pixels of the screen.
    virtual Result<Size> outer_size() const = 0;
    virtual Result<Position> outer_position() const = 0;
    virtual Result<void> set_position(Position position) = 0;
    virtual Result<void> set_title(std::string_view title) = 0;
    virtual Result<void> set_icon(const Image& icon) = 0;
    // What the window shows where its page has painted nothing yet (while the page loads).
    virtual Result<void> set_background(Colour colour) = 0;
    // Starts moving the window with the pointer button that is held down (frameless windows).
    virtual Result<void> start_dragging() = 0;
    // Asks the window to close: the window-event handler sees CloseRequested and may prevent it.
    virtual Result<void> close() = 0;
    // Loads another page of the application, relative to its origin ("index.html"), or an absolute URL.
    virtual Result<void> navigate(std::string_view url) = 0;
    // Loads the page that waits for its turn (WindowConfig::load_later) now; nothing when none waits.
    virtual Result<void> load_page() = 0;
};

// ---------------------------------------------------------------------------------------------------------
// IPC: commands invoked by a page

// The one answer of an invocation. Copies share the answer; the first resolve or reject wins and later ones
// are ignored. Any thread. An invocation whose responders are all dropped unanswered is rejected with
// "command {} was dropped without an answer".
class Responder {
public:
    using Deliver = std::function<void(bool ok, std::string text)>;

    Responder() = default;
    Responder(std::string command, Deliver deliver);

    // Answers with a JSON value (text). Text that is not well-formed JSON is turned into a rejection.
    void resolve(std::string json);
    // Answers with a failure text; the page's promise rejects with this plain string.
    void reject(std::string error_text);
    bool answered() const noexcept;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A progress channel that the page created and passed as an argument. In the arguments it appears as the
// object {"__nuvChannel": <id>}; Invocation::channel(id) gives the sending end. Messages reach the page's
// `Channel.onmessage` in the order they were sent. Any thread; copies share the channel.
class Channel {
public:
    using Send = std::function<void(std::uint64_t id, std::uint64_t index, std::string json)>;

    Channel() = default;
    Channel(std::uint64_t id, Send send);

    std::uint64_t id() const noexcept;
    // Sends a JSON value (text). Fails on text that is not well-formed JSON, or on a default-made channel.
    Result<void> send(std::string json);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The member name that marks a channel reference in invocation arguments.
inline constexpr std::string_view CHANNEL_KEY = "__nuvChannel";

// One command invocation from a page. The shell has already checked the invoke key, the origin and that the
// caller is a top-level document; names beginning "plugin:" are the shell's own and never arrive here.
struct Invocation {
    std::string command;       // the name as the page sent it
    std::string window_label;  // the calling window
    std::string args;          // JSON text of the arguments object ("{}" when the page passed none)
    Responder responder;
    Channel::Send channel_sender;  // used by channel()

    // The sending end of the channel with this id (from {"__nuvChannel": id} in `args`).
    Channel channel(std::uint64_t id) const { return Channel(id, channel_sender); }
};

// Called on the main thread for every accepted invocation. Returns false when it does not know the command:
// the shell then answers "Command {} not found" itself (and the invocation's responder must stay unused).
using InvokeHandler = std::function<bool(Invocation invocation)>;

// ---------------------------------------------------------------------------------------------------------
// URI schemes

// The application's own pages come from the asset scheme; `path` is the request path with its leading "/",
// without query or fragment, still percent-encoded. The handler runs on any thread and must be thread-safe.
struct Asset {
    std::string body;
    std::string mime_type;                // e.g. "text/html", "text/javascript"
    std::string content_security_policy;  // empty: no policy header
};
using AssetHandler = std::function<std::optional<Asset>(std::string_view path)>;  // nullopt: 404

struct SchemeRequest {
    std::string method;        // "GET", "HEAD", ...
    std::string uri;           // the full URI as the web view sent it
    std::string path;          // the path part, with its leading "/", not percent-decoded
    Headers headers;           // in the order received
    std::string window_label;  // the window whose page made the request ("" when unknown)
};

struct SchemeResponse {
    int status = 200;
    Headers headers;  // sent in this order; "Content-Type" among them sets the type
    std::string body;
};

// One-shot answer to a scheme request; any thread; copies share it. Dropping every copy unanswered answers 500.
class SchemeResponder {
public:
    using Deliver = std::function<void(SchemeResponse)>;

    SchemeResponder() = default;
    explicit SchemeResponder(Deliver deliver);

    void respond(SchemeResponse response);
    bool answered() const noexcept;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Called on the main thread; must return at once and answer later (or at once) through the responder.
using SchemeHandler = std::function<void(SchemeRequest request, SchemeResponder responder)>;

struct CustomScheme {
    std::string name;  // e.g. "nuv-media"; pages reach it at Shell::scheme_url(name, path)
    SchemeHandler handler;
};

// ---------------------------------------------------------------------------------------------------------
// Navigation

struct NavigationRequest {
    std::string window_label;
    std::string url;
    bool main_frame = true;   // false: known to be a frame inside the page (the GTK shell cannot tell)
    bool new_window = false;  // the page asked for a new window (window.open, target=_blank)
    // The user started it (a click or a key), as far as the shell can tell; the headless shell cannot and
    // reports true.
    bool user_gesture = true;
};

// Returns whether the web view may go there. A new-window request never opens a web view, whatever the
// answer: the handler is told so that it can hand the address to the system instead. Without a handler every
// navigation is allowed and new windows are refused.
using NavigationHandler = std::function<bool(const NavigationRequest& request)>;

// ---------------------------------------------------------------------------------------------------------
// Tray

struct MenuItem {
    std::string id;
    std::string label;
    bool enabled = true;
};

// An icon event: only activation (a primary click where the tray host reports one) is delivered.
enum class TrayIconEvent { Activated };

struct TrayConfig {
    std::string id;
    Image icon;
    std::string tooltip;
    std::vector<MenuItem> menu;
    std::function<void(std::string_view item_id)> on_menu;  // main thread
    std::function<void(TrayIconEvent event)> on_icon;       // main thread
};

// Main thread only. A missing tray host is no error: the tray then exists without being seen.
class Tray {
public:
    virtual ~Tray() = default;
    virtual const std::string& id() const = 0;
    // Whether a tray host shows the icon now (on the GTK shell: a StatusNotifier host is registered on the
    // session bus), so that the user can come back to the application through it. Asks the host at most a
    // fraction of a second.
    virtual bool is_shown() = 0;
    // Replaces the whole menu.
    virtual Result<void> set_menu(std::vector<MenuItem> items) = 0;
    virtual Result<void> set_tooltip(std::string_view tooltip) = 0;
    virtual Result<void> set_icon(const Image& icon) = 0;
};

// ---------------------------------------------------------------------------------------------------------
// Global shortcut

// A key combination: modifiers and one key, the key named by its W3C UI Events `code` ("KeyK", "Space").
struct Shortcut {
    enum Modifier : unsigned { ALT = 1, CONTROL = 2, SHIFT = 4, SUPER = 8 };
    unsigned modifiers = 0;
    std::string code;

    friend bool operator==(const Shortcut&, const Shortcut&) = default;
    // "Control+Shift+Space"-style description.
    std::string to_string() const;
};

// Parses "CommandOrControl+Shift+Space"-style text (see shortcut.cpp for the syntax). `report_address` ends the
// text of an unrecognised key name. The failure's message is the parser's text.
Result<Shortcut> parse_shortcut(std::string_view text, std::string_view report_address);

enum class ShortcutState { Pressed, Released };
using ShortcutHandler = std::function<void(const Shortcut& shortcut, ShortcutState state)>;  // main thread

// System-wide key combinations (X11 key grabs on the GTK shell). Any thread: calls from other threads are
// carried out on the main thread and wait for it.
class GlobalShortcuts {
public:
    virtual ~GlobalShortcuts() = default;
    // Fails with "HotKey already registered: {}" when another program holds the combination.
    virtual Result<void> register_shortcut(const Shortcut& shortcut) = 0;
    virtual Result<void> unregister_shortcut(const Shortcut& shortcut) = 0;
    virtual bool is_registered(const Shortcut& shortcut) = 0;
};

// ---------------------------------------------------------------------------------------------------------
// Dialogs

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot: "nuvconfig"
};

struct FileDialogOptions {
    std::string title;
    std::optional<std::string> default_path;  // starting folder, or for saving the proposed file
    std::vector<FileFilter> filters;
    bool multiple = false;
    std::string parent_label;  // window to attach to; "" for none
};

enum class MessageKind { Info, Warning, Error };

struct MessageOptions {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::Info;
    std::string ok_label;      // "" for the toolkit's default
    std::string cancel_label;  // "" for a box with one button
    std::string parent_label;
};

// Native dialogs. The asynchronous forms may be called from any thread; the dialog runs on the main thread
// and `done` is called there once. The blocking forms are for other threads only (never the main thread).
class Dialogs {
public:
    using PathsDone = std::function<void(Result<std::vector<std::string>> chosen)>;  // empty: cancelled
    using PathDone = std::function<void(Result<std::optional<std::string>> chosen)>;
    using MessageDone = std::function<void(bool accepted)>;

    virtual ~Dialogs() = default;
    virtual void open_files(FileDialogOptions options, PathsDone done) = 0;
    virtual void pick_folders(FileDialogOptions options, PathsDone done) = 0;
    virtual void save_file(FileDialogOptions options, PathDone done) = 0;
    virtual void message(MessageOptions options, MessageDone done) = 0;

    Result<std::vector<std::string>> open_files_blocking(FileDialogOptions options);
    Result<std::vector<std::string>> pick_folders_blocking(FileDialogOptions options);
    Result<std::optional<std::string>> save_file_blocking(FileDialogOptions options);
    bool message_blocking(MessageOptions options);
};

// ---------------------------------------------------------------------------------------------------------
// Clipboard (main thread)

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual Result<std::optional<std::string>> read_text() = 0;  // nullopt: no text on the clipboard
    virtual Result<void> write_text(std::string_view text) = 0;
};

// ---------------------------------------------------------------------------------------------------------
// Run loop

// An exit request. Without a code it comes from the loop itself (the last window was closed, or
// Shell::request_exit) and may be prevented; with a code it comes from Shell::exit and is never held back.
class ExitRequest {
public:
    explicit ExitRequest(std::optional<int> code) : code_(code) {}
    const std::optional<int>& code() const noexcept { return code_; }
    void prevent() noexcept { prevented_ = code_ == std::nullopt; }
    bool prevented() const noexcept { return prevented_; }

private:
    std::optional<int> code_;
    bool prevented_ = false;
};

using ExitRequestHandler = std::function<void(ExitRequest& request)>;
using WindowEventHandler = std::function<void(Window& window, WindowEvent& event)>;

// ---------------------------------------------------------------------------------------------------------
// The shell

struct ShellConfig {
    std::string app_id;      // "com.nuv.desktop": window class and tray identity
    // Per-run secret, see make_invoke_key(); required. The pages never see it: the shells draw a key of their
    // own for each window (GTK) or each document (headless) from the same source.
    std::string invoke_key;
    std::vector<WindowConfig> windows;  // created, in this order, when the shell is created
    AssetHandler assets;                // the application's pages; required
    std::vector<CustomScheme> schemes;  // further asynchronous schemes, e.g. "nuv-media"
    InvokeHandler on_invoke;
    WindowEventHandler on_window_event;
    NavigationHandler on_navigation;
    ExitRequestHandler on_exit_requested;
    ShortcutHandler on_shortcut;
    std::string shortcut_report_address;  // see parse_shortcut
    // Whether window `window_label` may call the shell's own operation `operation` ("plugin:window|close");
    // when set, an operation it refuses is answered "Command {} not allowed by ACL" like an unknown one.
    std::function<bool(std::string_view operation, std::string_view window_label)> permits_operation;
};

class Shell {
public:
    virtual ~Shell() = default;

    // The origin under which the asset scheme serves the application's pages, e.g. "nuv://localhost".
    virtual std::string app_origin() const = 0;
    // The URL at which pages reach `path` of the custom scheme `scheme` (the page script's schemeUrl gives the
    // same); `path` is used as given (already encoded).
    virtual std::string scheme_url(std::string_view scheme, std::string_view path) const = 0;

    // Windows (main thread).
    virtual Window* window(std::string_view label) = 0;
    virtual std::vector<Window*> windows() = 0;
    virtual Result<Window*> create_window(const WindowConfig& config) = 0;

    // Events to the pages' listeners; `payload` is JSON text ("null" for none). Any thread.
    virtual Result<void> emit(std::string_view event, std::string_view payload) = 0;
    virtual Result<void> emit_to(std::string_view label, std::string_view event, std::string_view payload) = 0;

    // Tray (main thread).
    virtual Result<Tray*> create_tray(TrayConfig config) = 0;
    virtual Tray* tray(std::string_view id) = 0;
    // Removes every tray with what it keeps on disk; for a process that ends without destroying the shell.
    virtual void discard_trays() = 0;

    // A desktop notification (main thread); it is shown when the desktop has a notification service, and
    // is not waited for. Fails only when it cannot be sent at all.
    virtual Result<void> notify(std::string_view title, std::string_view body) = 0;

    // Whether the desktop's own theme is a dark one, as the pages' "prefers-color-scheme" reports it.
    virtual bool prefers_dark_theme() const = 0;

    virtual GlobalShortcuts& shortcuts() = 0;
    virtual Dialogs& dialogs() = 0;
    virtual Clipboard& clipboard() = 0;

    // Parses shortcut text with the configured report address.
    Result<Shortcut> parse_shortcut(std::string_view text) const;

    // Any thread: runs `work` on the main thread, soon, in the order of the calls.
    virtual void run_on_main_thread(std::function<void()> work) = 0;
    virtual bool is_main_thread() const = 0;

    // Main thread: runs the loop until an exit goes through; returns the exit code.
    virtual int run() = 0;
    // Any thread: ends the loop with `code` (never held back).
    virtual void exit(int code) = 0;
    // Any thread: raises an exit request without code, which the exit-request handler may hold back.
    virtual void request_exit() = 0;

protected:
    explicit Shell(std::string shortcut_report_address = {})
        : shortcut_report_address_(std::move(shortcut_report_address)) {}

private:
    std::string shortcut_report_address_;
};

// 16 random bytes from the system's cryptographic source, as 20 characters of Z85.
Result<std::string> make_invoke_key();

// Opens a URL (http, https, mailto, file) or a file path with the desktop's default handler (xdg-open) and
// waits for the opener to finish. Fails with the system's text when it cannot start, and with
// "opener exited with code {}" when it ends unsuccessfully.
Result<void> open_with_default_handler(std::string_view url_or_path);

}  // namespace nuv::shell
