/*
 * Pins the JSON form of the artifact actions: the exact text written, the spellings accepted and
 * the exact wording and position of each refusal. Input is read by two routes, straight from text
 * and from an already parsed value, and the accepted cases must give the same action by both.
 * Written output is likewise checked as text and as a value tree. The last tests cover paths that
 * cannot be expressed in JSON and a write-then-read pass over the types.
 */
#include "protocol/agent_artifacts.hpp"
#include "protocol/json/text.hpp"

#include "protocol/tests/sample.hpp"

#include <gtest/gtest.h>

namespace {

using namespace nuv;
using namespace nuv::protocol;
namespace aa = protocol::agent_artifacts;

// Reads by way of a parsed value, with the last of any repeated keys winning at the parse, whereas
// the direct text route refuses a repeated key. The call to value() throws on malformed JSON, so
// pass well-formed text; only errors of the typed read come back in the result.
std::expected<AgentArtifactsAction, json::ReadError> from_interface(std::string_view text) {
    return json::read_value<AgentArtifactsAction>(json::parse(text, {json::Duplicates::LastWins, false}).value());
}

// Key order, null for an absent directory and the empty destination are all part of the expected
// text, so reordering the described fields breaks this test even if reading still works.
TEST(AgentArtifacts, GoldenTexts) {
    struct Case {
        AgentArtifactsArgs args;
        const char* text;
    };
    const Case cases[] = {
        {{aa::Scan{Options{{ArtifactSource{ArtifactAgent::Codex, true, std::nullopt}},
                           {ArtifactFormat::Html, ArtifactFormat::Pdf},
                           ""}}},
         R"({"action":{"type":"scan","options":{"sources":[{"agent":"codex","enabled":true,"directory":null}],"formats":["html","pdf"],"destination":""}}})"},
        {{aa::Status{ArtifactAgent::Workbuddy}}, R"({"action":{"type":"status","agent":"workbuddy"}})"},
        {{aa::Page{"s1", 0}}, R"({"action":{"type":"page","scan":"s1","page":0}})"},
        {{aa::Start{"s1", true, {"a", "b"}, false}},
         R"({"action":{"type":"start","scan":"s1","exclude_all":true,"exceptions":["a","b"],"auto_sync":false}})"},
        {{aa::Stop{ArtifactAgent::ClaudeDesktop}}, R"({"action":{"type":"stop","agent":"claude-desktop"}})"},
    };
    for (const Case& c : cases) {
        // Writing can fail, because paths may hold bytes that JSON text cannot carry, so the
        // result is tested before it is dereferenced.
        auto text = json::try_to_text(c.args);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.text);
        // The value writer is a separate route from the text writer. Comparing its tree with the
        // parsed golden text shows that both give the same content.
        EXPECT_EQ(json::to_value(c.args), json::parse(c.text).value()) << c.text;
    }
}

