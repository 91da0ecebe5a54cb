/*
 * Checks what parse() makes of a text: the kinds and values of numbers, source offsets, the
 * nesting limit, repeated keys, error messages with positions, and agreement with the writer. Two
 * readers stand behind parse(), and adding a whole number beyond 64 bits to a text sends it to the
 * exact one, so many tests read nearly the same document twice and compare the results. read()
 * unwraps texts that must succeed, while nested() and large_document() build inputs of a chosen
 * depth or size. The last tests parse from several threads at once and run the JSONTestSuite files
 * when they are present.
 */
#include "protocol/json/parse.hpp"
#include "protocol/json/text.hpp"

#include <gtest/gtest.h>

#include "nuv_test_paths.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "protocol/json/write.hpp"

namespace nuv::json {
namespace {

// For texts that must be accepted. A refusal is recorded as a failure with the reader's error, and
// a null Value is returned so that the calling test goes on.
Value read(std::string_view text, ParseOptions options = {}) {
    auto v = parse(text, options);
    EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().to_string());
    return v ? std::move(*v) : Value();
}

// Builds `levels` containers around the number 1: two levels give [[1]] or {"k":{"k":1}}. `close`
// has to match `open`, as nothing here checks it.
std::string nested(std::size_t levels, char open, char close) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += open == '[' ? std::string("[") : std::string("{\"k\":");
    text += "1";
    for (std::size_t i = 0; i < levels; ++i) text += close;
    return text;
}

// A document large enough that simdjson reads it in many blocks, with `tail` as the value of its last member.
std::string large_document(std::string_view tail) {
    // The tail goes in as raw JSON, so it must be a complete value. Since it comes last, its
    // length does not shift the offsets of the items before it.
    std::string text = "{\"items\":[";
    for (int i = 0; i < 5000; ++i) {
        if (i > 0) text += ',';
        text += "{\"id\":" + std::to_string(i) + ",\"name\":\"item " + std::to_string(i) + " \\u4e2d\\n\",\"score\":0.5}";
    }
    text += "],\"tail\":";
    text += tail;
    text += "}";
    return text;
}

// One row of the table below; `value` is compared only when `kind` is Float.
struct NumberCase {
    const char* text;
    Kind kind;
    double value;  // the expected value, as a double; integers are checked exactly below
};

TEST(JsonParse, NumbersKeepTheirKindAtTheEdges) {
    // The rows sit on both sides of each limit: 2^64 - 1 is still UInt and one more is Float,
    // -2^63 is still Int and one less is Float. -0 is Float because an integer cannot hold the
    // sign of zero, and 1E-400 becomes zero rather than an error.
    const NumberCase cases[] = {
        {"0", Kind::UInt, 0},
        {"18446744073709551615", Kind::UInt, 18446744073709551615.0},
        {"18446744073709551616", Kind::Float, 18446744073709551616.0},
        {"-1", Kind::Int, -1},
        {"-9223372036854775808", Kind::Int, -9223372036854775808.0},
        {"-9223372036854775809", Kind::Float, -9223372036854775809.0},
        {"2.0", Kind::Float, 2.0},
        {"1e2", Kind::Float, 100.0},
        {"-0.0", Kind::Float, -0.0},
        {"-0", Kind::Float, -0.0},
        {"123456789012345678901234567890", Kind::Float, 123456789012345678901234567890.0},
        {"1E-400", Kind::Float, 0.0},
    };
    for (const auto& c : cases) {
        // Each number is read at the root and again inside an array.
        for (const std::string& text : {std::string(c.text), "[" + std::string(c.text) + "]"}) {
            SCOPED_TRACE(text);
            const Value doc = read(text);
            const Value& v = doc.is_array() ? doc.as_array().at(0) : doc;
            ASSERT_EQ(v.kind(), c.kind);
            if (c.kind == Kind::Float) {
                EXPECT_EQ(v.as_float(), c.value);
                // -0.0 == 0.0 holds, so the check above would not notice a lost sign.
                EXPECT_EQ(std::signbit(v.as_float()), std::signbit(c.value));
            }
        }
    }
    EXPECT_EQ(read("18446744073709551615").as_uint(), 18446744073709551615ULL);
    EXPECT_EQ(read("-9223372036854775808").as_int(), INT64_MIN);
    // 2^63 is one too large for a signed 64-bit integer but still fits an unsigned one.
    EXPECT_EQ(read("[9223372036854775808]").as_array()[0].as_uint(), 9223372036854775808ULL);
    EXPECT_EQ(read("-1").as_int(), -1);
}

