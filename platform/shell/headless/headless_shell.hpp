#pragma once
// The headless shell: the Shell interface with in-process windows and a loopback bridge through which a real
// browser shows the windows' pages (addresses in page_rules.hpp). Made for tests: a browser tab opened at a
// window's entry_url() becomes that window's page; the page gets the same injected script as in a web view,
// with a transport over fetch, and the bridge serves the asset scheme and the custom schemes.
//
// The window state (shown, focused, minimised, size, position) lives here, not in the browser. Tray, global
// shortcuts, dialogs and clipboard are doubles that tests script and inspect.
//
// What the bridge enforces: invocations and the event stream need an invoke key and the application origin
// (the browser's Origin header), checked before any body is read. The shell's script, put only into top-level
// documents of the application origin (Sec-Fetch-Dest "document"), holds no secret: each document asks for
// an invoke key of its own with its window's seal, the entry token that the entry page leaves in the tab's
// window.name and that only that tab knows. A key serves only its window and only until the window's next
// document asks for one; frames, other origins, other local programs and pages of other ports get nothing.
// The key is read from its answer with built-ins taken before page script runs and through no promise, so no
// hook of page script sees it; every refusal before the checks pass is the same 403, so nothing tells which
// windows exist; a page's invocations go out a few at a time, so that a page with thousands of calls at once
// loses none to the browser's own limit. ShellConfig::invoke_key is not used here.
//
// What it does not give (it is a test double: page tests judge the interface through it, not the shell):
//   - It does not withstand a local program that floods it: connections are bounded per client address and in
//     all, every local program shares the loopback addresses with the browser, and a thousand slow
//     connections shut the browser out while they are held (for a few seconds after each stops).
//   - The seal is kept from page script only while the tab stays on one page: when the tab goes on to another
//     page of the application origin, the seal is put back into window.name for that page's script to take,
//     and page script of the page left (a "pagehide" handler) may read it there and ask for a key. A key is
//     not bound to a connection: whoever holds it and the seal, with the application origin named, is served
//     until the window's next document asks for one. The application's own page script could call anyway;
//     what the shell holds is that frames and other origins cannot.

#include "platform/shell/shell.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nuv::shell::headless {

class HeadlessShell;

// ---------------------------------------------------------------------------------------------------------
// Doubles

class HeadlessTray final : public Tray {
public:
    HeadlessTray(HeadlessShell& shell, TrayConfig config);

    const std::string& id() const override { return config_.id; }
    bool is_shown() override { return shown_; }
    Result<void> set_menu(std::vector<MenuItem> items) override;
    Result<void> set_tooltip(std::string_view tooltip) override;
    Result<void> set_icon(const Image& icon) override;

    const std::vector<MenuItem>& menu() const { return config_.menu; }
    const std::string& tooltip() const { return config_.tooltip; }
    const Image& icon() const { return config_.icon; }

    // What the user does, delivered on the main thread like the real tray's signals (any thread).
    void activate();
    // Fails when the menu has no enabled item with that id; nothing is delivered then.
    Result<void> choose(std::string_view item_id);
    // Whether a tray host shows the icon (true until a test says otherwise). Any thread.
    void set_shown(bool shown) { shown_ = shown; }

private:
    HeadlessShell& shell_;
    TrayConfig config_;
    std::atomic<bool> shown_{true};
};

class HeadlessShortcuts final : public GlobalShortcuts {
public:
    explicit HeadlessShortcuts(HeadlessShell& shell) : shell_(shell) {}

    Result<void> register_shortcut(const Shortcut& shortcut) override;
    Result<void> unregister_shortcut(const Shortcut& shortcut) override;
    bool is_registered(const Shortcut& shortcut) override;

    // Another program holds (or releases) the combination: registering it then fails as on a desktop.
    void hold_elsewhere(const Shortcut& shortcut, bool held = true);
    // The user presses and releases the combination: when registered, the shortcut handler sees Pressed then
    // Released on the main thread. Returns whether it was registered. Any thread.
    bool press(const Shortcut& shortcut);
    std::vector<Shortcut> registered() const;

private:
    HeadlessShell& shell_;
    mutable std::mutex mutex_;
    std::vector<Shortcut> registered_;
    std::vector<Shortcut> held_elsewhere_;
};

// Dialogs answered from a script: each call takes the next answer queued for its kind (file dialogs share
// one queue); with none queued a file dialog is cancelled and a message box declined. Every call is logged.
class ScriptedDialogs final : public Dialogs {
public:
    enum class Kind { OpenFiles, PickFolders, SaveFile, Message };
    struct Call {
        Kind kind;
        FileDialogOptions file;  // for the file dialogs
        MessageOptions message;  // for Message
    };
    // Paths chosen (empty: cancelled), or a failure text.
    using FileAnswer = std::variant<std::vector<std::string>, Error>;

    explicit ScriptedDialogs(HeadlessShell& shell) : shell_(shell) {}

    void open_files(FileDialogOptions options, PathsDone done) override;
    void pick_folders(FileDialogOptions options, PathsDone done) override;
    void save_file(FileDialogOptions options, PathDone done) override;
    void message(MessageOptions options, MessageDone done) override;

    void queue_file_answer(FileAnswer answer);
    void queue_message_answer(bool accepted);
    std::vector<Call> calls() const;

private:
    FileAnswer next_file_answer();
    // Records the call and answers it with the next queued paths, one of them unless `multiple`.
    void choose_paths(Kind kind, FileDialogOptions options, PathsDone done);
    HeadlessShell& shell_;
    mutable std::mutex mutex_;
    std::deque<FileAnswer> file_answers_;
    std::deque<bool> message_answers_;
    std::vector<Call> calls_;
};

