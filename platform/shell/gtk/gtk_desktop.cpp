// Tray (Ayatana AppIndicator), native dialogs (GtkFileChooserNative, GtkMessageDialog), clipboard and global
// shortcuts (keybinder) of the GTK shell.

#include "platform/shell/gtk/gtk_internal.hpp"
#include "platform/shell/shortcut_keys.hpp"

#include <fmt/format.h>
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

namespace nuv::shell::gtk {

namespace {

// --- tray -----------------------------------------------------------------------------------------------------

// The tray's icon files live in "nuv-tray-<pid>-XXXXXX" of the temporary folder while the process runs. One
// that a process which ended without removing it left behind (killed, crashed) is removed by the next tray
// made on the machine by the same user; so are folders of the older form "nuv-tray-XXXXXX", which name no
// process, once they are an hour old.
constexpr std::string_view TRAY_FOLDER_PREFIX = "nuv-tray-";

// The check for a positive id keeps kill from addressing process groups. errno is read only after
// kill has failed; EPERM means that the process exists but belongs to someone else.
bool process_running(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

}  // namespace

// Goes by folder names alone to find the owner, and passes over errors silently: a listing that
// fails ends the loop, and a folder that cannot be removed is left for a later sweep.
void sweep_stale_tray_folders(const std::filesystem::path& temporary) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(temporary, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(TRAY_FOLDER_PREFIX)) continue;
        const std::string_view rest = std::string_view(name).substr(TRAY_FOLDER_PREFIX.size());
        struct stat info {};
        // lstat does not follow links, so a symbolic link with a matching name is skipped, as are
        // plain files and other users' folders.
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
        bool stale = false;
        const std::size_t dash = rest.find('-');
        long pid = 0;
        // For "nuv-tray-4242-a1B2c3", rest is "4242-a1B2c3": the dash is at 4, the number ends
        // exactly there, and the size 11 is 4 + 7 (the dash and six characters), so pid is 4242. A
        // number too large for long leaves pid at 0, which counts as not running.
        if (dash != std::string_view::npos && dash > 0 &&
            std::from_chars(rest.data(), rest.data() + dash, pid).ptr == rest.data() + dash && rest.size() == dash + 7) {
            stale = !process_running(pid);
        } else if (rest.size() == 6) {
            std::error_code time_ec;
            const auto written = fs::last_write_time(it->path(), time_ec);
            // A folder whose time cannot be read is kept.
            stale = !time_ec && now - written > std::chrono::hours(1);
        }
        if (!stale) continue;
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

namespace {

// Holds the indicator, one reference to its menu, the folder of icon files and the bus
// subscriptions. init must succeed before the setters are used, since they work on indicator_.
// Menu entries and bus callbacks carry a raw pointer to this object, so it must stay at one
// address.
class AppIndicatorTray final : public Tray {
public:
    explicit AppIndicatorTray(TrayConfig config) : config_(std::move(config)) {}

    // Also runs after an init that failed halfway, hence the checks on each member.
    ~AppIndicatorTray() override {
        if (bus_ != nullptr) {
            // A cancelled request still delivers its callback later, when this object is gone;
            // ask_watcher's callback recognises the cancellation and leaves the pointer alone. The
            // subscription and the name watch are dropped before the connection they belong to.
            g_cancellable_cancel(cancel_);
            if (signals_ != 0) g_dbus_connection_signal_unsubscribe(bus_, signals_);
            if (owner_watch_ != 0) g_bus_unwatch_name(owner_watch_);
            g_object_unref(bus_);
        }
        g_object_unref(cancel_);
        if (indicator_ != nullptr) {
            app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
            g_object_unref(indicator_);
        }
        if (menu_ != nullptr) g_object_unref(menu_);
        std::error_code ignored;
        // The path is empty when init could not make the folder.
        if (!icon_dir_.empty()) std::filesystem::remove_all(icon_dir_, ignored);
    }

