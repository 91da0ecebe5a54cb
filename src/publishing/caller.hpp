#pragma once
// Who issued a publishing or subscription command: the calling window and the origin of the document that
// called, beside the application's own origin. Only the main window, showing an application page, may reach
// site records, publish folders and subscription folders.

#include <string>

namespace nuv::publishing {

struct Caller {
    std::string window_label;
    std::string origin;      // origin of the calling document
    std::string app_origin;  // the application's own origin (the asset scheme's)

    bool is_main_window() const { return window_label == "main" && origin == app_origin; }
};

}  // namespace nuv::publishing
