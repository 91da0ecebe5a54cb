/*
 * Pins the JSON form of DoclingStatus and its parts down to the exact text. Accepted input is read
 * and written again, so one comparison covers both the reader's defaults and the writer's field
 * order. Malformed input is matched against the full error message, and sampled values make a
 * round trip. A status is accepted as an object or as an array but comes out as an object.
 */
#include "protocol/docling.hpp"

#include <gtest/gtest.h>

#include "protocol/tests/sample.hpp"

namespace {

using namespace nuv;
using namespace nuv::protocol;
using samples::Refusal;

TEST(DoclingStatus, Forms) {
    // Six fields and one unknown key are given. The unknown `future` is dropped, absent optional
    // values come out as null, absent counts as 0 and absent lists as [].
    EXPECT_EQ(samples::rewritten<DoclingStatus>(
                  R"({"installed":false,"running":true,"stage":"models","message":"a\nb","downloaded":5,)"
                  R"("formats":[["文档",["pdf","docx"]]],"future":{"x":1}})"),
              R"({"installed":false,"running":true,"stage":"models","message":"a\nb","downloaded":5,"total":null,)"
              R"("percent":null,"error":null,"packages_done":0,"packages_total":0,"formats":[["文档",["pdf","docx"]]],)"
              R"("builtin_formats":[],"profiles":[],"requested_profiles":[]})");
    // The array form gives all 14 fields by position. The whole number 42 comes out as 42.0
    // because percent is a floating-point value, and the nested profile array becomes an object.
    EXPECT_EQ(samples::rewritten<DoclingStatus>(
                  R"([true,false,"done","",1,2,42,null,1,2,[],[],[["media",true,["mp3"]]],["media","documents"]])"),
              R"({"installed":true,"running":false,"stage":"done","message":"","downloaded":1,"total":2,"percent":42.0,)"
              R"("error":null,"packages_done":1,"packages_total":2,"formats":[],"builtin_formats":[],)"
              R"("profiles":[{"id":"media","installed":true,"extensions":["mp3"]}],"requested_profiles":["media","documents"]})");
    // A profile may be a plain string or the single key of a map whose value is null or {}.
    // Repeats are kept, in input order.
    auto profiles = json::read_text<std::vector<DoclingProfile>>(R"(["media",{"documents":null},{"media":{}},"media"])");
    ASSERT_TRUE(profiles) << profiles.error().to_string();
    EXPECT_EQ(*profiles, (std::vector<DoclingProfile>{DoclingProfile::Media, DoclingProfile::Documents,
                                                      DoclingProfile::Media, DoclingProfile::Media}));
}

TEST(DoclingStatus, Refusals) {
    // Leaves the object open and `formats` out, so each case can finish it in its own way.
    constexpr const char* HEAD = R"({"installed":true,"running":false,"stage":"","message":"","downloaded":0,)";
    // Owns the joined texts, which the table below refers to through c_str().
    const std::string cases_text[] = {
        std::string(HEAD) + R"("formats":[],"packages_done":null})",
        std::string(HEAD) + R"("formats":[],"builtin_formats":null})",
        std::string(HEAD) + R"("total":null})",
        std::string(HEAD) + R"("formats":[],"packages_total":4294967296})",
        std::string(HEAD) + R"("formats":[{"label":"a"}]})",
        std::string(HEAD) + R"("formats":[["a"]]})",
        std::string(HEAD) + R"("formats":[["a",[],[]]]})",
        std::string(HEAD) + R"("formats":[],"requested_profiles":["Media"]})",
        std::string(HEAD) + R"("formats":[],"requested_profiles":[1]})",
        std::string(HEAD) + R"("formats":[],"profiles":[["media",true]]})",
        std::string(HEAD) + R"("formats":[],"formats":[]})",
    };
    // A field that may be absent need not accept null: packages_done defaults to 0 but refuses
    // null, while `total` takes null, so the third case fails on `formats` alone. 4294967296 is
    // 2^32, one past the u32 range. A bad value is reported ahead of missing fields, as
    // {"downloaded":-1} shows.
    const Refusal cases[] = {
        {cases_text[0].c_str(), "invalid type: null, expected u32"},
        {cases_text[1].c_str(), "invalid type: null, expected a sequence"},
        {cases_text[2].c_str(), "missing field `formats`"},
        {cases_text[3].c_str(), "invalid value: integer `4294967296`, expected u32"},
        {cases_text[4].c_str(), "invalid type: map, expected a tuple of size 2"},
        {cases_text[5].c_str(), "invalid length 1, expected a tuple of size 2"},
        {cases_text[6].c_str(), "invalid length 3, expected 2 elements in sequence"},
        {cases_text[7].c_str(), "unknown variant `Media`, expected `documents` or `media`"},
        {cases_text[8].c_str(), "invalid type: integer `1`, expected string or map"},
        {cases_text[9].c_str(), "invalid length 2, expected struct DoclingProfileStatus with 3 elements"},
        {cases_text[10].c_str(), "duplicate field `formats`"},
        {R"({"downloaded":-1})", "invalid value: integer `-1`, expected u64"},
        {R"([true,false,"","",0,null,null,null,0,0])", "invalid length 10, expected struct DoclingStatus with 14 elements"},
        {R"([true,false,"","",0,null,null,null,0,0,[],[],[],[],1])", "invalid length 15, expected 14 elements in sequence"},
    };
    samples::expect_refusals<DoclingStatus>(cases);
}

TEST(DoclingStatus, RoundTrips) { samples::expect_round_trips<DoclingStatus, DoclingProfileStatus>(); }

}  // namespace
