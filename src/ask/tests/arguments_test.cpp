// Each command family's arguments, through the dispatcher against the scriptable peer: what the page
// passes, and the exact operation that reaches the service or the exact failure text (nothing sent).

#include <fmt/format.h>

#include "src/ask/tests/peer_app.hpp"

namespace nuv::conversations::testing {
namespace {

// A question record with all of its required keys; `extra` goes before the closing brace.
std::string query(const std::string& extra = "") {
    // `extra` is pasted in raw right after the "model" value, so a non-empty one must bring its
    // own leading comma, as in `,"page":null`. The first closing brace then ends the record and
    // the second ends the arguments object that holds it under "query".
    return R"({"query":{"id":"q1","kind":"ask","question":"为什么？","scope":["/k"],"references":[],"model":"m")" +
           extra + "}}";
}
// Three different inputs must all come out as this one text: the object with an unknown key, the
// object with explicit nulls, and the nine-value array. The keys stand in the record's fixed order
// whatever order the page used, and the four optional ones are filled in: null for the first
// three, an empty list for "images".
const std::string QUERY_SENT =
    R"({"operation":"run_query","args":{"query":{"id":"q1","kind":"ask","question":"为什么？","scope":["/k"],)"
    R"("references":[],"model":"m","conversation_id":null,"replace_from":null,"page":null,"images":[]}}})";

// Null and absent mean the same for "conversation_id", "replace_from" and "page", but not for
// "images": left out it becomes an empty list, while an explicit null is refused because a
// sequence is expected. Empty strings and empty lists count as present values and go out
// unchanged. When several required fields are missing, the first in record order is named, so a
// query without both "id" and "model" reports `id`.
TEST(Arguments, Questions) {
    // In the array form a value is known by its position alone, so nulls must hold their places:
    // nine values pass because "images" comes last, eight are refused at the missing "page", and
    // eleven are one too many for ten fields. The "replace_from" of 18446744073709551615 is the
    // largest u64 and must come back digit for digit; a trip through a double would round it up to
    // 18446744073709551616. A whole float such as 1.0 is still refused for "page".
    run_cases("questions", {
        // As the quick-search window sends it: no "images"; absent optional values go out as null, and a key
        // that is none of the record's is dropped.
        sends("run_query", query(R"(,"unknown":{"a":1})"), QUERY_SENT),
        sends("run_query", query(R"(,"conversation_id":null,"replace_from":null,"page":null)"), QUERY_SENT),
        sends("run_query", query(R"(,"conversation_id":"c","replace_from":18446744073709551615,"page":0,"images":["i"])"),
              R"({"operation":"run_query","args":{"query":{"id":"q1","kind":"ask","question":"为什么？","scope":["/k"],)"
              R"("references":[],"model":"m","conversation_id":"c","replace_from":18446744073709551615,"page":0,)"
              R"("images":["i"]}}})"),
        sends("run_query", R"({"query":{"id":"","kind":"","question":"","scope":[],"references":[],"model":""}})",
              R"({"operation":"run_query","args":{"query":{"id":"","kind":"","question":"","scope":[],)"
              R"("references":[],"model":"","conversation_id":null,"replace_from":null,"page":null,"images":[]}}})"),
        // The array form: nine values, "images" left off.
        sends("run_query", R"({"query":["q1","ask","为什么？",["/k"],[],"m",null,null,null]})", QUERY_SENT),
        fails("run_query", R"({"query":["q1","ask","为什么？",["/k"],[],"m",null,null,null,[],1]})",
              "invalid args `query` for command `run_query`: invalid length 11, expected fewer elements in array"),
        fails("run_query", R"({"query":["q1","ask","为什么？",["/k"],[],"m",null,null]})",
              "invalid args `query` for command `run_query`: invalid length 8, expected struct Query with 10 elements"),
        fails("run_query", query(R"(,"images":null)"),
              "invalid args `query` for command `run_query`: invalid type: null, expected a sequence"),
        fails("run_query", query(R"(,"replace_from":-1)"),
              "invalid args `query` for command `run_query`: invalid value: integer `-1`, expected u64"),
        fails("run_query", query(R"(,"page":1.0)"),
              "invalid args `query` for command `run_query`: invalid type: floating point `1.0`, expected u64"),
        fails("run_query", R"({"query":{"kind":"ask","question":"q","scope":[],"references":[]}})",
              "invalid args `query` for command `run_query`: missing field `id`"),
        fails("run_query", R"({"query":"为什么？"})",
              "invalid args `query` for command `run_query`: invalid type: string \"为什么？\", expected struct Query"),
        fails("run_query", "{}", "invalid args `query` for command `run_query`: command run_query missing required key query"),

        sends("cancel_query", R"({"id":"nobody"})", R"({"operation":"cancel_query","args":{"id":"nobody"}})"),
        fails("cancel_query", R"({"id":null})",
              "invalid args `id` for command `cancel_query`: invalid type: null, expected a string"),
        sends("resolve_tool_approval", R"({"allow":false,"id":"a1"})",
              R"({"operation":"resolve_tool_approval","args":{"id":"a1","allow":false}})"),
        fails("resolve_tool_approval", R"({"id":"a1","allow":"true"})",
              "invalid args `allow` for command `resolve_tool_approval`: invalid type: string \"true\", expected a boolean"),
        fails("resolve_tool_approval", "{}",
              "invalid args `id` for command `resolve_tool_approval`: command resolve_tool_approval missing required key id"),
    });
}

// The results are the page's own copies of search hits, so this covers how one hit is read in its
// compact form and written in its long form, and which argument is named when some are absent.
// With both "id" and "question" missing the failure names `id`, since arguments are checked in the
// order id, question, results.
TEST(Arguments, SearchSummaries) {
    // Two things here are deliberately not in the form the writer uses: "bm25" and "score" are
    // whole numbers, and the source span is a bare array of six numbers. The content is two
    // characters of three UTF-8 bytes each, which is why both the range and the span end at byte
    // 6.
    const std::string hit =
        R"({"id":0,"document_id":0,"path":"/k/a.md","title":"a","heading":"","content":"正文","start_line":1,)"
        R"("end_line":2,"source_ranges":[[0,6]],"source_spans":[[0,6,1,1,1,7]],"bm25":0,"score":0,"order":0,"hash":"h"})";
    // The expected rewriting of `hit`. The span [0,6,1,1,1,7] turns into a keyed object in the
    // order start_byte 0, end_byte 6, start_line 1, start_column 1, end_line 1, end_column 7,
    // while the source range stays a plain pair. The scores gain a decimal point, 0 becoming 0.0,
    // but "order" is an integer and stays 0.
    const std::string hit_sent =
        R"({"id":0,"document_id":0,"path":"/k/a.md","title":"a","heading":"","content":"正文","start_line":1,)"
        R"("end_line":2,"source_ranges":[[0,6]],"source_spans":[{"start_byte":0,"end_byte":6,"start_line":1,)"
        R"("start_column":1,"end_line":1,"end_column":7}],"bm25":0.0,"score":0.0,"order":0,"hash":"h"})";
    // The same hit is sent twice to show that equal results are kept and not merged. One bad
    // element refuses the whole command: a good hit followed by `{"id":1}` fails on `document_id`,
    // the first required field the second element lacks. Null and an object are both refused for
    // "results", each named by its own type, though an empty list is fine.
    run_cases("summaries", {
        sends("summarize_search", R"({"id":"s1","question":"q","results":[]})",
              R"({"operation":"summarize_search","args":{"id":"s1","question":"q","results":[]}})"),
        sends("summarize_search", R"({"id":"s1","question":"q","results":[)" + hit + "," + hit + "]}",
              R"({"operation":"summarize_search","args":{"id":"s1","question":"q","results":[)" + hit_sent + "," +
                  hit_sent + "]}}"),
        fails("summarize_search", R"({"id":"s1","question":"q","results":null})",
              "invalid args `results` for command `summarize_search`: invalid type: null, expected a sequence"),
        fails("summarize_search", R"({"id":"s1","question":"q","results":{}})",
              "invalid args `results` for command `summarize_search`: invalid type: map, expected a sequence"),
        fails("summarize_search", R"({"id":"s1","question":"q","results":[)" + hit + R"(,{"id":1}]})",
              "invalid args `results` for command `summarize_search`: missing field `document_id`"),
        fails("summarize_search", R"({"id":"s1","results":[]})",
              "invalid args `question` for command `summarize_search`: command summarize_search missing required key question"),
        fails("summarize_search", R"({"results":[]})",
              "invalid args `id` for command `summarize_search`: command summarize_search missing required key id"),
    });
}

// Listing and clearing take no arguments, so whatever the page passes is ignored and the operation
// goes out with no "args" key at all. Editing differs: "title" and "deleted" may be left out, but
// they are then written as null, so the service receives all three keys in each edit.
TEST(Arguments, Conversations) {
    // For an edit, null has to stay distinct from an empty title and from a "deleted" of false, so
    // each of these is passed through as it came. The id " c1 " keeps its spaces, which shows that
    // ids are not trimmed. The third edit also gives its keys in reverse to show that the output
    // order does not follow the input.
    run_cases("conversations", {
        sends("list_conversations", R"({"anything":1})", R"({"operation":"list_conversations"})"),
        sends("clear_conversations", R"({"all":true})", R"({"operation":"clear_conversations"})"),
        sends("edit_conversation", R"({"id":"c1"})",
              R"({"operation":"edit_conversation","args":{"id":"c1","title":null,"deleted":null}})"),
        sends("edit_conversation", R"({"id":"c1","title":"","deleted":null,"other":[1]})",
              R"({"operation":"edit_conversation","args":{"id":"c1","title":"","deleted":null}})"),
        sends("edit_conversation", R"({"deleted":false,"title":null,"id":" c1 "})",
              R"({"operation":"edit_conversation","args":{"id":" c1 ","title":null,"deleted":false}})"),
        fails("edit_conversation", R"({"id":"c1","deleted":"true"})",
              "invalid args `deleted` for command `edit_conversation`: invalid type: string \"true\", expected a boolean"),
        fails("edit_conversation", R"({"id":"c1","title":5})",
              "invalid args `title` for command `edit_conversation`: invalid type: integer `5`, expected a string"),
        fails("edit_conversation", R"({"title":"t"})",
              "invalid args `id` for command `edit_conversation`: command edit_conversation missing required key id"),
    });
}

// A message holding only its required keys, and how the writer sends a message back: `front` before
// "evidence", then the required keys, the tool calls and the context, then `back`.
const std::string MESSAGE =
    R"({"question":"q","answer":"a","evidence":[],"model":"m","scope":[],"references":[],"status":"done",)"
    R"("retrieval_question":"q")";
// `front` must end with a comma and `back` must begin with one, because both are spliced between
// existing keys; `tools` and `context` are complete JSON values and need neither. The defaults
// describe a message with no tool calls and no context.
std::string message_sent(const std::string& front = "", const std::string& tools = "[]",
                         const std::string& context = "null", const std::string& back = "") {
    // "error" is written as null even when the page left it out, and so is "context". That is
    // unlike "created_at" and "note_path", which disappear when null, and "help", which disappears
    // when false. A test that expects one of those must therefore add it through `front` or
    // `back`, or ahead of the whole text.
    return R"({"question":"q","answer":"a",)" + front +
           R"("evidence":[],"model":"m","scope":[],"references":[],"status":"done","error":null,)"
           R"("retrieval_question":"q","tool_calls":)" + tools + R"(,"context":)" + context + back + "}";
}
// What the bare `MESSAGE` becomes once read and written back: it gains a null "error", an empty
// "tool_calls" and a null "context", and nothing for images, reasoning blocks or the other
// optional keys.
const std::string MESSAGE_SENT = message_sent();
// `MESSAGE` is left without its closing brace so that `extra` can still add keys to it; this
// function supplies the brace and then closes the list and the arguments. As with `query`, a
// non-empty `extra` starts with a comma. It may also repeat a key `MESSAGE` already has, in which
// case the later value is the one read.
std::string messages(const std::string& extra) { return R"({"id":"c1","messages":[)" + MESSAGE + extra + "}]}"; }
// Takes messages as already written text, joined by commas if there are several. An empty string
// therefore gives an empty list, which is how the first replacement case states its expected
// operation.
std::string replaced(const std::string& message) {
    return R"({"operation":"replace_messages","args":{"id":"c1","messages":[)" + message + "]}}";
}
// The cause names just the innermost problem. It carries neither the position of the message in
// the list nor the path down to a nested field, so a fault deep in a context or a tool call reads
// the same as one at the top of a message.
std::string refused(const std::string& cause) {
    return "invalid args `messages` for command `replace_messages`: " + cause;
}

// A message has 17 positions in its array form, and "help" and "created_at" come first. A short
// array is refused at the first position that has no default, and the length reported is that
// position's index. Both `[]` and `[true]` therefore report length 2: the first two positions can
// be filled in, and "question" at index 2 cannot. An array cut after "error" reports 13, the index
// of "retrieval_question".
TEST(Arguments, ReplacingMessages) {
    // "help" and "created_at" are written ahead of "question", so that case cuts the opening brace
    // off `message_sent` with `substr(1)` and puts its own start in front. Values are checked as
    // they are read, before missing fields are looked for: a context with "limit" 8 and
    // "elapsed_ms" -1 reports the -1, not the absent `reserved_output`. Field names are
    // case-sensitive, so "Question" is an unknown key and `question` counts as missing.
    // 9223372036854775808 is one more than the largest i64.
    run_cases("messages", {
        sends("replace_messages", R"({"id":"c1","messages":[]})", replaced("")),
        sends("replace_messages", messages(""), replaced(MESSAGE_SENT)),
        sends("replace_messages", messages(R"(,"created_at":null,"error":null,"context":null,"note_path":null,"Question":1)"),
              replaced(MESSAGE_SENT)),
        sends("replace_messages", messages(R"(,"help":true,"created_at":-5,"note_path":"/k/n.md")"),
              replaced(R"({"help":true,"created_at":-5,)" + message_sent("", "[]", "null", R"(,"note_path":"/k/n.md")").substr(1))),
        sends("replace_messages",
              messages(R"(,"context":{"limit":8,"reserved_output":1,"estimated_input":2,"omitted_sources":0,"omitted_history":3})"),
              replaced(message_sent("", "[]",
                                    R"({"limit":8,"reserved_output":1,"estimated_input":2,"omitted_sources":0,)"
                                    R"("omitted_history":3,"input_tokens":null,"output_tokens":null,"elapsed_ms":null,)"
                                    R"("generation_ms":null})"))),
        // The array form: all 17 values, or cut after "error".
        sends("replace_messages",
              R"({"id":"c1","messages":[[false,null,"q","a",[],"",[],[],"m",[],[],"done",null,"q",[],null,null]]})",
              replaced(MESSAGE_SENT)),
        fails("replace_messages", R"({"id":"c1","messages":[[false,null,"q","a",[],"",[],[],"m",[],[],"done",null]]})",
              refused("invalid length 13, expected struct Message with 17 elements")),
        fails("replace_messages",
              R"({"id":"c1","messages":[[false,null,"q","a",[],"",[],[],"m",[],[],"done",null,"q",[],null,null,1]]})",
              refused("invalid length 18, expected fewer elements in array")),
        fails("replace_messages", R"({"id":"c1","messages":[[]]})",
              refused("invalid length 2, expected struct Message with 17 elements")),
        fails("replace_messages", R"({"id":"c1","messages":[[true]]})",
              refused("invalid length 2, expected struct Message with 17 elements")),
        fails("replace_messages", messages(R"(,"help":null)"), refused("invalid type: null, expected a boolean")),
        fails("replace_messages", messages(R"(,"created_at":1.5)"),
              refused("invalid type: floating point `1.5`, expected i64")),
        fails("replace_messages", messages(R"(,"created_at":9223372036854775808)"),
              refused("invalid value: integer `9223372036854775808`, expected i64")),
        fails("replace_messages",
              messages(R"(,"context":{"limit":8,"reserved_output":1,"estimated_input":2,"omitted_sources":-1,"omitted_history":3})"),
              refused("invalid value: integer `-1`, expected u64")),
        fails("replace_messages", messages(R"(,"context":{"limit":8,"elapsed_ms":-1})"),
              refused("invalid value: integer `-1`, expected u64")),
        fails("replace_messages", messages(R"(,"context":{})"), refused("missing field `limit`")),
        fails("replace_messages",
              messages(R"(,"context":{"limit":8,"reserved_output":1,"estimated_input":2,"omitted_sources":0,)"
                       R"("omitted_history":3,"summary":{"text":"s"}})"),
              refused("missing field `covered_turns`")),
        fails("replace_messages", R"({"id":"c1","messages":[{"question":"q","evidence":[],"model":"m"}]})",
              refused("missing field `answer`")),
        fails("replace_messages", R"({"id":"c1","messages":[{"question":"q","answer":5}]})",
              refused("invalid type: integer `5`, expected a string")),
        fails("replace_messages", R"({"id":"c1","messages":[{"Question":"q","answer":"a"}]})",
              refused("missing field `question`")),
        fails("replace_messages", R"({"id":"c1","messages":{}})", refused("invalid type: map, expected a sequence")),
        fails("replace_messages", R"({"id":"c1","messages":null})", refused("invalid type: null, expected a sequence")),
        fails("replace_messages", R"({"id":"c1","messages":["m"]})",
              refused("invalid type: string \"m\", expected struct Message")),
        fails("replace_messages", R"({"id":"c1","messages":[)" + MESSAGE + "}," + MESSAGE + "},{}," + MESSAGE + "}]}",
              refused("missing field `question`")),
        fails("replace_messages", R"({"messages":5})",
              "invalid args `id` for command `replace_messages`: command replace_messages missing required key id"),
    });
}

// The records nested in a message and in a summary's results, as the page hands them back.
TEST(Arguments, AnswerRecordsFromThePage) {
    // Has no "source_spans", which is allowed and comes back as an empty list. `changed` goes in
    // after the last key and starts with a comma. Most cases use it to repeat a key that is
    // already there and rely on the later value winning: `,"id":-5` replaces the id of 1, and
    // `,"order":2.0` puts a float where 0 stood.
    auto candidate = [](const std::string& changed) {
        return R"({"id":1,"document_id":2,"path":"/k/a.md","title":"a","heading":"h","content":"c","start_line":1,)"
               R"("end_line":2,"source_ranges":[[0,1]],"bm25":1.5,"score":0.25,"order":0,"hash":"h")" + changed + "}";
    };
    // `results` is the inside of the list, not the list itself, so a case can pass one keyed
    // candidate or one candidate written as an array. In the array cases the outer brackets seen
    // in the argument belong to the candidate.
    auto summary = [](const std::string& results) {
        return R"({"id":"s","question":"q","results":[)" + results + "]}";
    };
    // Expects the results in their written form, with defaults filled in and keys in the writer's
    // order, so text from `candidate` cannot be reused here as it stands.
    auto summary_sent = [](const std::string& results) {
        return R"({"operation":"summarize_search","args":{"id":"s","question":"q","results":[)" + results + "]}}";
    };
    // As with messages, the cause does not say which result or which nested record was at fault; a
    // bad figure and a bad line number carry the same prefix.
    auto bad_result = [](const std::string& cause) {
        return "invalid args `results` for command `summarize_search`: " + cause;
    };
    // Stops after "source_spans" with a trailing comma, because "figures" and "table_row" are
    // written between the spans and "bm25" when they hold something. The caller supplies the rest
    // of the candidate from there, including its closing brace.
    const std::string sent_head =
        R"({"id":1,"document_id":2,"path":"/k/a.md","title":"a","heading":"h","content":"c","start_line":1,)"
        R"("end_line":2,"source_ranges":[[0,1]],"source_spans":[],)";
    // Adds the leading comma that `messages` needs. Despite its name it takes text for any message
    // field, and the cases below also use it for images, reasoning blocks and evidence.
    auto with_tools = [](const std::string& field) { return messages("," + field); };
    // Short candidate arrays follow the same index rule as messages, over 18 positions. Ten
    // values, ending with the source ranges, report length 13: spans, figures and "table_row" have
    // defaults, and "bm25" at index 13 does not. Fifteen values report 16, as "previous_score" may
    // be absent but "order" may not. A tool call of four values passes because the other eight
    // default, while `["t"]` reports 2 for the missing "query". A pair such as `[-1]` fails on the
    // value before its length is noticed.
    run_cases("records", {
        // Numbers: a whole bm25 is a float; a signed id may be negative; scores written as null (not finite)
        // read back as such, so a stored conversation that holds one can be sent back.
        sends("summarize_search", summary(candidate(R"(,"id":-5,"bm25":3,"previous_score":null,"Extra":[1])")),
              summary_sent(R"({"id":-5,"document_id":2,"path":"/k/a.md","title":"a","heading":"h","content":"c",)"
                           R"("start_line":1,"end_line":2,"source_ranges":[[0,1]],"source_spans":[],"bm25":3.0,)"
                           R"("score":0.25,"order":0,"hash":"h"})")),
        sends("summarize_search", summary(candidate(R"(,"score":null,"figures":[{"id":"f","path":"/k/f.png"}],"table_row":true)")),
              summary_sent(sent_head +
                           R"("figures":[{"id":"f","path":"/k/f.png","caption":""}],"table_row":true,"bm25":1.5,)"
                           R"("score":null,"order":0,"hash":"h"})")),
        fails("summarize_search", summary(candidate(R"(,"start_line":-1)")),
              bad_result("invalid value: integer `-1`, expected u64")),
        fails("summarize_search", summary(candidate(R"(,"order":2.0)")),
              bad_result("invalid type: floating point `2.0`, expected u64")),
        fails("summarize_search", summary(candidate(R"(,"source_spans":null)")),
              bad_result("invalid type: null, expected a sequence")),
        fails("summarize_search", summary(candidate(R"(,"table_row":null)")),
              bad_result("invalid type: null, expected a boolean")),
        fails("summarize_search", summary(candidate(R"(,"figures":[{"id":"f","path":"p","page":4294967296}])")),
              bad_result("invalid value: integer `4294967296`, expected u32")),
        fails("summarize_search", summary(candidate(R"(,"figures":[{"id":"f","path":"p","caption":null}])")),
              bad_result("invalid type: null, expected a string")),
        fails("summarize_search", summary(candidate(R"(,"source_ranges":[[5]])")),
              bad_result("invalid length 1, expected a tuple of size 2")),
        fails("summarize_search", summary(candidate(R"(,"source_ranges":[[1,2,3]])")),
              bad_result("invalid length 3, expected fewer elements in array")),
        fails("summarize_search", summary(candidate(R"(,"source_ranges":[7])")),
              bad_result("invalid type: integer `7`, expected a tuple of size 2")),
        fails("summarize_search", summary(candidate(R"(,"source_ranges":[[-1]])")),
              bad_result("invalid value: integer `-1`, expected u64")),
        fails("summarize_search", summary(R"([1,2,"/k/a.md",null,"a","h","c",1,2,[[0,1]],[],[],false,1.5,0.25,null,0])"),
              bad_result("invalid length 17, expected struct Candidate with 18 elements")),
        fails("summarize_search", summary(R"([1,2,"/k/a.md",null,"a","h","c",1,2,[[0,1]]])"),
              bad_result("invalid length 13, expected struct Candidate with 18 elements")),
        fails("summarize_search", summary(R"([1,2,"/k/a.md"])"),
              bad_result("invalid length 4, expected struct Candidate with 18 elements")),
        fails("summarize_search", summary(R"([1,2,"/k/a.md",null,"a","h","c",1,2,[[0,1]],[],[],false,1.5,0.25])"),
              bad_result("invalid length 16, expected struct Candidate with 18 elements")),
        fails("summarize_search", summary(R"([1,2,"/k/a.md",null,"a","h","c",1,2,[[0,1]],[],[],false,1.5,0.25,null,0,"h",1])"),
              bad_result("invalid length 19, expected fewer elements in array")),

        // Tool calls, reasoning blocks and images of a message.
        sends("replace_messages", with_tools(R"("tool_calls":[{"id":"t","query":"q","source_count":2}])"),
              replaced(message_sent("",
                                    R"([{"id":"t","answer_offset":null,"query":"q","source_count":2,"elapsed_ms":null,)"
                                    R"("tool_name":null,"server_name":null,"is_error":false,"denied":false,"skipped":false,)"
                                    R"("result":null,"error":null}])"))),
        sends("replace_messages", with_tools(R"("tool_calls":[["t",null,"q",3,null,"x","s",false,false,false,{"k":[1,"v"]}]])"),
              replaced(message_sent("",
                                    R"([{"id":"t","answer_offset":null,"query":"q","source_count":3,"elapsed_ms":null,)"
                                    R"("tool_name":"x","server_name":"s","is_error":false,"denied":false,"skipped":false,)"
                                    R"("result":{"k":[1,"v"]},"error":null}])"))),
        sends("replace_messages", with_tools(R"("tool_calls":[["t",null,"q",3]])"),
              replaced(message_sent("",
                                    R"([{"id":"t","answer_offset":null,"query":"q","source_count":3,"elapsed_ms":null,)"
                                    R"("tool_name":null,"server_name":null,"is_error":false,"denied":false,"skipped":false,)"
                                    R"("result":null,"error":null}])"))),
        fails("replace_messages", with_tools(R"("tool_calls":[{"id":"t","query":"q"}])"),
              refused("missing field `source_count`")),
        fails("replace_messages", with_tools(R"("tool_calls":[{"source_count":1}])"), refused("missing field `id`")),
        fails("replace_messages", with_tools(R"("tool_calls":[["t"]])"),
              refused("invalid length 2, expected struct ToolCallRecord with 12 elements")),
        fails("replace_messages", with_tools(R"("reasoning_blocks":[[1,2]])"),
              refused("invalid length 2, expected struct ReasoningBlock with 3 elements")),
        sends("replace_messages", with_tools(R"("images":[{"id":"i","name":"p.png","path":"/c/p.png"}],"reasoning_blocks":[[4,0,"r"]])"),
              replaced(message_sent(R"("images":[{"id":"i","name":"p.png","width":0,"height":0,"path":"/c/p.png"}],)"
                                    R"("reasoning_blocks":[{"answer_offset":4,"tool_count":0,"content":"r"}],)"))),
        fails("replace_messages", with_tools(R"("images":[{"id":"i","name":"n","width":null,"path":"p"}])"),
              refused("invalid type: null, expected u32")),
        fails("replace_messages", with_tools(R"("evidence":{})"), refused("invalid type: map, expected a sequence")),
    });
}

// Documents, sections and units can each arrive as an object or as an array, and the forms may be
// mixed within one document; they are all written back as keyed objects. None of the fields has a
// default here, so a missing one is refused in either form, for example `tables` in a section or
// the third value of a unit.
TEST(Arguments, ReadingLevels) {
    // `document` is a whole JSON value with its own braces or brackets, which lets the cases try
    // an array or a bare null in its place.
    auto fold = [](const std::string& document) { return R"({"id":"f1","document":)" + document + "}"; };
    auto folded = [](const std::string& document) {
        return R"({"operation":"fold_document","args":{"id":"f1","document":)" + document + "}}";
    };
    // The argument named is `document` however deep the fault lies, so a bad section id and a
    // short unit share this prefix and differ in the cause alone.
    auto bad = [](const std::string& cause) { return "invalid args `document` for command `fold_document`: " + cause; };
    // Complete and already in the writer's key order, so the same text serves as input and as
    // expected output. It holds non-ASCII sentences and a table row with a bar in it, which must
    // come through unchanged.
    const std::string section = R"({"id":3,"title":"标题","depth":2,"units":[{"id":9,"kind":"paragraph","sentences":["一。","二。"]}],"tables":["a | b"]})";
    // The mixed case sends this section twice and then a third one as nested arrays:
    // `[4,"",1,[[5,"caption",[]]],[]]` is read as id 4, an empty title, depth 1, one unit with id
    // 5, and no tables. The repeated id 3 is kept both times. Depth is unsigned and must be an
    // integer, so 2.0 is refused for its type and -1 for its value.
    run_cases("fold", {
        sends("fold_document", fold(R"({"title":"t","sections":[]})"), folded(R"({"title":"t","sections":[]})")),
        sends("fold_document", fold(R"(["t",[]])"), folded(R"({"title":"t","sections":[]})")),
        sends("fold_document",
              fold(R"({"sections":[)" + section + "," + section +
                   R"(,[4,"",1,[[5,"caption",[]]],[]]],"title":"t","extra":1})"),
              folded(R"({"title":"t","sections":[)" + section + "," + section +
                     R"(,{"id":4,"title":"","depth":1,"units":[{"id":5,"kind":"caption","sentences":[]}],"tables":[]}]})")),
        sends("fold_document",
              fold(R"({"title":"t","sections":[{"id":0,"title":"","depth":1,"units":[{"id":1,"kind":"list item","sentences":[],"x":{}}],"tables":[]}]})"),
              folded(R"({"title":"t","sections":[{"id":0,"title":"","depth":1,"units":[{"id":1,"kind":"list item","sentences":[]}],"tables":[]}]})")),
        fails("fold_document", fold(R"({"title":"t","sections":[["x","t",1,[],[]]]})"),
              bad("invalid type: string \"x\", expected u64")),
        fails("fold_document", fold(R"({"title":"t","sections":[{"id":1,"title":"","depth":2.0,"units":[],"tables":[]}]})"),
              bad("invalid type: floating point `2.0`, expected u64")),
        fails("fold_document", fold(R"({"title":"t","sections":[{"id":1,"title":"","depth":-1,"units":[],"tables":[]}]})"),
              bad("invalid value: integer `-1`, expected u64")),
        fails("fold_document", fold(R"({"title":"t","sections":[{"id":1,"title":"","depth":1,"units":[]}]})"),
              bad("missing field `tables`")),
        fails("fold_document", fold(R"(["t"])"), bad("invalid length 1, expected struct FoldDocument with 2 elements")),
        fails("fold_document", fold(R"(["t",[],[]])"), bad("invalid length 3, expected fewer elements in array")),
        fails("fold_document", fold(R"({"title":"t","sections":[[1,"",1,[]]]})"),
              bad("invalid length 4, expected struct FoldSection with 5 elements")),
        fails("fold_document", fold(R"({"title":"t","sections":[[1,"",1,[[1,"p"]],[]]]})"),
              bad("invalid length 2, expected struct FoldUnit with 3 elements")),
        fails("fold_document", fold("null"), bad("invalid type: null, expected struct FoldDocument")),
        fails("fold_document", R"({"document":{"title":"t","sections":[]}})",
              "invalid args `id` for command `fold_document`: command fold_document missing required key id"),
    });
}

// The page spells its keys `requestId` and `centerId`, while the operation carries `request_id`
// and `center_id`. Failures name the page's spelling, and the operation's spelling is not accepted
// as input: passing "request_id" is reported as a missing `requestId`.
TEST(Arguments, ExploringTheGraph) {
    // Takes key and command separately because this test spans several commands. `cause` is passed
    // to fmt as an argument and not as part of the format string, so braces inside it would be
    // printed and not interpreted.
    auto bad = [](const char* key, const char* command, const std::string& cause) {
        return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
    };
    // Ids are signed, so -4, -1 and -2 pass, while "offset" is unsigned: it refuses -1 and accepts
    // the largest u64. The "visible" list keeps its order and its repeats, as [3,-4,3] shows, and
    // a number written as a string is not converted. "snapshot" is optional for neighbours, where
    // leaving it out sends null, but required for evidence, where leaving it out is a failure.
    run_cases("explore", {
        sends("explore_overview", R"({"scope":"","query":"","visible":[]})",
              R"({"operation":"explore_overview","args":{"scope":"","query":"","visible":[]}})"),
        sends("explore_overview", R"({"visible":[3,-4,3],"query":"q","scope":"/k"})",
              R"({"operation":"explore_overview","args":{"scope":"/k","query":"q","visible":[3,-4,3]}})"),
        fails("explore_overview", R"({"scope":"","query":""})",
              bad("visible", "explore_overview", "command explore_overview missing required key visible")),
        fails("explore_overview", R"({"scope":"","query":"","visible":null})",
              bad("visible", "explore_overview", "invalid type: null, expected a sequence")),
        fails("explore_overview", R"({"scope":"","query":"","visible":"1,2"})",
              bad("visible", "explore_overview", "invalid type: string \"1,2\", expected a sequence")),
        fails("explore_overview", R"({"scope":"","query":"","visible":[1.5]})",
              bad("visible", "explore_overview", "invalid type: floating point `1.5`, expected i64")),
        fails("explore_overview", R"({"scope":"","query":"","visible":["7"]})",
              bad("visible", "explore_overview", "invalid type: string \"7\", expected i64")),
        fails("explore_overview", R"({"scope":"","query":"","visible":[9223372036854775808]})",
              bad("visible", "explore_overview", "invalid value: integer `9223372036854775808`, expected i64")),
        fails("explore_overview", R"({"scope":["/k"],"query":"","visible":[]})",
              bad("scope", "explore_overview", "invalid type: sequence, expected a string")),
        sends("explore_graph", R"({"scope":"/k","requestId":""})",
              R"({"operation":"explore_graph","args":{"scope":"/k","request_id":""}})"),
        fails("explore_graph", R"({"scope":"/k","request_id":"r"})",
              bad("requestId", "explore_graph", "command explore_graph missing required key requestId")),
        sends("explore_neighbors", R"({"scope":"/k","centerId":-1,"offset":0,"requestId":"r"})",
              R"({"operation":"explore_neighbors","args":{"scope":"/k","center_id":-1,"snapshot":null,"offset":0,"request_id":"r"}})"),
        sends("explore_neighbors", R"({"scope":"/k","centerId":7,"snapshot":null,"offset":18446744073709551615,"requestId":"r"})",
              R"({"operation":"explore_neighbors","args":{"scope":"/k","center_id":7,"snapshot":null,)"
              R"("offset":18446744073709551615,"request_id":"r"}})"),
        sends("explore_neighbors", R"({"scope":"/k","centerId":7,"snapshot":"s1","offset":2,"requestId":"r"})",
              R"({"operation":"explore_neighbors","args":{"scope":"/k","center_id":7,"snapshot":"s1","offset":2,"request_id":"r"}})"),
        fails("explore_neighbors", R"({"scope":"/k","centerId":9223372036854775808,"offset":0,"requestId":"r"})",
              bad("centerId", "explore_neighbors", "invalid value: integer `9223372036854775808`, expected i64")),
        fails("explore_neighbors", R"({"scope":"/k","centerId":2.0,"offset":0,"requestId":"r"})",
              bad("centerId", "explore_neighbors", "invalid type: floating point `2.0`, expected i64")),
        fails("explore_neighbors", R"({"scope":"/k","centerId":1,"snapshot":5,"offset":0,"requestId":"r"})",
              bad("snapshot", "explore_neighbors", "invalid type: integer `5`, expected a string")),
        fails("explore_neighbors", R"({"scope":"/k","centerId":1,"offset":-1,"requestId":"r"})",
              bad("offset", "explore_neighbors", "invalid value: integer `-1`, expected u64")),
        sends("explore_evidence", R"({"scope":"/k","snapshot":"s1","source":-2,"target":3})",
              R"({"operation":"explore_evidence","args":{"scope":"/k","snapshot":"s1","source":-2,"target":3}})"),
        fails("explore_evidence", R"({"scope":"/k","source":1,"target":2})",
              bad("snapshot", "explore_evidence", "command explore_evidence missing required key snapshot")),
        fails("explore_evidence", R"({"scope":"/k","snapshot":"s1"})",
              bad("source", "explore_evidence", "command explore_evidence missing required key source")),
        fails("explore_evidence", "{}", bad("scope", "explore_evidence", "command explore_evidence missing required key scope")),
    });
}

// Unlike the listing of conversations, `list_notes` has an argument, so it sends "args" with a
// null "scope" even when the page passes nothing. The keys of `save_note` change spelling on the
// way out, such as `messageIndex` to `message_index`, and its failures again use the page's
// spelling.
TEST(Arguments, Notes) {
    // `key` must be given as the page spells it, for example `conversationId`, even though the
    // operation writes `conversation_id`.
    auto bad = [](const char* key, const char* command, const std::string& cause) {
        return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
    };
    // Saving needs the conversation, the message index and "remember"; the target, file name and
    // expected hash go out as null when absent, and an empty target stays an empty string. With
    // just "messageIndex" given, `conversationId` is reported ahead of the equally missing
    // "remember". Paths to verify are neither sorted nor made unique: b, a, b is sent as b, a, b.
    // One element that is not a string refuses the whole list.
    run_cases("notes", {
        sends("list_notes", "{}", R"({"operation":"list_notes","args":{"scope":null}})"),
        sends("list_notes", R"({"scope":null})", R"({"operation":"list_notes","args":{"scope":null}})"),
        sends("list_notes", R"({"scope":"/k"})", R"({"operation":"list_notes","args":{"scope":"/k"}})"),
        sends("save_note", R"({"conversationId":"c1","messageIndex":0,"remember":false})",
              R"({"operation":"save_note","args":{"conversation_id":"c1","message_index":0,"target":null,)"
              R"("file_name":null,"expected_hash":null,"remember":false}})"),
        sends("save_note",
              R"({"remember":true,"expectedHash":"h","fileName":"n.md","target":"","messageIndex":18446744073709551615,"conversationId":""})",
              R"({"operation":"save_note","args":{"conversation_id":"","message_index":18446744073709551615,"target":"",)"
              R"("file_name":"n.md","expected_hash":"h","remember":true}})"),
        fails("save_note", R"({"conversationId":"c1","messageIndex":-1,"remember":false})",
              bad("messageIndex", "save_note", "invalid value: integer `-1`, expected u64")),
        fails("save_note", R"({"conversationId":"c1","messageIndex":1.5,"remember":false})",
              bad("messageIndex", "save_note", "invalid type: floating point `1.5`, expected u64")),
        fails("save_note", R"({"conversationId":"c1","messageIndex":"1","remember":false})",
              bad("messageIndex", "save_note", "invalid type: string \"1\", expected u64")),
        fails("save_note", R"({"conversationId":"c1","messageIndex":1,"remember":"true"})",
              bad("remember", "save_note", "invalid type: string \"true\", expected a boolean")),
        fails("save_note", R"({"messageIndex":1})",
              bad("conversationId", "save_note", "command save_note missing required key conversationId")),
        fails("save_note", R"({"conversationId":"c1","messageIndex":1,"target":3,"remember":true})",
              bad("target", "save_note", "invalid type: integer `3`, expected a string")),
        sends("get_note", R"({"path":""})", R"({"operation":"get_note","args":{"path":""}})"),
        fails("get_note", R"({"path":null})", bad("path", "get_note", "invalid type: null, expected a string")),
        sends("verify_notes", R"({"paths":[]})", R"({"operation":"verify_notes","args":{"paths":[]}})"),
        sends("verify_notes", R"({"paths":["/k/b.md","/k/a.md","/k/b.md"]})",
              R"({"operation":"verify_notes","args":{"paths":["/k/b.md","/k/a.md","/k/b.md"]}})"),
        fails("verify_notes", R"({"paths":"/k/a.md"})",
              bad("paths", "verify_notes", "invalid type: string \"/k/a.md\", expected a sequence")),
        fails("verify_notes", R"({"paths":["/k/a.md",1]})",
              bad("paths", "verify_notes", "invalid type: integer `1`, expected a string")),
        fails("verify_notes", "{}", bad("paths", "verify_notes", "command verify_notes missing required key paths")),
    });
}

// A draft is one record under a single argument, so a missing field inside it reads "missing
// field", while a missing "draft" itself reads "missing required key". All five fields are
// required in both forms, but empty strings are accepted for the four text ones.
TEST(Arguments, Drafts) {
    auto bad = [](const std::string& cause) { return "invalid args `draft` for command `put_draft`: " + cause; };
    // Expected for both the keyed draft and the five-value array. The keyed one comes with its
    // keys in reverse and an extra "source_path", so matching this text shows that order is
    // restored and the unknown key dropped.
    const std::string sent =
        R"({"operation":"put_draft","args":{"draft":{"path":"/k/a.md","name":"a.md","body":"正文","hash":"h","is_new":false}}})";
    // With both "path" and "is_new" missing, `path` is reported because it comes first in the
    // record. `list_drafts` takes no arguments, so the path passed to it is ignored and no "args"
    // key is sent. `delete_draft` does read its path: an empty string is forwarded as it is, and a
    // number is refused.
    run_cases("drafts", {
        sends("put_draft", R"({"draft":{"source_path":"/k/a.pdf","is_new":false,"hash":"h","body":"正文","name":"a.md","path":"/k/a.md"}})",
              sent),
        sends("put_draft", R"({"draft":["/k/a.md","a.md","正文","h",false]})", sent),
        sends("put_draft", R"({"draft":{"path":"","name":"","body":"","hash":"","is_new":true}})",
              R"({"operation":"put_draft","args":{"draft":{"path":"","name":"","body":"","hash":"","is_new":true}}})"),
        fails("put_draft", R"({"draft":{"path":"p","name":"n","body":"b","is_new":true}})", bad("missing field `hash`")),
        fails("put_draft", R"({"draft":{"name":"n","body":"b","hash":""}})", bad("missing field `path`")),
        fails("put_draft", R"({"draft":{"path":"p","name":"n","body":"b","hash":"","is_new":"true"}})",
              bad("invalid type: string \"true\", expected a boolean")),
        fails("put_draft", R"({"draft":["p"]})", bad("invalid length 1, expected struct Draft with 5 elements")),
        fails("put_draft", R"({"draft":["p","n","b","h",false,1]})", bad("invalid length 6, expected fewer elements in array")),
        fails("put_draft", R"({"draft":null})", bad("invalid type: null, expected struct Draft")),
        fails("put_draft", "{}", "invalid args `draft` for command `put_draft`: command put_draft missing required key draft"),
        sends("list_drafts", R"({"path":"/k"})", R"({"operation":"list_drafts"})"),
        sends("delete_draft", R"({"path":""})", R"({"operation":"delete_draft","args":{"path":""}})"),
        fails("delete_draft", R"({"path":1})",
              "invalid args `path` for command `delete_draft`: invalid type: integer `1`, expected a string"),
    });
}

}  // namespace
}  // namespace nuv::conversations::testing
