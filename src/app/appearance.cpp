/*
 * Picks a window background from the stored theme and applies it to the open windows. The settings
 * are read afresh on each call, and the desktop's preference matters only when the theme is
 * neither "dark" nor "light".
 */
#include "src/app/appearance.hpp"

#include "client/proxy/settings.hpp"
#include "protocol/json/parse.hpp"
#include "src/app/app.hpp"

namespace nuv::app {

std::string stored_theme(const std::filesystem::path& data_directory) {
    auto text = client::stored_settings_text(data_directory);
    // Reading can fail or can succeed with no stored text; both end in the default.
    if (!text || !*text) return "light";
    auto settings = json::parse(**text, json::ParseOptions{json::Duplicates::LastWins, false});
    if (!settings || !settings->is_object()) return "light";
    const json::Value* theme = settings->find("theme");
    if (theme == nullptr || !theme->is_string()) return "light";
    return std::string(theme->as_string());
}

shell::Colour theme_background(std::string_view theme, bool desktop_dark) {
    if (theme == "dark") return DARK_BACKGROUND;
    if (theme == "light") return LIGHT_BACKGROUND;
    return desktop_dark ? DARK_BACKGROUND : LIGHT_BACKGROUND;
}

void apply_window_background(App& app, const std::filesystem::path& data_directory) {
    const shell::Colour colour = theme_background(stored_theme(data_directory), app.shell.prefers_dark_theme());
    // A window that refuses the colour is passed over, so the remaining ones still get it.
    for (shell::Window* window : app.shell.windows()) (void)window->set_background(colour);
}

}  // namespace nuv::app
