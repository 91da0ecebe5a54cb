/*
 * Pins the JSON form of CLI replies, where "type" names the variant and "data" holds its payload.
 * GoldenTexts checks the exact output for all nine variants, both as text and as a value tree.
 * Reads covers the looser inputs that are accepted, such as swapped keys, numeric tags and arrays
 * in place of objects, and Refusals fixes the error wording. RoundTrips then runs the variant and
 * its main structs through sample values, so a changed field usually needs edits in several of
 * these tests.
 */
#include "protocol/cli_response.hpp"
#include "protocol/json/text.hpp"
#include "protocol/tests/sample.hpp"

#include <gtest/gtest.h>

namespace {

using namespace nuv;
using namespace nuv::protocol;
using cli::Response;
using samples::Refusal;

// The C++ type of the value picks the tag: a plain string is written as an error and a vector of
// roots as roots, so neither needs a wrapper struct.
TEST(CliResponse, GoldenTexts) {
    struct Case {
        Response reply;
        const char* text;
    };
    // Two extremes of one search hit. The bare one has an empty heading, no content and no matched
    // lines, and those three keys disappear from its text; the full one sets them all, so they all
    // appear.
    cli::SearchResult bare{"", "a.md", "/kb/a.md", 1, 2, std::nullopt, {}};
    cli::SearchResult full{"H", "a.md", "/kb/a.md", 1, 3, "text", {2}};
    // Empty does not mean omitted for all lists: scopes is written as [] while warnings is dropped
    // when empty. Unset optionals such as extensions and a match file's count are left out rather
    // than written as null. The two match files differ only in count, which shows both forms side
    // by side.
    const Case cases[] = {
        {std::vector<Root>{}, R"({"type":"roots","data":[]})"},
        {cli::Status{3, true, false, true},
         R"({"type":"status","data":{"protocol_version":3,"connected":true,"enabled":false,"qip_configured":true}})"},
        {cli::Removed{"/kb/x"}, R"({"type":"removed","data":{"path":"/kb/x"}})"},
        {std::string("失败"), R"({"type":"error","data":"失败"})"},
        {cli::CheckOutput{std::nullopt, "/kb", cli::Coverage::Partial, false, true, 0, {}},
         R"({"type":"checked","data":{"path":"/kb","coverage":"partial","index_ready":false,"enabled":true,"indexed_files":0,"roots":[]}})"},
        {ModelConfig{"u", "m", {"m"}, false, AuthMode::Bearer, std::nullopt, std::nullopt},
         R"({"type":"configured","data":{"url":"u","model":"m","models":["m"],"has_key":false,"auth_mode":"bearer"}})"},
        {cli::AddOutput{"/kb", "pending", true}, R"({"type":"added","data":{"path":"/kb","index_status":"pending","cli_authorized":true}})"},
        {cli::SearchOutput{3, "kb", {}, {bare}, false, {}},
         R"({"type":"search","data":{"protocol_version":3,"scope":"kb","scopes":[],"results":[{"path":"a.md","absolute_path":"/kb/a.md","start_line":1,"end_line":2}],"truncated":false}})"},
        {cli::SearchOutput{3, "kb", {"kb"}, {full}, true, {"w"}},
         R"({"type":"search","data":{"protocol_version":3,"scope":"kb","scopes":["kb"],"results":[{"heading":"H","path":"a.md","absolute_path":"/kb/a.md","start_line":1,"end_line":3,"content":"text","matched_lines":[2]}],"truncated":true,"warnings":["w"]}})"},
        {cli::MatchOutput{3, "kb", {}, {}, {cli::MatchFile{"a", "b", std::nullopt}, cli::MatchFile{"a", "b", 3}}, true, false},
         R"({"type":"matches","data":{"protocol_version":3,"scope":"kb","scopes":[],"results":[],"files":[{"path":"a","absolute_path":"b"},{"path":"a","absolute_path":"b","count":3}],"matched":true,"truncated":false}})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json::to_text(c.reply), c.text);
        // The interface receives the reply in its own tagged form.
        EXPECT_EQ(json::to_value(c.reply), json::parse(c.text).value()) << c.text;
    }
}

TEST(CliResponse, Reads) {
    struct Case {
        const char* text;
        Response expected;
    };
    // The payload may arrive before the tag that decides its type, so data has to be readable in
    // either order. Numeric tags count from 0, making 1 roots and 8 error, and coverage accepts an
    // index or a one-key map as well as a name. Payload structs can be arrays, and trailing fields
    // with defaults may be left off: search stops after truncated, and a hit stops after content.
    // Null counts as absent for extensions and content.
    const Case cases[] = {
        {R"({"data":{"path":"a"},"type":"removed"})", cli::Removed{"a"}},
        {R"({"type":"removed","x":[1,2],"data":{"path":"a","y":1}})", cli::Removed{"a"}},
        {R"({"type":8,"data":"x"})", std::string("x")},
        {R"(["error","x"])", std::string("x")},
        {R"([1,[]])", std::vector<Root>{}},
        {R"({"type":"status","data":{"qip_configured":false,"protocol_version":1,"connected":true,"enabled":true,"more":null}})", cli::Status{1, true, true, false}},
        {R"({"type":"status","data":[1,true,true,false]})", cli::Status{1, true, true, false}},
        {R"({"type":"checked","data":{"extensions":null,"path":"p","coverage":1,"index_ready":true,"enabled":true,"indexed_files":5,"roots":[]}})",
         cli::CheckOutput{std::nullopt, "p", cli::Coverage::Partial, true, true, 5, {}}},
        {R"({"type":"checked","data":[["md"],"p",{"excluded":null},true,true,5,[["/r","r","ready",1,null]]]})",
         cli::CheckOutput{std::vector<std::string>{"md"}, "p", cli::Coverage::Excluded, true, true, 5, {Root{"/r", "r", "ready", 1, std::nullopt}}}},
        {R"({"type":"search","data":{"protocol_version":1,"scope":"s","results":[{"path":"a","absolute_path":"b","start_line":1,"end_line":1,"content":null}],"truncated":false}})",
         cli::SearchOutput{1, "s", {}, {cli::SearchResult{"", "a", "b", 1, 1, std::nullopt, {}}}, false, {}}},
        {R"({"type":"search","data":[1,"s",[],[],false]})", cli::SearchOutput{1, "s", {}, {}, false, {}}},
        {R"({"type":"search","data":[1,"s",[],[["","a","b",1,2,null]],false]})", cli::SearchOutput{1, "s", {}, {cli::SearchResult{"", "a", "b", 1, 2, std::nullopt, {}}}, false, {}}},
        {R"({"type":"matches","data":{"protocol_version":1,"scope":"s","results":[],"files":[["a","b",3]],"matched":false,"truncated":false}})",
         cli::MatchOutput{1, "s", {}, {}, {cli::MatchFile{"a", "b", 3}}, false, false}},
        {R"({"type":"configured","data":{"url":"u","model":"m","models":[],"has_key":true,"auth_mode":"none"}})",
         ModelConfig{"u", "m", {}, true, AuthMode::None, std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        // Reads through the variant rather than the payload type, so each case tests the tag
        // lookup together with the payload.
        auto a = json::read_text<Response>(c.text);
        ASSERT_TRUE(a) << c.text << ": " << a.error().to_string();
        // Comparing whole values also checks the defaults of fields the text never mentions, such
        // as empty scopes or warnings.
        EXPECT_EQ(*a, c.expected) << c.text;
    }
    // Reading null and writing it again is not symmetric: an explicit null for extensions is
    // accepted but the key is gone from the output. Text equality therefore holds only for input
    // already in the written form.
    EXPECT_EQ(samples::rewritten<Response>(R"({"type":"checked","data":{"extensions":null,"path":"p","coverage":"none","index_ready":true,"enabled":true,"indexed_files":5,"roots":[]}})"),
              R"({"type":"checked","data":{"path":"p","coverage":"none","index_ready":true,"enabled":true,"indexed_files":5,"roots":[]}})");
}

TEST(CliResponse, Refusals) {
    // Several rows sit right next to an accepted form. Removed refuses an array although status
    // takes one, and heading, scopes and warnings refuse null although they may be absent. Number
    // limits are tested one step outside: tag 9 with nine variants, coverage 4 with four names,
    // and 4294967296, which is 2^32, for a u32. For arrays, the message gives the full field count
    // even where fewer would do: a hit with four values is told 7, though six are accepted. A
    // match file array needs its count position, even though the written object drops an unset
    // count.
    const Refusal cases[] = {
        {R"({"type":"removed","data":["a"]})", "invalid type: sequence, expected struct variant Response::Removed"},
        {R"({"type":9,"data":"x"})", "invalid value: integer `9`, expected variant index 0 <= i < 9"},
        {R"({"type":"errors","data":"x"})",
         "unknown variant `errors`, expected one of `status`, `roots`, `checked`, `configured`, `added`, `removed`, `search`, `matches`, `error`"},
        {R"({"type":"status"})", "missing field `data`"},
        {R"({"data":"x"})", "missing field `type`"},
        {R"({"type":"error","type":"error","data":"x"})", "duplicate field `type`"},
        {R"({"type":"error","data":"x","data":"y"})", "duplicate field `data`"},
        {R"({"type":"error","data":null})", "invalid type: null, expected a string"},
        {R"(["error"])", "invalid length 1, expected tuple of 2 elements"},
        {R"("error")", "invalid type: string \"error\", expected adjacently tagged enum Response"},
        {R"({"type":"status","data":{"connected":true,"enabled":true,"qip_configured":true}})", "missing field `protocol_version`"},
        {R"({"type":"status","data":{"protocol_version":4294967296,"connected":true,"enabled":true,"qip_configured":true}})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"type":"status","data":{"protocol_version":1.0,"connected":true,"enabled":true,"qip_configured":true}})",
         "invalid type: floating point `1.0`, expected u32"},
        {R"({"type":"status","data":[1,true,true]})", "invalid length 3, expected struct Status with 4 elements"},
        {R"({"type":"status","data":[1,true,true,true,1]})", "invalid length 5, expected 4 elements in sequence"},
        {R"({"type":"status","data":"ok"})", "invalid type: string \"ok\", expected struct Status"},
        {R"({"type":"checked","data":{"path":"p","coverage":"unknown","index_ready":true,"enabled":true,"indexed_files":5,"roots":[]}})",
         "unknown variant `unknown`, expected one of `included`, `partial`, `excluded`, `none`"},
        {R"({"type":"checked","data":{"path":"p","coverage":4,"index_ready":true,"enabled":true,"indexed_files":5,"roots":[]}})",
         "invalid value: integer `4`, expected variant index 0 <= i < 4"},
        {R"({"type":"checked","data":{"path":"p","coverage":"none","index_ready":true,"enabled":true,"indexed_files":-5,"roots":[]}})",
         "invalid value: integer `-5`, expected u64"},
        {R"({"type":"checked","data":{"path":"p","coverage":"none","index_ready":true,"enabled":true,"indexed_files":5}})", "missing field `roots`"},
        {R"({"type":"checked","data":[null,"p","none",true,true,5]})", "invalid length 6, expected struct CheckOutput with 7 elements"},
        {R"({"type":"added","data":{"path":"p","index_status":"x"}})", "missing field `cli_authorized`"},
        {R"({"type":"added","data":["p","x"]})", "invalid length 2, expected struct AddOutput with 3 elements"},
        {R"({"type":"search","data":{"protocol_version":1,"scope":"s","results":[{"heading":null,"path":"a","absolute_path":"b","start_line":1,"end_line":1}],"truncated":false}})",
         "invalid type: null, expected a string"},
        {R"({"type":"search","data":{"protocol_version":1,"scope":"s","scopes":null,"results":[],"truncated":false}})",
         "invalid type: null, expected a sequence"},
        {R"({"type":"search","data":{"protocol_version":1,"scope":"s","results":[],"truncated":false,"warnings":null}})",
         "invalid type: null, expected a sequence"},
        {R"({"type":"search","data":[1,"s",[],[],false,[],0]})", "invalid length 7, expected 6 elements in sequence"},
        {R"({"type":"search","data":[1,"s",[],[["h","a","b",1]],false]})", "invalid length 4, expected struct SearchResult with 7 elements"},
        {R"({"type":"matches","data":{"protocol_version":1,"scope":"s","results":[],"files":[["a","b"]],"matched":false,"truncated":false}})",
         "invalid length 2, expected struct MatchFile with 3 elements"},
        {R"({"type":"matches","data":{"protocol_version":1,"scope":"s","results":[],"files":[["a","b",3,4]],"matched":false,"truncated":false}})",
         "invalid length 4, expected 3 elements in sequence"},
        {R"({"type":"matches","data":{"protocol_version":1,"scope":"s","results":[],"files":[],"truncated":false}})", "missing field `matched`"},
        {R"({"type":"matches","data":[1,"s",[],[],[],false]})", "invalid length 6, expected struct MatchOutput with 7 elements"},
        {R"({"type":"roots","data":[{"path":"/r","name":"r","status":"ready"}]})", "missing field `count`"},
    };
    // These expected texts carry no line or column, unlike the ones for commands, so they cover
    // the wording of the reply errors but not their position.
    samples::expect_refusals<Response>(cases);
}

TEST(CliResponse, RoundTrips) {
    // Goes over the variant's alternatives, so payloads without a struct of their own, such as the
    // error string and the root list, are included.
    samples::expect_every_alternative_round_trips<Response>();
    // The structs are also tested outside the variant. SearchResult and MatchFile matter here
    // because replies hold them only inside lists, never as a payload of their own.
    samples::expect_round_trips<cli::Status, cli::CheckOutput, cli::AddOutput, cli::SearchOutput, cli::MatchOutput,
                                cli::SearchResult, cli::MatchFile>();
}

}  // namespace
