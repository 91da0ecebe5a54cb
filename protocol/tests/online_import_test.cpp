/*
 * Checks how online import actions go to and from JSON along three paths: text read directly, a
 * value parsed beforehand as the interface hands it over, and a named argument taken out of a
 * command's arguments. An action is a variant whose object names its alternative under the action
 * key, and the Apify alternative nests a second variant of the same kind under request.
 * GoldenTexts fixes what is written, Reads what is accepted and Refusals the errors with their
 * positions. The small builder functions supply shared inputs, and no state passes between tests.
 */
#include "protocol/online_import.hpp"
#include "protocol/json/args.hpp"
#include "protocol/json/text.hpp"

#include "protocol/tests/sample.hpp"

#include <gtest/gtest.h>

namespace {

using namespace nuv;
using namespace nuv::protocol;
namespace oi = protocol::online_import;
namespace ap = protocol::apify_action;

// The interface's argument: a parsed value in which a repeated key holds its last occurrence.
std::expected<OnlineImportAction, json::ReadError> from_interface(std::string_view text) {
    // A repeated key gets through the parse here, while read_text reports it as a duplicate field.
    // value() throws if the text is not JSON, so the returned expected carries only errors from
    // reading the action itself.
    return json::read_value<OnlineImportAction>(json::parse(text, {json::Duplicates::LastWins, false}).value());
}

// The two false flags are drive and user_access. Reads compares this connection with an input that
// has no user_access key, so the second false is also that key's default.
Connection github() { return Connection{Platform::Github, false, false, "", ""}; }

// The default request writes as method GET with empty strings and lists, a null body and allow_lan
// false; GoldenTexts spells this out in full.
ApiConfig blank_api() { return ApiConfig{ApiRequest{}, "", {}, std::nullopt, std::nullopt}; }

// The written text is compared character by character, so a renamed, reordered or added field
// fails here even if reading still works.
TEST(OnlineImport, GoldenTexts) {
    struct Case {
        OnlineImportArgs args;
        const char* text;
    };
    // The last member is the API configuration. It is empty here, and the copy made next changes
    // only the platform and that member.
    Source rss{"", "", Connection{Platform::Rss, false, false, "", ""}, {}, "", SourceSchedule::Daily, "09:00", false,
               std::nullopt};
    Source api = rss;
    api.connection.platform = Platform::Api;
    api.api = blank_api();
    // The outer action key belongs to the arguments and the inner one names the alternative, hence
    // {"action":{"action":...}}. Unset optionals such as platform, secret and body are written as
    // null; only a source's api loses its key. A default json::Value is null as well, so response
    // and input come out as null. GetConnection has no fields and writes nothing but its tag.
    const Case cases[] = {
        {{oi::List{Platform::Rss}}, R"({"action":{"action":"list","platform":"rss"}})"},
        {{oi::AccountLogin{std::nullopt, "a", "s", true}},
         R"({"action":{"action":"account_login","platform":null,"app_id":"a","app_secret":"s","drive":true}})"},
        {{oi::Browse{std::nullopt, github(), std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
         R"({"action":{"action":"browse","id":null,"connection":{"platform":"github","drive":false,"user_access":false,"app_id":"","address":""},"secret":null,"auth_session":null,"parent":null,"cursor":null}})"},
        {{oi::Save{rss, std::nullopt, std::nullopt}},
         R"({"action":{"action":"save","source":{"id":"","name":"","connection":{"platform":"rss","drive":false,"user_access":false,"app_id":"","address":""},"resources":[],"directory":"","schedule":"daily","daily_time":"09:00","paused":false},"secret":null,"auth_session":null}})"},
        {{oi::ApiPreview{blank_api(), json::Value()}},
         R"({"action":{"action":"api_preview","config":{"request":{"method":"GET","url":"","query":[],"headers":[],"secret_header":"","body":null,"allow_lan":false},"records_path":"","fields":[],"dedup_field":null,"cleanup":null},"response":null}})"},
        {{oi::Apify{"", std::nullopt, ap::GetConnection{}}},
         R"({"action":{"action":"apify","token":"","connection":null,"request":{"action":"get_connection"}}})"},
        {{oi::Apify{"t", "c", ap::Import{"r", "", 0, true, ApifyMapping{}}}},
         R"({"action":{"action":"apify","token":"t","connection":"c","request":{"action":"import","run":"r","directory":"","offset":0,"preset":true,"mapping":{"title":null,"url":null,"id":null,"content":[]}}}})"},
        {{oi::Apify{"t", std::nullopt, ap::SaveConnection{"n", "a", "ref", json::Value(), "d", SourceSchedule::Manual, "", false}}},
         R"({"action":{"action":"apify","token":"t","connection":null,"request":{"action":"save_connection","name":"n","actor":"a","reference":"ref","input":null,"directory":"d","schedule":"manual","daily_time":"","paused":false}}})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json::to_text(c.args), c.text);
        // to_text and to_value are two ways to write the same arguments. Comparing the second with
        // the parsed expected text makes sure that they agree.
        EXPECT_EQ(json::to_value(c.args), json::parse(c.text).value()) << c.text;
    }
    // A source with an API configuration ends with "api"; a source without writes no "api" key.
    EXPECT_TRUE(json::to_text(api).ends_with(R"(,"api":{"request":{"method":"GET","url":"","query":[],"headers":[],"secret_header":"","body":null,"allow_lan":false},"records_path":"","fields":[],"dedup_field":null,"cleanup":null}})"));
}

// These inputs depart from the written form: alias names, another key order, unknown keys, missing
// optionals, and numbers or arrays in place of names and objects.
TEST(OnlineImport, Reads) {
    struct Case {
        const char* text;
        // Members missing from the text appear here as their defaults: nullopt for optionals, and
        // for SaveConnection a manual schedule, an empty daily_time and paused false. A Source has
        // no such default for daily_time, as Refusals shows.
        OnlineImportAction expected;
    };
    // A tag may be a number: counting from 0, list is 4, and import is 9 among the nested
    // requests. In an array the tag comes first and the fields follow in order, so ["remove","s"]
    // gives Remove{"s"}; in an object the tag may also follow the fields. A platform may be a map
    // whose one key holds null. 18446744073709551615 is 2^64 - 1, the largest offset a u64 can
    // hold.
    const Case cases[] = {
        {R"({"action":"feishu_login","app_id":"a","app_secret":"s","drive":false})", oi::AccountLogin{std::nullopt, "a", "s", false}},
        {R"({"session":"x","action":"feishu_login_status"})", oi::AccountLoginStatus{"x"}},
        {R"({"action":"cancel_feishu_login","session":"x"})", oi::CancelAccountLogin{"x"}},
        {R"({"action":"account_login","platform":{"lark":null},"app_id":"a","app_secret":"s","drive":true})", oi::AccountLogin{Platform::Lark, "a", "s", true}},
        {R"({"action":"browse","connection":{"platform":"github","drive":false,"app_id":"","address":""}})",
         oi::Browse{std::nullopt, github(), std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {R"({"action":"api_preview","config":{"request":{"method":"POST","url":"u","query":[["a","1"]],"headers":[],"secret_header":"","allow_lan":true},"records_path":"","fields":[]},"response":null})",
         oi::ApiPreview{ApiConfig{ApiRequest{ApiMethod::Post, "u", {{"a", "1"}}, {}, "", std::nullopt, true}, "", {}, std::nullopt, std::nullopt}, json::Value()}},
        {R"({"action":"history","id":"s","page":3})", oi::History{"s"}},
        {R"({"id":"s","retry":true,"action":"run"})", oi::Run{"s", true}},
        {R"({"action":4,"platform":"rss"})", oi::List{Platform::Rss}},
        {R"(["remove","s"])", oi::Remove{"s"}},
        {R"({"action":"save","source":{"id":"","name":"","connection":{"platform":"api","drive":false,"app_id":"","address":""},"resources":[],"directory":"","schedule":"manual","daily_time":"09:00","paused":false,"api":null}})",
         oi::Save{Source{"", "", Connection{Platform::Api, false, false, "", ""}, {}, "", SourceSchedule::Manual, "09:00", false, std::nullopt}, std::nullopt, std::nullopt}},
        {R"({"action":"apify","token":"","request":{"action":"get_connection","run":"r"}})", oi::Apify{"", std::nullopt, ap::GetConnection{}}},
        {R"({"action":"apify","token":"","request":{"action":"save_connection","name":"n","actor":"a","reference":"r","input":{"x":1},"directory":"d"}})",
         oi::Apify{"", std::nullopt, ap::SaveConnection{"n", "a", "r", json::parse(R"({"x":1})").value(), "d", SourceSchedule::Manual, "", false}}},
        {R"({"action":"apify","token":"","request":{"action":"import","run":"r","directory":"","offset":0,"preset":true,"mapping":{"title":null,"url":null,"id":null,"content":[]}}})",
         oi::Apify{"", std::nullopt, ap::Import{"r", "", 0, true, ApifyMapping{}}}},
        {R"({"action":"apify","token":"","request":{"action":"import","run":"r","directory":"","offset":18446744073709551615,"preset":false,"mapping":{"content":["/a"]}}})",
         oi::Apify{"", std::nullopt, ap::Import{"r", "", 18446744073709551615u, false, ApifyMapping{std::nullopt, std::nullopt, std::nullopt, {"/a"}}}}},
        {R"({"action":"apify","token":"","request":[9,"r","",1,false,[null,"/u",null,[]]]})",
         oi::Apify{"", std::nullopt, ap::Import{"r", "", 1, false, ApifyMapping{std::nullopt, "/u", std::nullopt, {}}}}},
    };
    for (const Case& c : cases) {
        auto a = json::read_text<OnlineImportAction>(c.text);
        // This has to come before *a, since dereferencing an expected that holds an error is
        // undefined. It also ends the test at the first refused text.
        ASSERT_TRUE(a) << c.text << ": " << a.error().to_string();
        EXPECT_EQ(*a, c.expected) << c.text;
    }
    // The interface's blank source reads for every platform.
    for (const char* p : {"feishu", "lark", "notion", "yuque", "github", "gitlab", "dingtalk", "ima", "rss", "apify"}) {
        // The raw string is cut in two around the platform name. Both user_access and api are left
        // out and must fall back to their defaults. The api platform is not in the list because
        // its source carries a configuration and is checked separately below.
        std::string text = std::string(R"({"action":"save","source":{"id":"","name":"","connection":{"platform":")") + p +
                           R"(","drive":false,"app_id":"","address":""},"resources":[],"directory":"","schedule":"manual","daily_time":"09:00","paused":false},"secret":null})";
        EXPECT_TRUE(from_interface(text)) << p;
    }
    // Here fields comes before records_path, unlike in the written text, and body, dedup_field and
    // cleanup are explicit nulls; both have to be accepted.
    EXPECT_TRUE(from_interface(R"({"action":"save","source":{"id":"","name":"","connection":{"platform":"api","drive":false,"app_id":"","address":""},"resources":[],"directory":"","schedule":"manual","daily_time":"09:00","paused":false,"api":{"request":{"method":"GET","url":"","query":[],"headers":[],"secret_header":"","body":null,"allow_lan":false},"fields":[],"records_path":"","dedup_field":null,"cleanup":null}}})"));
}

// Columns count from 1. A wrong value is placed where it starts: ten characters precede "Run" in
// the first case, so it is at column 11. A missing field is placed at the start of the object that
// lacks it. A duplicate is placed at the value of the second occurrence, so the repeated action,
// whose key starts at column 17, is reported at 26.
TEST(OnlineImport, Refusals) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The unknown variant message lists sixteen names but indexes end below 13, because the three
    // aliases share the numbers of their main names. Platforms take no number, so 8 is refused
    // there. The length of an array action leaves out the tag: ["run","s"] counts as 1 of 2. A
    // missing response or input is an error although null is a valid value for it. A mapping needs
    // content, while title, url and id may be absent.
    const Case cases[] = {
        {R"({"action":"Run","id":"s","retry":true})",
         "unknown variant `Run`, expected one of `apify`, `account_login`, `feishu_login`, `account_login_status`, "
         "`feishu_login_status`, `cancel_account_login`, `cancel_feishu_login`, `list`, `browse`, `api_sample`, "
         "`api_preview`, `save`, `run`, `cancel`, `remove`, `history` at line 1 column 11"},
        {R"({"action":"run","id":"s"})", "missing field `retry` at line 1 column 1"},
        {R"({"id":"s"})", "missing field `action` at line 1 column 1"},
        {R"({"action":"run","action":"run","id":"s","retry":true})", "duplicate field `action` at line 1 column 26"},
        {R"({"action":"run","id":"s","id":"t","retry":true})", "duplicate field `id` at line 1 column 31"},
        {R"({"action":13,"id":"s"})", "invalid value: integer `13`, expected variant index 0 <= i < 13 at line 1 column 11"},
        {R"({"action":true})", "invalid type: boolean `true`, expected variant identifier at line 1 column 11"},
        {R"("run")", "invalid type: string \"run\", expected internally tagged enum Action at line 1 column 1"},
        {R"({"action":"run","id":null,"retry":true})", "invalid type: null, expected a string at line 1 column 22"},
        {R"({"action":"run","id":"s","retry":1})", "invalid type: integer `1`, expected a boolean at line 1 column 34"},
        {R"({"action":"api_preview","config":{"request":{"method":"GET","url":"","query":[],"headers":[],"secret_header":"","allow_lan":false},"records_path":"","fields":[]}})",
         "missing field `response` at line 1 column 1"},
        {R"({"action":"list"})", "missing field `platform` at line 1 column 1"},
        {R"({"action":"list","platform":"RSS"})",
         "unknown variant `RSS`, expected one of `feishu`, `lark`, `notion`, `yuque`, `github`, `gitlab`, `dingtalk`, "
         "`ima`, `rss`, `apify`, `api` at line 1 column 29"},
        {R"({"action":"list","platform":8})", "invalid type: integer `8`, expected string or map at line 1 column 29"},
        {R"({"action":"list","platform":{"rss":null,"api":null}})", "invalid value: map, expected map with a single key at line 1 column 29"},
        {R"({"action":"browse","connection":{"platform":"rss","drive":false,"app_id":""}})", "missing field `address` at line 1 column 33"},
        {R"({"action":"browse","connection":"rss"})", "invalid type: string \"rss\", expected struct Connection at line 1 column 33"},
        {R"({"action":"api_sample","request":{"method":"get","url":"","query":[],"headers":[],"secret_header":"","allow_lan":false}})",
         "unknown variant `get`, expected `GET` or `POST` at line 1 column 44"},
        {R"({"action":"api_sample","request":{"method":"GET","url":"","query":[],"headers":[],"secret_header":""}})", "missing field `allow_lan` at line 1 column 34"},
        {R"({"action":"api_sample","request":{"method":"GET","url":"","query":[],"headers":[],"allow_lan":false}})", "missing field `secret_header` at line 1 column 34"},
        {R"({"action":"api_sample","request":{"method":"GET","url":"","query":[["a"]],"headers":[],"secret_header":"","allow_lan":false}})",
         "invalid length 1, expected a tuple of size 2 at line 1 column 68"},
        {R"({"action":"api_sample","request":{"method":"GET","url":"","query":[["a","b","c"]],"headers":[],"secret_header":"","allow_lan":false}})",
         "invalid length 3, expected 2 elements in sequence at line 1 column 68"},
        {R"({"action":"api_sample","request":{"method":"GET","url":"","query":["a"],"headers":[],"secret_header":"","allow_lan":false}})",
         "invalid type: string \"a\", expected a tuple of size 2 at line 1 column 68"},
        {R"({"action":"save","source":{"id":"","name":"","connection":{"platform":"rss","drive":false,"app_id":"","address":""},"resources":[],"directory":"","schedule":"daily","paused":false}})",
         "missing field `daily_time` at line 1 column 27"},
        {R"({"action":"save","source":{"id":"","name":"","connection":{"platform":"rss","drive":false,"app_id":"","address":""},"resources":[],"directory":"","schedule":"weekly","daily_time":"","paused":false}})",
         "unknown variant `weekly`, expected one of `manual`, `half_hourly`, `hourly`, `every_six_hours`, `every_twelve_hours`, `daily` at line 1 column 158"},
        {R"({"action":"apify","token":"","request":{"action":"import","run":"r","directory":"","offset":-1,"preset":true,"mapping":{"content":[]}}})",
         "invalid value: integer `-1`, expected u64 at line 1 column 93"},
        {R"({"action":"apify","token":"","request":{"action":"import","run":"r","directory":"","offset":2.0,"preset":true,"mapping":{"content":[]}}})",
         "invalid type: floating point `2.0`, expected u64 at line 1 column 93"},
        {R"({"action":"apify","token":"","request":{"action":"import","run":"r","directory":"","offset":"1","preset":true,"mapping":{"content":[]}}})",
         "invalid type: string \"1\", expected u64 at line 1 column 93"},
        {R"({"action":"apify","token":"","request":{"action":"import","run":"r","directory":"","offset":0,"preset":true,"mapping":{"title":"/t"}}})",
         "missing field `content` at line 1 column 119"},
        {R"({"action":"apify","token":"","request":{"action":"import","run":"r","directory":"","offset":0,"preset":true,"mapping":[null,null,null,[],1]}})",
         "invalid length 5, expected 4 elements in sequence at line 1 column 119"},
        {R"({"action":"apify","token":"","request":{"action":"save_connection","name":"n","actor":"a","reference":"r","directory":"d"}})",
         "missing field `input` at line 1 column 40"},
        {R"({"action":"apify","token":"","request":{"action":"store","search":""}})", "missing field `offset` at line 1 column 40"},
        {R"({"action":"apify","token":"","request":{"action":"sync"}})",
         "unknown variant `sync`, expected one of `store`, `get_connection`, `save_connection`, `remove_connection`, "
         "`describe`, `start`, `status`, `cancel`, `preview`, `import` at line 1 column 50"},
        {R"({"action":"apify","token":"","request":{"action":10}})", "invalid value: integer `10`, expected variant index 0 <= i < 10 at line 1 column 50"},
        {R"({"action":"apify","token":"","request":["get_connection",1]})", "invalid length 1, expected 0 elements in sequence at line 1 column 40"},
        {R"({"action":"apify","token":"","request":null})", "invalid type: null, expected internally tagged enum ApifyAction at line 1 column 40"},
        {R"({"action":"apify","token":""})", "missing field `request` at line 1 column 1"},
        {R"(["run","s"])", "invalid length 1, expected struct variant Action::Run with 2 elements at line 1 column 1"},
        {R"([])", "missing field `action` at line 1 column 1"},
    };
    for (const Case& c : cases) {
        auto r = json::read_text<OnlineImportAction>(c.text);
        // Must hold before error() is called, which is undefined on an expected that contains an
        // action.
        ASSERT_FALSE(r) << c.text;
        // The whole message is compared, so the wording, the order of the listed names and the
        // column are all fixed by this table.
        EXPECT_EQ(r.error().to_string(), c.error) << c.text;
    }
}

TEST(OnlineImport, InterfaceArgumentAndRequestArguments) {
    // The interface must name the action; a request frame may number it.
    auto numbered = from_interface(R"({"action":4,"platform":"rss"})");
    ASSERT_FALSE(numbered);
    // The value was parsed beforehand, so the reader has no text position to give and the message
    // ends without a line and column.
    EXPECT_EQ(numbered.error().to_string(), "invalid type: integer `4`, expected variant identifier");
    auto alias = from_interface(R"({"action":"feishu_login","app_id":"a","app_secret":"s","drive":true})");
    ASSERT_TRUE(alias);
    // The alias exists on the reading side only: the output has the main name, and the absent
    // platform becomes null.
    EXPECT_EQ(json::to_text(*alias), R"({"action":"account_login","platform":null,"app_id":"a","app_secret":"s","drive":true})");

    // The number 4 again selects list, this time inside the arguments of a request, and the
    // unknown extra key is skipped.
    auto args = json::read_text<OnlineImportArgs>(R"({"extra":1,"action":{"action":4,"platform":"rss"}})");
    ASSERT_TRUE(args) << args.error().to_string();
    EXPECT_EQ(args->action, OnlineImportAction{oi::List{Platform::Rss}});
    struct Case {
        const char* text;
        const char* error;
    };
    // The arguments have to be an object; the array form that actions accept is refused. In the
    // last case the action is not nested, so the outer key finds the string "list" where a tagged
    // object is needed. The duplicate is reported at the second value: ten characters, a
    // 28-character action and another ten for the comma, key and colon put it at column 49.
    const Case refused[] = {
        {R"([{"action":"list","platform":"rss"}])", "invalid type: sequence, expected struct variant Operation::OnlineImport at line 1 column 1"},
        {R"({})", "missing field `action` at line 1 column 1"},
        {R"({"action":{"action":"cancel","id":"s"},"action":{"action":"cancel","id":"s"}})", "duplicate field `action` at line 1 column 49"},
        {R"({"action":"list"})", "invalid type: string \"list\", expected internally tagged enum Action at line 1 column 11"},
    };
    for (const Case& c : refused) {
        auto r = json::read_text<OnlineImportArgs>(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().to_string(), c.error) << c.text;
    }
}

TEST(OnlineImport, RoundTrips) {
    // Actions and nested requests are variants, so they are checked for each alternative rather
    // than once for the type.
    samples::expect_every_alternative_round_trips<OnlineImportAction>();
    samples::expect_every_alternative_round_trips<ApifyAction>();
    samples::expect_round_trips<Source, Connection, ApiConfig, ApiRequest, ApiCleanup, ApifyMapping, OnlineImportArgs>();
}

TEST(OnlineImport, TheCommandsArgumentError) {
    auto args = json::parse(R"({"action":{"action":"run","id":"s"}})", {json::Duplicates::LastWins, false}).value();
    // The parsed value is moved into the command, so args must not be read after this. The name
    // given here is the one the error message quotes.
    json::CommandArgs command("online_import", std::move(args));
    auto action = command.get<OnlineImportAction>("action");
    ASSERT_FALSE(action);
    // The reader's own message follows a prefix that names the argument and the command. As with
    // from_interface, the value was already parsed, so no position is given.
    EXPECT_EQ(action.error().message(), "invalid args `action` for command `online_import`: missing field `retry`");
}

}  // namespace