    Result<void> init() {
        // Looks in the same temporary folder in which g_dir_make_tmp creates ours below.
        sweep_stale_tray_folders(g_get_tmp_dir());
        // The pid lets a later sweep tell whether the owner still runs. The six X's must stay in
        // step with the length check in sweep_stale_tray_folders.
        const std::string pattern = fmt::format("{}{}-XXXXXX", TRAY_FOLDER_PREFIX, ::getpid());
        gchar* dir = g_dir_make_tmp(pattern.c_str(), nullptr);
        if (dir == nullptr) return fail("cannot create a folder for the tray icon");
        icon_dir_ = dir;
        g_free(dir);
        // The indicator asks for the session bus and watches for the tray's watcher at once; when the watcher's
        // answer comes first (a busy machine), the indicator tries to register without a connection and never
        // again. With the bus already open, the indicator's own request is answered at once, before any answer
        // from the bus itself can come.
        GError* error = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        // Not fatal: the tray is still made, but without a bus is_shown reports false.
        if (bus_ == nullptr) {
            std::fprintf(stderr, "tray: no session bus: %s\n", error != nullptr ? error->message : "unknown error");
            if (error != nullptr) g_error_free(error);
        }
        // The fallback name goes to the indicator only; id() still returns the configured, empty
        // text.
        std::string id = config_.id.empty() ? std::string("tray") : config_.id;
        indicator_ = app_indicator_new_with_path(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir_.c_str());
        if (indicator_ == nullptr) return fail("cannot create the tray icon");
        // set_icon also fails for an image without pixels. That is accepted here, so a tray may
        // start without an icon, while a failure with pixels given ends init.
        if (auto ok = set_icon(config_.icon); !ok && !config_.icon.rgba.empty()) return ok;
        (void)set_tooltip(config_.tooltip);
        NUV_TRY(set_menu(config_.menu));
        // The item turns active only once icon, title and menu are in place, so that a host does
        // not show it half set up.
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
        watch_host();
        return {};
    }

    const std::string& id() const override { return config_.id; }

    // Whether a host (a panel's tray) shows StatusNotifier items, as the session bus's watcher says. The answer is
    // kept up to date from the watcher's signals, so that closing a window never waits on the bus; only when no
    // answer has come yet is the watcher asked while the caller waits.
    bool is_shown() override {
        const int known = host_.load();
        if (known != HOST_UNKNOWN) return known == HOST_PRESENT;
        // Without a bus there is nobody to ask.
        if (bus_ == nullptr) return false;
        GError* error = nullptr;
        // Blocks for at most 2000 ms and does not have the bus start a watcher that is not
        // running.
        GVariant* reply = g_dbus_connection_call_sync(bus_, WATCHER, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                                                      g_variant_new("(ss)", WATCHER, "IsStatusNotifierHostRegistered"),
                                                      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
        if (reply == nullptr) {
            if (error != nullptr) g_error_free(error);
            // The failure is not stored, so host_ stays unknown and the next call asks again
            // unless a callback has set it meanwhile.
            return false;
        }
        const bool shown = host_registered(reply);
        g_variant_unref(reply);
        host_.store(shown ? HOST_PRESENT : HOST_ABSENT);
        return shown;
    }

    // Builds the new menu in full and hands it to the indicator before the old one is let go, so
    // the indicator is never left without a menu in between.
    Result<void> set_menu(std::vector<MenuItem> items) override {
        GtkWidget* menu = gtk_menu_new();
        // A new menu has a floating reference; sinking it makes menu_ the owner of one reference,
        // whatever the indicator holds. The destructor or the next set_menu gives it back.
        g_object_ref_sink(menu);
        for (const auto& item : items) {
            GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
            gtk_widget_set_sensitive(entry, item.enabled ? TRUE : FALSE);
            // The entry owns a copy of the id, freed along with it, because `items` is moved into
            // config_ below. on_activate reads it back under the same key.
            g_object_set_data_full(G_OBJECT(entry), "nuv-item-id", g_strdup(item.id.c_str()), g_free);
            g_signal_connect(entry, "activate", G_CALLBACK(&AppIndicatorTray::on_activate), this);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
            gtk_widget_show(entry);
        }
        app_indicator_set_menu(indicator_, GTK_MENU(menu));
        if (menu_ != nullptr) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
            // Something else may still hold the old menu, so its entries are cut off from this
            // object before our reference goes.
            for (GList* it = children; it != nullptr; it = it->next) g_signal_handlers_disconnect_by_data(it->data, this);
            g_list_free(children);
            g_object_unref(menu_);
        }
        menu_ = menu;
        config_.menu = std::move(items);
        return {};
    }

