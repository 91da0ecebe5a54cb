/*
 * Checks that a tool call record is written with its full set of keys however sparse its input
 * was, and that malformed input gives the expected message. Inputs are read and written again by
 * the sample helper, so each expectation covers reader and writer together.
 */
#include "protocol/tool_call.hpp"

#include <gtest/gtest.h>

#include "protocol/tests/sample.hpp"

namespace {

using namespace nuv;
using namespace nuv::protocol;
using samples::Refusal;

TEST(ToolCallRecord, WritesAllTwelveKeys) {
    const char* bare =
        R"({"id":"c1","answer_offset":null,"query":"q","source_count":2,"elapsed_ms":null,"tool_name":null,)"
        R"("server_name":null,"is_error":false,"denied":false,"skipped":false,"result":null,"error":null})";
    EXPECT_EQ(samples::rewritten<ToolCallRecord>(R"({"id":"c1","query":"q","source_count":2})"), bare);
    // In the array form position decides the field, so null must hold the place of answer_offset
    // for "q" to land in query and 2 in source_count. The eight fields after that take their
    // defaults.
    EXPECT_EQ(samples::rewritten<ToolCallRecord>(R"(["c1",null,"q",2])"), bare);
    EXPECT_EQ(samples::rewritten<ToolCallRecord>(R"({"id":"c1","query":"q","source_count":2,"result":null,"x":[{}]})"),
              bare);
    // A result keeps its members in the order they came.
    EXPECT_EQ(samples::rewritten<ToolCallRecord>(
                  R"({"id":"c","query":"q","source_count":0,"elapsed_ms":null,"result":{"z":1,"a":[true,{"y":null,"b":2}]}})"),
              R"({"id":"c","answer_offset":null,"query":"q","source_count":0,"elapsed_ms":null,"tool_name":null,)"
              R"("server_name":null,"is_error":false,"denied":false,"skipped":false,)"
              R"("result":{"z":1,"a":[true,{"y":null,"b":2}]},"error":null})");
}

TEST(ToolCallRecord, Refusals) {
    // A default stands in for an absent key, not for a null one, so a null is_error is refused
    // although leaving it out is fine. For source_count, -1 is an integer outside the range and
    // gives "invalid value", while 2.5 is of the wrong type. The three-element array stops just
    // before source_count, which has no default.
    const Refusal cases[] = {
        {R"({"id":"c","query":"q","source_count":2,"is_error":null})", "invalid type: null, expected a boolean"},
        {R"({"id":"c","query":"q","source_count":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"id":"c","query":"q","source_count":2.5})", "invalid type: floating point `2.5`, expected u64"},
        {R"({"id":"c","query":"q","source_count":null})", "invalid type: null, expected u64"},
        {R"({"id":"c","query":"q"})", "missing field `source_count`"},
        {R"({"id":"c","query":"q","source_count":1,"denied":true,"denied":false})", "duplicate field `denied`"},
        {R"(["c",null,"q"])", "invalid length 3, expected struct ToolCallRecord with 12 elements"},
        {R"(["c",null,"q",1,null,null,null,false,false,false,null,null,0])",
         "invalid length 13, expected 12 elements in sequence"},
        {R"(7)", "invalid type: integer `7`, expected struct ToolCallRecord"},
    };
    samples::expect_refusals<ToolCallRecord>(cases);
}

TEST(ToolCallRecord, RoundTrips) { samples::expect_round_trips<ToolCallRecord>(); }

}  // namespace