TEST(JsonParse, BigIntegersReadExactlyInsideLargeDocuments) {
    // simdjson refuses the number; the exact reader takes the whole text, offsets included.
    const std::string text = large_document("[18446744073709551616,-9223372036854775809, 7, -0]");
    // The same values spelled as floats, which keeps this text on the simdjson path and gives a
    // result to compare with.
    const Value fast = read(large_document("[1.8446744073709552e19,-9.223372036854776e18, 7, -0.0]"));
    const Value exact = read(text);
    const Value& tail = *exact.find("tail");
    ASSERT_TRUE(tail.is_array());
    EXPECT_EQ(tail.as_array()[0], Value(18446744073709551616.0));
    EXPECT_EQ(tail.as_array()[1], Value(-9223372036854775809.0));
    EXPECT_EQ(tail.as_array()[2], Value(7));
    EXPECT_TRUE(std::signbit(tail.as_array()[3].as_float()));
    // Equality leaves offsets out: the first number takes 21 characters in one text and 20 in the
    // other, so the later offsets in the two tails differ.
    EXPECT_EQ(exact, fast);

    // Every offset points at the first character of its value, on both paths alike.
    EXPECT_EQ(tail.offset(), text.rfind('['));
    EXPECT_EQ(tail.as_array()[0].offset(), text.rfind('[') + 1);
    EXPECT_EQ(tail.as_array()[2].offset(), text.rfind('7'));
    EXPECT_EQ(tail.as_array()[3].offset(), text.rfind('-'));
    const Value& items = *exact.find("items");
    const Value& fast_items = *fast.find("items");
    EXPECT_EQ(items.offset(), fast_items.offset());
    // The first, one inner and the last of the 5000 items, so that an offset drifting along the
    // document would show.
    for (std::size_t i : {std::size_t{0}, std::size_t{1234}, std::size_t{4999}}) {
        const Value& item = items.as_array()[i];
        const Value& fast_item = fast_items.as_array()[i];
        EXPECT_EQ(item.offset(), fast_item.offset());
        EXPECT_EQ(text[item.offset()], '{');
        for (const char* key : {"id", "name", "score"}) {
            EXPECT_EQ(item.find(key)->offset(), fast_item.find(key)->offset()) << key;
        }
        EXPECT_EQ(text[item.find("name")->offset()], '"');
    }
    EXPECT_EQ(exact.offset(), 0u);
}

TEST(JsonParse, BothPathsAgreeOnEveryKindOfValue) {
    const std::string body =
        R"({"a":[null,true,false,"x\"\u00e9\ud83d\ude00\/",{"b":{}},[],1.5,-3,4,-0,1E+2],"c":"中文","d":{"e":[{}]}})";
    const Value fast = read(body);
    const std::string wrapped = R"({"big":99999999999999999999,"rest":)" + body + "}";
    const Value exact = read(wrapped);
    // 99999999999999999999 is 1e20 - 1. Doubles near it lie thousands apart, so the nearest one is
    // 1e20 itself.
    EXPECT_EQ(*exact.find("big"), Value(1e20));
    EXPECT_EQ(*exact.find("rest"), fast);
    EXPECT_EQ(fast.find("a")->as_array()[3].as_string(), "x\"\xc3\xa9\xf0\x9f\x98\x80/");
    // The same offsets, shifted by the wrapper's length.
    const std::uint32_t shift = static_cast<std::uint32_t>(wrapped.find(body));
    const Value& fa = *fast.find("a");
    const Value& ea = *exact.find("rest")->find("a");
    for (std::size_t i = 0; i < fa.as_array().size(); ++i)
        EXPECT_EQ(ea.as_array()[i].offset(), fa.as_array()[i].offset() + shift) << i;
    EXPECT_EQ(exact.find("rest")->find("d")->offset(), fast.find("d")->offset() + shift);
    EXPECT_EQ(exact.find("rest")->find("d")->find("e")->as_array()[0].offset(),
              fast.find("d")->find("e")->as_array()[0].offset() + shift);
}

