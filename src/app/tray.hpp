#pragma once
// The tray: one icon whose menu, in the interface language, holds the feature modules' entries (quick
// search's) and then "open" and "quit"; a click on the icon shows the main window.

#include <string_view>
#include <vector>

#include "platform/shell/shell.hpp"
#include "src/app/app.hpp"

namespace nuv::app {

inline constexpr std::string_view TRAY_ID = "main";

std::vector<shell::MenuItem> build_tray_menu(std::string_view language);

void handle_tray_menu_event(App& app, std::string_view item_id);
void handle_tray_icon_event(App& app, shell::TrayIconEvent event);

// Creates the tray with the default language's labels. Where the desktop cannot show one, the failure is
// written to standard error and the application goes on without a tray.
void build_tray(App& app);

// Gives the tray the labels of a language; run on the main thread and waited for. No tray: nothing to do.
Result<void> relabel_tray(App& app, std::string_view language);

// Whether the tray is seen, so that a hidden main window can be brought back through it (main thread).
bool tray_shown(App& app);

// The notice, in the interface language of the tray's labels, that the application went on running in the
// tray when its main window was closed.
std::string_view hidden_to_tray_notice(std::string_view language);

}  // namespace nuv::app
