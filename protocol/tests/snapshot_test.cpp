/*
 * Pins the JSON form of a snapshot: the exact text of a filled one, the error messages for
 * malformed input, and the values that must survive writing and reading. Text from write_snapshot
 * goes back through read_snapshot, and in the first test also through an already parsed JSON
 * value, which holds both readers to the same result. Refusal tables and round trips run through
 * the shared sample helpers.
 */
#include "protocol/snapshot.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "protocol/tests/sample.hpp"

namespace {

using namespace nuv;
using namespace nuv::protocol;
using samples::Refusal;

std::string snapshot_text(const Snapshot& s) {
    std::string out;
    write_snapshot(out, s);
    return out;
}

TEST(Snapshot, ReadsAndWritesItsFiveLists) {
    Snapshot s;
    s.roots = {Root{"/kb", "kb", "ready", 2, std::nullopt}};
    s.files = {FileInfo{1, "/kb/a.md", std::nullopt, "a.md", std::nullopt, std::nullopt}};
    s.settings = default_settings();
    s.drafts = {Draft{"/kb/.draft-1", "未命名.md", "正文", "", true}};
    const std::string settings = serialize_settings(s.settings);
    const std::string text = snapshot_text(s);
    // Absent values take two forms: the root's empty error is written as null, while the file's
    // three empty optionals leave no key. An empty list is still written, as conversations shows.
    EXPECT_EQ(text, R"({"roots":[{"path":"/kb","name":"kb","status":"ready","count":2,"error":null}],)"
                    R"("files":[{"id":1,"path":"/kb/a.md","name":"a.md"}],"settings":)" +
                        settings +
                        R"(,"conversations":[],"drafts":[{"path":"/kb/.draft-1","name":"未命名.md","body":"正文",)"
                        R"("hash":"","is_new":true}]})");
    auto back = read_snapshot(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, s);
    auto from_value = snapshot_from_value(json::parse(text).value());
    ASSERT_TRUE(from_value) << from_value.error().to_string();
    EXPECT_EQ(*from_value, s);
}

TEST(Snapshot, HoldsConversationsWhoseScoresAreNotFinite) {
    Snapshot s;
    Message m;
    m.evidence.emplace_back().score = std::numeric_limits<double>::quiet_NaN();
    s.conversations = {Conversation{"c", "t", {m}, 1, false}};
    const std::string text = snapshot_text(s);
    auto back = read_snapshot(text);
    ASSERT_TRUE(back) << back.error().to_string();
    // NaN is unequal even to itself, so comparing the scores with == would fail after a correct
    // read. Writing the result again and comparing text covers the rest.
    EXPECT_TRUE(std::isnan(back->conversations[0].messages[0].evidence[0].score));
    EXPECT_EQ(snapshot_text(*back), text);
}

TEST(Snapshot, Refusals) {
    // An empty settings object is accepted: the third case gets past it to the draft's missing
    // name. Arrays of four and six elements are refused with different wording, and a repeated key
    // is reported although other lists are absent too.
    const Refusal cases[] = {
        {R"({"roots":[],"files":[],"settings":{},"conversations":[]})", "missing field `drafts`"},
        {R"({"roots":[],"files":[],"conversations":[],"drafts":[]})", "missing field `settings`"},
        {R"({"roots":[],"files":[],"settings":{},"conversations":[],"drafts":[{"path":"p"}]})", "missing field `name`"},
        {R"({"roots":null})", "invalid type: null, expected a sequence"},
        {R"([[],[],{},[]])", "invalid length 4, expected struct Snapshot with 5 elements"},
        {R"([[],[],{},[],[],[]])", "invalid length 6, expected 5 elements in sequence"},
        {R"({"roots":[],"roots":[]})", "duplicate field `roots`"},
        {R"(7)", "invalid type: integer `7`, expected struct Snapshot"},
    };
    samples::expect_refusals<Snapshot>(cases);
}

TEST(Snapshot, RoundTrips) {
    // The settings record has round trips of its own; here it stands at its defaults.
    Snapshot s{{samples::sample<Root>()}, {samples::sample<FileInfo>()}, default_settings(),
               {samples::sample<Conversation>()}, {samples::sample<Draft>()}};
    samples::expect_round_trip(s);
    samples::expect_round_trip(Snapshot{{}, {}, default_settings(), {}, {}});
}

}  // namespace
