/*
 * Checks the events a service sends: their envelope with an optional request id, the payload
 * records, and their conversion to the name and payload given to the interface. Exact text fixes
 * what is written, and a table of looser forms fixes what is accepted. Each accepted text is read
 * twice, straight from the text and from a parsed JSON value, and both ways must give the same
 * envelope. Refused input is checked by its full message, and a round trip covers each event kind.
 */
#include "protocol/events.hpp"

#include <gtest/gtest.h>

#include "protocol/tests/sample.hpp"

namespace {

using namespace nuv;
using namespace nuv::protocol;
using samples::Refusal;
namespace ev = protocol::service_event;

// Gives the written text as a return value, so that the checks can compare it in one expression.
std::string envelope_text(const EventEnvelope& e) {
    std::string out;
    write_event_envelope(out, e);
    return out;
}

// request_id is written even when there is none, as null, whereas an event without content has no
// `payload` key at all.
TEST(ServiceEvent, WritesEnvelopesWithRequestIdFirst) {
    EXPECT_EQ(envelope_text({std::nullopt, ev::DataChanged{}}), R"({"request_id":null,"event":{"event":"data-changed"}})");
    EXPECT_EQ(envelope_text({"r1", ev::AppError{"索引失败"}}),
              R"({"request_id":"r1","event":{"event":"app-error","payload":"索引失败"}})");
    // The stage is empty here and therefore missing from the payload, not null.
    EXPECT_EQ(envelope_text({std::nullopt, IndexEvent{"/kb", 3, 10, std::nullopt}}),
              R"({"request_id":null,"event":{"event":"index-progress","payload":{"path":"/kb","count":3,"total":10}}})");
    EXPECT_EQ(envelope_text({std::nullopt, FoldProgress{"f", "summarizing", 42}}),
              R"({"request_id":null,"event":{"event":"document-fold-progress","payload":{"id":"f","stage":"summarizing","percent":42}}})");
    // The arguments are free-form JSON and must keep their key order: "path" stays ahead of
    // "depth", which sorting would reverse.
    ToolApproval approval{"a1", "q1", "fs", "read", json::parse(R"({"path":"/x","depth":2})").value()};
    EXPECT_EQ(envelope_text({std::nullopt, approval}),
              R"({"request_id":null,"event":{"event":"tool-approval","payload":{"id":"a1","query_id":"q1",)"
              R"("server_name":"fs","tool_name":"read","arguments":{"path":"/x","depth":2}}}})");
}

TEST(ServiceEvent, ReadsEitherKeyOrderAndEveryNamingForm) {
    struct Case {
        const char* text;
        EventEnvelope expected;
    };
    // The expected value for several spellings of the same event; its stage is empty because those
    // inputs omit it or give null.
    const IndexEvent indexing{"/kb", 1, 3, std::nullopt};
    // The event name may be a string, a zero-based index or a map with a single key; index 4 is
    // index-progress and 5 is app-error. The payload may come ahead of the name that decides its
    // type, so the reader cannot depend on key order. Unknown keys are skipped at both levels. An
    // index-progress array may have three elements, since the fourth, the stage, is optional.
    const Case cases[] = {
        {R"({"event":{"event":"data-changed"}})", {std::nullopt, ev::DataChanged{}}},
        {R"({"event":{"event":"data-changed","payload":null},"request_id":null})", {std::nullopt, ev::DataChanged{}}},
        {R"({"x":[1],"event":{"y":{},"payload":"断开","event":"service-disconnected"},"request_id":"r"})",
         {"r", ev::ServiceDisconnected{"断开"}}},
        {R"({"event":{"payload":{"path":"/kb","count":1,"total":3},"event":"index-progress"}})", {std::nullopt, indexing}},
        {R"({"event":{"event":4,"payload":["/kb",1,3]}})", {std::nullopt, indexing}},
        {R"({"event":{"event":{"index-progress":null},"payload":["/kb",1,3,null]}})", {std::nullopt, indexing}},
        {R"({"event":{"event":{"history-changed":{}}}})", {std::nullopt, ev::HistoryChanged{}}},
        {R"([null,["settings-changed",null]])", {std::nullopt, ev::SettingsChanged{}}},
        {R"(["r",[5,"坏了"]])", {"r", ev::AppError{"坏了"}}},
        {R"({"event":{"event":"tool-approval","payload":{"id":"a","query_id":"q","server_name":"s","tool_name":"t","arguments":null}}})",
         {std::nullopt, ToolApproval{"a", "q", "s", "t", json::Value()}}},
    };
    for (const Case& c : cases) {
        auto e = read_event_envelope(c.text);
        // Stops the test on a failed read, since the next line dereferences the result.
        ASSERT_TRUE(e) << c.text << ": " << e.error().to_string();
        EXPECT_EQ(*e, c.expected) << c.text;
        // The same text goes through the reader for parsed values, which must agree with the text
        // reader on every form in the table.
        auto from_value = event_envelope_from_value(json::parse(c.text).value());
        ASSERT_TRUE(from_value) << c.text << ": " << from_value.error().to_string();
        EXPECT_EQ(*from_value, c.expected) << c.text;
    }
}

TEST(ServiceEvent, Refusals) {
    // An event without content accepts an absent or null payload but not {}; app-error needs a
    // string, so absent and null fail with different messages. A repeated key is refused even when
    // both values are equal. In the case with two payloads, the first is a number where app-error
    // wants a string, yet the repeat is what gets reported. Nine kinds make 8 the highest index,
    // so 9 is refused. `evidence` may be absent but not null, and `arguments` may be null but not
    // absent.
    const Refusal cases[] = {
        {R"({"request_id":null})", "missing field `event`"},
        {R"({"event":{"payload":null}})", "missing field `event`"},
        {R"({"event":{}})", "missing field `event`"},
        {R"({"event":{"event":"app-error"}})", "missing field `payload`"},
        {R"({"event":{"event":"app-error","payload":null}})", "invalid type: null, expected a string"},
        {R"({"event":{"event":"data-changed","payload":{}}})", "invalid type: map, expected unit"},
        {R"({"event":{"event":"data-changed","event":"data-changed"}})", "duplicate field `event`"},
        {R"({"event":{"payload":1,"event":"app-error","payload":2}})", "duplicate field `payload`"},
        {R"({"event":{"event":"data-changed"},"event":{"event":"data-changed"}})", "duplicate field `event`"},
        {R"({"request_id":1,"event":{"event":"data-changed"}})", "invalid type: integer `1`, expected a string"},
        {R"({"event":{"event":"Data-Changed"}})",
         "unknown variant `Data-Changed`, expected one of `service-disconnected`, `data-changed`, `settings-changed`, "
         "`history-changed`, `index-progress`, `app-error`, `query-progress`, `document-fold-progress`, `tool-approval`"},
        {R"({"event":{"event":9}})", "invalid value: integer `9`, expected variant index 0 <= i < 9"},
        {R"({"event":{"event":true}})", "invalid type: boolean `true`, expected variant identifier"},
        {R"({"event":["data-changed"]})", "invalid length 1, expected tuple of 2 elements"},
        {R"([null])", "invalid length 1, expected struct EventEnvelope with 2 elements"},
        {R"([null,["data-changed",null],1])", "invalid length 3, expected 2 elements in sequence"},
        {R"("data-changed")", "invalid type: string \"data-changed\", expected struct EventEnvelope"},
        // The payload records refuse what their own readers refuse.
        {R"({"event":{"event":"index-progress","payload":["/kb",1]}})",
         "invalid length 2, expected struct IndexEvent with 4 elements"},
        {R"({"event":{"event":"document-fold-progress","payload":{"id":"f","stage":"s","percent":256}}})",
         "invalid value: integer `256`, expected u8"},
        {R"({"event":{"event":"document-fold-progress","payload":{"id":"f","stage":"s","percent":-1}}})",
         "invalid value: integer `-1`, expected u8"},
        {R"({"event":{"event":"document-fold-progress","payload":{"id":"f","stage":"s","percent":50.5}}})",
         "invalid type: floating point `50.5`, expected u8"},
        {R"({"event":{"event":"tool-approval","payload":{"id":"a","query_id":"q","server_name":"s","tool_name":"t"}}})",
         "missing field `arguments`"},
        {R"({"event":{"event":"query-progress","payload":{"replace":false,"id":"q","stage":"s"}}})",
         "missing field `count`"},
        {R"({"event":{"event":"query-progress","payload":{"replace":false,"id":"q","stage":"s","count":1,"evidence":null}}})",
         "invalid type: null, expected a sequence"},
        {R"({"event":{"event":"query-progress","payload":{"replace":false,"id":"q","stage":"s","count":1,"reasoning_block":{"answer_offset":1,"content":"c"}}}})",
         "missing field `tool_count`"},
        {R"({"event":{"event":"query-progress","payload":{"replace":false,"id":"q","stage":"s","count":1,"tool":{"call":{"id":"c","query":"q","source_count":0}}}}})",
         "missing field `finished`"},
    };
    samples::expect_refusals<EventEnvelope>(cases);
}

TEST(ServiceEvent, PayloadRecords) {
    // A stage that is none is left out; a Progress with no evidence leaves it out; none texts are null.
    EXPECT_EQ(samples::rewritten<IndexEvent>(R"({"path":"/kb","count":3,"total":10,"stage":null})"),
              R"({"path":"/kb","count":3,"total":10})");
    // With a stage given, the key appears; the fourth array position holds it.
    EXPECT_EQ(samples::rewritten<IndexEvent>(R"(["/kb",3,10,"indexing"])"),
              R"({"path":"/kb","count":3,"total":10,"stage":"indexing"})");
    // The four required fields are enough. `evidence` is left out when empty, while the other
    // absent values are written as null.
    EXPECT_EQ(samples::rewritten<Progress>(R"({"replace":true,"id":"q","stage":"检索","count":7,"x":1})"),
              R"({"replace":true,"id":"q","stage":"检索","delta":null,"reasoning_delta":null,"reasoning_block":null,)"
              R"("count":7,"tool":null})");
    // Eight of the positions are given and the evidence is left off the end. Nested records take
    // the array form too: [4,1,"c"] is the reasoning block, and the tool is a call plus its
    // finished flag. The call stops after four elements, so its remaining fields come out as null
    // or false.
    EXPECT_EQ(samples::rewritten<Progress>(
                  R"([false,"q","s","d","r",[4,1,"c"],2,[["c",null,"q",0],true]])"),
              R"({"replace":false,"id":"q","stage":"s","delta":"d","reasoning_delta":"r","reasoning_block":)"
              R"({"answer_offset":4,"tool_count":1,"content":"c"},"count":2,"tool":{"call":{"id":"c","answer_offset":null,)"
              R"("query":"q","source_count":0,"elapsed_ms":null,"tool_name":null,"server_name":null,"is_error":false,)"
              R"("denied":false,"skipped":false,"result":null,"error":null},"finished":true}})");
    // Input order does not matter and the unknown key is dropped; the output returns to the
    // record's order.
    EXPECT_EQ(samples::rewritten<ReasoningBlock>(R"({"content":"c","tool_count":0,"answer_offset":9,"extra":"x"})"),
              R"({"answer_offset":9,"tool_count":0,"content":"c"})");
    // 255 is the top of the u8 range. The reader holds percent to that range and not to 100.
    EXPECT_EQ(samples::rewritten<FoldProgress>(R"(["f","preparing",255])"),
              R"({"id":"f","stage":"preparing","percent":255})");
}

TEST(ServiceEvent, InterfaceEvents) {
    // One event with the name and payload that the interface should receive for it.
    struct Case {
        ServiceEvent event;
        const char* name;
        const char* payload;  // nullptr: none
    };
    // The first row is the one whose name changes: a lost connection reaches the interface as
    // app-error with its message as the payload, just as a real AppError does. Nine event kinds
    // thus give eight names.
    const Case cases[] = {
        {ev::ServiceDisconnected{"NUV 服务连接失败：通信消息格式无效"}, "app-error", R"("NUV 服务连接失败：通信消息格式无效")"},
        {ev::DataChanged{}, "data-changed", nullptr},
        {ev::SettingsChanged{}, "settings-changed", nullptr},
        {ev::HistoryChanged{}, "history-changed", nullptr},
        {IndexEvent{"/kb", 1, 2, "converting"}, "index-progress", R"({"path":"/kb","count":1,"total":2,"stage":"converting"})"},
        {ev::AppError{"失败"}, "app-error", R"("失败")"},
        {Progress{false, "q", "s", "d", std::nullopt, std::nullopt, 1, std::nullopt, {}}, "query-progress",
         R"({"replace":false,"id":"q","stage":"s","delta":"d","reasoning_delta":null,"reasoning_block":null,"count":1,"tool":null})"},
        {FoldProgress{"f", "s", 9}, "document-fold-progress", R"({"id":"f","stage":"s","percent":9})"},
        {ToolApproval{"a", "q", "s", "t", json::Value(true)}, "tool-approval",
         R"({"id":"a","query_id":"q","server_name":"s","tool_name":"t","arguments":true})"},
    };
    // Payloads are compared as parsed values, not as text. An event without content must give an
    // empty optional, which is not the same as a JSON null.
    for (const Case& c : cases) {
        InterfaceEvent e = interface_event(c.event);
        EXPECT_EQ(e.name, c.name);
        if (c.payload == nullptr) EXPECT_FALSE(e.payload.has_value()) << c.name;
        else EXPECT_EQ(e.payload, json::parse(c.payload).value()) << c.name;
    }
}

TEST(ServiceEvent, RoundTrips) {
    // The bound comes from the variant itself, so an event kind added to it is covered without a
    // change here.
    for (std::size_t i = 0; i < std::variant_size_v<ServiceEvent::variant>; ++i) {
        EventEnvelope e;
        samples::Sampler s(i + 1);
        s.fill(e.request_id);
        s.emplace_alternative(e.event, i);
        // Each kind makes the trip twice, first with the request id as the sampler filled it and
        // then with none.
        samples::expect_round_trip(e);
        e.request_id.reset();
        samples::expect_round_trip(e);
    }
    samples::expect_round_trips<IndexEvent, Progress, ToolProgress, ReasoningBlock, FoldProgress, ToolApproval>();
}

}  // namespace
