// Shortcut text syntax: the text is cut at every "+" into tokens, each trimmed of white space; tokens compare
// without regard to case; modifier words come first, then exactly one key name.
//   Alt:      ALT, OPTION
//   Control:  CTRL, CONTROL, CMDORCTRL, CMDORCONTROL, COMMANDORCTRL, COMMANDORCONTROL
//   Shift:    SHIFT
//   Super:    SUPER, CMD, COMMAND
// Key names are W3C UI Events `code` values (KeyK, Digit7, F1..F24, Space, ArrowUp, Numpad0, ...) and the
// short forms A-Z, 0-9, ` - = [ ] \ ; ' , . / and UP, DOWN, LEFT, RIGHT, ESC.

#include "platform/shell/shell.hpp"
#include "platform/shell/shortcut_keys.hpp"

#include <fmt/format.h>

#include <array>
#include <string>
#include <vector>

namespace nuv::shell {

namespace {

// Turns shortcut text into modifier bits plus one canonical key code, and maps such a code to its
// keysym name. The parser cuts the text into trimmed views, upper-cases each, tries it as a
// modifier and then as a key; the first bad token ends the parse with an error. This table is the
// shared ground: word lookup returns its spelling of a code, so the later exact lookup of the
// keysym finds it. Nothing here changes after start-up.
constexpr auto KEYS = [] {
    return std::to_array<ShortcutKey>({
        {"KeyA", "a"}, {"KeyB", "b"}, {"KeyC", "c"}, {"KeyD", "d"}, {"KeyE", "e"}, {"KeyF", "f"}, {"KeyG", "g"},
        {"KeyH", "h"}, {"KeyI", "i"}, {"KeyJ", "j"}, {"KeyK", "k"}, {"KeyL", "l"}, {"KeyM", "m"}, {"KeyN", "n"},
        {"KeyO", "o"}, {"KeyP", "p"}, {"KeyQ", "q"}, {"KeyR", "r"}, {"KeyS", "s"}, {"KeyT", "t"}, {"KeyU", "u"},
        {"KeyV", "v"}, {"KeyW", "w"}, {"KeyX", "x"}, {"KeyY", "y"}, {"KeyZ", "z"},
        {"Digit0", "0"}, {"Digit1", "1"}, {"Digit2", "2"}, {"Digit3", "3"}, {"Digit4", "4"},
        {"Digit5", "5"}, {"Digit6", "6"}, {"Digit7", "7"}, {"Digit8", "8"}, {"Digit9", "9"},
        {"F1", "F1"}, {"F2", "F2"}, {"F3", "F3"}, {"F4", "F4"}, {"F5", "F5"}, {"F6", "F6"}, {"F7", "F7"},
        {"F8", "F8"}, {"F9", "F9"}, {"F10", "F10"}, {"F11", "F11"}, {"F12", "F12"}, {"F13", "F13"},
        {"F14", "F14"}, {"F15", "F15"}, {"F16", "F16"}, {"F17", "F17"}, {"F18", "F18"}, {"F19", "F19"},
        {"F20", "F20"}, {"F21", "F21"}, {"F22", "F22"}, {"F23", "F23"}, {"F24", "F24"},
        {"Space", "space"}, {"Enter", "Return"}, {"Tab", "Tab"}, {"Backspace", "BackSpace"},
        {"Delete", "Delete"}, {"Insert", "Insert"}, {"Home", "Home"}, {"End", "End"},
        {"PageUp", "Page_Up"}, {"PageDown", "Page_Down"}, {"ArrowUp", "Up"}, {"ArrowDown", "Down"},
        {"ArrowLeft", "Left"}, {"ArrowRight", "Right"}, {"Escape", "Escape"},
        {"Backquote", "grave"}, {"Minus", "minus"}, {"Equal", "equal"}, {"BracketLeft", "bracketleft"},
        {"BracketRight", "bracketright"}, {"Backslash", "backslash"}, {"Semicolon", "semicolon"},
        {"Quote", "apostrophe"}, {"Comma", "comma"}, {"Period", "period"}, {"Slash", "slash"},
        {"CapsLock", "Caps_Lock"}, {"NumLock", "Num_Lock"}, {"ScrollLock", "Scroll_Lock"},
        {"PrintScreen", "Print"}, {"Pause", "Pause"}, {"ContextMenu", "Menu"},
        {"Numpad0", "KP_0"}, {"Numpad1", "KP_1"}, {"Numpad2", "KP_2"}, {"Numpad3", "KP_3"}, {"Numpad4", "KP_4"},
        {"Numpad5", "KP_5"}, {"Numpad6", "KP_6"}, {"Numpad7", "KP_7"}, {"Numpad8", "KP_8"}, {"Numpad9", "KP_9"},
        {"NumpadAdd", "KP_Add"}, {"NumpadSubtract", "KP_Subtract"}, {"NumpadMultiply", "KP_Multiply"},
        {"NumpadDivide", "KP_Divide"}, {"NumpadDecimal", "KP_Decimal"}, {"NumpadEnter", "KP_Enter"},
        {"NumpadEqual", "KP_Equal"},
        {"AudioVolumeUp", "XF86AudioRaiseVolume"}, {"AudioVolumeDown", "XF86AudioLowerVolume"},
        {"AudioVolumeMute", "XF86AudioMute"}, {"MediaPlayPause", "XF86AudioPlay"},
        {"MediaStop", "XF86AudioStop"}, {"MediaTrackNext", "XF86AudioNext"},
        {"MediaTrackPrevious", "XF86AudioPrev"},
    });
}();

// A code named here must also be in KEYS, or parsing would yield a key for which shortcut_keysym
// finds nothing. Letters and digits need no entry, as key_of builds their codes directly.
struct ShortForm {
    std::string_view text;
    std::string_view code;
};

// Words are in upper case because key_of compares them with an already upper-cased token.
constexpr ShortForm SHORT_FORMS[] = {
    {"`", "Backquote"}, {"-", "Minus"}, {"=", "Equal"}, {"[", "BracketLeft"}, {"]", "BracketRight"},
    {"\\", "Backslash"}, {";", "Semicolon"}, {"'", "Quote"}, {",", "Comma"}, {".", "Period"}, {"/", "Slash"},
    {"UP", "ArrowUp"}, {"DOWN", "ArrowDown"}, {"LEFT", "ArrowLeft"}, {"RIGHT", "ArrowRight"}, {"ESC", "Escape"},
};

// Changes ASCII letters only, whatever the locale, so punctuation and the bytes of multi-byte
// characters pass through unaltered.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Length of the white-space character that starts (or, with `back`, ends) `s`, or 0.
std::size_t space_at(std::string_view s, bool back) {
    if (s.empty()) return 0;
    auto ascii = [](unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d); };
    if (back ? ascii(static_cast<unsigned char>(s.back())) : ascii(static_cast<unsigned char>(s.front()))) return 1;
    static constexpr std::string_view WIDE[] = {
        "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
        "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
    // In UTF-8 these take two or three bytes, for example two for U+00A0. Matching the whole
    // sequence and returning its length lets trim remove complete characters.
    for (auto w : WIDE) {
        if (back ? s.ends_with(w) : s.starts_with(w)) return w.size();
    }
    return 0;
}

// Returns a view into the caller's text, without copying. Each pass removes at least one byte, so
// the loops end; text that is all white space becomes empty.
std::string_view trim(std::string_view s) {
    while (std::size_t n = space_at(s, false)) s.remove_prefix(n);
    while (std::size_t n = space_at(s, true)) s.remove_suffix(n);
    return s;
}

// Expects an upper-cased word. CMD alone means Super, while CMDORCTRL means Control. An empty
// result is no error yet: the caller then tries the word as a key.
std::optional<unsigned> modifier_of(const std::string& word) {
    if (word == "ALT" || word == "OPTION") return Shortcut::ALT;
    if (word == "CTRL" || word == "CONTROL" || word == "CMDORCTRL" || word == "CMDORCONTROL" ||
        word == "COMMANDORCTRL" || word == "COMMANDORCONTROL") {
        return Shortcut::CONTROL;
    }
    if (word == "SHIFT") return Shortcut::SHIFT;
    if (word == "SUPER" || word == "CMD" || word == "COMMAND") return Shortcut::SUPER;
    return std::nullopt;
}

// Tries single letters and digits, then short forms, then full codes. "K" gives "KeyK", "7" gives
// "Digit7", and "[" falls through to the short forms and gives "BracketLeft".
std::optional<std::string> key_of(std::string_view token, const std::string& word) {
    if (word.size() == 1) {
        char c = word[0];
        if (c >= 'A' && c <= 'Z') return std::string("Key") + c;
        if (c >= '0' && c <= '9') return std::string("Digit") + c;
    }
    for (const auto& form : SHORT_FORMS) {
        if (word == form.text) return std::string(form.code);
    }
    for (const auto& key : KEYS) {
        // The word is in upper case but the table is not, so the code is raised for the comparison
        // and returned as the table spells it: "capslock" yields "CapsLock".
        if (upper(key.code) == word) return std::string(key.code);
    }
    (void)token;
    return std::nullopt;
}

}  // namespace

// The span refers to a table with static storage, so it stays valid for the whole run.
std::span<const ShortcutKey> shortcut_keys() { return KEYS; }

// Case matters here, unlike in parsing: "KeyK" gives "k", but "keyk" gives an empty view.
std::string_view shortcut_keysym(std::string_view code) {
    for (const auto& key : KEYS) {
        if (key.code == code) return key.keysym;
    }
    return {};
}

// The modifier order is fixed, so equal shortcuts give equal text however they were typed: "Shift
// + Alt + K" becomes "Alt+Shift+KeyK". parse_shortcut accepts these words, so its results can be
// written out and parsed again.
std::string Shortcut::to_string() const {
    std::string out;
    if (modifiers & CONTROL) out += "Control+";
    if (modifiers & ALT) out += "Alt+";
    if (modifiers & SHIFT) out += "Shift+";
    if (modifiers & SUPER) out += "Super+";
    return out + code;
}

Result<Shortcut> parse_shortcut(std::string_view text, std::string_view report_address) {
    std::vector<std::string_view> tokens;
    for (std::size_t start = 0;;) {
        std::size_t plus = text.find('+', start);
        tokens.push_back(trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
        if (plus == std::string_view::npos) break;
        // After a trailing plus, start equals the text's length; find then fails and substr gives
        // an empty view, so "K+" yields "K" and an empty token.
        start = plus + 1;
    }
    auto invalid = [&] {
        return fail(fmt::format("Invalid hotkey format: \"{}\", an hotkey should have the modifiers first and only one "
                                "main key, for example: \"Shift + Alt + K\"",
                                text));
    };
    Shortcut shortcut;
    bool have_key = false;
    for (auto token : tokens) {
        // Checked before the key rule, so "K+" and empty text both report an empty token. A plus
        // sign can't name a key; "NumpadAdd" does that for the keypad.
        if (token.empty()) return fail(fmt::format("Found empty token while parsing hotkey: {}", text));
        std::string word = upper(token);
        // Once a key is found, any further token is an error, even a modifier: "K+Shift" fails
        // here.
        if (have_key) return invalid();
        if (auto modifier = modifier_of(word)) {
            // Combining bits makes a repeated modifier harmless: "Ctrl+Control+K" equals "Ctrl+K".
            shortcut.modifiers |= *modifier;
            continue;
        }
        auto key = key_of(token, word);
        if (!key) {
            return fail(fmt::format("Couldn't recognize \"{}\" as a valid key for hotkey, if you feel like it should be, "
                                    "please report this to {}",
                                    token, report_address));
        }
        shortcut.code = std::move(*key);
        have_key = true;
    }
    // Reached with modifiers only, such as "Shift+Alt".
    if (!have_key) return invalid();
    return shortcut;
}

}  // namespace nuv::shell
