#pragma once
// Key names of global shortcuts: the W3C UI Events `code` of each key the parser knows and the X11 keysym
// name that grabs it.

#include <span>
#include <string_view>

namespace nuv::shell {

struct ShortcutKey {
    std::string_view code;    // "KeyK", "Space", "ArrowUp"
    std::string_view keysym;  // "k", "space", "Up"
};

std::span<const ShortcutKey> shortcut_keys();
// The keysym name of a key code, or "" for a code the parser does not produce.
std::string_view shortcut_keysym(std::string_view code);

}  // namespace nuv::shell
