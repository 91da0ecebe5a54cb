/*
 * Checks how the chat import types are read from JSON and written back. The tests share one
 * pattern: a literal text goes through a helper from sample.hpp, and either the rewritten text or
 * the refusal message is compared with a literal. Forms fixes the accepted shapes, Refusals the
 * exact wording of errors, and RoundTrips runs over the listed types without literals. Key order
 * and explicit nulls are part of the expected texts, so a reordered or newly omitted field fails
 * here.
 */
#include "protocol/chat_import.hpp"

#include <gtest/gtest.h>

#include "protocol/tests/sample.hpp"

namespace {

using namespace nuv;
using namespace nuv::protocol;
using samples::Refusal;

TEST(ChatImport, Forms) {
    EXPECT_EQ(samples::rewritten<ChatCatalog>(
                  R"({"source_root":"/c","sessions":[],"issues":[],"total":0,"page":0,"page_size":20,"projects":[""]})"),
              R"({"source_root":"/c","sessions":[],"issues":[],"total":0,"page":0,"page_size":20,"projects":[""]})");
    // The four nullable fields missing from this input come back as explicit nulls, so a reader of
    // the output finds the same keys whether or not they were set.
    EXPECT_EQ(samples::rewritten<ChatImportScheduleStatus>(R"({"schedule":{"enabled":true,"time":"09:30","include_tools":false}})"),
              R"({"schedule":{"enabled":true,"time":"09:30","interval_minutes":null,"source_root":null,)"
              R"("include_tools":false},"last_run_at":null,"last_run":null})");
    // An array fills the schedule by position: enabled, time, interval_minutes, source_root,
    // include_tools. The outer object can still use names, and the output uses names throughout. A
    // negative last_run_at is kept as it stands.
    EXPECT_EQ(samples::rewritten<ChatImportScheduleStatus>(
                  R"({"schedule":[false,"00:00",720,"/r",true],"last_run_at":-5,"last_run":{"changed":3,"failed":0}})"),
              R"({"schedule":{"enabled":false,"time":"00:00","interval_minutes":720,"source_root":"/r",)"
              R"("include_tools":true},"last_run_at":-5,"last_run":{"changed":3,"failed":0,"error":null}})");
    // The status is carried as free text: a word with no special meaning survives unchanged
    // instead of being refused.
    EXPECT_EQ(samples::rewritten<ChatImportItem>(R"(["/a.md","whatever",null])"),
              R"({"path":"/a.md","status":"whatever","error":null})");
    EXPECT_EQ(samples::rewritten<ChatSession>(R"({"id":"s","title":"t","project":"","updated":"2026-01-02T03:04:05Z","paths":[]})"),
              R"({"id":"s","title":"t","project":"","updated":"2026-01-02T03:04:05Z","paths":[]})");
}

TEST(ChatImport, Refusals) {
    // Errors surface in reading order: the second text also lacks most catalog fields, but the
    // incomplete session inside it is reported first. Array length must be exactly 7, and the
    // wording differs by side: 6 values name the struct, 8 name the element count.
    const Refusal catalogs[] = {
        {R"({"source_root":"/c","sessions":[],"issues":[],"total":0,"page":0,"page_size":20})", "missing field `projects`"},
        {R"({"sessions":[{"id":"s","title":"t","project":"","paths":[]}]})", "missing field `updated`"},
        {R"({"issues":[["p"]]})", "invalid length 1, expected struct ChatImportIssue with 2 elements"},
        {R"(["/c",[],[],0,0,20])", "invalid length 6, expected struct ChatCatalog with 7 elements"},
        {R"(["/c",[],[],0,0,20,[],1])", "invalid length 8, expected 7 elements in sequence"},
        {R"({"total":0,"total":0})", "duplicate field `total`"},
    };
    samples::expect_refusals<ChatCatalog>(catalogs);
    // The interval must be a whole number from 0 to 65535, so 65536 is one too many, and 30.0 is
    // refused for its form even though its value is whole. Leaving out the interval by name is
    // fine, which is why the fifth text complains only about include_tools.
    const Refusal schedules[] = {
        {R"({"enabled":true,"time":"09:30","interval_minutes":65536,"include_tools":true})",
         "invalid value: integer `65536`, expected u16"},
        {R"({"enabled":true,"time":"09:30","interval_minutes":-30,"include_tools":true})",
         "invalid value: integer `-30`, expected u16"},
        {R"({"enabled":true,"time":"09:30","interval_minutes":30.0,"include_tools":true})",
         "invalid type: floating point `30.0`, expected u16"},
        {R"({"enabled":true,"time":"09:30","interval_minutes":"30","include_tools":true})",
         "invalid type: string \"30\", expected u16"},
        {R"({"enabled":true,"time":"09:30"})", "missing field `include_tools`"},
        {R"([true,"09:30",null,null])", "invalid length 4, expected struct ChatImportSchedule with 5 elements"},
    };
    samples::expect_refusals<ChatImportSchedule>(schedules);
    // The first item of the first list omits error and is accepted, so the message concerns the
    // second item. In array form the same omission is refused, since all three positions are
    // required.
    const Refusal items[] = {
        {R"([{"path":"p","status":"imported"},"p"])", "invalid type: string \"p\", expected struct ChatImportItem"},
        {R"([["p","imported"]])", "invalid length 2, expected struct ChatImportItem with 3 elements"},
    };
    samples::expect_refusals<std::vector<ChatImportItem>>(items);
    const Refusal statuses[] = {
        {R"({"last_run":{"changed":1}})", "missing field `failed`"},
        {R"({"last_run_at":null})", "missing field `schedule`"},
        {R"([[true,"t",null,null,true],null])", "invalid length 2, expected struct ChatImportScheduleStatus with 3 elements"},
    };
    samples::expect_refusals<ChatImportScheduleStatus>(statuses);
    const Refusal previews[] = {{R"({"title":"t"})", "missing field `body`"}};
    samples::expect_refusals<ChatPreview>(previews);
}

TEST(ChatImport, RoundTrips) {
    samples::expect_round_trips<ChatCatalog, ChatSession, ChatImportIssue, ChatPreview, ChatImportItem,
                                ChatImportSchedule, ChatImportScheduleStatus, ChatImportRun>();
}

}  // namespace