// Lists the looser forms that reading accepts beyond the written one: tags after other keys,
// unknown keys, order numbers, arrays in place of objects and left-out keys.
TEST(AgentArtifacts, Reads) {
    struct Case {
        const char* text;
        AgentArtifactsAction expected;
    };
    // Shared by two cases, one giving the options as an object with an unknown key beside it and
    // one as nested arrays, so both forms must yield the very same value.
    const Options one{{ArtifactSource{ArtifactAgent::ClaudeCode, false, "/d"}}, {ArtifactFormat::Image}, "/out"};
    // A start without auto_sync reads as false, and a source without a directory as none. Page
    // 18446744073709551615 is the largest 64-bit unsigned value and must survive without rounding.
    // Order numbers count from zero through status, scan, page, start and stop, so 4 is stop. An
    // agent may also be a one-key map with null, as in the last case.
    const Case cases[] = {
        {R"({"type":"start","scan":"s","exclude_all":false,"exceptions":[]})", aa::Start{"s", false, {}, false}},
        {R"({"agent":"work-buddy","type":"status"})", aa::Status{ArtifactAgent::Workbuddy}},
        {R"({"scan":"s","type":"page","page":18446744073709551615})", aa::Page{"s", 18446744073709551615u}},
        {R"({"type":"scan","extra":[1],"options":{"sources":[{"agent":"claude-code","enabled":false,"directory":"/d"}],"formats":["image"],"destination":"/out"}})",
         aa::Scan{one}},
        {R"({"type":"scan","options":[[["claude-code",false,"/d"]],["image"],"/out"]})", aa::Scan{one}},
        {R"({"type":"scan","options":{"sources":[{"agent":"codex","enabled":true}],"formats":[],"destination":""}})",
         aa::Scan{Options{{ArtifactSource{ArtifactAgent::Codex, true, std::nullopt}}, {}, ""}}},
        {R"({"type":4,"agent":"codex"})", aa::Stop{ArtifactAgent::Codex}},
        {R"(["stop",{"codex":null}])", aa::Stop{ArtifactAgent::Codex}},
    };
    for (const Case& c : cases) {
        auto a = json::read_text<AgentArtifactsAction>(c.text);
        ASSERT_TRUE(a) << c.text << ": " << a.error().to_string();
        EXPECT_EQ(*a, c.expected) << c.text;
        // The same text must also read through a parsed value, including the case with an order
        // number for the type.
        auto b = from_interface(c.text);
        ASSERT_TRUE(b) << c.text << ": " << b.error().to_string();
        EXPECT_EQ(*b, c.expected) << c.text;
    }
    // The agent has two accepted spellings but one written form, so reading "work-buddy" and
    // writing it back does not reproduce the input.
    auto wb = json::read_text<AgentArtifactsAction>(R"({"type":"stop","agent":"work-buddy"})");
    ASSERT_TRUE(wb);
    EXPECT_EQ(json::to_text(*wb), R"({"type":"stop","agent":"workbuddy"})");
}