    Result<void> set_tooltip(std::string_view tooltip) override {
        // A StatusNotifier item has a title where other trays have a tooltip.
        config_.tooltip = std::string(tooltip);
        app_indicator_set_title(indicator_, config_.tooltip.c_str());
        return {};
    }

    Result<void> set_icon(const Image& icon) override {
        GdkPixbuf* pixbuf = pixbuf_from_image(icon);
        if (pixbuf == nullptr) return fail("the tray icon is not a valid RGBA image");
        // The indicator takes icons by name from its theme folder; a new name makes the host reload it.
        std::string name = fmt::format("icon-{}", ++icon_serial_);
        // Earlier icons stay in the folder under their own numbers until the destructor removes it
        // as a whole.
        std::string file = icon_dir_ + "/" + name + ".png";
        GError* error = nullptr;
        gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
        // Released before the result is looked at, so that both outcomes free it.
        g_object_unref(pixbuf);
        if (!saved) {
            std::string text = error != nullptr ? error->message : "unknown error";
            if (error != nullptr) g_error_free(error);
            return fail(Error("cannot write the tray icon", Error(text)));
        }
        // Called only after the file is written, since the host may load it as soon as it learns
        // the name. The tooltip serves as the icon's description.
        app_indicator_set_icon_full(indicator_, name.c_str(), config_.tooltip.c_str());
        return {};
    }

    GtkMenu* menu() const { return GTK_MENU(menu_); }

private:
    static constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";
    static constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
    // Plain int values, because host_ is an atomic int. UNKNOWN lasts until a first answer arrives
    // from the bus.
    enum : int { HOST_UNKNOWN = -1, HOST_ABSENT = 0, HOST_PRESENT = 1 };

    // Get wraps the property in a variant, which is unpacked here into a reference of our own. A
    // value that is not a boolean counts as no host.
    static bool host_registered(GVariant* reply) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        const bool shown = value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        if (value != nullptr) g_variant_unref(value);
        return shown;
    }

    // Follows the watcher: asked when it appears on the bus and whenever a host comes or goes; no watcher, no host.
    void watch_host() {
        if (bus_ == nullptr) {
            host_.store(HOST_ABSENT);
            return;
        }
        // No interface or signal name is given, so every signal the watcher sends from this path
        // arrives, including the standard property changes.
        signals_ = g_dbus_connection_signal_subscribe(
            bus_, WATCHER, nullptr, nullptr, WATCHER_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*, gpointer data) {
                auto* self = static_cast<AppIndicatorTray*>(data);
                if (std::string_view(signal) == "StatusNotifierHostRegistered") {
                    // The signal itself is the answer here, so no request is needed. The other
                    // signals do not say whether another host remains.
                    self->host_.store(HOST_PRESENT);
                } else {
                    self->ask_watcher();  // a host went away, or a property changed
                }
            },
            this, nullptr);
        // GLib calls one of the two handlers soon after the watch is set up, even if nothing
        // changes: a running watcher is asked at once, and a missing one sets HOST_ABSENT. This is
        // how host_ gets its first value without blocking.
        owner_watch_ = g_bus_watch_name_on_connection(
            bus_, WATCHER, G_BUS_NAME_WATCHER_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) { static_cast<AppIndicatorTray*>(data)->ask_watcher(); },
            +[](GDBusConnection*, const gchar*, gpointer data) { static_cast<AppIndicatorTray*>(data)->host_.store(HOST_ABSENT); },
            this, nullptr);
    }

