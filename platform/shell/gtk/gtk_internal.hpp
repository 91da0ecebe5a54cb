#pragma once
// Pieces of the GTK shell shared between its source files.

#include "platform/shell/shell.hpp"

#include <gtk/gtk.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <optional>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace nuv::shell::gtk {

// Work handed to the main thread, run in the order it was posted. Closing drops what is still queued.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
public:
    void post(std::function<void()> work);
    void close();

private:
    static gboolean drain(gpointer data);

    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool scheduled_ = false;
    bool closed_ = false;
};

// Runs `work` on the main thread and waits for its result; runs it at once when already there.
template <class F>
auto call_on_main(const std::shared_ptr<MainQueue>& queue, std::thread::id main, F work) -> decltype(work()) {
    if (std::this_thread::get_id() == main) return work();
    using R = decltype(work());
    std::mutex m;
    std::condition_variable cv;
    std::optional<R> result;
    queue->post([&] {
        R value = work();
        std::lock_guard lock(m);
        result.emplace(std::move(value));
        cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return result.has_value(); });
    return std::move(*result);
}

GdkPixbuf* pixbuf_from_image(const Image& image);  // new reference, or nullptr for an empty image

std::unique_ptr<Dialogs> make_dialogs(std::shared_ptr<MainQueue> queue, std::function<GtkWindow*(const std::string&)> parent_of);
std::unique_ptr<Clipboard> make_clipboard();
std::unique_ptr<GlobalShortcuts> make_shortcuts(std::shared_ptr<MainQueue> queue, std::thread::id main, ShortcutHandler handler);
Result<std::unique_ptr<Tray>> make_tray(TrayConfig config);
// A desktop notification through org.freedesktop.Notifications on the session bus, not waited for.
Result<void> send_notification(std::string_view title, std::string_view body);
// Removes the tray icon folders in `temporary` that no running process of this user owns any more.
void sweep_stale_tray_folders(const std::filesystem::path& temporary);

}  // namespace nuv::shell::gtk
