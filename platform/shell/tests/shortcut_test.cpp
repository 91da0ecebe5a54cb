/*
 * Checks that shortcut texts are read into modifier bits and a key code, that the refusals keep
 * their exact wording, and that the key table and the parser agree. Spellings differ but the
 * parsed form does not, so shortcuts are compared by their parsed form.
 */
#include "platform/shell/shell.hpp"
#include "platform/shell/shortcut_keys.hpp"

#include <gtest/gtest.h>

namespace nuv::shell {
namespace {

// Appears only in the text for an unknown key, as the party to report it to.
constexpr std::string_view REPORT = "the NUV Davo developers";

TEST(Shortcut, ParsesModifiersAndKeys) {
    struct Case {
        const char* text;
        unsigned modifiers;
        const char* code;
    };
    // Names of one modifier fall on the same bit, so "Alt+Option+K" sets ALT once.
    // CommandOrControl is CONTROL here, while Cmd is SUPER. White space around a token is trimmed,
    // U+3000 and U+00A0 included, and a key may stand without modifiers.
    const Case cases[] = {
        {"CommandOrControl+Shift+Space", Shortcut::CONTROL | Shortcut::SHIFT, "Space"},
        {"ctrl + shift + space", Shortcut::CONTROL | Shortcut::SHIFT, "Space"},
        {"Alt+Option+K", Shortcut::ALT, "KeyK"},
        {"Super+Cmd+7", Shortcut::SUPER, "Digit7"},
        {"Shift+F12", Shortcut::SHIFT, "F12"},
        {"\u3000Ctrl\u00a0+\tKeyK ", Shortcut::CONTROL, "KeyK"},
        {"Ctrl+\\", Shortcut::CONTROL, "Backslash"},
        {"Ctrl+Esc", Shortcut::CONTROL, "Escape"},
        {"Ctrl+up", Shortcut::CONTROL, "ArrowUp"},
        {"Ctrl+arrowdown", Shortcut::CONTROL, "ArrowDown"},
        {"Numpad0", 0, "Numpad0"},
        {"Ctrl+/", Shortcut::CONTROL, "Slash"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_shortcut(c.text, REPORT);
        ASSERT_TRUE(parsed) << c.text << ": " << error_to_string(parsed.error());
        EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
        EXPECT_EQ(parsed->code, c.code) << c.text;
        EXPECT_FALSE(shortcut_keysym(parsed->code).empty()) << c.text;
    }
}

TEST(Shortcut, SameCombinationWhateverTheSpelling) {
    EXPECT_EQ(*parse_shortcut("Ctrl+Shift+Space", REPORT), *parse_shortcut("Shift+CommandOrControl+SPACE", REPORT));
    EXPECT_NE(*parse_shortcut("Ctrl+Shift+Space", REPORT), *parse_shortcut("Ctrl+Space", REPORT));
    // The text form is built from the parsed value, so it uses one fixed name for each part
    // whatever was typed.
    EXPECT_EQ(parse_shortcut("CmdOrCtrl+Shift+Space", REPORT)->to_string(), "Control+Shift+Space");
}

TEST(Shortcut, FailureTexts) {
    struct Case {
        const char* text;
        std::string message;
    };
    // The text is split at each plus sign, so "Ctrl++K" has an empty token in the middle. Messages
    // quote the whole text as given, but an unknown key is named after trimming: " Foo" becomes
    // "Foo".
    const Case cases[] = {
        {"Ctrl++K", "Found empty token while parsing hotkey: Ctrl++K"},
        {"", "Found empty token while parsing hotkey: "},
        {"Shift+K+J", "Invalid hotkey format: \"Shift+K+J\", an hotkey should have the modifiers first and only one main "
                      "key, for example: \"Shift + Alt + K\""},
        {"K+Shift", "Invalid hotkey format: \"K+Shift\", an hotkey should have the modifiers first and only one main "
                    "key, for example: \"Shift + Alt + K\""},
        {"Ctrl+Shift", "Invalid hotkey format: \"Ctrl+Shift\", an hotkey should have the modifiers first and only one "
                       "main key, for example: \"Shift + Alt + K\""},
        {"Ctrl+ Foo", "Couldn't recognize \"Foo\" as a valid key for hotkey, if you feel like it should be, please report "
                      "this to the NUV Davo developers"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_shortcut(c.text, REPORT);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(error_to_string(parsed.error()), c.message);
    }
}

// Each code in the table must itself be an accepted spelling and come back unchanged, so a key
// added to the table without the parser knowing it fails here.
TEST(Shortcut, EveryKeyHasAKeysym) {
    for (const auto& key : shortcut_keys()) {
        EXPECT_FALSE(key.keysym.empty()) << key.code;
        auto parsed = parse_shortcut(std::string("Ctrl+") + std::string(key.code), REPORT);
        ASSERT_TRUE(parsed) << key.code;
        EXPECT_EQ(parsed->code, key.code);
    }
}

}  // namespace
}  // namespace nuv::shell