    // Sends the request and returns; the reply is handled by the callback in the main loop.
    // Several requests may be under way, and each reply overwrites host_.
    void ask_watcher() {
        g_dbus_connection_call(
            bus_, WATCHER, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", WATCHER, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancel_,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (reply == nullptr) {
                    // Cancellation comes from the destructor, after which `data` points at a dead
                    // object, so it is used only for other errors. Those count as no host.
                    const bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
                    g_error_free(error);
                    if (!gone) static_cast<AppIndicatorTray*>(data)->host_.store(HOST_ABSENT);
                    return;
                }
                static_cast<AppIndicatorTray*>(data)->host_.store(host_registered(reply) ? HOST_PRESENT : HOST_ABSENT);
                g_variant_unref(reply);
            },
            this);
    }

    // Finds the entry's id through the data that set_menu attached, so one handler serves all
    // entries.
    static void on_activate(GtkMenuItem* item, gpointer data) {
        auto* self = static_cast<AppIndicatorTray*>(data);
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "nuv-item-id"));
        if (self->config_.on_menu && id != nullptr) self->config_.on_menu(id);
    }

    TrayConfig config_;
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::string icon_dir_;
    unsigned icon_serial_ = 0;
    GDBusConnection* bus_ = nullptr;
    // Made with the object and not in init, so the destructor can release it without a check.
    GCancellable* cancel_ = g_cancellable_new();
    guint signals_ = 0;
    guint owner_watch_ = 0;
    std::atomic<int> host_{HOST_UNKNOWN};
};

// --- dialogs --------------------------------------------------------------------------------------------------

class GtkDialogs final : public Dialogs {
public:
    // Each request is queued and calls parent_of_ only when its turn comes, through `this`; the
    // object must therefore outlive its queued requests.
    GtkDialogs(std::shared_ptr<MainQueue> queue, std::function<GtkWindow*(const std::string&)> parent_of)
        : queue_(std::move(queue)), parent_of_(std::move(parent_of)) {}

    void open_files(FileDialogOptions options, PathsDone done) override {
        choose(GTK_FILE_CHOOSER_ACTION_OPEN, std::move(options), std::move(done));
    }

    void pick_folders(FileDialogOptions options, PathsDone done) override {
        choose(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, std::move(options), std::move(done));
    }

    void save_file(FileDialogOptions options, PathDone done) override {
        // Turns the list from choose into a single optional path: an error is passed on, an empty
        // list (the user cancelled) becomes no path, and {"/data/a.txt"} becomes "/data/a.txt".
        choose(GTK_FILE_CHOOSER_ACTION_SAVE, std::move(options), [done = std::move(done)](Result<std::vector<std::string>> chosen) {
            if (!chosen) {
                done(fail(chosen.error()));
            } else if (chosen->empty()) {
                done(std::optional<std::string>());
            } else {
                done(std::optional<std::string>(chosen->front()));
            }
        });
    }

    void message(MessageOptions options, MessageDone done) override {
        // All the GTK work happens inside the queued task; message itself returns at once and the
        // answer comes through `done`. The lambda is mutable so that `done` can be moved out of
        // it.
        queue_->post([this, options = std::move(options), done = std::move(done)]() mutable {
            GtkMessageType type = options.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                  : options.kind == MessageKind::Error ? GTK_MESSAGE_ERROR
                                                                       : GTK_MESSAGE_INFO;
            // The text is passed through "%s" because the parameter is a printf format: a message
            // such as "50% done" would otherwise be read as directives.
            GtkWidget* dialog = gtk_message_dialog_new(parent_of_(options.parent_label), GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                                       GTK_BUTTONS_NONE, "%s", options.message.c_str());
            gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
            if (!options.cancel_label.empty()) {
                gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
            }
            // The underscore in the fallback marks the keyboard mnemonic; it is not shown.
            gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.empty() ? "_OK" : options.ok_label.c_str(), GTK_RESPONSE_OK);
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
            // Lives on the heap because the dialog outlasts this task. The signal connection owns
            // it and deletes it when the handler is disconnected, which happens when the dialog is
            // destroyed.
            auto* callback = new MessageDone(std::move(done));
            g_signal_connect_data(
                dialog, "response",
                G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                    auto* cb = static_cast<MessageDone*>(data);
                    // Taken out first, because destroying the dialog gives up the storage behind
                    // `cb`. Clearing it makes a second response do nothing.
                    MessageDone call = std::move(*cb);
                    *cb = nullptr;
                    gtk_widget_destroy(GTK_WIDGET(d));
                    // Any response but OK, such as Escape or the window's close button, reports
                    // false.
                    if (call) call(response == GTK_RESPONSE_OK);
                }),
                callback, [](gpointer data, GClosure*) { delete static_cast<MessageDone*>(data); }, GConnectFlags(0));
            gtk_widget_show(dialog);
        });
    }

