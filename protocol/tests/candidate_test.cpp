/*
 * Checks the JSON form of a search candidate, with its source spans and figures, down to the exact
 * bytes written. The cases separate keys that are left out when unset from those written even when
 * empty, and follow scores that JSON cannot express through a write and a read. Reading is tried
 * with objects in any key order and with positional arrays, which must agree, and then with input
 * that has to be refused.
 */
#include "protocol/candidate.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "protocol/tests/sample.hpp"

namespace {

using namespace nuv;
using namespace nuv::protocol;
using samples::Refusal;

// Must be kept in the writer's own form, with its key order, no spaces and 0.0 for zero scores,
// because it is compared character for character after a read and a write.
constexpr const char* MINIMAL =
    R"({"id":0,"document_id":0,"path":"/kb/a.md","title":"a.md","heading":"","content":"x","start_line":3,)"
    R"("end_line":4,"source_ranges":[[10,20]],"source_spans":[{"start_byte":10,"end_byte":20,"start_line":3,)"
    R"("start_column":1,"end_line":4,"end_column":1}],"bm25":0.0,"score":0.0,"order":0,"hash":"h1"})";

TEST(Candidate, WritesFourteenKeysWhenNothingOptionalIsSet) {
    // The form the interface builds for a note's cited source: it reads, and is written back unchanged.
    EXPECT_EQ(samples::rewritten<Candidate>(MINIMAL), MINIMAL);
    // A default candidate gives the same fourteen keys. The two source lists appear as [] even
    // when empty, whereas an empty figure list is left out altogether.
    Candidate c;
    EXPECT_EQ(json::to_text(c),
              R"({"id":0,"document_id":0,"path":"","title":"","heading":"","content":"","start_line":0,"end_line":0,)"
              R"("source_ranges":[],"source_spans":[],"bm25":0.0,"score":0.0,"order":0,"hash":""})");
}

// The four keys added to the fourteen are source_path, figures, table_row and previous_score. Each
// takes its fixed place among the others instead of being appended at the end.
TEST(Candidate, WritesEighteenKeysWhenEverythingIsSet) {
    Candidate c;
    c.id = -5;
    c.source_path = "/src/a.docx";
    // An empty caption and page 0 are both written, since zero is a set page. The second figure
    // has no page, so its key is left out rather than written as null.
    c.figures = {{"f1", "/img/1.png", "", 0}, {"f2", "/img/2.png", "图", std::nullopt}};
    c.table_row = true;
    c.bm25 = 3;
    c.score = 0.5;
    // The optional holds a value here, though not a number, so the key is written with null. An
    // unset optional would drop the key.
    c.previous_score = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(json::to_text(c),
              R"({"id":-5,"document_id":0,"path":"","source_path":"/src/a.docx","title":"","heading":"","content":"",)"
              R"("start_line":0,"end_line":0,"source_ranges":[],"source_spans":[],"figures":[{"id":"f1",)"
              R"("path":"/img/1.png","caption":"","page":0},{"id":"f2","path":"/img/2.png","caption":"图"}],)"
              R"("table_row":true,"bm25":3.0,"score":0.5,"previous_score":null,"order":0,"hash":""})");
}

// JSON has no infinity or NaN, so all three scores are written as null and the kind and sign are
// lost.
TEST(Candidate, ScoresThatAreNotFiniteReadBackAsNotANumber) {
    Candidate c;
    c.bm25 = std::numeric_limits<double>::infinity();
    c.score = std::numeric_limits<double>::quiet_NaN();
    c.previous_score = -std::numeric_limits<double>::infinity();
    const std::string text = json::to_text(c);
    // The three keys are searched for as one run, which also shows that nothing is written between
    // them.
    EXPECT_NE(text.find(R"("bm25":null,"score":null,"previous_score":null)"), std::string::npos) << text;
    // From a reply's text and from the interface's arguments alike.
    for (auto back : {json::read_text<Candidate>(text), json::read_value<Candidate>(json::parse(text).value())}) {
        ASSERT_TRUE(back) << back.error().to_string();
        // Null in a plain score becomes NaN, so isnan is needed: NaN compares unequal even to
        // itself.
        EXPECT_TRUE(std::isnan(back->bm25));
        EXPECT_TRUE(std::isnan(back->score));
        // For the optional score null means absent, so a NaN or infinity written there does not
        // come back as a value.
        EXPECT_FALSE(back->previous_score.has_value());
        // The second text therefore differs from the first by just the previous_score key; the two
        // plain scores are written as null again.
        EXPECT_EQ(json::to_text(*back), samples::without(text, R"("previous_score":null,)"));
    }
}

// The array form has no keys, so all eighteen places must be filled in the described order, with
// null standing for an absent source_path and previous_score.
TEST(Candidate, ReadsTheArrayFormsAndDefaults) {
    auto c = json::read_text<Candidate>(
        R"([1,2,"p",null,"t","h","c",1,2,[],[[1,2,3,4,5,6]],[["f","/f.png"]],false,3,4,null,5,"h"])");
    ASSERT_TRUE(c) << c.error().to_string();
    EXPECT_EQ(c->source_spans, (std::vector<SourceSpan>{{1, 2, 3, 4, 5, 6}}));
    // The figure is given by its first two elements only; the caption falls back to empty and the
    // page to none.
    EXPECT_EQ(c->figures, (std::vector<FigureRef>{{"f", "/f.png", "", std::nullopt}}));
    EXPECT_EQ(c->bm25, 3.0);
    // The same candidate as an object with shuffled keys, an unknown key and no table_row, which
    // reads as false like the array's explicit value. Whole numbers are accepted for the scores.
    auto object = json::read_text<Candidate>(
        R"({"hash":"h","order":5,"score":4,"bm25":3,"end_line":2,"start_line":1,"content":"c","heading":"h",)"
        R"("title":"t","path":"p","document_id":2,"id":1,"source_ranges":[],"source_path":null,"extra":{"x":[1]},)"
        R"("source_spans":[{"start_byte":1,"end_byte":2,"start_line":3,"start_column":4,"end_line":5,"end_column":6}],)"
        R"("figures":[{"id":"f","path":"/f.png"}],"previous_score":null})");
    ASSERT_TRUE(object) << object.error().to_string();
    // Comparing whole records works here because the scores are finite; a NaN score would make
    // equal readings compare unequal.
    EXPECT_EQ(*object, *c);
    auto figure = json::read_text<FigureRef>(R"(["f","/p","cap",7])");
    ASSERT_TRUE(figure);
    EXPECT_EQ(figure->page, 7u);
}

TEST(Candidate, Refusals) {
    // Many cases hold only the faulty field, as a bad value is reported before missing fields are.
    // 9223372036854775808 is one above the largest signed 64-bit id, and 4294967296 one above the
    // largest 32-bit page. Null is refused for lists, booleans and strings. Arrays of 17 and 19
    // elements bracket the required 18 and give different messages for too short and too long.
    const Refusal cases[] = {
        {R"({"id":3.0})", "invalid type: floating point `3.0`, expected i64"},
        {R"({"id":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"id":"1"})", "invalid type: string \"1\", expected i64"},
        {R"({"start_line":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"score":1,"score":2})", "duplicate field `score`"},
        {R"({"bm25":"1.5"})", "invalid type: string \"1.5\", expected f64"},
        {R"({"figures":null})", "invalid type: null, expected a sequence"},
        {R"({"source_spans":null})", "invalid type: null, expected a sequence"},
        {R"({"table_row":null})", "invalid type: null, expected a boolean"},
        {R"({"title":null})", "invalid type: null, expected a string"},
        {R"({"source_ranges":[[3]]})", "invalid length 1, expected a tuple of size 2"},
        {R"({"source_ranges":[[1,2,3]]})", "invalid length 3, expected 2 elements in sequence"},
        {R"({"source_ranges":[[-1,2]]})", "invalid value: integer `-1`, expected u64"},
        {R"({"source_ranges":[{"0":1}]})", "invalid type: map, expected a tuple of size 2"},
        {R"({"id":1,"document_id":2,"path":"p","title":"t","heading":"","content":"c","start_line":1,"end_line":1,)"
         R"("source_ranges":[],"score":1,"order":0,"hash":"h"})",
         "missing field `bm25`"},
        {R"([1,2,"p",null,"t","h","c",1,2,[],[],[],false,3,4,null,5])",
         "invalid length 17, expected struct Candidate with 18 elements"},
        {R"([1,2,"p",null,"t","h","c",1,2,[],[],[],false,3,4,null,5,"h",0])",
         "invalid length 19, expected 18 elements in sequence"},
        {R"("hit")", "invalid type: string \"hit\", expected struct Candidate"},
        {R"({"source_spans":[[1,2,3,4,5]]})", "invalid length 5, expected struct SourceSpan with 6 elements"},
        {R"({"source_spans":[{"start_byte":1,"end_byte":2,"start_line":3,"start_column":4,"end_line":5}]})",
         "missing field `end_column`"},
        {R"({"figures":[["f"]]})", "invalid length 1, expected struct FigureRef with 4 elements"},
        {R"({"figures":[{"id":"f","path":"p","page":4294967296}]})",
         "invalid value: integer `4294967296`, expected u32"},
    };
    samples::expect_refusals<Candidate>(cases);
}

// The nested types are also run on their own, so a failure there can be told apart from one in the
// candidate around them.
TEST(Candidate, RoundTrips) { samples::expect_round_trips<Candidate, SourceSpan, FigureRef>(); }

}  // namespace
