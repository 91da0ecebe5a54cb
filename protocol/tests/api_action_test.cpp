/*
 * Fixes how API actions are written, which inputs are accepted and how the others are refused. An
 * action is tagged by "action", and the scope nested in one of them by its own "type", so many
 * cases exercise two tags at once. Most reading goes straight from text; the last test goes
 * through a parsed value, where the rules for order numbers are stricter for the action than for
 * the scope.
 */
#include "protocol/api_action.hpp"
#include "protocol/json/text.hpp"

#include <gtest/gtest.h>

namespace {

using namespace nuv;
using protocol::ApiAction;
using protocol::ApiScope;
namespace act = protocol::api_action;

// Stands for a command that arrives as a parsed value instead of text. Malformed JSON makes
// value() throw, so only the typed read's errors reach the caller.
std::expected<ApiAction, json::ReadError> from_command(std::string_view text) {
    return json::read_value<ApiAction>(json::parse(text, {json::Duplicates::LastWins, false}).value());
}

// Absent options are written as null rather than left out, so a web start without arguments still
// shows host and port. A default scope is written as "all", without a paths key.
TEST(ApiAction, WritesTagFirstAndAbsentFieldsAsNull) {
    EXPECT_EQ(json::to_text(ApiAction{act::Status{}}), R"({"action":"status"})");
    EXPECT_EQ(json::to_text(ApiAction{act::WebStart{}}), R"({"action":"web_start","host":null,"port":null})");
    EXPECT_EQ(json::to_text(ApiAction{act::Autostart{}}), R"({"action":"autostart","enabled":null})");
    EXPECT_EQ(json::to_text(ApiAction{act::UpdateKeyScope{"k1", ApiScope{protocol::api_scope::Folders{{"/a", "/b"}}}}}),
              R"({"action":"update_key_scope","id":"k1","scope":{"type":"folders","paths":["/a","/b"]}})");
    EXPECT_EQ(json::to_text(ApiAction{act::UpdateKeyScope{"k1", ApiScope{}}}),
              R"({"action":"update_key_scope","id":"k1","scope":{"type":"all"}})");
    ApiAction scoped{act::CreateScopedKey{"n", {"/x"}}};
    // Compares the tree built directly with the one parsed from the written text, so the two
    // writers cannot drift apart for an action with a list.
    EXPECT_EQ(json::to_value(scoped), json::parse(json::to_text(scoped)).value());
}

// The tag may follow the fields that belong to it, so a reader cannot choose the action until it
// has found the tag.
TEST(ApiAction, ReadsTheTagWhereverItStands) {
    struct Case {
        const char* text;
        ApiAction expected;
    };
    // Port 0 is a value and stays distinct from an absent port. Number 3 is web_code, counting
    // status as 0. In the array form the tag comes first and the fields follow by position; the
    // scope [1,["/p"]] is thus the folders kind with one path. Extra keys are ignored beside
    // "status" and the "all" scope, but not beside folders, as the refusals show.
    const Case cases[] = {
        {R"({"action":"status"})", act::Status{}},
        {R"({"action":"status","host":"x"})", act::Status{}},
        {R"({"host":null,"action":"web_start"})", act::WebStart{}},
        {R"({"port":0,"action":"web_start"})", act::WebStart{std::nullopt, 0}},
        {R"({"action":"start","host":null})", act::Start{}},
        {R"({"action":"autostart"})", act::Autostart{}},
        {R"({"action":"copy_key"})", act::CopyKey{}},
        {R"({"action":3})", act::WebCode{}},
        {R"(["web_start",null,8080])", act::WebStart{std::nullopt, 8080}},
        {R"(["list_keys"])", act::ListKeys{}},
        {R"({"action":"update_key_scope","id":"k","scope":{"type":"folders","paths":[]}})",
         act::UpdateKeyScope{"k", ApiScope{protocol::api_scope::Folders{}}}},
        {R"({"action":"update_key_scope","id":"k","scope":{"paths":["/p"],"type":"all"}})", act::UpdateKeyScope{"k", {}}},
        {R"({"action":"update_key_scope","id":"k","scope":[1,["/p"]]})",
         act::UpdateKeyScope{"k", ApiScope{protocol::api_scope::Folders{{"/p"}}}}},
    };
    // Only the text route is used here, because one of the cases names its action by number and a
    // parsed value does not allow that.
    for (const Case& c : cases) {
        auto a = json::read_text<ApiAction>(c.text);
        ASSERT_TRUE(a) << c.text << ": " << a.error().to_string();
        EXPECT_EQ(*a, c.expected) << c.text;
    }
}

// Messages are matched whole, so renaming, adding or reordering an action changes the expected
// list of names and the index limit.
TEST(ApiAction, Refusals) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Port 70000 exceeds the 16-bit limit of 65535 and is an invalid value, while 8080.5 is an
    // invalid type. There are 17 actions, so the highest index is 16 and 17 is refused. Array
    // lengths leave out the tag: ["web_start",null] counts as 1 of 2. A field missing from the
    // scope is reported at column 47, where the scope's object opens, not at the start of the
    // action.
    const Case cases[] = {
        {R"({"action":"web_start","port":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 30"},
        {R"({"action":"web_start","port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 30"},
        {R"({"action":"web_start","port":8080.5})", "invalid type: floating point `8080.5`, expected u16 at line 1 column 30"},
        {R"({"action":"configure","host":"h"})", "missing field `port` at line 1 column 1"},
        {R"({"action":"configure","host":null,"port":1})", "invalid type: null, expected a string at line 1 column 30"},
        {R"({"action":"web_set_access_code"})", "missing field `required` at line 1 column 1"},
        {R"({"action":"status","action":"status"})", "duplicate field `action` at line 1 column 29"},
        {R"({"action":"Status"})",
         "unknown variant `Status`, expected one of `status`, `web_start`, `web_stop`, `web_code`, `web_rotate_code`, "
         "`web_set_access_code`, `web_set_external_url`, `start`, `stop`, `configure`, `list_keys`, `copy_key`, "
         "`create_key`, `create_scoped_key`, `update_key_scope`, `revoke_key`, `autostart` at line 1 column 11"},
        {R"({"action":17})", "invalid value: integer `17`, expected variant index 0 <= i < 17 at line 1 column 11"},
        {R"({"host":"h"})", "missing field `action` at line 1 column 1"},
        {R"([])", "missing field `action` at line 1 column 1"},
        {R"(["web_start",null])", "invalid length 1, expected struct variant ApiAction::WebStart with 2 elements at line 1 column 1"},
        {R"(["list_keys",1])", "invalid length 1, expected 0 elements in sequence at line 1 column 1"},
        {R"(true)", "invalid type: boolean `true`, expected internally tagged enum ApiAction at line 1 column 1"},
        {R"({"action":"update_key_scope","id":"k","scope":{"type":"folders","paths":[],"x":1}})",
         "unknown field `x`, expected `paths` at line 1 column 80"},
        {R"({"action":"update_key_scope","id":"k","scope":{"paths":[]}})", "missing field `type` at line 1 column 47"},
        {R"({"action":"update_key_scope","id":"k","scope":{"type":"folders"}})", "missing field `paths` at line 1 column 47"},
        {R"({"action":"update_key_scope","id":"k"})", "missing field `scope` at line 1 column 1"},
        // The tag is a name, never a map.
        {R"({"action":{"status":null}})", "invalid type: map, expected variant identifier at line 1 column 11"},
        {R"({"action":"update_key_scope","id":"k","scope":{"type":{"all":null}}})",
         "invalid type: map, expected variant identifier at line 1 column 55"},
    };
    for (const Case& c : cases) {
        auto r = json::read_text<ApiAction>(c.text);
        // The assertion ends the test on an unexpected success, before error() is called on a
        // result that holds none.
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().to_string(), c.error) << c.text;
    }
}

TEST(ApiAction, OrderNumbersOnlyFromText) {
    // The interface must name the action; a scope may still be given by number.
    auto a = from_command(R"({"action":3})");
    // The number that reads as web_code from text must fail here. The message carries no line or
    // column, unlike the refusals read from text.
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().to_string(), "invalid type: integer `3`, expected variant identifier");
    // The scope keeps accepting numbers on this route: 0 is "all", which equals a default scope.
    auto b = from_command(R"({"action":"update_key_scope","id":"k","scope":{"type":0}})");
    ASSERT_TRUE(b) << b.error().to_string();
    // The outer parentheses are needed because the macro would otherwise split its arguments at
    // the comma inside the braces.
    EXPECT_EQ(*b, (ApiAction{act::UpdateKeyScope{"k", {}}}));
}

}  // namespace