TEST(JsonParse, NestingStopsAt127Levels) {
    for (char open : {'[', '{'}) {
        const char close = open == '[' ? ']' : '}';
        SCOPED_TRACE(open);
        // The number in the middle does not count as a level: 127 containers around it pass and
        // 128 do not.
        EXPECT_TRUE(parse(nested(127, open, close)).has_value());
        auto deep = parse(nested(128, open, close));
        ASSERT_FALSE(deep.has_value());
        EXPECT_EQ(deep.error().message, "recursion limit exceeded");
        ASSERT_TRUE(deep.error().position.has_value());
        // The error points at the bracket that opens level 128. Each array level before it takes
        // one character, which gives column 128; each {"k": takes five, which gives 127 * 5 + 1 =
        // 636.
        const std::uint32_t column = open == '[' ? 128 : 127 * 5 + 1;
        EXPECT_EQ(deep.error().position->column, column);
        // The same limit holds on the exact path.
        const std::string big = "[18446744073709551616," + nested(127, open, close) + "]";
        auto exact = parse(big);
        ASSERT_FALSE(exact.has_value());
        EXPECT_EQ(exact.error().message, "recursion limit exceeded");
        EXPECT_TRUE(parse("[18446744073709551616," + nested(126, open, close) + "]").has_value());
    }
    // Far deeper texts are refused just as quickly, without exhausting the stack.
    EXPECT_FALSE(parse(std::string(100000, '[')).has_value());
    EXPECT_FALSE(parse("[1e400," + std::string(100000, '[')).has_value());
}

TEST(JsonParse, RepeatedKeysAreKeptOrTheLastWins) {
    const std::string text = R"({"a":1,"b":2,"a":3,"c":{"x":1,"x":2}})";
    const Value kept = read(text);
    // By default nothing is merged: both members named "a" stay, in the order of the text, and the
    // inner object keeps both of its "x".
    ASSERT_EQ(kept.as_object().size(), 4u);
    EXPECT_EQ(kept.as_object()[2].key, "a");
    EXPECT_EQ(kept.as_object()[2].value, Value(3));
    EXPECT_EQ(kept.find("c")->as_object().size(), 2u);

    const Value last = read(text, {.duplicates = Duplicates::LastWins});
    ASSERT_EQ(last.as_object().size(), 3u);
    // With LastWins a repeated key keeps the place of its first appearance but takes the last
    // value and that value's offset: "a" stays in front of "b", holds 3, and points at the 3.
    EXPECT_EQ(last.as_object()[0].key, "a");
    EXPECT_EQ(last.as_object()[0].value, Value(3));
    EXPECT_EQ(last.as_object()[0].value.offset(), text.find("3"));
    EXPECT_EQ(last.as_object()[1].key, "b");
    EXPECT_EQ(last.find("c")->as_object(), (Object{{"x", 2}}));

    // Large objects too, and on the exact path.
    std::string wide = "{";
    // 100 members share 40 names, so k0 is written with 0, 40 and 80 and ends as 80, while k39 is
    // written with 39 and 79 and ends as 79. With "big" that makes 41 members, or 101 when repeats
    // are kept.
    for (int i = 0; i < 100; ++i) wide += "\"k" + std::to_string(i % 40) + "\":" + std::to_string(i) + ",";
    wide += "\"big\":18446744073709551616}";
    const Value w = read(wide, {.duplicates = Duplicates::LastWins});
    ASSERT_EQ(w.as_object().size(), 41u);
    EXPECT_EQ(w.as_object()[0].key, "k0");
    EXPECT_EQ(w.as_object()[0].value, Value(80));
    EXPECT_EQ(w.as_object()[39].value, Value(79));
    EXPECT_EQ(read(wide).as_object().size(), 101u);
    // The same object without the big number, read by the fast path.
    std::string plain = wide;
    // Cuts the last member together with the comma before it, leaving the closing brace in place.
    plain.replace(plain.find(",\"big\""), std::string(",\"big\":18446744073709551616").size(), "");
    const Value p = read(plain, {.duplicates = Duplicates::LastWins});
    ASSERT_EQ(p.as_object().size(), 40u);
    for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(p.as_object()[i], w.as_object()[i]) << i;
}

