/*
 * Checks how conversations, their messages and the answer context are read from JSON and written
 * back. Most tests compare rewritten text or error wording with literals through the helpers in
 * sample.hpp. One test instead builds a conversation in memory with scores that are not finite and
 * requires its text to survive a second pass. Together they fix which fields are dropped when
 * empty, which stay as null, and where the array forms may end early.
 */
#include "protocol/conversation.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "protocol/tests/sample.hpp"

namespace {

using namespace nuv;
using namespace nuv::protocol;
using samples::Refusal;

// The shortest text a message is written as, used both as input and as expected output. The keys
// error and context stay as null and tool_calls as [], whereas help, created_at, images,
// reasoning, reasoning_blocks and note_path are absent because they hold nothing.
constexpr const char* BARE_MESSAGE =
    R"({"question":"q","answer":"","evidence":[],"model":"m","scope":[],"references":[],"status":"complete",)"
    R"("error":null,"retrieval_question":"q","tool_calls":[],"context":null})";

TEST(Message, WritesOnlyWhatItHolds) {
    EXPECT_EQ(samples::rewritten<Message>(BARE_MESSAGE), BARE_MESSAGE);
    // Spelling out the defaults changes nothing: false, empty and null values for droppable fields
    // vanish, as does the unknown key. The reverse also holds, since error, tool_calls and context
    // are missing here and are filled in on output.
    EXPECT_EQ(samples::rewritten<Message>(
                  R"({"help":false,"reasoning":"","images":[],"question":"q","answer":"","evidence":[],"model":"m",)"
                  R"("scope":[],"references":[],"status":"complete","retrieval_question":"q","note_path":null,)"
                  R"("unknown":{"a":1}})"),
              BARE_MESSAGE);
    // Every droppable field is set here, which shows its place in the key order. An image without
    // a size gets width and height 0, and those zeros are written. The context array stops after
    // its seventh value, so both timings become null while the two summary keys stay out.
    EXPECT_EQ(samples::rewritten<Message>(
                  R"({"help":true,"created_at":-1,"question":"q","answer":"a","images":[{"id":"i","name":"n","path":"/p"}],)"
                  R"("reasoning":"r","reasoning_blocks":[[1,0,"c"]],"evidence":[],"model":"m","scope":["/kb"],)"
                  R"("references":["/kb/a.md"],"status":"complete","error":"e","retrieval_question":"rq",)"
                  R"("context":[1,2,3,4,5,null,null],"note_path":"/notes/n.md"})"),
              R"({"help":true,"created_at":-1,"question":"q","answer":"a","images":[{"id":"i","name":"n","width":0,)"
              R"("height":0,"path":"/p"}],"reasoning":"r","reasoning_blocks":[{"answer_offset":1,"tool_count":0,)"
              R"("content":"c"}],"evidence":[],"model":"m","scope":["/kb"],"references":["/kb/a.md"],)"
              R"("status":"complete","error":"e","retrieval_question":"rq","tool_calls":[],"context":{"limit":1,)"
              R"("reserved_output":2,"estimated_input":3,"omitted_sources":4,"omitted_history":5,"input_tokens":null,)"
              R"("output_tokens":null,"elapsed_ms":null,"generation_ms":null},"note_path":"/notes/n.md"})");
    // The array form may end after `retrieval_question`.
    EXPECT_EQ(samples::rewritten<Message>(R"([false,null,"q","",[],"",[],[],"m",[],[],"complete",null,"q"])"),
              BARE_MESSAGE);
}

TEST(Message, AConversationWithScoresThatAreNotFiniteReadsAgain) {
    Candidate hit;
    // NaN and infinity have no number form in JSON, so a writer that treated them as ordinary
    // doubles would produce text that cannot be read again.
    hit.score = std::numeric_limits<double>::quiet_NaN();
    hit.bm25 = std::numeric_limits<double>::infinity();
    Message m;
    m.evidence = {hit};
    Conversation c{"c1", "t", {m}, 5, false};
    const std::string text = json::to_text(c);
    auto back = json::read_text<Conversation>(text);
    // Stops the test on a failed read, because the lines below dereference the result and index
    // into its messages.
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_TRUE(std::isnan(back->messages[0].evidence[0].score));
    // Text is compared instead of values because NaN is unequal to itself, so comparing the
    // structs would fail even after a correct read. This also covers the infinite bm25, which has
    // no check of its own.
    EXPECT_EQ(json::to_text(*back), text);
}

TEST(Message, Refusals) {
    // Many of these texts hold a single bad field and lack the required ones, yet the bad value is
    // what gets reported, so values are checked before completeness. 9223372036854775808 is 2^63,
    // one above the i64 maximum. Arrays are refused with 12 values, which stop short of
    // retrieval_question, and with 18, one past the last field.
    const Refusal cases[] = {
        {R"({"answer":"","evidence":[],"model":"m","scope":[],"references":[],"status":"s","retrieval_question":"q"})",
         "missing field `question`"},
        {R"({"question":"q","answer":"","model":"m","scope":[],"references":[],"status":"s","retrieval_question":"q"})",
         "missing field `evidence`"},
        {R"({"question":"q","answer":"","evidence":[],"model":"m","scope":[],"references":[],"status":"s"})",
         "missing field `retrieval_question`"},
        {R"({"question":"q","question":"q"})", "duplicate field `question`"},
        {R"({"help":null})", "invalid type: null, expected a boolean"},
        {R"({"created_at":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"created_at":1.0})", "invalid type: floating point `1.0`, expected i64"},
        {R"({"images":[{"id":"i","name":"n","width":-1,"path":"p"}]})", "invalid value: integer `-1`, expected u32"},
        {R"({"images":[{"id":"i","name":"n","height":4294967296,"path":"p"}]})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"images":[["i","n",1,2]]})", "invalid length 4, expected struct ChatImage with 5 elements"},
        {R"([false,null,"q","",[],"",[],[]])", "invalid length 8, expected struct Message with 17 elements"},
        {R"([false,null,"q","",[],"",[],[],"m",[],[],"s"])", "invalid length 12, expected struct Message with 17 elements"},
        {R"([false,null,"q","",[],"",[],[],"m",[],[],"s",null,"q",[],null,null,1])",
         "invalid length 18, expected 17 elements in sequence"},
        {R"(null)", "invalid type: null, expected struct Message"},
    };
    samples::expect_refusals<Message>(cases);
    // All five fields are required in both forms; an array that ends before deleted is refused
    // instead of being taken as not deleted.
    const Refusal conversations[] = {
        {R"({"id":"c","title":"t","messages":[],"deleted":false})", "missing field `updated`"},
        {R"({"id":"c","title":"t","messages":[],"updated":1})", "missing field `deleted`"},
        {R"(["c","t",[],1])", "invalid length 4, expected struct Conversation with 5 elements"},
    };
    samples::expect_refusals<Conversation>(conversations);
    // Two complete conversations in array form come first, so the error has to come from the
    // third, and one bad entry refuses the whole list.
    const Refusal lists[] = {
        {R"([["a","t",[],1,false],["b","t",[],2,false],{"id":"c","messages":[],"updated":3,"deleted":true}])",
         "missing field `title`"},
    };
    samples::expect_refusals<std::vector<Conversation>>(lists);
}

TEST(AnswerContext, FormsAndRefusals) {
    // The nullable numbers are written as null when unset, but summary is left out, even when the
    // input gave it as null. A new optional field here has to pick one of these two behaviours.
    EXPECT_EQ(samples::rewritten<AnswerContext>(
                  R"({"limit":8,"reserved_output":1,"estimated_input":2,"omitted_sources":0,"omitted_history":0,)"
                  R"("input_tokens":null,"summary":null})"),
              R"({"limit":8,"reserved_output":1,"estimated_input":2,"omitted_sources":0,"omitted_history":0,)"
              R"("input_tokens":null,"output_tokens":null,"elapsed_ms":null,"generation_ms":null})");
    EXPECT_EQ(samples::rewritten<AnswerContext>(R"([8,1,2,0,3,10,20,30,40,["s",2],"e"])"),
              R"({"limit":8,"reserved_output":1,"estimated_input":2,"omitted_sources":0,"omitted_history":3,)"
              R"("input_tokens":10,"output_tokens":20,"elapsed_ms":30,"generation_ms":40,)"
              R"("summary":{"text":"s","covered_turns":2},"summary_error":"e"})");
    // Six values are one too few, since the array must reach output_tokens, and the message still
    // names all 11 fields. Twelve is one too many. A summary, when present, must be complete: text
    // without covered_turns is refused.
    const Refusal cases[] = {
        {R"([8,1,2,0,3,10])", "invalid length 6, expected struct AnswerContext with 11 elements"},
        {R"([8,1,2,0,3,10,20,30,40,null,null,1])", "invalid length 12, expected 11 elements in sequence"},
        {R"({"limit":8,"reserved_output":1,"estimated_input":2,"omitted_sources":0})", "missing field `omitted_history`"},
        {R"({"limit":-8})", "invalid value: integer `-8`, expected u64"},
        {R"({"summary":{"text":"s"}})", "missing field `covered_turns`"},
        {R"({"limit":"8"})", "invalid type: string \"8\", expected u64"},
    };
    samples::expect_refusals<AnswerContext>(cases);
}

TEST(Conversation, RoundTrips) {
    // ChatImage, AnswerContext and ContextSummary are listed beside the types that contain them,
    // so a failure can be traced to the smallest type affected.
    samples::expect_round_trips<Conversation, Message, ChatImage, AnswerContext, ContextSummary>();
}

}  // namespace