// The full message is compared, position included. For a missing field the column is that of the
// opening bracket of the object lacking it: column 1 for the action, 26 for the options. For a bad
// or repeated field it is where the value starts, so the second scan is reported at column 35, not
// at its key in column 28.
TEST(AgentArtifacts, Refusals) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Whole numbers written as 2.0 or 1e2 are still refused as floating point.
    // 18446744073709551616 is one above the largest accepted page; it no longer fits an integer,
    // becomes a floating point number and is refused for its type rather than its value.
    const Case cases[] = {
        {R"({"agent":"codex"})", "missing field `type` at line 1 column 1"},
        {R"({"type":"Status","agent":"codex"})",
         "unknown variant `Status`, expected one of `status`, `scan`, `page`, `start`, `stop` at line 1 column 9"},
        {R"({"type":5,"agent":"codex"})", "invalid value: integer `5`, expected variant index 0 <= i < 5 at line 1 column 9"},
        {R"({"type":"status","agent":"Codex"})",
         "unknown variant `Codex`, expected one of `claude-code`, `codex`, `claude-desktop`, `work-buddy`, `workbuddy` at line 1 column 26"},
        {R"({"type":"status"})", "missing field `agent` at line 1 column 1"},
        {R"({"type":"start","scan":"s","exceptions":[]})", "missing field `exclude_all` at line 1 column 1"},
        {R"({"type":"start","scan":"s","exclude_all":true})", "missing field `exceptions` at line 1 column 1"},
        {R"({"type":"start","scan":"s","scan":"t","exclude_all":true,"exceptions":[]})", "duplicate field `scan` at line 1 column 35"},
        {R"({"type":"page","scan":"s","page":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 34"},
        {R"({"type":"page","scan":"s","page":2.0})", "invalid type: floating point `2.0`, expected u64 at line 1 column 34"},
        {R"({"type":"page","scan":"s","page":1e2})", "invalid type: floating point `100.0`, expected u64 at line 1 column 34"},
        {R"({"type":"page","scan":"s","page":"1"})", "invalid type: string \"1\", expected u64 at line 1 column 34"},
        {R"({"type":"page","scan":"s","page":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 34"},
        {R"({"type":"page","scan":null,"page":1})", "invalid type: null, expected a string at line 1 column 23"},
        {R"({"type":"scan","options":{"sources":[],"formats":["images"],"destination":""}})",
         "unknown variant `images`, expected one of `html`, `slides`, `word`, `spreadsheet`, `pdf`, `markdown`, `image` at line 1 column 51"},
        {R"({"type":"scan","options":{"sources":[],"formats":["Markdown"],"destination":""}})",
         "unknown variant `Markdown`, expected one of `html`, `slides`, `word`, `spreadsheet`, `pdf`, `markdown`, `image` at line 1 column 51"},
        {R"({"type":"scan","options":{"sources":[],"formats":[]}})", "missing field `destination` at line 1 column 26"},
        {R"({"type":"scan","options":{"sources":[{"agent":"codex"}],"formats":[],"destination":""}})", "missing field `enabled` at line 1 column 38"},
        {R"({"type":"scan","options":"x"})", "invalid type: string \"x\", expected struct Options at line 1 column 26"},
        {R"({"type":"scan","options":[[],[],"",1]})", "invalid length 4, expected 3 elements in sequence at line 1 column 26"},
        {R"({"type":"scan","options":[[],[]]})", "invalid length 2, expected struct Options with 3 elements at line 1 column 26"},
        {R"(["page","s"])", "invalid length 1, expected struct variant Action::Page with 2 elements at line 1 column 1"},
        {R"(7)", "invalid type: integer `7`, expected internally tagged enum Action at line 1 column 1"},
    };
    for (const Case& c : cases) {
        auto r = json::read_text<AgentArtifactsAction>(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().to_string(), c.error) << c.text;
    }
    // The action itself may be given as an array, but the arguments that wrap it may not, so the
    // same content in a one-element array fails at the outer level.
    auto args = json::read_text<AgentArtifactsArgs>(R"([{"type":"stop","agent":"codex"}])");
    ASSERT_FALSE(args);
    EXPECT_EQ(args.error().to_string(), "invalid type: sequence, expected struct variant Operation::AgentArtifacts at line 1 column 1");
}

// Writing must report an error rather than emit altered path text, since a changed path would name
// another file.
TEST(AgentArtifacts, PathsThatAreNotUnicodeDoNotWrite) {
    // The byte 0xff cannot occur in UTF-8. The destination is valid here, so the failure can come
    // only from the source's directory.
    AgentArtifactsArgs bad{aa::Scan{Options{{ArtifactSource{ArtifactAgent::Codex, true, std::filesystem::path("/a\xff")}}, {}, "/ok"}}};
    auto text = json::try_to_text(bad);
    ASSERT_FALSE(text);
    EXPECT_STREQ(text.error().what(), "path contains invalid UTF-8 characters");
    // Clearing the directory first leaves the destination as the one bad path. Its final byte 0xc3
    // opens a two-byte sequence that never ends.
    std::get<aa::Scan>(bad.action).options.sources[0].directory.reset();
    std::get<aa::Scan>(bad.action).options.destination = "/b\xc3";
    EXPECT_FALSE(json::try_to_text(bad));
    // The counterpart that must pass: characters outside ASCII are fine as long as they are valid
    // UTF-8.
    std::get<aa::Scan>(bad.action).options.destination = "/文档";
    EXPECT_TRUE(json::try_to_text(bad));
}

TEST(AgentArtifacts, RoundTrips) {
    // No values are passed, only types, so the sample helper supplies them. The action is a
    // variant and goes through the helper for alternatives; the plain records use the other.
    samples::expect_every_alternative_round_trips<AgentArtifactsAction>();
    samples::expect_round_trips<Options, ArtifactSource, AgentArtifactsArgs>();
}

}  // namespace
