// Notes, explore records and document folds: records read from the service's replies and handed on.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "protocol/explore.hpp"
#include "protocol/fold.hpp"
#include "protocol/note.hpp"
#include "protocol/tests/sample.hpp"

namespace {

using namespace nuv;
using namespace nuv::protocol;
using samples::Refusal;

TEST(Note, Forms) {
    // The keys arrive out of order, yet the output follows the declared order. Missing model and
    // scope turn into "" and [] and are written, whereas the null asked_at and parse_error lose
    // their keys.
    EXPECT_EQ(samples::rewritten<NoteSummary>(
                  R"({"parse_error":null,"state":"moved","attention":0,"source_count":2,"asked_at":null,)"
                  R"("question":"q","title":"t","path":"/n.md"})"),
              R"({"path":"/n.md","title":"t","question":"q","model":"","scope":[],"state":"moved","source_count":2,)"
              R"("attention":0})");
    // Nine of the eleven elements are given; the last two, checked_at and parse_error, may be left
    // off. asked_at is signed and takes -1.
    EXPECT_EQ(samples::rewritten<NoteSummary>(R"(["/n.md","t","q",-1,"m",["/kb"],"changed",1,1])"),
              R"({"path":"/n.md","title":"t","question":"q","asked_at":-1,"model":"m","scope":["/kb"],"state":"changed",)"
              R"("source_count":1,"attention":1})");
    // The null in the third place of the source is an optional field, so no key appears between
    // path and hash.
    EXPECT_EQ(samples::rewritten<NoteSourceStatus>(R"([[1,"/a.md",null,"h",0,5,1,1,"text"],"intact"])"),
              R"({"source":{"id":1,"path":"/a.md","hash":"h","start_byte":0,"end_byte":5,"start_line":1,)"
              R"("end_line":1,"text":"text"},"state":"intact"})");
    EXPECT_EQ(samples::rewritten<NoteDetail>(
                  R"({"summary":["/n.md","t","q",null,"",[],"unverified",0,0,5,"bad"],"sources":[]})"),
              R"({"summary":{"path":"/n.md","title":"t","question":"q","model":"","scope":[],"state":"unverified",)"
              R"("source_count":0,"attention":0,"checked_at":5,"parse_error":"bad"},"sources":[]})");
    NoteSourceStatus status;
    // JSON has no NaN, so the writer puts null in its place. The key still has to appear because
    // similarity is set; the unset one above writes nothing.
    status.similarity = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(json::to_text(status).find(R"("similarity":null)"), std::string::npos);
}

TEST(Note, Refusals) {
    // A default covers a missing key only, so a null model is refused although leaving model out
    // is accepted. State names are case-sensitive. In the eight-element array, attention at
    // position 8 (counted from 0) is the first field without a value.
    const Refusal cases[] = {
        {R"({"path":"p","title":"t","question":"q","model":null,"state":"intact","source_count":0,"attention":0})",
         "invalid type: null, expected a string"},
        {R"({"path":"p","title":"t","question":"q","state":"Intact","source_count":0,"attention":0})",
         "unknown variant `Intact`, expected one of `intact`, `moved`, `changed`, `missing`, `unverified`"},
        {R"({"path":"p","title":"t","question":"q","state":"gone","source_count":0,"attention":0})",
         "unknown variant `gone`, expected one of `intact`, `moved`, `changed`, `missing`, `unverified`"},
        {R"({"path":"p","title":"t","question":"q","state":"intact","source_count":-1,"attention":0})",
         "invalid value: integer `-1`, expected u64"},
        {R"(["p","t","q",null,"m",[],"intact",1])", "invalid length 8, expected struct NoteSummary with 11 elements"},
        {R"(["p","t","q",null,"m",[],"intact",1,0,null,null,null])", "invalid length 12, expected 11 elements in sequence"},
        {R"({"path":"p","path":"p"})", "duplicate field `path`"},
    };
    samples::expect_refusals<NoteSummary>(cases);
    // The nine-element summary is valid, so each error comes from what follows it: no sources
    // list, a source array that ends before text, a source without a state, or a detail array with
    // just one element.
    const Refusal details[] = {
        {R"({"summary":["p","t","q",null,"m",[],"intact",0,0]})", "missing field `sources`"},
        {R"({"summary":["p","t","q",null,"m",[],"intact",0,0],"sources":[[[1,"p",null,"h",0,0,0,0],"intact"]]})",
         "invalid length 8, expected struct NoteSource with 9 elements"},
        {R"({"summary":["p","t","q",null,"m",[],"intact",0,0],"sources":[{"source":[1,"p",null,"h",0,0,0,0,"t"]}]})",
         "missing field `state`"},
        {R"([["p","t","q",null,"m",[],"intact",0,0]])", "invalid length 1, expected struct NoteDetail with 2 elements"},
    };
    samples::expect_refusals<NoteDetail>(details);
}

TEST(Explore, Forms) {
    EXPECT_EQ(samples::rewritten<ExploreGraph>(R"(["/kb",3,"s1",[],[]])"),
              R"({"scope":"/kb","version":3,"snapshot":"s1","documents":[],"edges":[]})");
    // Records may mix forms: the document is a positional array inside an object, while the edge
    // is an object whose unknown extra key is skipped. The integer score 1 is written as 1.0
    // because the field is a double. Ids may be negative.
    EXPECT_EQ(samples::rewritten<ExploreGraph>(
                  R"({"edges":[{"score":1,"extra":[1],"snapshot":"s","terms":["a"],"target_hash":"t","source_hash":"h",)"
                  R"("target":-2,"source":-1}],"documents":[[-1,"/a","a","h","md"]],"snapshot":"s","version":0,"scope":"/"})"),
              R"({"scope":"/","version":0,"snapshot":"s","documents":[{"id":-1,"path":"/a","name":"a","hash":"h",)"
              R"("file_type":"md"}],"edges":[{"source":-1,"target":-2,"source_hash":"h","target_hash":"t","score":1.0,)"
              R"("terms":["a"],"snapshot":"s"}]})");
    ExploreEdge edge;
    edge.score = std::numeric_limits<double>::infinity();
    const std::string text = json::to_text(edge);
    EXPECT_NE(text.find(R"("score":null)"), std::string::npos);
    // Null is read into a double as NaN, so an infinite score does not survive writing and
    // reading: it comes back as NaN.
    auto back = json::read_text<ExploreEdge>(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_TRUE(std::isnan(back->score));
}

TEST(Explore, Refusals) {
    // A wrong value is reported as soon as it is read, before the check for missing fields, which
    // is why the last two objects get by with one key each. A number in quotes is not converted.
    const Refusal edges[] = {
        {R"({"source":1,"target":2,"source_hash":"h","target_hash":"t","score":1,"terms":[]})", "missing field `snapshot`"},
        {R"({"source":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"score":"1"})", "invalid type: string \"1\", expected f64"},
    };
    samples::expect_refusals<ExploreEdge>(edges);
    // Conversion between number kinds goes one way: a double takes the integer 1, but version
    // refuses 3.0 even though it is whole.
    const Refusal graphs[] = {
        {R"({"scope":"/","version":3.0})", "invalid type: floating point `3.0`, expected i64"},
        {R"(["/kb",3,"s1",[]])", "invalid length 4, expected struct ExploreGraph with 5 elements"},
        {R"(["/kb",3,"s1",[],[],[]])", "invalid length 6, expected 5 elements in sequence"},
    };
    samples::expect_refusals<ExploreGraph>(graphs);
    const Refusal neighbors[] = {
        {R"({"version":1,"algorithm":"a","snapshot":"s","center":[1,"p","n","h","t"],"documents":[],"edges":[],)"
         R"("total":0,"has_more":false,"candidate_limit_reached":false})",
         "missing field `next_offset`"},
        {R"({"total":-1})", "invalid value: integer `-1`, expected u64"},
    };
    samples::expect_refusals<ExploreNeighbors>(neighbors);
    const Refusal overviews[] = {
        {R"({"scope":"/","version":1,"algorithm":"a","total":0,"documents":[],"known_documents":[],"indexing":false})",
         "missing field `partial`"},
    };
    samples::expect_refusals<ExploreOverview>(overviews);
    // The outer object has its own left and right, so the message is about the pair, whose single
    // key is terms.
    const Refusal evidence[] = {
        {R"({"version":1,"algorithm":"a","left":[1,"p","n","h","t"],"right":[2,"p","n","h","t"],"pairs":[{"terms":[]}]})",
         "missing field `left`"},
    };
    samples::expect_refusals<ExploreEvidence>(evidence);
}

TEST(Fold, FormsAndRefusals) {
    EXPECT_EQ(samples::rewritten<FoldResult>(R"({"units":[],"sections":[],"warnings":[]})"),
              R"({"units":[],"sections":[],"warnings":[]})");
    // Counting from 0, the three flags sit at positions 6 to 8. Only the last one is true, which
    // ties that position to hide_takeaway.
    EXPECT_EQ(samples::rewritten<FoldedUnit>(R"([0,[1,2],"k","t","p","claim",false,false,true,""])"),
              R"({"id":0,"evidence":[1,2],"key":"k","takeaway":"t","topic":"p","role":"claim","local":false,)"
              R"("suppressed":false,"hide_takeaway":true,"glue":""})");
    // The unit cases leave out sections and warnings, yet the message is about the unit, because
    // its elements are checked while they are read. Flags take neither null nor "yes". The
    // nine-element unit lacks glue, and the section array has one element more than its three
    // fields.
    const Refusal results[] = {
        {R"({"units":[],"sections":[]})", "missing field `warnings`"},
        {R"({"units":[[0,[],"k","t","p","r",null,false,false,""]]})", "invalid type: null, expected a boolean"},
        {R"({"units":[[0,[],"k","t","p","r","yes",false,false,""]]})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"units":[[0,[],"k","t","p","r",false,false,false]]})",
         "invalid length 9, expected struct FoldedUnit with 10 elements"},
        {R"({"units":[[0,[-1],"k","t","p","r",false,false,false,""]]})", "invalid value: integer `-1`, expected u64"},
        {R"({"sections":[{"id":1,"takeaway":"t"}]})", "missing field `topic`"},
        {R"({"sections":[[1,"t","p",4]]})", "invalid length 4, expected 3 elements in sequence"},
    };
    samples::expect_refusals<FoldResult>(results);
}

TEST(Knowledge, RoundTrips) {
    samples::expect_round_trips<NoteSummary, NoteSource, NoteSourceStatus, NoteDetail, ExploreDocument, ExploreEdge,
                                EvidencePair, ExploreOverview, ExploreGraph, ExploreNeighbors, ExploreEvidence,
                                FoldResult, FoldedUnit, FoldedSection>();
}

}  // namespace
