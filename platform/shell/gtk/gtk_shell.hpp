#pragma once
// The GTK 3 + WebKitGTK 4.1 shell (X11). Creating it initialises GTK on the calling thread, which becomes the
// shell's main thread.

#include "platform/shell/shell.hpp"

#include <functional>
#include <memory>

namespace nuv::shell::gtk {

// The asset scheme of the GTK shell; the application origin is "nuv://localhost".
inline constexpr std::string_view ASSET_SCHEME = "nuv";

// Fails when there is no X display or the configuration is incomplete (no invoke key or asset handler).
// With an empty app_id the web views keep nothing on disk.
Result<std::unique_ptr<Shell>> create_gtk_shell(ShellConfig config);

// Takes a picture of the visible part of a window's page; `done` is called on the main thread.
// `shell` and `window` must come from create_gtk_shell.
void snapshot(Shell& shell, Window& window, std::function<void(Result<Image>)> done);

}  // namespace nuv::shell::gtk