class MemoryClipboard final : public Clipboard {
public:
    Result<std::optional<std::string>> read_text() override;
    Result<void> write_text(std::string_view text) override;

private:
    std::mutex mutex_;
    std::optional<std::string> text_;
};

// ---------------------------------------------------------------------------------------------------------
// Windows

class HeadlessWindow final : public Window {
public:
    HeadlessWindow(HeadlessShell& shell, WindowConfig config, std::string entry_token);

    const std::string& label() const override { return config_.label; }
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> unminimize() override;
    Result<void> minimize() override;
    Result<void> toggle_maximize() override;
    Result<void> set_focus() override;
    Result<bool> is_visible() const override { return visible_; }
    Result<bool> is_focused() const override;
    Result<bool> is_maximized() const override { return maximized_; }
    Result<bool> is_minimized() const override { return minimized_; }
    Result<Size> outer_size() const override { return size_; }
    Result<Position> outer_position() const override { return position_; }
    Result<void> set_position(Position position) override;
    Result<void> set_title(std::string_view title) override;
    Result<void> set_icon(const Image& icon) override;
    Result<void> set_background(Colour colour) override;
    Result<void> start_dragging() override;
    Result<void> close() override;
    Result<void> navigate(std::string_view url) override;
    // Every page loads at once here: none waits.
    Result<void> load_page() override { return {}; }

    const WindowConfig& config() const { return config_; }
    const std::string& title() const { return config_.title; }
    const std::string& url() const { return url_; }  // the page last asked for, relative or absolute
    const Image& icon() const { return icon_; }
    const std::optional<Colour>& background() const { return background_; }
    int drag_requests() const { return drag_requests_; }
    const std::string& entry_token() const { return entry_token_; }

    // The user acts on the window (main thread): the close box, and the focus going to another program.
    void user_requests_close();
    void user_moves_focus_away();

private:
    friend class HeadlessShell;
    HeadlessShell& shell_;
    WindowConfig config_;
    std::string entry_token_;
    std::string url_;
    Image icon_;
    std::optional<Colour> background_;
    bool visible_ = false;
    bool minimized_ = false;
    bool maximized_ = false;
    Size size_;
    Position position_;
    int drag_requests_ = 0;
};

// ---------------------------------------------------------------------------------------------------------
// The shell

class HeadlessShell final : public Shell {
public:
    // The virtual screen on which windows are placed ("center").
    static constexpr Size SCREEN{1920, 1080};

    // Creates the configured windows and starts the bridge on a free port of 127.0.0.1. The calling thread
    // becomes the main thread.
    static Result<std::unique_ptr<HeadlessShell>> create(ShellConfig config);
    ~HeadlessShell() override;

    std::string app_origin() const override;
    std::string scheme_url(std::string_view scheme, std::string_view path) const override;

    HeadlessWindow* window(std::string_view label) override;
    std::vector<Window*> windows() override;
    Result<Window*> create_window(const WindowConfig& config) override;

    Result<void> emit(std::string_view event, std::string_view payload) override;
    Result<void> emit_to(std::string_view label, std::string_view event, std::string_view payload) override;

    Result<Tray*> create_tray(TrayConfig config) override;
    HeadlessTray* tray(std::string_view id) override;
    void discard_trays() override;
    bool prefers_dark_theme() const override { return prefers_dark_.load(); }
    // For tests: what the desktop's theme is (light until said otherwise). Any thread.
    void set_prefers_dark_theme(bool dark) { prefers_dark_ = dark; }
    // Records the notification (see notifications()).
    Result<void> notify(std::string_view title, std::string_view body) override;

    HeadlessShortcuts& shortcuts() override { return shortcuts_; }
    ScriptedDialogs& dialogs() override { return dialogs_; }
    MemoryClipboard& clipboard() override { return clipboard_; }

    void run_on_main_thread(std::function<void()> work) override;
    bool is_main_thread() const override;
    int run() override;
    void exit(int code) override;
    void request_exit() override;

    // --- for tests ---
    std::uint16_t port() const;
    // Main thread: the address at which a browser tab becomes the page of the window `label` ("" for an
    // unknown label).
    std::string entry_url(std::string_view label) const;
    // Pages of the window whose event stream is connected now. Any thread.
    std::size_t connected_pages(std::string_view label) const;
    // The notifications shown so far, as (title, body). Any thread.
    std::vector<std::pair<std::string, std::string>> notifications() const;

    struct Bridge;

private:
    friend class HeadlessWindow;
    friend class HeadlessTray;
    friend class HeadlessShortcuts;
    HeadlessShell(ShellConfig config);

    Result<HeadlessWindow*> add_window(const WindowConfig& config);
    void focus(HeadlessWindow* window);  // nullptr: no window of the shell has the focus
    void destroy(HeadlessWindow* window);
    void send_window_event(HeadlessWindow& window, WindowEvent::Kind kind);

    ShellConfig config_;
    std::unique_ptr<Bridge> bridge_;
    std::vector<std::unique_ptr<HeadlessWindow>> windows_;
    std::vector<std::unique_ptr<HeadlessWindow>> destroyed_;  // kept until the shell ends: handles stay safe
    HeadlessWindow* focused_ = nullptr;
    std::vector<std::unique_ptr<HeadlessTray>> trays_;
    std::atomic<bool> prefers_dark_{false};
    mutable std::mutex notifications_mutex_;
    std::vector<std::pair<std::string, std::string>> notifications_;
    HeadlessShortcuts shortcuts_;
    ScriptedDialogs dialogs_;
    MemoryClipboard clipboard_;

    struct Loop;
    std::unique_ptr<Loop> loop_;
};

}  // namespace nuv::shell::headless
