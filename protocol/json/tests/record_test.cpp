/*
 * Checks how described C++ types are written to JSON and read back, comparing exact output texts
 * and exact error messages. The types under `sample` each carry a `json_describe` overload, and
 * the tests drive them through the text road, `read_text`, and the value road, `parse` followed by
 * `read_value`. Two helpers turn the outcome of a read into a string, so tables of cases can
 * compare success and failure alike. The two roads are expected to differ in places: text errors
 * end in a line and column, and some forms are accepted or worded differently.
 */
#include "protocol/json/record.hpp"
#include "protocol/json/text.hpp"

#include <cmath>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "protocol/json/args.hpp"

namespace sample {

using namespace nuv;

// The enumerators must stay in the order of the names given to `json::names`, since the names are
// paired with them by position: `Auto` with "auto", `Off` with "off".
enum class Mode { Auto, Off };
constexpr auto json_describe(const Mode*) { return json::names<Mode>("Mode", "auto", "off"); }

// Three names, where `Mode` has two and `Single` has one, so that the wording of the
// unknown-variant message can be checked for each count.
enum class Engine { Docling, Mineru, Vision };
constexpr auto json_describe(const Engine*) { return json::names<Engine>("Engine", "docling", "mineru", "vision"); }

enum class Single { Page };
constexpr auto json_describe(const Single*) { return json::names<Single>("Single", "page"); }

// The tests build this as an aggregate, so the member order matters to them. The description lists
// the same order, which fixes both the written order and the positions in the array form; moving a
// member means changing both and the expected texts.
struct Sample {
    std::string name;
    std::optional<std::string> note;
    std::optional<std::uint64_t> size;
    std::vector<std::string> tags;
    bool pinned = false;
    std::uint32_t limit = 0;
    std::string theme;
    Mode mode = Mode::Auto;
    friend bool operator==(const Sample&, const Sample&) = default;
};
constexpr auto json_describe(const Sample*) {
    using S = Sample;
    // Only `name` and `mode` must be present in an object. A missing `note` reads as nullopt, yet
    // an empty one is still written as null, while `size`, `tags` and `pinned` are left out of the
    // output when absent, empty or false. `limit` and `theme` fall back to 10 and "light" on
    // reading but are written even when they hold those values.
    return json::record<S>("Sample", json::field("name", &S::name), json::field("note", &S::note),
                           json::field("size", &S::size).skip_absent(), json::field("tags", &S::tags).skip_empty(),
                           json::field("pinned", &S::pinned).when_true(),
                           json::field("limit", &S::limit).or_default(10),
                           json::field("theme", &S::theme).or_else([] { return "light"; }),
                           json::field("mode", &S::mode));
}

// One member for each number type the reader tells apart. Each has a default, so a test can give a
// single key and have the outcome depend on that member alone.
struct Widths {
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    std::int64_t i64 = 0;
    // Has the same C++ type as `u64`; only `expect("usize")` in the description makes its errors
    // name another type.
    std::uint64_t size = 0;
    double f64 = 0;
    float f32 = 0;
};
constexpr auto json_describe(const Widths*) {
    using W = Widths;
    return json::record<W>("Widths", json::field("u8", &W::u8).or_default(), json::field("u16", &W::u16).or_default(),
                           json::field("u32", &W::u32).or_default(), json::field("u64", &W::u64).or_default(),
                           json::field("i64", &W::i64).or_default(),
                           json::field("size", &W::size).or_default().expect("usize"),
                           json::field("f64", &W::f64).or_default(), json::field("f32", &W::f32).or_default());
}

// A record whose every missing field comes from the record default.
struct Prefs {
    // The members other than `version` have no default in their own description, so a missing one
    // is taken from `default_prefs`.
    std::string theme;
    bool watch = false;
    std::uint8_t version = 0;
    friend bool operator==(const Prefs&, const Prefs&) = default;
};
// The values differ from those of a plain `Prefs{}`, so a test can tell where a member came from.
// The 3 should not show up after a read: `version` states its own default of 0, and that one wins.
inline Prefs default_prefs() { return Prefs{"dark", true, 3}; }
constexpr auto json_describe(const Prefs*) {
    using P = Prefs;
    return json::record<P>("Prefs", json::field("theme", &P::theme), json::field("watch", &P::watch),
                           json::field("version", &P::version).or_default(0))
        .with_default(&default_prefs);
}

// Adjacently tagged, with a unit alternative, a payload alternative and a struct alternative.
namespace reply {
// An alternative without content: it is written as the tag alone and needs no description of its
// own.
struct Unit {};
struct Renamed {
    std::string from;
    std::string to;
};
constexpr auto json_describe(const Renamed*) {
    // Because of `no_array_form`, `{"from":"a","to":"b"}` is read but `["a","b"]` is refused as a
    // sequence, although a record such as `Sample` would take an array.
    return json::struct_variant<Renamed>("Reply::Renamed", json::field("from", &Renamed::from),
                                         json::field("to", &Renamed::to))
        .no_array_form();
}
}  // namespace reply
// Deriving from the variant gives a distinct type in this namespace, so argument-dependent lookup
// finds its `json_describe`. The order of the alternatives is part of the format: it pairs them
// with the tag names and with the index used in the array form.
struct Reply : std::variant<reply::Unit, std::vector<std::string>, reply::Renamed> {
    using variant::variant;
};
constexpr auto json_describe(const Reply*) {
    // "type" is the key of the tag and "data" the key of the content; the remaining names follow
    // the order of the alternatives. In the array form the tag may also be a number, so
    // `[2,{"from":"a","to":"b"}]` reads as `Renamed`.
    return json::adjacent<Reply>("Reply", "type", "data", "unit", "roots", "renamed").order_numbers_in_arrays();
}

// Externally tagged.
struct Outcome : std::variant<json::Value, std::string> {
    using variant::variant;
};
// The single key chooses the alternative: "Ok" holds any JSON value and "Err" holds a string.
constexpr auto json_describe(const Outcome*) { return json::external<Outcome>("Result", "Ok", "Err"); }

// Internally tagged, with an alternative that is read from objects only.
namespace job {
struct Idle {};
// Has the same member as `Copy`; the two differ only in whether their description allows the array
// form, so a difference in the tests comes from that alone.
struct Move {
    std::string to;
};
struct Copy {
    std::string to;
};
constexpr auto json_describe(const Move*) {
    return json::struct_variant<Move>("Job::Move", json::field("to", &Move::to)).no_array_form();
}
// Without `no_array_form`, `["copy","/a"]` is read with the tag first and `to` second.
constexpr auto json_describe(const Copy*) {
    return json::struct_variant<Copy>("Job::Copy", json::field("to", &Copy::to));
}
}  // namespace job
struct Job : std::variant<job::Idle, job::Move, job::Copy> {
    using variant::variant;
};
// The tag "kind" sits among the alternative's own members, as in `{"kind":"move","to":"/b"}`,
// rather than beside a separate content member.
constexpr auto json_describe(const Job*) { return json::internal<Job>("Job", "kind", "idle", "move", "copy"); }

}  // namespace sample

