/*
 * Checks how the file, document, draft and search records are read from JSON and written back. One
 * table holds the accepted texts for many record types, while the refused texts are grouped by
 * type because the expected message depends on the reader. Sampled values then go through a round
 * trip, including a search page that holds both kinds of hit.
 */
#include "protocol/documents.hpp"

#include <gtest/gtest.h>

#include "protocol/tests/sample.hpp"

namespace {

using namespace nuv;
using namespace nuv::protocol;
using samples::Refusal;

TEST(Documents, Forms) {
    // The function pointer lets rows for different record types share one table: each row names
    // the instantiation that reads and rewrites its text.
    struct Case {
        std::string (*rewrite)(std::string_view);
        const char* text;
        const char* written;
    };
    // Written keys follow the record's own order, not the input's. Absent values differ by type:
    // Root writes `error` as null, while FileInfo and Entry leave their optional fields out. A
    // modified_ms of 0 is a value and is kept. In the last row the 18-element candidate array
    // comes out with 14 keys, since its two nulls, its third empty list and its false are omitted,
    // and the scores 1 and 2 become 1.0 and 2.0.
    const Case cases[] = {
        {samples::rewritten<Root>, R"({"path":"/kb","name":"kb","status":"ready","count":3})",
         R"({"path":"/kb","name":"kb","status":"ready","count":3,"error":null})"},
        {samples::rewritten<FileInfo>, R"({"name":"a.md","path":"/kb/a.md","id":-4})",
         R"({"id":-4,"path":"/kb/a.md","name":"a.md"})"},
        {samples::rewritten<FileInfo>, R"([1,"/p",null,"n"])", R"({"id":1,"path":"/p","name":"n"})"},
        {samples::rewritten<FileInfo>, R"([1,"/p","/s.docx","n","basic"])",
         R"({"id":1,"path":"/p","source_path":"/s.docx","name":"n","index_status":"basic"})"},
        {samples::rewritten<Entry>, R"(["/kb/d","d",true,false])", R"({"path":"/kb/d","name":"d","directory":true,"symlink":false})"},
        {samples::rewritten<Entry>, R"({"path":"p","name":"n","directory":false,"symlink":true,"modified_ms":0})",
         R"({"path":"p","name":"n","directory":false,"symlink":true,"modified_ms":0})"},
        {samples::rewritten<Document>, R"({"hash":"h","body":"b","name":"n","path":"p","id":0})",
         R"({"id":0,"path":"p","name":"n","body":"b","hash":"h"})"},
        {samples::rewritten<Draft>, R"(["/kb/.draft-1","未命名.md","",""  ,true])",
         R"({"path":"/kb/.draft-1","name":"未命名.md","body":"","hash":"","is_new":true})"},
        {samples::rewritten<Access>, R"([true])", R"({"enabled":true})"},
        {samples::rewritten<EntrySearch>, R"({"entries":[],"pagination":{"total":0,"page":1,"page_size":20}})",
         R"({"entries":[],"pagination":{"total":0,"page":1,"page_size":20}})"},
        {samples::rewritten<QuickSearchPage>,
         R"({"hits":[{"candidate":[1,2,"p",null,"t","h","c",1,1,[],[],[],false,1,2,null,0,"h"]},)"
         R"({"entry":{"path":"/a","name":"a","directory":false,"symlink":false}}],"pagination":[2,1,10],"terms":["a"]})",
         R"({"hits":[{"candidate":{"id":1,"document_id":2,"path":"p","title":"t","heading":"h","content":"c",)"
         R"("start_line":1,"end_line":1,"source_ranges":[],"source_spans":[],"bm25":1.0,"score":2.0,"order":0,)"
         R"("hash":"h"}},{"entry":{"path":"/a","name":"a","directory":false,"symlink":false}}],)"
         R"("pagination":{"total":2,"page":1,"page_size":10},"terms":["a"]})"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.rewrite(c.text), c.written) << c.text;
}

TEST(Documents, Refusals) {
    // `error` may be absent from the object form, yet the array form needs all five elements, so
    // four are refused.
    const Refusal roots[] = {
        {R"({"path":"/kb","name":"kb","count":3})", "missing field `status`"},
        {R"({"path":"/kb","name":"kb","status":"ready"})", "missing field `count`"},
        {R"(["/kb","kb","ready",3])", "invalid length 4, expected struct Root with 5 elements"},
    };
    samples::expect_refusals<Root>(roots);
    // Here the array may stop early: the Forms test accepts four of the six elements, as the last
    // two are optional. Two are too few because the name, in fourth place, is required. The
    // message still gives the full count of 6.
    const Refusal files[] = {
        {R"([1,"/p"])", "invalid length 2, expected struct FileInfo with 6 elements"},
        {R"([1,"/p",null,"n",null,null,null])", "invalid length 7, expected 6 elements in sequence"},
    };
    samples::expect_refusals<FileInfo>(files);
    // An array of four is accepted in the Forms test, without the optional time. With three, the
    // required symlink flag is missing.
    const Refusal entries[] = {
        {R"({"path":"p","name":"n","directory":false,"symlink":false,"modified_ms":-1})",
         "invalid value: integer `-1`, expected u64"},
        {R"(["p","n",false])", "invalid length 3, expected struct Entry with 5 elements"},
    };
    samples::expect_refusals<Entry>(entries);
    // Numbers in strings are not converted. The object form can do without the sixth field, but
    // the array form cannot.
    const Refusal documents[] = {
        {R"({"id":"1","path":"p","name":"n","body":"b","hash":"h"})", "invalid type: string \"1\", expected i64"},
        {R"([1,"p","n","b","h"])", "invalid length 5, expected struct Document with 6 elements"},
    };
    samples::expect_refusals<Document>(documents);
    // The empty hash is accepted; is_new has no default and must be given.
    const Refusal drafts[] = {
        {R"({"path":"p","name":"n","body":"b","hash":""})", "missing field `is_new`"},
        {R"(["p","n","b",""])", "invalid length 4, expected struct Draft with 5 elements"},
    };
    samples::expect_refusals<Draft>(drafts);
    // Too few and too many elements give differently worded messages, and a count of one uses the
    // singular "element".
    const Refusal access[] = {
        {R"({})", "missing field `enabled`"},
        {R"([])", "invalid length 0, expected struct Access with 1 element"},
        {R"([true,false])", "invalid length 2, expected 1 element in sequence"},
        {R"({"enabled":"yes"})", "invalid type: string \"yes\", expected a boolean"},
    };
    samples::expect_refusals<Access>(access);
    constexpr const char* ENTRY = R"({"path":"/a","name":"a","directory":false,"symlink":false})";
    // A hit must have exactly one key. The empty candidate lacks its required fields too, but the
    // expected message is the one about the key count, so that check has to win.
    const std::string both = std::string(R"({"hits":[{"candidate":{},"entry":)") + ENTRY + "}]}";
    // Names are matched with case. A bare "entry" is a known name without its content and a bare
    // "Entry" an unknown one, so they fail differently. Errors inside `hits` come before those for
    // the page's absent fields, and an error inside an entry is passed up unchanged.
    const Refusal pages[] = {
        {both.c_str(), "invalid value: map, expected map with a single key"},
        {R"({"hits":[{}]})", "invalid value: map, expected map with a single key"},
        {R"({"hits":["entry"]})", "invalid type: unit variant, expected newtype variant"},
        {R"({"hits":["Entry"]})", "unknown variant `Entry`, expected `candidate` or `entry`"},
        {R"({"hits":[3]})", "invalid type: integer `3`, expected string or map"},
        {R"({"hits":[{"Candidate":{}}]})", "unknown variant `Candidate`, expected `candidate` or `entry`"},
        {R"({"hits":[{"entry":{"path":"/a"}}]})", "missing field `name`"},
        {R"({"hits":[],"pagination":{"total":0,"page":1,"page_size":1}})", "missing field `terms`"},
    };
    samples::expect_refusals<QuickSearchPage>(pages);
}

TEST(Documents, RoundTrips) {
    samples::expect_round_trips<Root, FileInfo, Entry, Document, Draft, EntrySearch, QuickSearchPage, Access>();
    QuickSearchPage page;
    // Set by hand so that a single page is sure to carry both alternatives, in this order.
    page.hits = {samples::sample<Candidate>(), samples::sample<Entry>()};
    samples::expect_round_trip(page);
}

}  // namespace