private:
    // Common path of the three choosers. The outcome is a list of local paths, empty when the user
    // cancelled; `action` decides the button text, multiple selection and how default_path is
    // read.
    void choose(GtkFileChooserAction action, FileDialogOptions options, PathsDone done) {
        queue_->post([this, action, options = std::move(options), done = std::move(done)]() mutable {
            const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open";
            GtkFileChooserNative* native =
                gtk_file_chooser_native_new(options.title.c_str(), parent_of_(options.parent_label), action, accept, "_Cancel");
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
            // Saving names a single file, so `multiple` applies to files and folders being opened.
            if (action != GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_select_multiple(chooser, options.multiple ? TRUE : FALSE);
            if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            if (options.default_path) {
                std::filesystem::path path(*options.default_path);
                std::error_code ec;
                // When saving, "/data/report.pdf" opens "/data" with "report.pdf" filled in, and a
                // bare "report.pdf" fills in the name only. A path that is an existing folder goes
                // to the other branch. A failed check counts as not a folder.
                if (action == GTK_FILE_CHOOSER_ACTION_SAVE && !std::filesystem::is_directory(path, ec)) {
                    if (path.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
                    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
                } else {
                    gtk_file_chooser_set_current_folder(chooser, path.c_str());
                }
            } else if (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) {
                // Left to itself the toolkit opens a folder chooser on its list of recent files, where a folder's
                // path typed into the location bar cannot be chosen (Enter does nothing, Open stays off).
                gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
            }
            for (const auto& filter : options.filters) {
                GtkFileFilter* f = gtk_file_filter_new();
                gtk_file_filter_set_name(f, filter.name.c_str());
                for (const auto& extension : filter.extensions) {
                    // "png" becomes "*.png", while "*" stays as it is, since "*.*" would miss
                    // names without a dot. The formatted string lives until the call returns, and
                    // GTK copies the pattern.
                    gtk_file_filter_add_pattern(f, extension == "*" ? "*" : fmt::format("*.{}", extension).c_str());
                }
                // The chooser takes over the filter's floating reference, so it is not released
                // here.
                gtk_file_chooser_add_filter(chooser, f);
            }
            auto* callback = new PathsDone(std::move(done));
            // Ties the callback's storage to the chooser: it is deleted when the last reference to
            // the chooser goes.
            g_object_set_data_full(G_OBJECT(native), "nuv-done", callback, [](gpointer data) { delete static_cast<PathsDone*>(data); });
            g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer) {
                                 auto* cb = static_cast<PathsDone*>(g_object_get_data(G_OBJECT(dialog), "nuv-done"));
                                 std::vector<std::string> chosen;
                                 if (response == GTK_RESPONSE_ACCEPT) {
                                     // The list and a reference to each file in it belong to the
                                     // caller, which is why g_slist_free_full releases both.
                                     GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
                                     for (GSList* it = files; it != nullptr; it = it->next) {
                                         gchar* path = g_file_get_path(G_FILE(it->data));
                                         // A location without a local path gives null and is left
                                         // out; if nothing else was chosen, the result looks like
                                         // a cancelled dialog.
                                         if (path != nullptr) chosen.emplace_back(path);
                                         g_free(path);
                                     }
                                     g_slist_free_full(files, g_object_unref);
                                 }
                                 // Moved out and cleared, as in message, so that a repeated
                                 // response finds nothing to call.
                                 PathsDone call = std::move(*cb);
                                 *cb = nullptr;
                                 if (call) call(std::move(chosen));
                                 // The native chooser is not a widget that a window would own:
                                 // this drops the reference from its creation, and with it goes
                                 // the storage of `cb`. It has to come after the last use of the
                                 // dialog.
                                 g_object_unref(dialog);
                             }),
                             nullptr);
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
        });
    }

    std::shared_ptr<MainQueue> queue_;
    std::function<GtkWindow*(const std::string&)> parent_of_;
};