namespace {

using namespace nuv;
using sample::Sample;

// Reads on the text road and gives "(read)" on success, otherwise the message with its line and
// column. Returning a string either way lets a table list accepted and refused inputs together.
template <class T>
std::string read_error(std::string_view text) {
    auto r = json::read_text<T>(text);
    if (r) return "(read)";
    return r.error().to_string();
}

// The value road: the text is parsed first and the resulting value is then read, so messages of
// `read_value` carry no line or column. A failure of the parse itself is marked "(parse) ", which
// keeps it from passing for an error of the read.
template <class T>
std::string value_error(std::string_view text) {
    auto v = json::parse(text, {json::Duplicates::LastWins, false});
    if (!v) return "(parse) " + v.error().to_string();
    auto r = json::read_value<T>(std::move(*v));
    if (r) return "(read)";
    return r.error().to_string();
}

TEST(Record, WritesFieldsInOrderWithTheirPresenceRules) {
    Sample full{"a", "n", 7, {"x", "y"}, true, 3, "dark", sample::Mode::Off};
    EXPECT_EQ(json::to_text(full),
              R"({"name":"a","note":"n","size":7,"tags":["x","y"],"pinned":true,"limit":3,"theme":"dark","mode":"off"})");
    // `size`, `tags` and `pinned` vanish from the text, while the empty `note` stays as null and
    // `limit` and `theme` are written despite being equal to their defaults.
    Sample bare{"a", std::nullopt, std::nullopt, {}, false, 10, "light", sample::Mode::Auto};
    EXPECT_EQ(json::to_text(bare), R"({"name":"a","note":null,"limit":10,"theme":"light","mode":"auto"})");
    // Building a value directly must give the same as writing the text and parsing it, so the
    // presence rules have to hold on both write paths.
    EXPECT_EQ(json::to_value(full), json::parse(json::to_text(full)).value());
    EXPECT_EQ(json::to_value(bare), json::parse(json::to_text(bare)).value());
}

// The estimate is what the writer reserves from. It is compared with real sizes, first exactly for
// short values, then within a margin for a long list, and finally in a case where it is far too
// low.
TEST(Record, SizeEstimatesFollowTheDescription) {
    // Exact where no text needs escapes: left-out fields, member names, commas and enumerators counted as written.
    const Sample samples[] = {
        {"a", "n", 7, {"x", "y"}, true, 3, "dark", sample::Mode::Off},
        {"a", std::nullopt, std::nullopt, {}, false, 10, "light", sample::Mode::Auto},
        {"", "", 0, {""}, false, 0, "", sample::Mode::Auto},
    };
    // In the third sample the presence rules meet near-empty values: `size` is 0 but present and
    // `tags` holds one empty string, so both are written and must be counted.
    for (const Sample& x : samples) EXPECT_EQ(json::written_size_estimate(x), json::to_text(x).size()) << json::to_text(x);
    const sample::Reply replies[] = {sample::Reply{sample::reply::Unit{}}, sample::Reply{std::vector<std::string>{"a", "bc"}},
                                     sample::Reply{sample::reply::Renamed{"a", "b"}}};
    for (const auto& x : replies) EXPECT_EQ(json::written_size_estimate(x), json::to_text(x).size()) << json::to_text(x);
    const sample::Job jobs[] = {sample::Job{sample::job::Idle{}}, sample::Job{sample::job::Move{"d"}}};
    for (const auto& x : jobs) EXPECT_EQ(json::written_size_estimate(x), json::to_text(x).size()) << json::to_text(x);
    const sample::Outcome outcomes[] = {sample::Outcome{std::string("boom")}, sample::Outcome{json::Value(json::Object{{"a", 1}})}};
    for (const auto& x : outcomes) EXPECT_EQ(json::written_size_estimate(x), json::to_text(x).size()) << json::to_text(x);
    // A long list is estimated from a few of its elements; a write into a string with room of its own
    // reserves nothing more.
    std::vector<Sample> many;
    // Name lengths run through 0 to 60, so the elements differ in size, by at most 60 bytes. The
    // other members take 73 bytes per element, which makes the whole text 311726 bytes with commas
    // and brackets.
    for (int i = 0; i < 3000; ++i) many.push_back(Sample{std::string(static_cast<std::size_t>(i % 61), 'x'), "note", 1, {}, false, 10, "dark", sample::Mode::Off});
    const auto written = static_cast<double>(json::to_text(many).size());
    // An eighth of the written size is allowed either way, here a little under 39000 bytes, since
    // the list is estimated from a few elements only.
    EXPECT_NEAR(static_cast<double>(json::written_size_estimate(many)), written, written / 8);
    std::string out;
    // 1 << 20 is 1048576 bytes, more than three times what the list needs, so the write has no
    // cause to grow the string.
    out.reserve(1 << 20);
    const char* const room = out.data();
    json::write(out, many);
    // A reallocation while the old buffer is still held would move the text, so an unchanged data
    // pointer shows that the write kept to the room it was given.
    EXPECT_EQ(out.data(), room);
    // A list whose elements looked at are small and the others large is estimated far too low, so the output
    // grows while member names are put down: the text stays whole (GCC 12's resize_and_overwrite hands the
    // operation the grown capacity, and a member name once took all of it, uninitialised bytes included).
    std::vector<Sample> uneven;
    // Each eighth element has a one-letter name and takes 71 bytes; the others have 500 letters
    // and take 570. The whole text is 32553 bytes, but counting 64 elements at 71 bytes gives only
    // 4609 with commas and brackets.
    for (int i = 0; i < 64; ++i)
        uneven.push_back(Sample{i % 8 == 0 ? "s" : std::string(500, static_cast<char>('a' + i % 26)), "n", 1, {}, false, 10, "dark", sample::Mode::Off});
    // Guards the premise of what follows: if the choice of elements changed and the estimate came
    // near the real size, the output would no longer have to grow and the checks below would prove
    // nothing.
    ASSERT_LT(json::written_size_estimate(uneven) * 4, json::to_text(uneven).size());
    const std::string text = json::to_text(uneven);
    // None of the members contains a zero byte, so one in the text could only be a byte that was
    // never filled in.
    EXPECT_EQ(text.find('\0'), std::string::npos);
    auto back = json::read_text<std::vector<Sample>>(text);
    ASSERT_TRUE(back) << back.error().to_string();
    // Reading back and comparing also catches damage that leaves no zero byte, such as lost or
    // doubled characters.
    EXPECT_EQ(*back, uneven);
}

TEST(Record, TextThatIsNotUtf8FailsTheWrite) {
    // The byte 0xff cannot occur in UTF-8. It stands in the second member, so the writer has
    // already produced part of the record when it meets it.
    const Sample bad{"a", "n\xff", 7, {"x", "y"}, true, 3, "dark", sample::Mode::Off};
    auto written = json::try_to_text(bad);
    ASSERT_FALSE(written);
    EXPECT_NE(std::string(written.error().what()).find("byte 0xff"), std::string::npos);
    // The text already in the string is there to show that a failed write takes back its own
    // partial output and leaves what the caller had.
    std::string out = "[";
    EXPECT_THROW(json::write(out, bad), json::WriteError);
    EXPECT_EQ(out, "[");
    // A character beyond ASCII is fine when properly encoded; only malformed bytes fail the write.
    EXPECT_TRUE(json::try_to_text(Sample{"a", "n\u00e9", 7, {}, true, 3, "dark", sample::Mode::Off}));
}

TEST(Record, ReadsObjectFormInAnyOrderWithDefaults) {
    // The unknown member `extra` is skipped together with its nested content, since `Sample` does
    // not deny unknown fields, and `mode` may come before `name`.
    auto s = json::read_text<Sample>(R"({"mode":"off","extra":[1,{"deep":true}],"name":"a"})");
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(*s, (Sample{"a", std::nullopt, std::nullopt, {}, false, 10, "light", sample::Mode::Off}));

    // An explicit null reads as nullopt also for `size`, although the writer never puts a null
    // there.
    auto nulls = json::read_text<Sample>(R"({"name":"a","note":null,"size":null,"mode":"auto"})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->note);
    EXPECT_FALSE(nulls->size);
}

TEST(Record, ObjectFormErrors) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The place depends on the error: a missing field points to the start of the object, a
    // repeated one to the start of the second value, and a wrong type to the offending value
    // itself, even inside a list. A null for `theme` is refused because the default stands in for
    // a missing member, not for a null one.
    const Case cases[] = {
        {R"({"mode":"auto"})", "missing field `name` at line 1 column 1"},
        {R"({})", "missing field `name` at line 1 column 1"},
        {R"({"name":"a"})", "missing field `mode` at line 1 column 1"},
        {R"({"name":"a","name":"b","mode":"auto"})", "duplicate field `name` at line 1 column 20"},
        {R"({"name":null,"mode":"auto"})", "invalid type: null, expected a string at line 1 column 9"},
        {R"({"name":"a","theme":null,"mode":"auto"})", "invalid type: null, expected a string at line 1 column 21"},
        {R"({"name":"a","tags":["x",1],"mode":"auto"})", "invalid type: integer `1`, expected a string at line 1 column 25"},
        {R"({"name":"a","tags":"x","mode":"auto"})", "invalid type: string \"x\", expected a sequence at line 1 column 20"},
        {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
        {"null", "invalid type: null, expected struct Sample at line 1 column 1"},
        {"\n  \"x\"", "invalid type: string \"x\", expected struct Sample at line 2 column 3"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_error<Sample>(c.text), c.error) << c.text;
}

TEST(Record, RepeatedKeysDependOnTheSource) {
    // From text a repeated member is refused; from the interface's value the last occurrence holds.
    EXPECT_EQ(read_error<Sample>(R"({"name":"a","mode":"auto","name":"b"})"), "duplicate field `name` at line 1 column 34");
    // `LastWins` lets the parse accept the repeated key, so the read that follows sees "b" and has
    // no duplicate to report.
    auto v = json::parse(R"({"name":"a","mode":"auto","name":"b"})", {json::Duplicates::LastWins, false});
    ASSERT_TRUE(v);
    auto s = json::read_value<Sample>(std::move(*v));
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(s->name, "b");
    // Members the record does not name may repeat freely.
    EXPECT_EQ(read_error<Sample>(R"({"x":1,"x":2,"name":"a","mode":"auto"})"), "(read)");
}

TEST(Record, ArrayForm) {
    // Elements are taken by position in the order of the description, so no names appear and
    // members such as `tags` and `pinned`, which the object form may omit, hold their places.
    auto s = json::read_text<Sample>(R"(["a","n",5,["t"],true,4,"dark","off"])");
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(*s, (Sample{"a", "n", 5, {"t"}, true, 4, "dark", sample::Mode::Off}));

    // Two expected errors are kept because the roads differ in more than the place: an array that
    // is too long is also worded differently.
    struct Case {
        const char* text;
        const char* text_error;
        const char* value_error;
    };
    const Case cases[] = {
        // Optional members without a stated value must still be given in the array form.
        {R"(["a"])", "invalid length 1, expected struct Sample with 8 elements at line 1 column 1",
         "invalid length 1, expected struct Sample with 8 elements"},
        {R"([])", "invalid length 0, expected struct Sample with 8 elements at line 1 column 1",
         "invalid length 0, expected struct Sample with 8 elements"},
        {R"(["a","n",5,["t"],true,4,"dark","off",9])", "invalid length 9, expected 8 elements in sequence at line 1 column 1",
         "invalid length 9, expected fewer elements in array"},
        // A wrong element fails on that element, not on the length.
        {R"(["a","n",-5,["t"],true,4,"dark","off",9])",
         "invalid value: integer `-5`, expected u64 at line 1 column 10", "invalid value: integer `-5`, expected u64"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_error<Sample>(c.text), c.text_error) << c.text;
        EXPECT_EQ(value_error<Sample>(c.text), c.value_error) << c.text;
    }
}

TEST(Record, TrailingDefaultedFieldsMayBeLeftOffInArrays) {
    // 1 and 2 go to `u8` and `u16`; the six members after them take their defaults, so the short
    // array is no length error. Extra elements are still refused.
    auto w = json::read_text<sample::Widths>("[1,2]");
    ASSERT_TRUE(w) << w.error().to_string();
    EXPECT_EQ(w->u16, 2);
    EXPECT_EQ(w->u64, 0u);
    EXPECT_EQ(read_error<sample::Widths>("[0,0,0,0,0,0,0,0,0]"),
              "invalid length 9, expected 8 elements in sequence at line 1 column 1");
}

TEST(Record, RecordDefaultFillsMissingFields) {
    // The empty object and the empty array must give the same result, since in both each member is
    // missing.
    for (const char* text : {"{}", "[]"}) {
        auto p = json::read_text<sample::Prefs>(text);
        ASSERT_TRUE(p) << p.error().to_string();
        // "version" has a default of its own, which wins over the record default.
        EXPECT_EQ(*p, (sample::Prefs{"dark", true, 0})) << text;
    }
    // Only the first member is given: `watch` comes from the record default as true and `version`
    // from its own default as 0.
    auto p = json::read_text<sample::Prefs>(R"(["light"])");
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (sample::Prefs{"light", true, 0}));
    // Names are compared with their case, so `Theme` is an unknown member; it is skipped and its
    // number is never checked against the string type.
    EXPECT_EQ(read_error<sample::Prefs>(R"({"Theme":5})"), "(read)");
    // A null counts as given, so the record default does not replace it.
    EXPECT_EQ(read_error<sample::Prefs>(R"({"theme":null})"), "invalid type: null, expected a string at line 1 column 10");
}

TEST(Record, IntegerWidthsAtTheirEdges) {
    struct Case {
        const char* key;
        const char* number;
        const char* error;  // nullptr: accepted
    };
    // Being out of range and being of the wrong type are separate errors. A fraction or exponent
    // makes a number floating point even when it is whole, so 10.0 and 1e2 are refused by type. An
    // integer that fits neither 64-bit type also becomes floating point: 9223372036854775808 still
    // fits u64 and is an invalid value for i64, while 18446744073709551616 is an invalid type for
    // u64.
    const Case cases[] = {
        {"u8", "255", nullptr},
        {"u8", "256", "invalid value: integer `256`, expected u8"},
        {"u8", "-1", "invalid value: integer `-1`, expected u8"},
        {"u8", "2.5", "invalid type: floating point `2.5`, expected u8"},
        {"u8", "10.0", "invalid type: floating point `10.0`, expected u8"},
        {"u8", "\"10\"", "invalid type: string \"10\", expected u8"},
        {"u16", "65535", nullptr},
        {"u16", "65536", "invalid value: integer `65536`, expected u16"},
        {"u32", "4294967295", nullptr},
        {"u32", "4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"u32", "2.0", "invalid type: floating point `2.0`, expected u32"},
        {"u32", "1e2", "invalid type: floating point `100.0`, expected u32"},
        {"u64", "18446744073709551615", nullptr},
        {"u64", "18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {"u64", "-1", "invalid value: integer `-1`, expected u64"},
        {"u64", "true", "invalid type: boolean `true`, expected u64"},
        {"u64", "[]", "invalid type: sequence, expected u64"},
        {"u64", "{}", "invalid type: map, expected u64"},
        {"i64", "-9223372036854775808", nullptr},
        {"i64", "9223372036854775807", nullptr},
        {"i64", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
        {"i64", "-9223372036854775809", "invalid type: floating point `-9.223372036854776e18`, expected i64"},
        {"size", "-5", "invalid value: integer `-5`, expected usize"},
        {"size", "1.0", "invalid type: floating point `1.0`, expected usize"},
        {"f64", "5", nullptr},
        {"f64", "-5", nullptr},
        {"f64", "1e300", nullptr},
        {"f64", "\"1\"", "invalid type: string \"1\", expected f64"},
        {"f32", "0.1", nullptr},
    };
    for (const Case& c : cases) {
        // The doubled braces are literal ones in fmt, so key `u8` and number `255` give
        // `{"u8":255}`.
        std::string text = fmt::format(R"({{"{}":{}}})", c.key, c.number);
        // This goes through the value road, which is why the expected messages have no place. A
        // case whose text did not parse would throw or abort in `value()` instead of reaching the
        // comparison.
        auto w = json::read_value<sample::Widths>(json::parse(text, {json::Duplicates::LastWins, false}).value());
        if (c.error == nullptr) {
            EXPECT_TRUE(w) << text << ": " << w.error().to_string();
        } else {
            ASSERT_FALSE(w) << text;
            EXPECT_EQ(w.error().to_string(), c.error) << text;
        }
    }
    // The same limits on the text road, where the largest u64 and the smallest i64 must arrive
    // without passing through a double, which could not hold the former exactly.
    auto edges = json::read_text<sample::Widths>(
        R"({"u64":18446744073709551615,"i64":-9223372036854775808,"f64":5,"f32":0.1})");
    ASSERT_TRUE(edges);
    EXPECT_EQ(edges->u64, 18446744073709551615ull);
    EXPECT_EQ(edges->i64, INT64_MIN);
    EXPECT_EQ(edges->f64, 5.0);
    // A 32-bit float is written from its own shortest form.
    EXPECT_EQ(json::to_text(*edges),
              R"({"u8":0,"u16":0,"u32":0,"u64":18446744073709551615,"i64":-9223372036854775808,"size":0,"f64":5.0,"f32":0.1})");
    // Widening 0.1f to double and writing that would give 0.10000000149011612, so equal texts show
    // that the float keeps its short form through a value as well.
    EXPECT_EQ(json::to_text(json::to_value(*edges)), json::to_text(*edges));
}

TEST(Names, ReadForms) {
    struct Case {
        const char* text;
        const char* text_error;   // nullptr: accepted
        const char* value_error;  // nullptr: accepted
    };
    // An enumerator is read from its name or from a map whose one key is the name and whose
    // content is empty. An empty map as content passes only on the text road. The number of keys
    // is checked before the content, so `{"auto":1,"off":null}` is refused as a map and not for
    // the 1.
    const Case cases[] = {
        {R"("auto")", nullptr, nullptr},
        {R"({"off":null})", nullptr, nullptr},
        {R"({"auto":{}})", nullptr, "invalid type: map, expected unit"},
        {R"({"auto":1})", "invalid type: integer `1`, expected unit at line 1 column 9", "invalid type: integer `1`, expected unit"},
        {R"({})", "invalid value: map, expected map with a single key at line 1 column 1",
         "invalid value: map, expected map with a single key"},
        {R"({"auto":null,"off":null})", "invalid value: map, expected map with a single key at line 1 column 1",
         "invalid value: map, expected map with a single key"},
        {R"({"auto":1,"off":null})", "invalid value: map, expected map with a single key at line 1 column 1",
         "invalid value: map, expected map with a single key"},
        {R"({"auto":{"x":1},"off":1,"x":2})", "invalid value: map, expected map with a single key at line 1 column 1",
         "invalid value: map, expected map with a single key"},
        {R"("x")", "unknown variant `x`, expected `auto` or `off` at line 1 column 1",
         "unknown variant `x`, expected `auto` or `off`"},
        {R"("Auto")", "unknown variant `Auto`, expected `auto` or `off` at line 1 column 1",
         "unknown variant `Auto`, expected `auto` or `off`"},
        {"3", "invalid type: integer `3`, expected string or map at line 1 column 1",
         "invalid type: integer `3`, expected string or map"},
        {"null", "invalid type: null, expected string or map at line 1 column 1", "invalid type: null, expected string or map"},
    };
    for (const Case& c : cases) {
        // A null pointer in the table means success, so it is turned into the "(read)" that the
        // helpers return.
        EXPECT_EQ(read_error<sample::Mode>(c.text), c.text_error ? c.text_error : "(read)") << c.text;
        EXPECT_EQ(value_error<sample::Mode>(c.text), c.value_error ? c.value_error : "(read)") << c.text;
    }
    // The list of names is worded by its length: three are introduced by "one of", two are joined
    // by "or", and a single one stands alone.
    EXPECT_EQ(value_error<sample::Engine>(R"("x")"), "unknown variant `x`, expected one of `docling`, `mineru`, `vision`");
    EXPECT_EQ(value_error<sample::Single>(R"("x")"), "unknown variant `x`, expected `page`");
    EXPECT_EQ(json::to_text(sample::Engine::Vision), R"("vision")");
    EXPECT_EQ(json::read_text<sample::Engine>(R"({"mineru":null})").value(), sample::Engine::Mineru);
}

TEST(Adjacent, WritesTagThenContent) {
    // A unit alternative has no content, so the "data" member is left out rather than written as
    // null.
    EXPECT_EQ(json::to_text(sample::Reply{sample::reply::Unit{}}), R"({"type":"unit"})");
    EXPECT_EQ(json::to_text(sample::Reply{std::vector<std::string>{"a"}}), R"({"type":"roots","data":["a"]})");
    EXPECT_EQ(json::to_text(sample::Reply{sample::reply::Renamed{"a", "b"}}),
              R"({"type":"renamed","data":{"from":"a","to":"b"}})");
    sample::Reply r{sample::reply::Renamed{"a", "b"}};
    EXPECT_EQ(json::to_value(r), json::parse(json::to_text(r)).value());
}

TEST(Adjacent, ReadForms) {
    // The content comes before the tag that says how to read it, so the reader has to get hold of
    // the tag first whatever the order. The unknown member between them is skipped.
    auto last = json::read_text<sample::Reply>(R"({"data":["x"],"extra":1,"type":"roots"})");
    ASSERT_TRUE(last) << last.error().to_string();
    EXPECT_EQ(std::get<1>(*last), std::vector<std::string>{"x"});
    EXPECT_EQ(json::read_text<sample::Reply>(R"({"type":"unit"})").value().index(), 0u);
    // The tag accepts the same map form as a plain enumerator, here with an empty map as content.
    EXPECT_EQ(json::read_text<sample::Reply>(R"({"type":{"unit":{}}})").value().index(), 0u);
    // A number in the first place is the index of the alternative, counted from 0, so 2 is
    // `Renamed`.
    EXPECT_EQ(json::read_text<sample::Reply>(R"([2,{"from":"a","to":"b"}])").value().index(), 2u);
    EXPECT_EQ(json::read_text<sample::Reply>(R"(["roots",[]])").value().index(), 1u);

    struct Case {
        const char* text;
        const char* error;
    };
    // The tag and the content each have their own errors, and problems inside the content point
    // there: the missing `to` is reported at column 26, where the inner object starts, not at
    // column 1. With three alternatives the valid indexes are 0 to 2, so 3 is refused, and the
    // array form needs exactly two elements.
    const Case cases[] = {
        {R"({"type":"roots"})", "missing field `data` at line 1 column 1"},
        {R"({"data":[]})", "missing field `type` at line 1 column 1"},
        {R"({"type":"unit","type":"unit"})", "duplicate field `type` at line 1 column 23"},
        {R"({"type":"roots","data":[],"data":[]})", "duplicate field `data` at line 1 column 34"},
        {R"({"type":"Roots","data":[]})", "unknown variant `Roots`, expected one of `unit`, `roots`, `renamed` at line 1 column 9"},
        {R"({"type":1,"data":[]})", "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
        {R"([3,null])", "invalid value: integer `3`, expected variant index 0 <= i < 3 at line 1 column 2"},
        {R"(["roots"])", "invalid length 1, expected tuple of 2 elements at line 1 column 1"},
        {R"(["roots",[],1])", "invalid length 3, expected tuple of 2 elements at line 1 column 1"},
        {R"({"type":"renamed","data":{"from":"a"}})", "missing field `to` at line 1 column 26"},
        {R"({"type":"renamed","data":5})", "invalid type: integer `5`, expected struct variant Reply::Renamed at line 1 column 26"},
        {R"({"type":"renamed","data":["a","b"]})", "invalid type: sequence, expected struct variant Reply::Renamed at line 1 column 26"},
        {R"("unit")", "invalid type: string \"unit\", expected adjacently tagged enum Reply at line 1 column 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_error<sample::Reply>(c.text), c.error) << c.text;
}

TEST(Internal, TagIsAStringAndObjectsOnlyAlternativesRefuseArrays) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: accepted
    };
    // The tag must be a plain string here; the map form that `Reply` takes for its tag is refused.
    // Both `move` and `copy` would fit a two-element array, but only `copy` allows one, and `idle`
    // needs nothing after the tag.
    const Case cases[] = {
        {R"({"kind":"idle"})", nullptr},
        {R"({"to":"/a","kind":"move"})", nullptr},
        {R"(["copy","/a"])", nullptr},
        {R"(["idle"])", nullptr},
        {R"(["move","/a"])", "invalid type: sequence, expected struct variant Job::Move at line 1 column 1"},
        {R"({"kind":{"idle":null}})", "invalid type: map, expected variant identifier at line 1 column 9"},
        {R"({"kind":{"move":null},"to":"/a"})", "invalid type: map, expected variant identifier at line 1 column 9"},
        {R"([{"copy":null},"/a"])", "invalid type: map, expected variant identifier at line 1 column 2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_error<sample::Job>(c.text), c.error ? c.error : "(read)") << c.text;
        std::string without_place = c.error ? c.error : "(read)";
        without_place = without_place.substr(0, without_place.find(" at line"));
        EXPECT_EQ(value_error<sample::Job>(c.text), without_place) << c.text;
    }
    auto moved = json::read_text<sample::Job>(R"({"kind":"move","to":"/b"})");
    ASSERT_TRUE(moved);
    EXPECT_EQ(std::get<sample::job::Move>(*moved).to, "/b");
}

TEST(External, OkAndErr) {
    EXPECT_EQ(json::to_text(sample::Outcome{std::string("boom")}), R"({"Err":"boom"})");
    EXPECT_EQ(json::to_text(sample::Outcome{json::Value(json::Object{{"a", 1}})}), R"({"Ok":{"a":1}})");
    // The "Ok" alternative is a free JSON value, so its content must come back with the integer
    // and the fraction as they were.
    auto ok = json::read_text<sample::Outcome>(R"({"Ok":{"b":[1,2.5]}})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(json::to_text(std::get<0>(*ok)), R"({"b":[1,2.5]})");
    EXPECT_EQ(std::get<1>(json::read_text<sample::Outcome>(R"({"Err":"no"})").value()), "no");

    struct Case {
        const char* text;
        const char* error;
    };
    // Unlike a plain enumerator, an alternative with content cannot be named by a string alone. An
    // unknown key is reported at the start of the map, while wrong content is reported at its own
    // place, column 8 for the 5.
    const Case cases[] = {
        {R"({"Ok":1,"Err":"x"})", "invalid value: map, expected map with a single key at line 1 column 1"},
        {R"({})", "invalid value: map, expected map with a single key at line 1 column 1"},
        {R"("Err")", "invalid type: string \"Err\", expected map with a single key at line 1 column 1"},
        {R"({"ok":1})", "unknown variant `ok`, expected `Ok` or `Err` at line 1 column 1"},
        {R"({"Err":5})", "invalid type: integer `5`, expected a string at line 1 column 8"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_error<sample::Outcome>(c.text), c.error) << c.text;
}

TEST(Describe, UnexpectedValues) {
    struct Case {
        json::Value value;
        const char* text;
    };
    const Case cases[] = {
        {json::Value(), "null"},
        {json::Value(true), "boolean `true`"},
        {json::Value(5), "integer `5`"},
        {json::Value(-5), "integer `-5`"},
        {json::Value(1.5), "floating point `1.5`"},
        {json::Value(2.0), "floating point `2.0`"},
        {json::Value(1e20), "floating point `1e20`"},
        {json::Value(1.5e-7), "floating point `1.5e-7`"},
        {json::Value("say \"hi\"\\\n"), "string \"say \\\"hi\\\"\\\\\\n\""},
        {json::Value("\x7f \u0080 \u009f \u00e9"), "string \"\\u{7f} \\u{80} \\u{9f} \u00e9\""},
        {json::Value(json::Array{}), "sequence"},
        {json::Value(json::Object{}), "map"},
    };
    for (const Case& c : cases) EXPECT_EQ(json::describe_unexpected(c.value), c.text);
}

TEST(CommandArgs, ReadsKeysByKindAndRecord) {
    // `path` is given twice on purpose: with `LastWins` the second value is the one the command
    // sees.
    auto args = json::parse(R"({"path":"/a","path":"/b","limit":5,"sample":{"name":"n","mode":"off"},"note":null})",
                            {json::Duplicates::LastWins, false});
    ASSERT_TRUE(args);
    json::CommandArgs a("add_root", std::move(*args));
    EXPECT_EQ(json::string_command_arg(a, "path").value(), "/b");
    EXPECT_EQ(json::u64_command_arg(a, "limit").value(), 5u);
    // A null and an absent key both give nullopt for an optional argument, whereas a required one
    // reports them as different errors.
    EXPECT_EQ(json::optional_string_command_arg(a, "note").value(), std::nullopt);
    EXPECT_EQ(json::optional_string_command_arg(a, "absent").value(), std::nullopt);
    EXPECT_EQ(a.get<Sample>("sample").value().mode, sample::Mode::Off);

    struct Case {
        const char* args;
        const char* error;
    };
    // Arguments that are not an object count as having no keys, so `[]` gives the same error as
    // `{}`. A null is a value that is present and fails by type.
    const Case cases[] = {
        {"{}", "invalid args `path` for command `add_root`: command add_root missing required key path"},
        {"[]", "invalid args `path` for command `add_root`: command add_root missing required key path"},
        {R"({"path":null})", "invalid args `path` for command `add_root`: invalid type: null, expected a string"},
        {R"({"path":1.5})", "invalid args `path` for command `add_root`: invalid type: floating point `1.5`, expected a string"},
    };
    for (const Case& c : cases) {
        json::CommandArgs x("add_root", json::parse(c.args, {json::Duplicates::LastWins, false}).value());
        auto r = json::string_command_arg(x, "path");
        ASSERT_FALSE(r) << c.args;
        EXPECT_EQ(error_to_string(r.error()), c.error);
    }

    // Each key fails in its own way: `n` is negative, `m` is the largest u64 and so beyond i64,
    // `s` lacks a required member, `t` holds a number among strings, and `b` is not there.
    json::CommandArgs x("list", json::parse(R"({"n":-1,"m":18446744073709551615,"s":{"name":"a"},"t":[1]})").value());
    EXPECT_EQ(error_to_string(json::u64_command_arg(x, "n").error()),
              "invalid args `n` for command `list`: invalid value: integer `-1`, expected u64");
    EXPECT_EQ(error_to_string(json::i64_command_arg(x, "m").error()),
              "invalid args `m` for command `list`: invalid value: integer `18446744073709551615`, expected i64");
    // The error from inside the record is reported under the argument's key, with no line or
    // column because the arguments are already a value.
    EXPECT_EQ(error_to_string(x.get<Sample>("s").error()), "invalid args `s` for command `list`: missing field `mode`");
    EXPECT_EQ(error_to_string(json::string_list_command_arg(x, "t").error()),
              "invalid args `t` for command `list`: invalid type: integer `1`, expected a string");
    EXPECT_EQ(error_to_string(json::bool_command_arg(x, "b").error()),
              "invalid args `b` for command `list`: command list missing required key b");
}

}  // namespace

namespace {

// Text is read on simdjson's tree first; what only the exact reader takes, and every refusal, comes from ours.
TEST(ReadText, BothReadersAgree) {
    // 18446744073709551616 is 2 to the 64th, one more than u64 holds, but as a power of two it is
    // exact in a double. The same number is therefore accepted for `f64` here and refused for
    // `u64` below.
    auto big = json::read_text<sample::Widths>(R"({"f64":18446744073709551616,"u64":1})");
    ASSERT_TRUE(big) << big.error().to_string();
    EXPECT_EQ(big->f64, 18446744073709551616.0);
    EXPECT_EQ(read_error<sample::Widths>(R"({"u8":1,"u64":18446744073709551616})"),
              "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 15");
    auto free = json::read_text<json::Value>(R"({"a":[1,-2,2.5,"x",null,true,{"b":123456789012345678901234}]})");
    ASSERT_TRUE(free);
    EXPECT_EQ(json::to_text(*free), R"({"a":[1,-2,2.5,"x",null,true,{"b":1.2345678901234569e23}]})");

    // 127 nested levels are read and 128 are refused, for arrays and for objects alike.
    for (std::size_t depth : {127u, 128u}) {
        std::string text = std::string(depth, '[') + std::string(depth, ']');
        EXPECT_EQ(json::read_text<json::Value>(text).has_value(), depth == 127) << depth;
        std::string objects;
        // For a depth of 2 this and the next line build `{"a":{"a":1}}`; the 1 inside adds no
        // level of its own.
        for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
        objects += "1" + std::string(depth, '}');
        EXPECT_EQ(json::read_text<json::Value>(objects).has_value(), depth == 127) << depth;
    }
    // -0 is a float on both roads; a string that looks like it changes nothing.
    EXPECT_EQ(read_error<sample::Widths>(R"({"u64":-0})"), "invalid type: floating point `-0.0`, expected u64 at line 1 column 8");
    // The list is refused for being a list before its element matters, so the -0 inside must not
    // change the message.
    EXPECT_EQ(read_error<sample::Widths>(R"({"u64":[-0]})"), "invalid type: sequence, expected u64 at line 1 column 8");
    // The strings contain -0, one of them followed by a comma as a number would be, and must still
    // come back unchanged.
    auto dates = json::read_text<std::vector<std::string>>(R"(["2024-01-05","x-0","-0,"])");
    ASSERT_TRUE(dates);
    EXPECT_EQ(dates->back(), "-0,");
    EXPECT_EQ(json::read_text<sample::Widths>(R"({"f64":-0})").value().f64, 0.0);
    // -0.0 compares equal to 0.0, so the comparison above would pass even if the sign were lost;
    // only `signbit` shows that it is kept.
    EXPECT_TRUE(std::signbit(json::read_text<sample::Widths>(R"({"f64":-0})").value().f64));
    // Repeated members are seen on both roads.
    EXPECT_EQ(read_error<sample::Sample>(R"({"name":"a","mode":"auto","mode":"off"})"),
              "duplicate field `mode` at line 1 column 34");
    // A nested read of text while a tree is in use does not disturb it.
    auto outer = json::read_text<std::vector<std::string>>(R"(["{\"name\":\"n\",\"mode\":\"off\"}"])");
    ASSERT_TRUE(outer);
    EXPECT_EQ(json::read_text<Sample>(outer->front()).value().mode, sample::Mode::Off);
}

}  // namespace
