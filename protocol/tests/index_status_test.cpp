/*
 * Pins the JSON of the index status records from both sides. Forms reads a text into a type,
 * writes it back and compares the exact result, which shows field order, defaults and which empty
 * values are dropped. Refusals pairs bad input with the full error message, and RoundTrips covers
 * these records together with their nested parts. The tests share no state and rely on the helpers
 * of the samples namespace.
 */
#include "protocol/index_status.hpp"

#include <gtest/gtest.h>

#include "protocol/tests/sample.hpp"

namespace {

using namespace nuv;
using namespace nuv::protocol;
using samples::Refusal;

TEST(IndexStatus, Forms) {
    // Absent failed_files reads as 0 and absent conversion_states as an empty list, and both are
    // written out. The fifth field, failed_documents, is absent too but gets no key.
    EXPECT_EQ(samples::rewritten<IndexStatus>(R"({"paused": false, "tasks": []})"),
              R"({"paused":false,"tasks":[],"failed_files":0,"conversion_states":[]})");
    // An absent id becomes "" and an absent kind "primary". The unknown eta key is skipped with
    // its nested object. A null summary and an empty conversions list are dropped on writing,
    // while an empty files list stays.
    EXPECT_EQ(samples::rewritten<IndexTask>(
                  R"({"path":"/kb","stage":"scanning","completed":1,"total":2,"files":[],"summary":null,"conversions":[],"eta":{"s":1}})"),
              R"({"id":"","kind":"primary","path":"/kb","stage":"scanning","completed":1,"total":2,"files":[]})");
    // Array input fills the fields by position, so [9,8,1,0] becomes checked 9, reused 8, updated
    // 1 and failed 0. The conversion gives two of its four elements; the other two may be left off
    // the end.
    EXPECT_EQ(samples::rewritten<IndexTask>(
                  R"(["t1","enhancement","/kb","converting",0,9,[9,8,1,0],["/kb/a.pdf"],[["/kb/a.pdf","MinerU"]]])"),
              R"({"id":"t1","kind":"enhancement","path":"/kb","stage":"converting","completed":0,"total":9,)"
              R"("summary":{"checked":9,"reused":8,"updated":1,"failed":0},"files":["/kb/a.pdf"],)"
              R"("conversions":[{"path":"/kb/a.pdf","engine":"MinerU"}]})");
    EXPECT_EQ(samples::rewritten<SegmentProgress>(R"({"unit":null,"total":4,"completed":1,"active":[[2,5,9,"e","ocr"]],)"
                                                  R"("waiting_local":0,"failed":0,"cancelled":0})"),
              R"({"total":4,"completed":1,"active":[{"segment_id":2,"start_page":5,"end_page":9,"engine":"e",)"
              R"("phase":"ocr"}],"waiting_local":0,"failed":0,"cancelled":0})");
    // Unlike the unit above, an error without a value is written as an explicit null.
    EXPECT_EQ(samples::rewritten<ConversionState>(R"({"source":"s","root":"r","status":"basic","searchable":true})"),
              R"({"source":"s","root":"r","status":"basic","searchable":true,"error":null})");
    EXPECT_EQ(samples::rewritten<IndexHistory>(
                  R"({"id":7,"path":"/kb","name":"kb","started_at":-1,"finished_at":2,"completed":1,"total":1,"status":"ready"})"),
              R"({"id":7,"path":"/kb","name":"kb","started_at":-1,"finished_at":2,"completed":1,"total":1,)"
              R"("status":"ready","error":null})");
    EXPECT_EQ(samples::rewritten<IndexHistoryLog>(R"({})"), R"({"raw":null})");
    EXPECT_EQ(samples::rewritten<IndexHistoryLog>(R"({"raw":null})"), R"({"raw":null})");
    EXPECT_EQ(samples::rewritten<std::vector<IndexHistory>>("[]"), "[]");
}

TEST(IndexStatus, Refusals) {
    // A short array and a long one fail with different messages: too few elements names the
    // struct, too many only says "in sequence".
    const Refusal status[] = {
        {R"({"paused": true})", "missing field `tasks`"},
        {R"({"tasks": []})", "missing field `paused`"},
        {R"({"paused":true,"paused":true,"tasks":[]})", "duplicate field `paused`"},
        {R"({"paused":true,"tasks":[],"failed_files":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"paused":true,"tasks":[],"failed_documents":[{"path":"p","root":"r"}]})", "missing field `error`"},
        {R"([true])", "invalid length 1, expected struct IndexStatus with 5 elements"},
        {R"([true,[],0,[],[],0])", "invalid length 6, expected 5 elements in sequence"},
        {R"("status")", "invalid type: string \"status\", expected struct IndexStatus"},
    };
    samples::expect_refusals<IndexStatus>(status);
    // For a short array the reported length is the position of the first element with neither a
    // value nor a default, not the number of elements given. ["x"] lacks kind, which has a
    // default, and stops at path in position 2, so it reports 2 just as ["x","primary"] does.
    // 4294967296 is 2^32, one above the largest u32.
    const Refusal tasks[] = {
        {R"(["x"])", "invalid length 2, expected struct IndexTask with 9 elements"},
        {R"(["x","primary"])", "invalid length 2, expected struct IndexTask with 9 elements"},
        {R"(["","","/kb","s",0,0,null,[],[],1])", "invalid length 10, expected 9 elements in sequence"},
        {R"({"completed":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"completed":2.5})", "invalid type: floating point `2.5`, expected u64"},
        {R"({"conversions":[{"path":"p","engine":"e","segment":[1,2,3,4294967296]}]})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"conversions":[{"path":"p","engine":"e","segment_progress":{"unit":"pages"}}]})",
         "unknown variant `pages`, expected `page`"},
        {R"({"conversions":[["p"]]})", "invalid length 1, expected struct IndexConversion with 4 elements"},
        // A unit that is none may be left off, so the first field without a value is `total`.
        {R"({"conversions":[["p","e",null,[]]]})", "invalid length 1, expected struct SegmentProgress with 7 elements"},
    };
    samples::expect_refusals<IndexTask>(tasks);
    // The array form needs all five elements: error may be missing from an object, but not here.
    const Refusal states[] = {
        {R"(["s","r","basic",true])", "invalid length 4, expected struct ConversionState with 5 elements"},
    };
    samples::expect_refusals<ConversionState>(states);
    // 9223372036854775808 is 2^63, one past the largest i64. The nine-element array lacks only its
    // last element, error.
    const Refusal history[] = {
        {R"({"id":7,"path":"/kb","name":"kb","started_at":0,"finished_at":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"id":"7"})", "invalid type: string \"7\", expected i64"},
        {R"({"id":7,"path":"/kb","name":"kb","started_at":0,"finished_at":0,"completed":0,"total":0})",
         "missing field `status`"},
        {R"({"path":"/kb","name":"kb","started_at":0,"finished_at":0,"completed":0,"total":0,"status":"ready"})",
         "missing field `id`"},
        {R"([7,"/kb","kb",0,0,0,0,null,"ready"])", "invalid length 9, expected struct IndexHistory with 10 elements"},
    };
    samples::expect_refusals<IndexHistory>(history);
    const Refusal logs[] = {
        {R"([])", "invalid length 0, expected struct IndexHistoryLog with 1 element"},
        {R"({"raw":1})", "invalid type: integer `1`, expected a string"},
    };
    samples::expect_refusals<IndexHistoryLog>(logs);
}

TEST(IndexStatus, RoundTrips) {
    samples::expect_round_trips<IndexStatus, IndexTask, IndexSummary, IndexConversion, ConversionSegment,
                                SegmentProgress, ActiveSegment, ConversionState, IndexFailure, IndexHistory,
                                IndexHistoryLog>();
}

}  // namespace