TEST(JsonParse, SiblingsOfEveryLength) {
    // Arrays and objects beside each other grow and shrink from one to the next.
    Value expected = Array{};
    std::string text = "[";
    // Long and short lengths alternate, with 0 among them, so elements left over from a longer
    // sibling, or lost from one, would break the comparison at the end.
    for (std::size_t n : {0, 3, 100, 1, 0, 40, 2, 7, 300, 5}) {
        Value list = Array{};
        Value record = Object{};
        std::string list_text = "[";
        std::string record_text = "{";
        for (std::size_t i = 0; i < n; ++i) {
            list.push(Value(i));
            // The text and the expected value are built side by side. For n = 2 the pair is [0,1]
            // and {"k0":[0],"k1":[1]}.
            record.push("k" + std::to_string(i), Value(Array{Value(i)}));
            list_text += (i ? "," : "") + std::to_string(i);
            record_text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":[" + std::to_string(i) + "]";
        }
        expected.push(std::move(list));
        expected.push(std::move(record));
        // A size above 1 means something already follows the opening bracket, so a comma is due.
        text += (text.size() > 1 ? "," : "") + list_text + "]," + record_text + "}";
    }
    text += "]";
    EXPECT_EQ(read(text), expected);
}

TEST(JsonParse, OffsetsGiveLinesAndColumns) {
    const std::string text = "{\n  \"a\": [1,\n    \"x\"],\r\n\t\"b\": null\n}";
    const Value v = read(text);
    const Value& a = *v.find("a");
    EXPECT_EQ(position_of(text, v.offset()), (TextPosition{1, 1}));
    EXPECT_EQ(position_of(text, a.offset()), (TextPosition{2, 8}));
    EXPECT_EQ(position_of(text, a.as_array()[1].offset()), (TextPosition{3, 5}));
    EXPECT_EQ(position_of(text, v.find("b")->offset()), (TextPosition{4, 7}));
    EXPECT_EQ(position_of(text, 9999), (TextPosition{5, 2}));
    EXPECT_EQ(position_of("", 0), (TextPosition{1, 1}));
    // A root value's offset skips the white space before it: two spaces, a line break and a space
    // put the 7 at offset 4.
    EXPECT_EQ(read("  \n 7").offset(), 4u);

    const Value plain = read(text, {.offsets = false});
    EXPECT_EQ(plain.offset(), NO_OFFSET);
    EXPECT_EQ(plain.find("a")->as_array()[1].offset(), NO_OFFSET);
    // Switching offsets off changes only the offsets; the values still compare equal.
    EXPECT_EQ(plain, v);
}

