/*
 * Pins the JSON form of CLI commands in both directions, including error messages with their line
 * and column. A command is an object whose "command" key selects the variant, or an array whose
 * first element does; CliArgs wraps one together with a path. GoldenTexts compares written text
 * with literals, Reads feeds looser input forms and compares the resulting values, and Refusals
 * compares full error strings. The last two tests cover paths that cannot be written as UTF-8 and
 * round trips of sample values.
 */
#include "protocol/cli_command.hpp"
#include "protocol/json/text.hpp"

#include "protocol/tests/sample.hpp"

#include <gtest/gtest.h>

namespace {

using namespace nuv;
using namespace nuv::protocol;
namespace cmd = protocol::command;

// Builds the match request that GoldenTexts and Reads both expect, so its values must agree with
// the JSON literals in those tests. Only the result limit varies; nullopt stands for no limit and
// is written as null.
MatchRequest match(std::optional<std::uint64_t> limit) {
    return MatchRequest{{}, {"a.*"}, MatchMode::Regex, limit, true, 10,
                        MatchOptions{true, false, false, false, 1, 2, MatchOutputKind::Files, {}}};
}

TEST(CliCommand, GoldenTexts) {
    struct Case {
        CliArgs args;
        const char* text;
    };
    // The table separates fields that vanish from fields that stay. A Search with no paths, mode
    // Deep and no max_hops drops those three keys, yet an empty exclude is still written, and
    // max_hops 0 appears because zero is a set value. Configure and match instead write unset
    // values as null.
    const Case cases[] = {
        {{"/kb", cmd::Status{}}, R"({"path":"/kb","command":{"command":"status"}})"},
        {{"/kb", cmd::Remove{}}, R"({"path":"/kb","command":{"command":"remove"}})"},
        {{"/kb", cmd::Search{{}, {}, "q", 5, false, 30, SearchMode::Deep, std::nullopt}},
         R"({"path":"/kb","command":{"command":"search","exclude":[],"query":"q","max_results":5,"content":false,"timeout":30}})"},
        {{"/kb", cmd::Search{{"/a", "/b"}, {"*.log"}, "q", 5, true, 30, SearchMode::Fast, 0}},
         R"({"path":"/kb","command":{"command":"search","paths":["/a","/b"],"exclude":["*.log"],"query":"q","max_results":5,"content":true,"timeout":30,"mode":"fast","max_hops":0}})"},
        {{"/kb", cmd::Configure{}},
         R"({"path":"/kb","command":{"command":"configure","enable":false,"url":null,"model":null,"key":null,"auth_mode":null}})"},
        {{"/kb", cmd::Configure{true, "u", "m", "k", AuthMode::None}},
         R"({"path":"/kb","command":{"command":"configure","enable":true,"url":"u","model":"m","key":"k","auth_mode":"none"}})"},
        {{"/kb", cmd::AddWithTypes{{"md", ".PDF"}}},
         R"({"path":"/kb","command":{"command":"add_with_types","extensions":["md",".PDF"]}})"},
        {{"/kb", match(std::nullopt)},
         R"({"path":"/kb","command":{"command":"match","patterns":["a.*"],"mode":"regex","max_results":null,"content":true,"timeout":10,"options":{"ignore_case":true,"word_regexp":false,"line_regexp":false,"invert_match":false,"before_context":1,"after_context":2,"output":"files","filters":[]}}})"},
    };
    for (const Case& c : cases) {
        // The non-throwing writer is used here, so a failed write ends the test at the assertion
        // below instead of dereferencing an empty result.
        auto text = json::try_to_text(c.args);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.text);
        // The value tree is built by a separate call from the text, so this comparison catches the
        // two outputs drifting apart.
        EXPECT_EQ(json::to_value(c.args), json::parse(c.text).value()) << c.text;
    }
    // Covers what the table leaves out: a set limit, a nonempty path list, which is written before
    // the patterns, and filters in their given order. The command is written bare here, without
    // the surrounding path object.
    MatchRequest filtered = match(7);
    filtered.paths = {"/p"};
    filtered.options.filters = {{true, "*.md"}, {false, "build/*"}};
    EXPECT_EQ(json::to_text(Command{filtered}),
              R"({"command":"match","paths":["/p"],"patterns":["a.*"],"mode":"regex","max_results":7,"content":true,"timeout":10,"options":{"ignore_case":true,"word_regexp":false,"line_regexp":false,"invert_match":false,"before_context":1,"after_context":2,"output":"files","filters":[{"include":true,"pattern":"*.md"},{"include":false,"pattern":"build/*"}]}})");
}

TEST(CliCommand, Reads) {
    struct Case {
        const char* text;
        Command expected;
    };
    // These options repeat the values set by match(), so the texts built from them must read back
    // equal to that helper's result.
    const char* options = R"("options":{"ignore_case":true,"word_regexp":false,"line_regexp":false,"invert_match":false,"before_context":1,"after_context":2,"output":"files","filters":[]})";
    // max_results is left out on purpose, which has to read the same as null. The string is a
    // named local because the table below keeps only a pointer into it.
    const std::string match_text = std::string(R"({"command":"match","patterns":["a.*"],"mode":"regex","content":true,"timeout":10,)") + options + "}";
    // The tag may be a name or a zero-based index, 7 for search and 4 for add, and in an object it
    // may come after the fields it governs. Unknown keys are skipped. After the tag, an array
    // lists fields by position, and search may stop after timeout: six values give mode Deep and
    // no max_hops. Configure may likewise omit its last value, auth_mode. A mode can also be a
    // one-key map such as {"fast":null}, and filters mix arrays and objects freely.
    const Case cases[] = {
        {R"({"command":"list","query":"x","unknown":[1]})", cmd::List{}},
        {R"({"command":"configure"})", cmd::Configure{}},
        {R"({"command":"configure","auth_mode":"none"})", cmd::Configure{false, {}, {}, {}, AuthMode::None}},
        {R"({"auth_mode":null,"url":null,"command":"configure","enable":true})", cmd::Configure{true, {}, {}, {}, {}}},
        {R"({"command":"search","query":"q","max_results":0,"content":false,"timeout":0,"extra":1})",
         cmd::Search{{}, {}, "q", 0, false, 0, SearchMode::Deep, std::nullopt}},
        {R"({"query":"q","max_results":1,"content":true,"timeout":2,"mode":"fast","max_hops":null,"command":"search"})",
         cmd::Search{{}, {}, "q", 1, true, 2, SearchMode::Fast, std::nullopt}},
        {R"({"command":7,"query":"q","max_results":1,"content":true,"timeout":2,"mode":{"fast":null}})",
         cmd::Search{{}, {}, "q", 1, true, 2, SearchMode::Fast, std::nullopt}},
        {R"(["search",[],[],"q",1,true,2])", cmd::Search{{}, {}, "q", 1, true, 2, SearchMode::Deep, std::nullopt}},
        {R"(["search",["/a"],["x"],"q",1,true,2,"fast",3])", cmd::Search{{"/a"}, {"x"}, "q", 1, true, 2, SearchMode::Fast, 3}},
        {R"(["configure",true,null,null,"k"])", cmd::Configure{true, {}, {}, "k", {}}},
        {R"(["add"])", cmd::Add{}},
        {R"([4])", cmd::Add{}},
        {match_text.c_str(), match(std::nullopt)},
        {R"(["match",[],["a.*"],"regex",null,true,10,[true,false,false,false,1,2,"files",[]]])", match(std::nullopt)},
        {R"({"command":"match","patterns":[],"mode":"fixed","max_results":0,"content":false,"timeout":0,"options":{"ignore_case":false,"word_regexp":false,"line_regexp":false,"invert_match":false,"before_context":0,"after_context":0,"output":"quiet","filters":[[false,"a/b"],{"pattern":"*","include":true}]}})",
         MatchRequest{{}, {}, MatchMode::Fixed, 0, false, 0, MatchOptions{false, false, false, false, 0, 0, MatchOutputKind::Quiet, {{false, "a/b"}, {true, "*"}}}}},
    };
    for (const Case& c : cases) {
        auto a = json::read_text<Command>(c.text);
        // The message carries the input and the reader's own error, since the loop index alone
        // would not tell which form stopped being accepted.
        ASSERT_TRUE(a) << c.text << ": " << a.error().to_string();
        EXPECT_EQ(*a, c.expected) << c.text;
    }
    // The wrapper does not depend on key order either: the command is complete before the path
    // arrives, and the unknown key between them is ignored.
    auto args = json::read_text<CliArgs>(R"({"command":{"command":"check"},"x":null,"path":"/p"})");
    ASSERT_TRUE(args) << args.error().to_string();
    EXPECT_EQ(*args, (CliArgs{"/p", cmd::Check{}}));
}

TEST(CliCommand, Refusals) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The order of these names matters twice: it is the order printed in the error, and it agrees
    // with the numeric tags, counting from status as 0.
    const char* tags = "one of `status`, `list`, `check`, `configure`, `add`, `add_with_types`, `remove`, `search`, `match`";
    // Tags are case-sensitive. Column 12 is the opening quote of the bad value: the brace takes
    // column 1, the quoted key columns 2 to 10 and the colon column 11.
    const std::string unknown = std::string("unknown variant `Search`, expected ") + tags + " at line 1 column 12";
    // Same options as in Reads but without filters, which has no default. The expected column 87
    // is the opening brace of this nested object, not of the whole command.
    const char* options = R"("options":{"ignore_case":true,"word_regexp":false,"line_regexp":false,"invert_match":false,"before_context":1,"after_context":2,"output":"files"})";
    const std::string no_filters = std::string(R"({"command":"match","patterns":[],"mode":"regex","content":true,"timeout":10,)") + options + "}";
    // Positions follow a pattern: a bad value is reported where it starts, a missing field at the
    // start of its object, and a duplicate at the second value, such as column 29 for the repeated
    // command. An explicit null is not the same as absence: enable, mode and paths may be left out
    // but refuse null. Array lengths in the messages count the values after the tag, so a
    // configure array with three values reports length 3. Leading positions cannot be skipped:
    // without paths, the match array puts "regex" where patterns belong.
    const Case cases[] = {
        {R"({"command":"Search","query":"q","max_results":1,"content":true,"timeout":2})", unknown.c_str()},
        {R"({"query":"q"})", "missing field `command` at line 1 column 1"},
        {R"({"command":"list","command":"list"})", "duplicate field `command` at line 1 column 29"},
        {R"({"command":9})", "invalid value: integer `9`, expected variant index 0 <= i < 9 at line 1 column 12"},
        {R"({"command":"search","query":"q","query":"r","max_results":1,"content":true,"timeout":2})", "duplicate field `query` at line 1 column 41"},
        {R"({"command":"search","query":"q","content":true,"timeout":2})", "missing field `max_results` at line 1 column 1"},
        {R"({"command":"search","query":"q","max_results":-1,"content":true,"timeout":2})", "invalid value: integer `-1`, expected u64 at line 1 column 47"},
        {R"({"command":"search","query":"q","max_results":2.5,"content":true,"timeout":2})", "invalid type: floating point `2.5`, expected u64 at line 1 column 47"},
        {R"({"command":"search","query":"q","max_results":"1","content":true,"timeout":2})", "invalid type: string \"1\", expected u64 at line 1 column 47"},
        {R"({"command":"search","query":"q","max_results":1,"content":true,"timeout":2,"mode":"Fast"})", "unknown variant `Fast`, expected `deep` or `fast` at line 1 column 83"},
        {R"({"command":"search","query":"q","max_results":1,"content":true,"timeout":2,"mode":null})", "invalid type: null, expected string or map at line 1 column 83"},
        {R"({"command":"search","query":null,"max_results":1,"content":true,"timeout":2})", "invalid type: null, expected a string at line 1 column 29"},
        {R"({"command":"search","query":"q","max_results":1,"content":true,"timeout":2,"paths":[1]})", "invalid type: integer `1`, expected path string at line 1 column 85"},
        {R"({"command":"search","query":"q","max_results":1,"content":true,"timeout":2,"paths":null})", "invalid type: null, expected a sequence at line 1 column 84"},
        {R"({"command":"configure","auth_mode":"Bearer"})", "unknown variant `Bearer`, expected `bearer` or `none` at line 1 column 36"},
        {R"({"command":"configure","enable":null})", "invalid type: null, expected a boolean at line 1 column 33"},
        {R"({"command":"add_with_types"})", "missing field `extensions` at line 1 column 1"},
        {R"({"command":"match","patterns":[],"mode":"regex","content":true,"timeout":10})", "missing field `options` at line 1 column 1"},
        {no_filters.c_str(), "missing field `filters` at line 1 column 87"},
        {R"(["search",[],[],"q",1,true])", "invalid length 5, expected struct variant Command::Search with 8 elements at line 1 column 1"},
        {R"(["search",[],[],"q",1,true,2,"deep",null,1])", "invalid length 9, expected 8 elements in sequence at line 1 column 1"},
        {R"(["configure",true,null,null])", "invalid length 3, expected struct variant Command::Configure with 5 elements at line 1 column 1"},
        {R"(["match",["a.*"],"regex",null,true,10,[true,false,false,false,1,2,"files",[]]])", "invalid type: string \"regex\", expected a sequence at line 1 column 18"},
        {R"(["status",1])", "invalid length 1, expected 0 elements in sequence at line 1 column 1"},
        {R"([])", "missing field `command` at line 1 column 1"},
        {R"("status")", "invalid type: string \"status\", expected internally tagged enum Command at line 1 column 1"},
    };
    // The whole message is compared, position included, so a change in where the reader notices a
    // fault fails even when the wording stays the same.
    for (const Case& c : cases) {
        auto r = json::read_text<Command>(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().to_string(), c.error) << c.text;
    }
    // Unlike the commands inside it, the wrapper has no array form, so a sequence is refused at
    // column 1. The truncated text holds the lone lead byte 0xF0 at column 13, which is the column
    // its error reports.
    const Case args[] = {
        {R"(["/p",{"command":"list"}])", "invalid type: sequence, expected struct variant Operation::Cli at line 1 column 1"},
        {R"({"command":{"command":"list"}})", "missing field `path` at line 1 column 1"},
        {R"({"path":"/p"})", "missing field `command` at line 1 column 1"},
        {R"({"path":"/p","path":"/q","command":{"command":"list"}})", "duplicate field `path` at line 1 column 21"},
        {R"({"path":null,"command":{"command":"list"}})", "invalid type: null, expected path string at line 1 column 9"},
        // A text that ends inside a UTF-8 sequence is refused without reading past its end.
        {"{\"path\":\"/kb\xf0", "Invalid encoding in string at line 1 column 13"},
    };
    for (const Case& c : args) {
        auto r = json::read_text<CliArgs>(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().to_string(), c.error) << c.text;
    }
}

// A path is a sequence of native bytes and need not be text, while JSON strings must be Unicode,
// so such a path has to be refused rather than altered.
TEST(CliCommand, PathsThatAreNotUnicodeDoNotWrite) {
    // The bytes 0xFF and 0xFE never occur in valid UTF-8, so no decoding of this path can succeed.
    const std::filesystem::path bad("/kb/\xff\xfe");
    // The bad path sits in three places: the wrapper's own path, second in a search list after a
    // good entry, and in a match request. In the last two, valid fields come before it, which is
    // where a partial write would show.
    for (const CliArgs& args : {CliArgs{bad, cmd::List{}},
                                CliArgs{"/kb", cmd::Search{{"/ok", bad}, {}, "q", 1, false, 1, SearchMode::Deep, {}}},
                                CliArgs{"/kb", MatchRequest{{bad}, {}, MatchMode::Fixed, {}, false, 0, {}}}}) {
        // The buffer starts with known content so the check after the throw can prove that nothing
        // was appended or cleared. A caller may therefore go on using the buffer after a failed
        // write.
        std::string out = "unchanged";
        try {
            json::write(out, args);
            // Reached only if the write returns normally. Without it, a writer that stopped
            // throwing would skip the catch block and its message check.
            ADD_FAILURE() << "written";
        } catch (const json::WriteError& e) {
            EXPECT_STREQ(e.what(), "path contains invalid UTF-8 characters");
        }
        EXPECT_EQ(out, "unchanged");
        // The same failure through the other entry point comes back as an empty result instead of
        // an exception.
        EXPECT_FALSE(json::try_to_text(args));
    }
}

TEST(CliCommand, RoundTrips) {
    // Takes the variant itself, while the next call names the wrapper and the match structs, which
    // are types that can also be read and written on their own.
    samples::expect_every_alternative_round_trips<Command>();
    samples::expect_round_trips<CliArgs, MatchRequest, MatchOptions, MatchFilter>();
}

}  // namespace