// --- clipboard ------------------------------------------------------------------------------------------------

class GtkClipboardAccess final : public Clipboard {
public:
    Result<std::optional<std::string>> read_text() override {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        // Runs the main loop while it waits for the clipboard's owner, so other handlers may run
        // before this returns.
        gchar* text = gtk_clipboard_wait_for_text(clipboard);
        // No text on the clipboard, an image for instance, is an empty optional and not an error.
        if (text == nullptr) return std::optional<std::string>();
        std::string out(text);
        g_free(text);
        return std::optional<std::string>(std::move(out));
    }

    Result<void> write_text(std::string_view text) override {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        // The length is given because a string_view need not end in a null character.
        gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
        // Asks a clipboard manager to keep the text, since otherwise it would vanish when this
        // process ends.
        gtk_clipboard_store(clipboard);
        return {};
    }
};

// --- global shortcuts -----------------------------------------------------------------------------------------

std::string accelerator_of(const Shortcut& shortcut) {
    // Writes the form GTK parses: CONTROL and SHIFT with the keysym "space" give
    // "<Control><Shift>space". An unknown code has an empty keysym, which register_shortcut rules
    // out beforehand.
    std::string out;
    if (shortcut.modifiers & Shortcut::CONTROL) out += "<Control>";
    if (shortcut.modifiers & Shortcut::ALT) out += "<Alt>";
    if (shortcut.modifiers & Shortcut::SHIFT) out += "<Shift>";
    if (shortcut.modifiers & Shortcut::SUPER) out += "<Super>";
    return out + std::string(shortcut_keysym(shortcut.code));
}

class KeybinderShortcuts final : public GlobalShortcuts {
public:
    // The library has to be initialised before the first bind, so this is done here and not in
    // register_shortcut.
    KeybinderShortcuts(std::shared_ptr<MainQueue> queue, std::thread::id main, ShortcutHandler handler)
        : queue_(std::move(queue)), main_(main), handler_(std::move(handler)) {
        keybinder_init();
    }

    ~KeybinderShortcuts() override {
        // The entries are still alive at this point, because bound_ is destroyed after this body;
        // keybinder holds raw pointers to them until they are unbound.
        for (auto& entry : bound_) keybinder_unbind_all(entry->accelerator.c_str());
    }

    Result<void> register_shortcut(const Shortcut& shortcut) override {
        // The lambda refers to the caller's `shortcut`, which works because call_on_main hands
        // back its result, so the caller waits for it. The three public methods all reach bound_
        // this way.
        return call_on_main(queue_, main_, [&]() -> Result<void> {
            if (shortcut_keysym(shortcut.code).empty()) return fail(fmt::format("unknown key {}", shortcut.code));
            // Registering the same shortcut twice succeeds without a second binding, so one key
            // press calls the handler once.
            if (find(shortcut) != bound_.end()) return {};
            // Allocated on its own because keybinder keeps its address: entries stored directly in
            // the vector would move when it grows.
            auto entry = std::make_unique<Entry>(Entry{this, shortcut, accelerator_of(shortcut)});
            if (!keybinder_bind(entry->accelerator.c_str(), &KeybinderShortcuts::on_key, entry.get())) {
                // The entry is dropped on this path; it was never added to bound_.
                return fail(fmt::format("HotKey already registered: {}", shortcut.to_string()));
            }
            bound_.push_back(std::move(entry));
            return {};
        });
    }