TEST(JsonParse, ErrorsCarryTheReadersWordsAndAPosition) {
    auto e = parse("{\"a\": [1, 2,]\n}");
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().message, "Invalid value");
    // The column is that of the closing bracket, where a value was due after the comma, not that
    // of the comma at 12.
    EXPECT_EQ(e.error().position, (TextPosition{1, 13}));
    EXPECT_EQ(e.error().to_string(), "Invalid value at line 1 column 13");

    ReadError plain{"missing field `x`", std::nullopt};
    // An error without a position gives its message alone, with no "at line" part.
    EXPECT_EQ(plain.to_string(), "missing field `x`");

    // The text is a std::string because one row holds a NUL byte, which would end a C string
    // early. No row has a line break, so a column is enough.
    struct Refused {
        std::string text;
        std::string message;
        std::uint32_t column;
    };
    // Where a text ends too soon, the column is one past its last character: "[1,2" gives 5. A
    // literal fails at its first wrong character, so [tru] gives 5. [01] fails at column 3 because
    // 0 is already a whole number. A high surrogate without its partner is reported at its
    // backslash, but a lone low one at the opening quote of its string, which is column 23 after
    // the big number.
    const Refused refused[] = {
        {"", "The document is empty", 1},
        {"  ", "The document is empty", 3},
        {"[1] x", "The document root must not be followed by other values", 5},
        {"1 2", "The document root must not be followed by other values", 3},
        {"\"a\" \"b\"", "The document root must not be followed by other values", 5},
        {"true x", "The document root must not be followed by other values", 6},
        {std::string("[1]\0", 4), "The document root must not be followed by other values", 4},
        {"[1,2", "Missing a comma or ']' after an array element", 5},
        {"{\"a\":1", "Missing a comma or '}' after an object member", 7},
        {"{\"a\" 1}", "Missing a colon after a name of object member", 6},
        {"{\"a\":1,}", "Missing a name for object member", 8},
        {"[1,]", "Invalid value", 4},
        {"[tru]", "Invalid value", 5},
        {"[NaN]", "Invalid value", 2},
        {"\"abc", "Missing a closing quotation mark in string", 5},
        {"[\"\\ud800\"]", "The surrogate pair in string is invalid", 3},
        {"[\"\\ud800x\"]", "The surrogate pair in string is invalid", 3},
        {"[\"\\udc00\"]", "The surrogate pair in string is invalid", 2},
        {"[18446744073709551616,\"\\udc00\"]", "The surrogate pair in string is invalid", 23},
        {"{\"\\udc00\":1}", "The surrogate pair in string is invalid", 2},
        {"[\"\xff\"]", "Invalid encoding in string", 3},
        {"[\"\xed\xa0\x80\"]", "Invalid encoding in string", 3},
        {"[\"\xc0\xaf\"]", "Invalid encoding in string", 3},
        {"[01]", "Missing a comma or ']' after an array element", 3},
        {"[1.]", "Miss fraction part in number", 4},
        {"[1e400]", "Number too big to be stored in double", 2},
    };
    for (const auto& r : refused) {
        auto v = parse(r.text);
        ASSERT_FALSE(v.has_value()) << r.text;
        EXPECT_EQ(v.error().message, r.message) << r.text;
        EXPECT_EQ(v.error().position, (TextPosition{1, r.column})) << r.text;
    }
}

TEST(JsonParse, ScalarsAtTheRoot) {
    EXPECT_EQ(read("null"), Value());
    EXPECT_EQ(read(" true "), Value(true));
    EXPECT_EQ(read("false"), Value(false));
    EXPECT_EQ(read("null "), Value());
    EXPECT_EQ(read("\n\nfalse\n\n\n\n"), Value(false));
    EXPECT_EQ(read("\ttrue\r\n"), Value(true));
    // The length 3 is given because the decoded string holds a NUL in the middle.
    EXPECT_EQ(read("\"a\\u0000b\""), Value(std::string("a\0b", 3)));
    EXPECT_EQ(read("\t-12\n"), Value(-12));
    EXPECT_EQ(read("[]"), Value(Array{}));
    EXPECT_EQ(read("{}"), Value(Object{}));
}

TEST(JsonParse, MemberNamesWithEscapesAndSpaces) {
    const Value expected = Object{{"ab", 1}, {"c", 2}, {"\"q\"", 3}, {"", 4}, {"中\n", 5}, {"x:y", 6}};
    const std::string text = "{ \"a\\u0062\" : 1 , \"c\"\n:\t2,\"\\\"q\\\"\":3,\"\":4,\"中\\n\"  :5,\"x:y\":6}";
    EXPECT_EQ(read(text), expected);
    // The exact path reads them alike.
    std::string exact = text;
    // Position 1 is just after the opening brace, so "big" becomes the first member, and the
    // expected value is built in that order.
    exact.insert(1, "\"big\":18446744073709551616,");
    Value with_big = Object{{"big", 18446744073709551616.0}};
    for (const Member& m : expected.as_object()) with_big.push(m.key, m.value);
    EXPECT_EQ(read(exact), with_big);
}

