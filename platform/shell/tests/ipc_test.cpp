/*
 * Pins down the rules and the exact texts that pass between a web page and the native side: who
 * may call, how a call is read, and what goes back as answers, events and channel messages. Much
 * of it is tables of input and expected output, run in a loop with the input as the failure text.
 * The responder and channel tests pass lambdas as the delivery and collect what arrives in a
 * vector, so order and number of deliveries can be compared. No window or web view is opened.
 */
#include "platform/shell/ipc.hpp"

#include <gtest/gtest.h>

#include <set>

namespace nuv::shell::ipc {
namespace {

// An origin is scheme and host in lower case, plus the port unless it is the scheme's default: 80
// for http and 443 for https drop out, 4191 stays. User and password are left out as well. An
// address lacking a host or a scheme gives the empty string.
TEST(Origin, OfUrls) {
    struct Case {
        const char* url;
        const char* origin;
    };
    const Case cases[] = {
        {"nuv://localhost/index.html?x#y", "nuv://localhost"},
        {"NUV://LocalHost/", "nuv://localhost"},
        {"http://127.0.0.1:4191/web", "http://127.0.0.1:4191"},
        {"http://example.org:80/", "http://example.org"},
        {"https://user:pw@example.org:443/a", "https://example.org"},
        {"nuv://localhost", "nuv://localhost"},
        {"about:blank", ""},
        {"about:srcdoc", ""},
        {"", ""},
        {"://x", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(origin_of(c.url), c.origin) << c.url;
}

TEST(Policy, SchemeOriginsJoinTheDirectivesThatNameTheirScheme) {
    // Each pair is a scheme and the origin to be added beside it.
    const std::vector<std::pair<std::string, std::string>> origins = {{"nuv-reader", "http://127.0.0.1:4000"},
                                                                       {"nuv-media", "http://127.0.0.1:4001"}};
    // The origin goes to the end of the directive that names the scheme, in the order of the
    // directive's sources and not of `origins`: "nuv-media: nuv-reader:" gains port 4001 before
    // 4000. An origin that the directive lists already is not added twice.
    const std::pair<const char*, const char*> cases[] = {
        {"default-src 'self'; frame-src nuv-reader: https://site.example; img-src data:",
         "default-src 'self'; frame-src nuv-reader: https://site.example http://127.0.0.1:4000; img-src data:"},
        {"media-src nuv-media: nuv-reader:", "media-src nuv-media: nuv-reader: http://127.0.0.1:4001 http://127.0.0.1:4000"},
        // Only a source naming the scheme counts: not the directive's name, a longer scheme or a host form.
        {"nuv-reader: x; frame-src nuv-reader-x: http://nuv-reader.localhost", "nuv-reader: x; frame-src nuv-reader-x: http://nuv-reader.localhost"},
        {"frame-src nuv-reader: http://127.0.0.1:4000", "frame-src nuv-reader: http://127.0.0.1:4000"},
        {"", ""},
    };
    for (const auto& [policy, expected] : cases) EXPECT_EQ(policy_with_scheme_origins(policy, origins), expected) << policy;
}

// The third argument is the key the caller shows, the fourth the one expected.
TEST(Acceptance, NeedsTopLevelOwnOriginAndKey) {
    const std::string key = "0123456789abcdefghij";
    EXPECT_TRUE(accept_caller("nuv://localhost/index.html", true, key, key, "nuv://localhost"));
    EXPECT_FALSE(accept_caller("nuv://localhost/index.html", false, key, key, "nuv://localhost"));
    EXPECT_FALSE(accept_caller("nuv-other://localhost/index.html", true, key, key, "nuv://localhost"));
    // The whole host has to match. This address begins with the own origin's text, so a comparison
    // of prefixes would accept it.
    EXPECT_FALSE(accept_caller("nuv://localhost.evil/index.html", true, key, key, "nuv://localhost"));
    EXPECT_FALSE(accept_caller("nuv://localhost/index.html", true, "0123456789abcdefghiJ", key, "nuv://localhost"));
    EXPECT_FALSE(accept_caller("nuv://localhost/index.html", true, "", key, "nuv://localhost"));
    // Two empty keys are equal as strings, yet the call is refused: a key that was never set must
    // not let callers in.
    EXPECT_FALSE(accept_caller("nuv://localhost/index.html", true, "", "", "nuv://localhost"));
    EXPECT_TRUE(keys_equal("abc", "abc"));
    EXPECT_FALSE(keys_equal("abc", "abcd"));
    EXPECT_FALSE(keys_equal("abd", "abc"));
}

// The arguments travel as JSON text inside a JSON string. Reading the message undoes the outer
// quoting only, so `args` holds the inner text, still unread. A message without arguments reads as
// the empty object "{}".
TEST(PageMessage, ReadsTheInvocation) {
    auto m = parse_page_message(R"({"key":"k","id":7,"cmd":"add_root","args":"{\"path\":\"/x\"}"})");
    ASSERT_TRUE(m) << error_to_string(m.error());
    EXPECT_EQ(m->id, 7u);
    EXPECT_EQ(m->command, "add_root");
    EXPECT_EQ(m->args, R"({"path":"/x"})");
    auto bare = parse_page_message(R"({"key":"k","id":1,"cmd":"x"})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->args, "{}");
}

// The id is the largest 64-bit value, which a double would round to 18446744073709551616, so ids
// must be read as integers. The message also has an unknown field and no `key`, and neither makes
// it fail.
TEST(PageMessage, NullArgsAreNoneAndARepeatedKeyHoldsItsLast) {
    auto m = parse_page_message(R"({"id":1,"id":18446744073709551615,"cmd":"x","args":null,"extra":[1]})");
    ASSERT_TRUE(m) << error_to_string(m.error());
    EXPECT_EQ(m->id, 18446744073709551615u);
    EXPECT_EQ(m->args, "{}");
}

// These faults leave no usable message, so the call returns an error and not a message with
// `args_error` set. Numbers are not converted: 1.0 is refused as an id although it is whole.
TEST(PageMessage, RefusesMalformed) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "page message is not JSON: "},
        {"not json", "page message is not JSON: "},
        {R"({"key":"k","id":1,"cmd":"x"} {})", "page message is not JSON: "},
        {"[]", "page message is malformed: invalid type: sequence, expected struct PageMessage"},
        {R"(["k",1,"x",null])", "page message is malformed: invalid type: sequence, expected struct PageMessage"},
        {R"({"key":"k","cmd":"x"})", "page message is malformed: missing field `id`"},
        {R"({"key":"k","id":-1,"cmd":"x"})", "page message is malformed: invalid value: integer `-1`, expected u64"},
        {R"({"key":"k","id":1.0,"cmd":"x"})", "page message is malformed: invalid type: floating point `1.0`, expected u64"},
        {R"({"key":"k","id":1})", "page message is malformed: missing field `cmd`"},
        {R"({"key":"k","id":1,"cmd":"x","args":{}})", "page message is malformed: invalid type: map, expected a string"},
    };
    for (const Case& c : cases) {
        auto m = parse_page_message(c.text);
        ASSERT_FALSE(m) << c.text;
        // Only the start is compared, since the JSON cases give just the fixed part of their text.
        EXPECT_TRUE(error_to_string(m.error()).starts_with(c.error)) << c.text << ": " << error_to_string(m.error());
    }
}

TEST(PageMessage, LoneSurrogatesInTheMessageReadAsReplacementCharacters) {
    struct Case {
        std::string text;
        std::optional<std::string> repaired;
    };
    const Case cases[] = {
        {R"({"cmd":"a\ud800"})", R"({"cmd":"a\ufffd"})"},
        {R"({"cmd":"\udc00b"})", R"({"cmd":"\ufffdb"})"},
        {R"({"cmd":"\ud800\ud800\udc00"})", R"({"cmd":"\ufffd\ud800\udc00"})"},  // a lone half before a pair
        {R"({"cmd":"\ud83d\ude00"})", std::nullopt},                               // a whole pair
        {R"({"cmd":"\\ud800"})", std::nullopt},                                    // an escaped backslash
        {R"({"args":"{\"t\":\"\\ud83d\"}"})", std::nullopt},                    // inside the arguments' text
        {R"({"\ud800":1})", R"({"\ufffd":1})"},
        {R"({"cmd":"\ud800)", R"({"cmd":"\ufffd)"},                                 // cut short
        {R"({"cmd":"\ud8)", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(replace_lone_surrogate_escapes(c.text), c.repaired) << c.text;

    // A command name with half of an emoji is an unknown command, answered as such.
    auto m = parse_page_message(R"({"id":9,"cmd":"echo\ud83d","args":"{}"})");
    ASSERT_TRUE(m) << error_to_string(m.error());
    EXPECT_EQ(m->id, 9u);
    // The three bytes are U+FFFD in UTF-8.
    EXPECT_EQ(m->command, "echo\xef\xbf\xbd");
    EXPECT_FALSE(m->args_error.has_value());
}

// Here the message around the arguments is sound, so parsing succeeds and keeps the id. The fault
// goes into `args_error`, which lets the answer reach the call that caused it.
TEST(PageMessage, RefusedArgumentsAreAnsweredWithTheReason) {
    struct Case {
        std::string args;  // the arguments' JSON text as the page sent it
        const char* error;
    };
    const Case cases[] = {
        {"{broken", "invalid args for command x: "},
        {std::string(128, '[') + std::string(128, ']'), "invalid args for command x: "},
        {R"({"t":"\ud83d"})", "invalid args for command x: "},  // half of an emoji
        {"[1,2]", "invalid args for command x: the arguments must be a JSON object"},
        {"5", "invalid args for command x: the arguments must be a JSON object"},
        {R"("text")", "invalid args for command x: the arguments must be a JSON object"},
    };
    for (const Case& c : cases) {
        // Quoting keeps the outer message valid whatever the arguments hold: `{broken` becomes the
        // JSON string "{broken", and only the second reading, of the arguments, finds the fault.
        auto m = parse_page_message(R"({"id":4,"cmd":"x","args":)" + json_quote(c.args) + "}");
        ASSERT_TRUE(m) << c.args << ": " << error_to_string(m.error());
        ASSERT_TRUE(m->args_error.has_value()) << c.args;
        EXPECT_TRUE(m->args_error->starts_with(c.error)) << c.args << ": " << *m->args_error;
        EXPECT_EQ(m->id, 4u);
    }
}

// Numbers are checked for form, not range, so 2^64 passes; repeated keys pass too. A byte that is
// not UTF-8 and a lone surrogate escape fail.
TEST(Json, WellFormedness) {
    for (const char* ok : {"null", " {} ", "[1,2.5,\"x\"]", "18446744073709551616", "\"中文\"", "true\n", R"({"a":1,"a":2})"}) {
        EXPECT_TRUE(is_json(ok)) << ok;
    }
    for (const char* bad : {"", "{", "nul", "[1,]", "{} {}", "'x'", "undefined", "\"\xff\"", R"("\ud800")", "01"}) {
        EXPECT_FALSE(is_json(bad)) << bad;
    }
    // Nesting is accepted to 127 levels and refused from 128.
    EXPECT_TRUE(is_json(std::string(127, '[') + std::string(127, ']')));
    EXPECT_FALSE(is_json(std::string(128, '[') + std::string(128, ']')));
}

TEST(Json, QuoteEscapesWhatJavaScriptNeeds) {
    struct Case {
        const char* text;
        const char* quoted;
    };
    // In the last case E2 82 is a three-byte character cut short, and it gives two replacement
    // characters, one for each byte.
    const Case cases[] = {
        {"a\"b\\c\n\t\x01", R"("a\"b\\c\n\t\u0001")"},
        {"中文", "\"中文\""},
        {"x\u2028y\u2029", R"("x\u2028y\u2029")"},
        {"\u2029\u2028", R"("\u2029\u2028")"},
        {"\u2026 \u2027 \u202a", "\"\u2026 \u2027 \u202a\""},  // their neighbours stay as they are
        {"any \x7f text", "\"any \x7f text\""},
        {"", R"("")"},
        // A name that is not UTF-8 still quotes as JSON, each stray byte as U+FFFD.
        {"/home/\xff\xfe/\xe4\xb8\xad\xe2\x82", "\"/home/\ufffd\ufffd/\u4e2d\ufffd\ufffd\""},
    };
    for (const Case& c : cases) EXPECT_EQ(json_quote(c.text), c.quoted) << c.text;
}

// Values, payloads and channel messages are put in as they are and so must be JSON already; an
// error is plain text and gets quoted here.
TEST(Messages, NativeToPage) {
    EXPECT_EQ(answer_message(3, true, R"({"a":1})"), R"({"t":"answer","id":3,"ok":true,"value":{"a":1}})");
    EXPECT_EQ(answer_message(3, false, "失败\"x\""), R"({"t":"answer","id":3,"ok":false,"error":"失败\"x\""})");
    EXPECT_EQ(event_message("app-error", "\"x\""), R"({"t":"event","event":"app-error","payload":"x"})");
    EXPECT_EQ(channel_message(2, 5, "{}"), R"({"t":"channel","id":2,"index":5,"message":{}})");
}

TEST(PageScript, CarriesCoreAndTransport) {
    std::string script = page_script("({send(){},start(){},schemeUrl(){}})");
    EXPECT_TRUE(script.starts_with(std::string(page_script_core())));
    EXPECT_NE(script.find("({send(){},start(){},schemeUrl(){}})"), std::string::npos);
    EXPECT_NE(script.find("window.__NUV__"), std::string::npos);
    EXPECT_NE(std::string(webkit_bridge()).find("messageHandlers.nuv"), std::string::npos);
}

// Copies share one answer: once `copy` has resolved, the rejection through `r` is ignored and `r`
// counts as answered. The inner blocks end each responder's life before the checks, because the
// drop is reported when the last copy goes.
TEST(Responder, AnswersOnceAndRejectsDroppedOrInvalid) {
    std::vector<std::pair<bool, std::string>> answers;
    auto deliver = [&](bool ok, std::string text) { answers.emplace_back(ok, std::move(text)); };
    {
        Responder r("cmd", deliver);
        Responder copy = r;
        copy.resolve("[1]");
        r.reject("late");
        EXPECT_TRUE(r.answered());
    }
    { Responder dropped("dropped", deliver); }
    {
        Responder r("bad", deliver);
        // The bad value is turned into a rejection, which uses up the one answer: no drop is
        // reported afterwards, hence three entries in all.
        r.resolve("{not json");
    }
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0], std::make_pair(true, std::string("[1]")));
    EXPECT_EQ(answers[1], std::make_pair(false, std::string("command dropped was dropped without an answer")));
    EXPECT_EQ(answers[2], std::make_pair(false, std::string("command bad answered a value that is not JSON")));
}

// Indexes count from 0 within a channel. A text that is not JSON is refused and nothing is
// delivered; a default-made channel has no receiver and refuses even valid JSON.
TEST(Channel, NumbersMessagesInOrder) {
    std::vector<std::string> sent;
    Channel channel(9, [&](std::uint64_t id, std::uint64_t index, std::string json) {
        sent.push_back(channel_message(id, index, json));
    });
    ASSERT_TRUE(channel.send("1"));
    ASSERT_TRUE(channel.send(R"({"p":2})"));
    EXPECT_FALSE(channel.send("nope"));
    EXPECT_FALSE(Channel().send("1"));
    EXPECT_EQ(sent, (std::vector<std::string>{R"({"t":"channel","id":9,"index":0,"message":1})",
                                              R"({"t":"channel","id":9,"index":1,"message":{"p":2}})"}));
}

// Both copies are dropped in the first block, yet a single 500 goes out. In the second block the
// first response, 206, stands and the later 200 is ignored.
TEST(SchemeResponder, DroppedAnswers500) {
    std::vector<int> statuses;
    {
        SchemeResponder r([&](SchemeResponse response) { statuses.push_back(response.status); });
        SchemeResponder copy = r;
    }
    {
        SchemeResponder r([&](SchemeResponse response) { statuses.push_back(response.status); });
        r.respond(SchemeResponse{.status = 206, .headers = {}, .body = "x"});
        r.respond(SchemeResponse{.status = 200, .headers = {}, .body = "y"});
    }
    EXPECT_EQ(statuses, (std::vector<int>{500, 206}));
}

// The first match wins, so "range" finds `bytes=0-` and not the later `RANGE`.
TEST(Headers, FoundWithoutRegardToCase) {
    Headers headers = {{"content-type", "audio/wav"}, {"Range", "bytes=0-"}, {"RANGE", "bytes=5-"}};
    EXPECT_EQ(find_header(headers, "Content-Type"), "audio/wav");
    EXPECT_EQ(find_header(headers, "range"), "bytes=0-");
    EXPECT_EQ(find_header(headers, "Accept"), std::nullopt);
}

// Z85 writes 4 bytes as 5 characters, so 20 characters carry 16 bytes. The alphabet has neither
// quotes nor a backslash.
TEST(InvokeKey, TwentyZ85CharactersAndFresh) {
    std::set<std::string> keys;
    for (int i = 0; i < 20; ++i) {
        auto key = make_invoke_key();
        ASSERT_TRUE(key);
        ASSERT_EQ(key->size(), 20u);
        for (char c : *key) {
            EXPECT_NE(std::string_view("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#").find(c),
                      std::string_view::npos);
        }
        keys.insert(*key);
    }
    // A set drops repeats, so 20 entries mean that no two keys were equal.
    EXPECT_EQ(keys.size(), 20u);
}

}  // namespace
}  // namespace nuv::shell::ipc