    Result<void> unregister_shortcut(const Shortcut& shortcut) override {
        return call_on_main(queue_, main_, [&]() -> Result<void> {
            auto it = find(shortcut);
            // Removing a shortcut that is not registered counts as success.
            if (it == bound_.end()) return {};
            // Unbinds before the erase frees the entry, or a key press could reach on_key with a
            // dangling pointer.
            keybinder_unbind((*it)->accelerator.c_str(), &KeybinderShortcuts::on_key);
            bound_.erase(it);
            return {};
        });
    }

    bool is_registered(const Shortcut& shortcut) override {
        return call_on_main(queue_, main_, [&] { return find(shortcut) != bound_.end(); });
    }

private:
    // Everything on_key needs behind the single pointer that keybinder passes back. The
    // accelerator is kept so that unbinding uses exactly the text that was bound.
    struct Entry {
        KeybinderShortcuts* owner;
        Shortcut shortcut;
        std::string accelerator;
    };

    std::vector<std::unique_ptr<Entry>>::iterator find(const Shortcut& shortcut) {
        return std::find_if(bound_.begin(), bound_.end(), [&](auto& e) { return e->shortcut == shortcut; });
    }

    // Reports presses only; no release follows.
    static void on_key(const char*, void* data) {
        auto* entry = static_cast<Entry*>(data);
        if (entry->owner->handler_) entry->owner->handler_(entry->shortcut, ShortcutState::Pressed);
    }

    std::shared_ptr<MainQueue> queue_;
    std::thread::id main_;
    ShortcutHandler handler_;
    std::vector<std::unique_ptr<Entry>> bound_;
};

}  // namespace

std::unique_ptr<Dialogs> make_dialogs(std::shared_ptr<MainQueue> queue, std::function<GtkWindow*(const std::string&)> parent_of) {
    return std::make_unique<GtkDialogs>(std::move(queue), std::move(parent_of));
}

std::unique_ptr<Clipboard> make_clipboard() { return std::make_unique<GtkClipboardAccess>(); }

std::unique_ptr<GlobalShortcuts> make_shortcuts(std::shared_ptr<MainQueue> queue, std::thread::id main, ShortcutHandler handler) {
    return std::make_unique<KeybinderShortcuts>(std::move(queue), main, std::move(handler));
}

// Success means that the request was handed to the bus. A failure of the notification service
// arrives later, in the callback, and is only printed to stderr.
Result<void> send_notification(std::string_view title, std::string_view body) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::string text = error != nullptr ? error->message : "no session bus";
        if (error != nullptr) g_error_free(error);
        return fail(Error("cannot show a notification", Error(text)));
    }
    GVariantBuilder actions;
    // Both builders stay empty: no action buttons and no hints. g_variant_new consumes them, so
    // they are not cleared afterwards.
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The views are copied because GVariant reads strings up to a null character, which a
    // string_view does not guarantee.
    const std::string summary(title);
    const std::string text(body);
    g_dbus_connection_call(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", g_get_application_name() != nullptr ? g_get_application_name() : "", 0u, "",
                      summary.c_str(), text.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GError* failure = nullptr;
            // finish must be called to collect the outcome; it gives either a reply or an error,
            // and each is freed here.
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
            if (reply != nullptr) g_variant_unref(reply);
            if (failure != nullptr) {
                std::fprintf(stderr, "notification not shown: %s\n", failure->message);
                g_error_free(failure);
            }
        },
        nullptr);
    // The pending call keeps its own reference to the connection, so ours can go now.
    g_object_unref(bus);
    return {};
}

Result<std::unique_ptr<Tray>> make_tray(TrayConfig config) {
    auto tray = std::make_unique<AppIndicatorTray>(std::move(config));
    // When init fails, the unique_ptr destroys the half-built tray, and its destructor removes
    // whatever init had already set up, including the icon folder.
    NUV_TRY(tray->init());
    return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace nuv::shell::gtk
