#pragma once
// Showing a file or folder in the user's file manager. A folder is opened with the desktop's default
// handler (xdg-open). A file is shown selected in its folder by the freedesktop FileManager1 interface on the
// session bus when a file manager offers it there, and otherwise its folder is opened. Nothing waits for the
// file manager.

#include <filesystem>

#include "core/error.hpp"

namespace nuv::platform {

// Fails only when the opener cannot be started, with the system's text.
Result<void> show_in_file_manager(const std::filesystem::path& path);

// Whether a file manager on the session bus offers FileManager1 (running, or started on demand).
bool file_manager_offered();

}  // namespace nuv::platform
