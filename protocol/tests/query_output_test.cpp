/*
 * Checks how a query's reply and its parts are read from JSON and written back. Accepted texts go
 * through samples::rewritten, which reads and writes in one step and returns a text starting with
 * "refused: " on failure, so an unexpected refusal shows up in the comparison. Bad texts go
 * through samples::expect_refusals, which compares exact messages, and the generated and default
 * values go through the round trip.
 */
#include "protocol/query_output.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "protocol/tests/sample.hpp"

namespace {

using namespace nuv;
using namespace nuv::protocol;
using samples::Refusal;

TEST(QueryOutput, Forms) {
    EXPECT_EQ(samples::rewritten<QueryOutput>(R"({"trace":[],"results":[],"elapsed_ms":12,"terms":["预算"]})"),
              R"({"terms":["预算"],"elapsed_ms":12,"results":[],"trace":[],"conversation":null,"pagination":null})");
    // Records may also come as arrays, by position, and the two forms may be mixed: the first term
    // is an array, the second an object. The score 3 is read as a floating-point number and so is
    // written as 3.0.
    EXPECT_EQ(samples::rewritten<QueryOutput>(
                  R"([[],0,[],[[1,[-3,4],[["t",3,"word"],{"term":"u","score":null,"kind":"k"}],[-3]]],null,[0,1,20]])"),
              R"({"terms":[],"elapsed_ms":0,"results":[],"trace":[{"hop":1,"candidates":[-3,4],"terms":[)"
              R"({"term":"t","score":3.0,"kind":"word"},{"term":"u","score":null,"kind":"k"}],"evidence":[-3]}],)"
              R"("conversation":null,"pagination":{"total":0,"page":1,"page_size":20}})");
    // A null score is held as NaN, which is why the second term above is written as null again.
    // NaN is unequal to itself, hence isnan.
    auto term = json::read_text<Term>(R"({"term":"t","score":null,"kind":"k"})");
    ASSERT_TRUE(term);
    EXPECT_TRUE(std::isnan(term->score));
    // Seven elements are enough for the context, though nine keys are written: the last two,
    // elapsed_ms and generation_ms, become null.
    EXPECT_EQ(samples::rewritten<SearchSummary>(R"(["总结",[],[1,2,3,4,5,6,7]])"),
              R"({"text":"总结","evidence":[],"context":{"limit":1,"reserved_output":2,"estimated_input":3,)"
              R"("omitted_sources":4,"omitted_history":5,"input_tokens":6,"output_tokens":7,"elapsed_ms":null,)"
              R"("generation_ms":null}})");
}

TEST(QueryOutput, Refusals) {
    // The trace cases also lack required fields, yet the bad value is what gets reported, because
    // it is met before the end of the object. 9223372036854775808 is one more than the largest
    // i64.
    const Refusal cases[] = {
        {R"({"terms":[{"term":"t"}],"elapsed_ms":1,"results":[],"trace":[]})", "invalid type: map, expected a string"},
        {R"({"terms":[],"elapsed_ms":1,"results":[]})", "missing field `trace`"},
        {R"({"terms":[],"elapsed_ms":1,"results":[],"trace":[],"pagination":{"total":-1,"page":1,"page_size":1}})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"trace":[{"hop":1.5,"candidates":[],"terms":[],"evidence":[]}]})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"trace":[{"hop":1,"candidates":[9223372036854775808],"terms":[],"evidence":[]}]})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"trace":[{"hop":1,"candidates":[],"terms":[{"term":"t","score":"1","kind":"k"}],"evidence":[]}]})",
         "invalid type: string \"1\", expected f64"},
        {R"([[],0,[],[],null])", "invalid length 5, expected struct QueryOutput with 6 elements"},
        {R"([[],0,[],[],null,null,null])", "invalid length 7, expected 6 elements in sequence"},
        {R"({"terms":[],"terms":[]})", "duplicate field `terms`"},
    };
    // On the value road the length 7 message is expected to end in "fewer elements in array".
    samples::expect_refusals<QueryOutput>(cases);
    const Refusal summaries[] = {
        {R"({"text":"t","evidence":[]})", "missing field `context`"},
        {R"({"text":"t","evidence":[],"context":null})", "invalid type: null, expected struct AnswerContext"},
        {R"(["t",[]])", "invalid length 2, expected struct SearchSummary with 3 elements"},
    };
    samples::expect_refusals<SearchSummary>(summaries);
}

TEST(QueryOutput, RoundTrips) { samples::expect_round_trips<QueryOutput, Trace, Term, SearchPagination, SearchSummary>(); }

}  // namespace
