/*
 * Pins the JSON form of ServiceInfo in both directions. One full record is written, compared as
 * exact text and read back, while the other texts go straight to the reader, which must give a
 * known record or fail with an exact message and position.
 */
#include "protocol/service_info.hpp"
#include "protocol/json/text.hpp"

#include <gtest/gtest.h>

namespace {

using namespace nuv;
using protocol::ServiceInfo;

const ServiceInfo INFO{"0.9.1", 2, "b-42", "stable", 4321, "/usr/bin/nuv", "/home/u/.nuv"};

TEST(ServiceInfo, WritesEveryMemberInOrder) {
    EXPECT_EQ(json::to_text(INFO),
              R"({"version":"0.9.1","protocol_version":2,"build_id":"b-42","channel":"stable","pid":4321,)"
              R"("executable":"/usr/bin/nuv","data_directory":"/home/u/.nuv"})");
    ServiceInfo no_version = INFO;
    no_version.version.reset();
    // The first 15 characters are exactly `{"version":null`, so an absent version is written as
    // null and its key is kept.
    EXPECT_EQ(json::to_text(no_version).substr(0, 15), R"({"version":null)");
}

TEST(ServiceInfo, ReadsObjectAndArrayForms) {
    auto round = json::read_text<ServiceInfo>(json::to_text(INFO));
    ASSERT_TRUE(round);
    EXPECT_EQ(*round, INFO);

    // Three spellings of one record: keys in reverse order without a version, an unknown key
    // `more` that is skipped, and an array that goes by position.
    for (const char* text : {
             R"({"data_directory":"/d","executable":"/e","pid":1,"channel":"c","build_id":"b","protocol_version":2})",
             R"({"version":null,"protocol_version":2,"build_id":"b","channel":"c","pid":1,"executable":"/e","data_directory":"/d","more":[]})",
             R"([null,2,"b","c",1,"/e","/d"])",
         }) {
        auto info = json::read_text<ServiceInfo>(text);
        ASSERT_TRUE(info) << text << ": " << info.error().to_string();
        EXPECT_EQ(*info, (ServiceInfo{std::nullopt, 2, "b", "c", 1, "/e", "/d"})) << text;
    }
    // 4294967295 is the largest u32 and must not wrap; one more is refused below.
    EXPECT_EQ(json::read_text<ServiceInfo>(R"(["1.0",4294967295,"b","c",0,"/e","/d"])").value().protocol_version,
              4294967295u);
}

TEST(ServiceInfo, Refusals) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Columns point at the offending value: in `{"pid":1,"pid":2}` the second key starts at column
    // 10, but the error names column 16, where its value stands. Arrays of the wrong length are
    // reported at their opening bracket.
    const Case cases[] = {
        {R"({"protocol_version":2,"build_id":"b","channel":"c","executable":"/e","data_directory":"/d"})",
         "missing field `pid` at line 1 column 1"},
        {R"({"protocol_version":4294967296,"build_id":"b","channel":"c","pid":1,"executable":"/e","data_directory":"/d"})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        {R"({"pid":1,"pid":2})", "duplicate field `pid` at line 1 column 16"},
        {R"(["1.0",2,"b","c",1,"/e"])", "invalid length 6, expected struct ServiceInfo with 7 elements at line 1 column 1"},
        {R"(["1.0",2,"b","c",1,"/e","/d",null])", "invalid length 8, expected 7 elements in sequence at line 1 column 1"},
        {R"([5,2,"b","c",1,"/e","/d"])", "invalid type: integer `5`, expected a string at line 1 column 2"},
        {R"("info")", "invalid type: string \"info\", expected struct ServiceInfo at line 1 column 1"},
    };
    for (const Case& c : cases) {
        auto r = json::read_text<ServiceInfo>(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().to_string(), c.error) << c.text;
    }
}

}  // namespace