TEST(JsonParse, RoundTripsThroughTheWriter) {
    Value doc;
    doc.push("name", "标题 \"quoted\" \\ tab\t end\x7f");
    doc.push("count", 42);
    doc.push("negative", -7);
    // The two ends of the 64-bit range, followed by the smallest positive double and the largest
    // finite one among the floats, where a writer that rounds or converts would lose the value.
    doc.push("max", UINT64_MAX);
    doc.push("min", INT64_MIN);
    doc.push("ratio", 0.1);
    doc.push("tiny", 5e-324);
    doc.push("huge", 1.7976931348623157e308);
    doc.push("whole", 2.0);
    doc.push("negzero", -0.0);
    doc.push("flags", Array{true, false, nullptr});
    Value& nested = doc.push("nested", Object{});
    nested.push("empty_array", Array{});
    nested.push("empty_object", Object{});
    nested.push("list", Array{Value(1), Value("二"), Value(Array{Value(3.25)})});
    // A repeated name has to survive as well: the reader keeps repeats by default, so the writer
    // must put out both members.
    nested.push("dup", 1);
    nested.push("dup", 2);
    std::string controls;
    // JSON does not allow these 32 characters raw inside a string, NUL included, so the writer
    // must escape them for the text to be read back.
    for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
    doc.push("controls", controls);
    doc.push("emoji", "\xf0\x9f\x98\x80");

    const std::string text = to_text(doc);
    EXPECT_EQ(read(text), doc);
    // Once more with a number that only the exact reader takes, so that both readers are covered.
    std::string exact_text = text;
    exact_text.insert(1, "\"beyond\":100000000000000000000,");
    Value wide;
    wide.push("beyond", 1e20);
    for (const Member& m : doc.as_object()) wide.push(m.key, m.value);
    EXPECT_EQ(read(exact_text), wide);
}

TEST(JsonParse, ReadsOnManyThreadsAtOnce) {
    const std::string fast_text = large_document("[1,2]");
    const std::string exact_text = large_document("[18446744073709551616]");
    const Value fast = read(fast_text);
    const Value exact = read(exact_text);
    std::vector<std::thread> threads;
    // One counter for each thread, allocated before the first one starts, so the threads share no
    // counter and need no lock.
    std::vector<int> agreed(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // Each thread switches between the two texts on each round, and threads with
                // neighbouring numbers start on different ones, so both readers can be at work at
                // once.
                const bool use_fast = (i + t) % 2 == 0;
                auto v = parse(use_fast ? fast_text : exact_text);
                // A round counts only if the parse succeeds, equals the value read beforehand, and
                // a broken text is refused right after it.
                if (v && *v == (use_fast ? fast : exact) && !parse("[1,").has_value()) ++agreed[static_cast<std::size_t>(t)];
            }
        });
    }
    // The counters are read only once all threads have finished.
    for (auto& thread : threads) thread.join();
    for (int n : agreed) EXPECT_EQ(n, 20);
}

TEST(JsonParse, JsonTestSuite) {
    const std::filesystem::path dir = std::filesystem::path(NUV_TESTDATA_DIR) / "JSONTestSuite" / "test_parsing";
    // Without the test data the test is skipped, not failed.
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "JSONTestSuite not found at " << dir;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".json") continue;
        // Binary mode keeps the bytes as they are; translated line ends would change the text
        // under test.
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto result = parse(text);
        ++files;
        // The typed reader of text and the well-formedness check take another road first; they must agree.
        EXPECT_EQ(is_well_formed(text), result.has_value()) << name;
        const auto typed = read_text<Value>(text);
        EXPECT_EQ(typed.has_value(), result.has_value()) << name;
        if (typed && result) {
            EXPECT_EQ(*typed, *result) << name;
        }
        if (name.starts_with("y_")) {
            // The error in the message is evaluated only when the check fails, which is when there
            // is an error to read.
            EXPECT_TRUE(result.has_value()) << name << ": " << result.error().to_string();
            if (result) {
                // An accepted file must also come back equal after being written and read again.
                EXPECT_EQ(read(to_text(*result)), *result) << name;
            }
        } else if (name.starts_with("n_")) {
            EXPECT_FALSE(result.has_value()) << name << " was accepted";
        }
    }
    // Guards against a directory that exists but is empty or incomplete, where the loop would pass
    // having checked little or nothing.
    EXPECT_GT(files, 300);
}

}  // namespace
}  // namespace nuv::json
