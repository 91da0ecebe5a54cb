/*
 * Sorts a path by stat and picks one of two ways to show it. Anything but a regular file goes to
 * xdg-open; a regular file goes to the FileManager1 service on the session bus if the bus reports
 * one, and otherwise its parent folder is opened. Failures on the bus become a plain "no" instead
 * of an error, so they lead to opening the folder.
 */
#include "platform/desktop/file_manager.hpp"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "platform/process/process.hpp"

namespace nuv::platform {

namespace fs = std::filesystem;

namespace {

// Serves as both the bus name and the interface name in the ShowItems call.
constexpr const char* FILE_MANAGER = "org.freedesktop.FileManager1";
// Running into this limit counts as a failed call, so show_in_file_manager then opens the folder
// as well.
constexpr gint SHOW_LIMIT_MS = 10000;

// The program's path on $PATH, as the shell would find it.
std::optional<fs::path> on_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    // An unset PATH and an empty one are treated alike: the usual system folders are searched.
    std::string_view rest = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        // Without a further colon the rest becomes empty and ends the loop after this entry. For
        // "/a::bin:/b" the entries are "/a", "", "bin" and "/b", and only "/a" and "/b" are
        // searched.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (dir.empty() || dir[0] != '/') continue;  // never the current folder
        fs::path candidate = fs::path(dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

Result<void> open_folder(const fs::path& folder) {
    auto opener = on_path("xdg-open");
    // The search leaves no error code to translate, so the text is spelled out here.
    if (!opener) return fail(Error("cannot start xdg-open", Error("No such file or directory")));
    Command command{*opener, {folder.string()}, {}, std::nullopt};
    auto started =
        spawn_detached(command, [](std::string error) { std::fprintf(stderr, "xdg-open: %s\n", error.c_str()); });
    if (!started) return fail(Error("cannot start xdg-open", std::move(started.error())));
    return {};
}

struct BusDeleter {
    void operator()(GDBusConnection* c) const { g_object_unref(c); }
};
using Bus = std::unique_ptr<GDBusConnection, BusDeleter>;

// The connection is GLib's shared one; the caller gets a reference to it, which BusDeleter gives
// back. Without a session bus the result is null, and unique_ptr does not call the deleter for
// null.
Bus session_bus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error) g_error_free(error);
    return Bus(bus);
}

// The reply of a call to the bus itself, or none.
GVariant* ask_bus(GDBusConnection* bus, const char* method, GVariant* args, const char* reply_type) {
    GError* error = nullptr;
    // The call takes over a floating `args`, so callers do not free it, and a reply of another
    // type than `reply_type` counts as an error. Each call waits at most 2000 ms, so the two
    // questions in offered_on can hold up its caller for about four seconds.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(reply_type),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (error) g_error_free(error);
    return reply;
}

bool offered_on(GDBusConnection* bus) {
    // A running file manager owns the name already. One that is not running can still be started
    // by the bus, which the second question finds out.
    if (GVariant* owned = ask_bus(bus, "NameHasOwner", g_variant_new("(s)", FILE_MANAGER), "(b)")) {
        gboolean has = FALSE;
        g_variant_get(owned, "(b)", &has);
        g_variant_unref(owned);
        if (has) return true;
    }
    bool activatable = false;
    if (GVariant* names = ask_bus(bus, "ListActivatableNames", nullptr, "(as)")) {
        GVariantIter* iter = nullptr;
        const gchar* name = nullptr;
        g_variant_get(names, "(as)", &iter);
        // "&s" borrows each name from the reply instead of copying it, so `names` may be released
        // only after the loop.
        while (g_variant_iter_loop(iter, "&s", &name))
            if (std::string_view(name) == FILE_MANAGER) activatable = true;
        g_variant_iter_free(iter);
        g_variant_unref(names);
    }
    return activatable;
}

// Asks the file manager to show the file selected; false when it did not answer that it did.
bool show_items(const fs::path& file) {
    Bus bus = session_bus();
    if (!bus) return false;
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
    if (!uri) {
        if (error) g_error_free(error);
        return false;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
    // Building the "(ass)" tuple uses up the `uris` builder, so it needs no clearing. `error` is
    // still null here, as GLib requires, because a failed conversion has already returned.
    GVariant* reply = g_dbus_connection_call_sync(bus.get(), FILE_MANAGER, "/org/freedesktop/FileManager1",
                                                  FILE_MANAGER, "ShowItems", g_variant_new("(ass)", &uris, ""),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, SHOW_LIMIT_MS, nullptr, &error);
    if (error) g_error_free(error);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace

bool file_manager_offered() {
    Bus bus = session_bus();
    return bus && offered_on(bus.get());
}

Result<void> show_in_file_manager(const fs::path& path) {
    struct stat st {};
    // stat follows links, so a link to a regular file counts as a file. A path that cannot be
    // examined does not, and is handed to xdg-open as it is.
    const bool file = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (!file) return open_folder(path);
    if (!file_manager_offered()) return open_folder(path.parent_path());
    // A file manager that must start first may take a while to answer: the call runs on a thread of its own,
    // and when it fails the folder is opened instead.
    std::thread([path] {
        if (show_items(path)) return;
        // The caller has long been told of success, so a failure here can only go to standard
        // error.
        if (auto opened = open_folder(path.parent_path()); !opened)
            std::fprintf(stderr, "reveal %s: %s\n", path.c_str(), error_to_string(opened.error()).c_str());
    }).detach();
    return {};
}

}  // namespace nuv::platform
