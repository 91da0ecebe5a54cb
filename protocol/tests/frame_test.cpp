/*
 * Checks the frames exchanged between the two ends of the connection, from the tag that names the
 * kind down to the requests, replies and events inside. Writing is fixed by exact text; reading is
 * checked with other key orders, array forms and missing optional values. Refused input is matched
 * by message, and separate tests cover the nesting limit, a path that cannot be written, and the
 * helpers for single fields and parts. The round trips at the end take in each frame kind.
 */
#include "protocol/frame.hpp"

#include <gtest/gtest.h>

#include "protocol/tests/sample_frame.hpp"

namespace {

using namespace nuv;
using namespace nuv::protocol;
using samples::Refusal;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. If writing fails,
// the failure is recorded and the caller's comparison still runs on whatever `out` holds.
std::string written(const Frame& f) {
    std::string out;
    EXPECT_TRUE(serialize_Frame(f, out));
    return out;
}

// The value and the text below describe the same record and must be changed together. The version
// is empty, which the text shows as null.
const ServiceInfo INFO{std::nullopt, 2, "b1", "stable", 42, "/usr/bin/nuv", "/data"};
const char* const INFO_TEXT =
    R"({"version":null,"protocol_version":2,"build_id":"b1","channel":"stable","pid":42,"executable":"/usr/bin/nuv","data_directory":"/data"})";

TEST(Frame, WritesEachKindWithItsTagFirst) {
    // The text is a std::string because the welcome row is joined from INFO_TEXT at run time.
    struct Case {
        Frame frame;
        std::string text;
    };
    // The type chosen for a response decides its key: an Output gives "Ok" and a bare std::string
    // gives "Err". Operations, replies and events without content leave out their args, data or
    // payload key. In the last row "z" stays ahead of "a", so the arguments must not be sorted.
    const Case cases[] = {
        {frame::Hello{2, "tok"}, R"({"frame":"hello","protocol_version":2,"token":"tok"})"},
        {frame::Welcome{INFO}, std::string(R"({"frame":"welcome","info":)") + INFO_TEXT + "}"},
        {frame::Request{"r1", operation::ListRoots{}}, R"({"frame":"request","id":"r1","operation":{"operation":"list_roots"}})"},
        {frame::Request{"r2", operation::AddRoot{"/kb"}},
         R"({"frame":"request","id":"r2","operation":{"operation":"add_root","args":{"path":"/kb"}}})"},
        {frame::Cancel{"r1"}, R"({"frame":"cancel","id":"r1"})"},
        {frame::Response{"r1", Output(OutputUnit{})}, R"({"frame":"response","id":"r1","result":{"Ok":{"type":"unit"}}})"},
        {frame::Response{"r1", Output(std::vector<std::string>{"a", "b"})},
         R"({"frame":"response","id":"r1","result":{"Ok":{"type":"strings","data":["a","b"]}}})"},
        {frame::Response{"r1", std::string("索引失败")}, R"({"frame":"response","id":"r1","result":{"Err":"索引失败"}})"},
        {frame::Event{{std::nullopt, service_event::DataChanged{}}},
         R"({"frame":"event","envelope":{"request_id":null,"event":{"event":"data-changed"}}})"},
        {frame::Event{{"q", service_event::AppError{"出错"}}},
         R"({"frame":"event","envelope":{"request_id":"q","event":{"event":"app-error","payload":"出错"}}})"},
        {frame::Event{{std::nullopt, ToolApproval{"a", "q", "fs", "read", json::parse(R"({"z":1,"a":2})").value()}}},
         R"({"frame":"event","envelope":{"request_id":null,"event":{"event":"tool-approval","payload":{"id":"a","query_id":"q","server_name":"fs","tool_name":"read","arguments":{"z":1,"a":2}}}}})"},
    };
    for (const Case& c : cases) EXPECT_EQ(written(c.frame), c.text);
}

TEST(Frame, ReadsEveryAcceptedForm) {
    struct Case {
        const char* text;
        Frame expected;
    };
    // In an object the tag may stand anywhere, but in an array it comes first. 4294967295 is 2^32
    // - 1, the highest protocol version that fits. A reply in array form may name its type by
    // index, as [4,null] does for an api reply holding null. The row at index 5, the welcome
    // without a version, is read again after the loop, so a row put in ahead of it would shift
    // that index.
    const Case cases[] = {
        {R"({"id":"r1","frame":"cancel"})", frame::Cancel{"r1"}},
        {R"({"frame":"cancel","extra":{"a":[1]},"id":"r1"})", frame::Cancel{"r1"}},
        {R"(["cancel","r1"])", frame::Cancel{"r1"}},
        {R"({"token":"t","protocol_version":4294967295,"frame":"hello"})", frame::Hello{4294967295u, "t"}},
        {R"(["hello",2,"t"])", frame::Hello{2, "t"}},
        {R"({"frame":"welcome","info":{"pid":42,"data_directory":"/data","executable":"/usr/bin/nuv","channel":"stable","build_id":"b1","protocol_version":2}})",
         frame::Welcome{INFO}},
        {R"(["welcome",[null,2,"b1","stable",42,"/usr/bin/nuv","/data"]])", frame::Welcome{INFO}},
        {R"({"frame":"response","id":"x","result":{"Ok":{"type":"unit"}}})", frame::Response{"x", Output(OutputUnit{})}},
        {R"({"frame":"response","id":"x","result":{"Ok":{"data":{"k":1},"x":0,"type":"api"}}})",
         frame::Response{"x", Output(json::parse(R"({"k":1})").value())}},
        {R"({"frame":"response","id":"x","result":{"Ok":[4,null]}})", frame::Response{"x", Output(json::Value())}},
        {R"({"frame":"response","id":"x","result":{"Ok":["unit",null]}})", frame::Response{"x", Output(OutputUnit{})}},
        {R"({"frame":"response","id":"x","result":{"Ok":{"type":{"text":null},"data":"t"}}})",
         frame::Response{"x", Output(std::string("t"))}},
        {R"({"frame":"response","id":"x","result":{"Err":"no"}})", frame::Response{"x", std::string("no")}},
        {R"({"frame":"event","envelope":{"event":{"event":"data-changed"}}})", frame::Event{{std::nullopt, service_event::DataChanged{}}}},
        {R"({"frame":"request","id":"r","operation":{"args":{"path":"/kb"},"operation":"add_root"}})",
         frame::Request{"r", operation::AddRoot{"/kb"}}},
    };
    // Each form must give the same value as its plain spelling, not merely be accepted.
    for (const Case& c : cases) {
        auto f = deserialize_Frame(c.text);
        ASSERT_TRUE(f) << c.text << ": " << f.error().to_string();
        EXPECT_EQ(*f, c.expected) << c.text;
    }
    // A welcome read without a version writes it again as null.
    EXPECT_EQ(written(*deserialize_Frame(cases[5].text)), std::string(R"({"frame":"welcome","info":)") + INFO_TEXT + "}");
}

TEST(Frame, RefusesMalformedFrames) {
    // The tag is taken off an array before the rest is counted, so ["cancel"] reports length 0 and
    // ["cancel","r","s"] length 2. The number 2.0 is refused for an integer field although it is
    // whole. A result must be a map with exactly one key, `Ok` or `Err`. A reply type given by
    // index works in the array form but not under `type`, and 37 is one past the last index, 36.
    const Refusal cases[] = {
        {R"("cancel")", "invalid type: string \"cancel\", expected internally tagged enum Frame"},
        {R"(null)", "invalid type: null, expected internally tagged enum Frame"},
        {R"({"id":"r"})", "missing field `frame`"},
        {R"([])", "missing field `frame`"},
        {R"({"frame":"Cancel","id":"r"})",
         "unknown variant `Cancel`, expected one of `hello`, `welcome`, `request`, `cancel`, `response`, `event`"},
        {R"({"frame":"cancel","frame":"cancel","id":"r"})", "duplicate field `frame`"},
        {R"({"frame":"cancel","id":"a","id":"b"})", "duplicate field `id`"},
        {R"({"frame":"cancel","id":null})", "invalid type: null, expected a string"},
        {R"({"frame":"hello","token":"t"})", "missing field `protocol_version`"},
        {R"({"frame":"hello","protocol_version":4294967296,"token":"t"})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"frame":"hello","protocol_version":-1,"token":"t"})", "invalid value: integer `-1`, expected u32"},
        {R"({"frame":"hello","protocol_version":2.0,"token":"t"})", "invalid type: floating point `2.0`, expected u32"},
        {R"({"frame":"hello","protocol_version":"2","token":"t"})", "invalid type: string \"2\", expected u32"},
        {R"(["cancel"])", "invalid length 0, expected struct variant Frame::Cancel with 1 element"},
        {R"(["cancel","r","s"])", "invalid length 2, expected 1 element in sequence"},
        {R"({"frame":"welcome","info":{"version":null,"protocol_version":2,"build_id":"b","channel":"c","executable":"e","data_directory":"d"}})",
         "missing field `pid`"},
        {R"({"frame":"response","id":"x","result":{"Ok":{"type":"unit"},"Err":"e"}})", "invalid value: map, expected map with a single key"},
        {R"({"frame":"response","id":"x","result":{}})", "invalid value: map, expected map with a single key"},
        {R"({"frame":"response","id":"x","result":"Err"})", "invalid type: string \"Err\", expected map with a single key"},
        {R"({"frame":"response","id":"x","result":{"ok":"e"}})", "unknown variant `ok`, expected `Ok` or `Err`"},
        {R"({"frame":"response","id":"x","result":{"Err":null}})", "invalid type: null, expected a string"},
        {R"({"frame":"response","id":"x","result":{"Ok":{"type":"strings"}}})", "missing field `data`"},
        {R"({"frame":"response","id":"x","result":{"Ok":{"type":"unit","data":{}}}})", "invalid type: map, expected unit"},
        {R"({"frame":"response","id":"x","result":{"Ok":{"type":"unit","type":"unit"}}})", "duplicate field `type`"},
        {R"({"frame":"response","id":"x","result":{"Ok":{"type":4,"data":null}}})", "invalid type: integer `4`, expected variant identifier"},
        {R"({"frame":"response","id":"x","result":{"Ok":[37,null]}})", "invalid value: integer `37`, expected variant index 0 <= i < 37"},
        {R"({"frame":"response","id":"x","result":{"Ok":["api"]}})", "invalid length 1, expected tuple of 2 elements"},
        {R"({"frame":"event","envelope":{"request_id":null}})", "missing field `event`"},
        {R"({"frame":"request","id":"r","operation":{"operation":"list_roots","args":{}}})", "invalid type: map, expected unit"},
    };
    samples::expect_refusals<Frame>(cases);
    // A complete frame followed by more text is refused, as are an object cut off before its
    // closing brace and empty input. Only the failure is checked here, not the message.
    EXPECT_FALSE(deserialize_Frame(R"({"frame":"cancel","id":"r"} x)"));
    EXPECT_FALSE(deserialize_Frame(R"({"frame":"cancel","id":"r")"));
    EXPECT_FALSE(deserialize_Frame(""));
}

TEST(Frame, NestingDeeperThan127LevelsIsRefused) {
    // Builds a reply whose data is `depth` arrays, each inside the next, with the innermost empty.
    auto nested = [](int depth) {
        return R"({"frame":"response","id":"x","result":{"Ok":{"type":"api","data":)" + std::string(depth, '[') +
               std::string(depth, ']') + "}}}";
    };
    // The frame, the result and the reply hold three levels.
    EXPECT_TRUE(deserialize_Frame(nested(124)));
    // 125 arrays and the three outer levels make 128, one over the limit; the 124 above make
    // exactly 127.
    EXPECT_FALSE(deserialize_Frame(nested(125)));
}

// Reads a result on its own, from a parsed value and without a frame around it.
TEST(Frame, ReplyResultReadsFromAParsedValue) {
    auto ok = deserialize_reply_result(json::parse(R"({"Ok":{"data":{"z":1,"a":[]},"type":"api"}})").value());
    ASSERT_TRUE(ok);
    // Two separate questions: the check above says whether reading worked, this one whether the
    // reply is a success. An `Err` reply also reads without failure.
    ASSERT_TRUE(ok->ok());
    const Output& out = std::get<Output>(*ok);
    // Kind 4 is the same index that the array form [4,null] uses for api.
    EXPECT_EQ(out.kind(), 4u);
    EXPECT_EQ(out.type(), "api");
    EXPECT_EQ(json::to_text(std::get<json::Value>(out)), R"({"z":1,"a":[]})");
    // Gives back the error text as a successfully read result; a bare "unit" under `Ok`, checked
    // next, is refused because a reply needs its tagged form.
    EXPECT_EQ(deserialize_reply_result(json::parse(R"({"Err":"e"})").value()).value(), ReplyResult(std::string("e")));
    EXPECT_FALSE(deserialize_reply_result(json::parse(R"({"Ok":"unit"})").value()));
}

TEST(Frame, PartsAndMemberWriters) {
    // The data of a part is plain text that need not be complete JSON by itself; its quotes are
    // escaped when the part is written.
    EXPECT_EQ(json::to_text(Part{"{\"frame\"", false}), R"({"data":"{\"frame\"","last":false})");
    EXPECT_EQ(json::read_text<Part>(R"({"last":true,"data":"x"})").value(), (Part{"x", true}));
    // The field writers add to an object the caller has opened. No comma follows the opening
    // brace, later fields get one in front, and an empty string value is written as null rather
    // than left out. Closing the object is up to the caller, which is why the expected text ends
    // with the brace of "c" alone.
    std::string out = "{";
    ser_field_opt_string(out, "a", std::nullopt);
    ser_field_opt_string(out, "b", "文");
    ser_field_json_value(out, "c", json::parse(R"({"z":[1],"a":null})").value());
    EXPECT_EQ(out, R"({"a":null,"b":"文","c":{"z":[1],"a":null})");
}

TEST(Frame, RequestWithAPathThatIsNotUnicodeIsNotWritten) {
    std::string out = "kept";
    // The byte \xc3 starts a two-byte UTF-8 sequence that never gets its second byte, so the path
    // has no valid JSON text.
    auto r = serialize_Frame(frame::Request{"r", operation::Cli{std::filesystem::path("/\xc3"), command::List{}}}, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(std::string_view(r.error().what()), json::INVALID_PATH_TEXT);
    // A failed write must leave the caller's buffer as it was, with no part of a frame added.
    EXPECT_EQ(out, "kept");
}

TEST(Frame, EveryKindAndReplyKindRoundTrips) {
    // The size is taken from the variant beneath Frame, so a frame kind added there joins the loop
    // by itself.
    for (std::size_t i = 0; i < std::variant_size_v<json::variant_base_t<Frame>>; ++i) {
        Frame f;
        samples::Sampler(i + 1).emplace_alternative(f, i);
        samples::expect_round_trip(f);
    }
    // Every reply kind's own round trip is the reply's test; here the result around it.
    samples::expect_round_trip(ReplyResult(Output(std::vector<std::string>{"a", "二"})));
    // A reply without data and an error text complete the check, so both sides of the result make
    // the trip.
    samples::expect_round_trip(ReplyResult(Output(OutputUnit{})));
    samples::expect_round_trip(ReplyResult(std::string("失败")));
}

}  // namespace
