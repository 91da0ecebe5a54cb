#pragma once
// The windows' background before their page paints: the background of the interface's theme, so that a
// dark theme never shows a light window while the page loads.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/shell/shell.hpp"

namespace nuv::app {

class App;

// The page background ("--bg") of the interface's two themes (web/src/app.css).
inline constexpr shell::Colour LIGHT_BACKGROUND{0xf7, 0xf7, 0xf5};
inline constexpr shell::Colour DARK_BACKGROUND{0x17, 0x18, 0x1b};

// The theme of the settings that the service stored in the data directory ("light", "dark" or "system");
// "light", the settings' default, when there are none or they cannot be read.
std::string stored_theme(const std::filesystem::path& data_directory);

// The background for a theme; "system" follows the desktop's own theme.
shell::Colour theme_background(std::string_view theme, bool desktop_dark);

// Gives every window of the application the background of the stored theme.
void apply_window_background(App& app, const std::filesystem::path& data_directory);

}  // namespace nuv::app
