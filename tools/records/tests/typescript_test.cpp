// The TypeScript forms of records against the readers and writers they describe: what the accepted form lets
// an argument leave out, the reader fills in, and what it requires, the reader requires; and the naming and
// layout rules of the written declarations.

#include <gtest/gtest.h>

#include "client/share/records.hpp"
#include "protocol/chat_import.hpp"
#include "protocol/chat_import_args.hpp"
#include "protocol/conversation.hpp"
#include "protocol/documents.hpp"
#include "protocol/folder_index_options.hpp"
#include "protocol/query.hpp"
#include "protocol/settings_mcp.hpp"
#include "protocol/settings_storage.hpp"
#include "protocol/tool_call.hpp"
#include "tools/records/hand_written.hpp"
#include "tools/records/typescript.hpp"

namespace nuv::records {
namespace {

// The members of T's accepted form.
template <class T>
std::vector<Member> accepted_members() {
    // A fresh set for each call, so that nothing another type's walk declared is found in it.
    Declarations d;
    d.set_group("test");
    // Called for its effect: the walk declares T in its accepted form, which is looked up below;
    // the type expression it returns is not needed.
    d.type<T>(Form::Accepted);
    const Declaration* declared = d.find<T>();
    // ASSERT_NE cannot stand in a function that returns a value, so the failure is recorded here
    // and an empty list returned, at which the caller stops.
    EXPECT_NE(declared, nullptr);
    if (declared == nullptr || !declared->accepted) return {};
    return declared->accepted->members;
}

// Takes the object by value, so a caller that passes an lvalue keeps its own whole. A key that is
// not there changes nothing; a value that is no object must not be passed.
json::Value without(json::Value object, const std::string& key) {
    auto& members = object.as_object();
    std::erase_if(members, [&](const json::Member& m) { return m.key == key; });
    return object;
}

// A written sample, with every member that the accepted form marks optional left out, reads as an argument
// does; leaving out any member that it requires fails naming that member.
template <class T>
void reads_what_the_accepted_form_requires(const T& sample) {
    // One test runs this for many types, so a failure has to name the type it belongs to.
    SCOPED_TRACE(std::string(json::description_of<T>.name));
    const std::vector<Member> members = accepted_members<T>();
    // With no members both loops below would pass without having checked anything.
    ASSERT_FALSE(members.empty());
    json::Value required = json::to_value(sample);
    for (const Member& m : members)
        if (m.optional) required = without(std::move(required), m.key);
    // Reads a copy, since `required` is still needed for the message and for the loop below.
    auto read = json::read_value<T>(json::Value(required), json::Source::Value);
    EXPECT_TRUE(read) << json::to_text(required) << ": " << read.error().to_string();
    // Each round starts again from the full `required` and leaves out one member, so the error can
    // only be about that one. For a member "id" the text must be exactly "missing field `id`".
    for (const Member& m : members) {
        if (m.optional) continue;
        auto missing = json::read_value<T>(without(required, m.key), json::Source::Value);
        // Stops here when the read succeeds, as there is then no error to compare.
        ASSERT_FALSE(missing) << m.key;
        EXPECT_EQ(missing.error().to_string(), "missing field `" + m.key + "`");
    }
}

TEST(AcceptedForm, RequiresWhatTheReaderRequires) {
    reads_what_the_accepted_form_requires(
        protocol::FolderIndexOptions{std::vector<std::string>{"md"}, {}, true, std::vector<std::string>{"pdf"}});
    reads_what_the_accepted_form_requires(protocol::FileTypes{});
    reads_what_the_accepted_form_requires(protocol::Query{"q1", "ask", "问题", {"/kb"}, {}, "m", "c1", 2, 1, {"img"}});
    protocol::Candidate candidate;
    candidate.figures = {{"f", "/kb/f.png", "", 3}};
    candidate.table_row = true;
    candidate.previous_score = 0.5;
    candidate.source_path = "/kb/a.pdf";
    reads_what_the_accepted_form_requires(candidate);
    // The written form leaves out help, created_at and images when they are absent, so they are
    // set here to give the removal of optional members something to remove.
    protocol::Message message;
    message.help = true;
    message.created_at = 5;
    message.images = {{"i", "a.png", 1, 2, "/p"}};
    message.note_path = "/kb/n.md";
    reads_what_the_accepted_form_requires(message);
    reads_what_the_accepted_form_requires(protocol::ToolCallRecord{"t", 1, "q", 2, 3, "tool", "server", true,
                                                                   false, false, json::Value(std::string("r")), "e"});
    reads_what_the_accepted_form_requires(protocol::Draft{"/kb/a.md", "a.md", "body", "h", false});
    reads_what_the_accepted_form_requires(protocol::ChatListQuery{2, "s", "p"});
    reads_what_the_accepted_form_requires(protocol::ChatImportSchedule{true, "08:00", 30, "/r", true});
    reads_what_the_accepted_form_requires(protocol::McpServer{});
    reads_what_the_accepted_form_requires(protocol::UpdateSettings{});
    reads_what_the_accepted_form_requires(client::ShareSettings{"/d", false});
}

TEST(Declarations, NameTheAcceptedFormApartOnlyWhereItDiffers) {
    Declarations d;
    d.set_group("test");
    d.type<protocol::FileTypes>(Form::Written);
    d.type<protocol::FileTypes>(Form::Accepted);
    d.type<protocol::Query>(Form::Accepted);      // only sent: one declaration, plain name
    d.type<protocol::Draft>(Form::Written);       // the same in both forms: one declaration
    d.type<protocol::Draft>(Form::Accepted);
    // Declarations are grouped by the name given to set_group, and at() throws when that group was
    // not written.
    const std::string text = d.files("// header\n").at("test");
    EXPECT_NE(text.find("export interface FileTypes {\n  markdown: boolean;"), std::string::npos) << text;
    EXPECT_NE(text.find("export interface FileTypesInput {\n  markdown?: boolean; // default true\n"),
              std::string::npos)
        << text;
    // The space and brace after the name keep "QueryInput" from matching; the next check rules
    // that name out altogether.
    EXPECT_NE(text.find("export interface Query {"), std::string::npos) << text;
    EXPECT_EQ(text.find("QueryInput"), std::string::npos) << text;
    EXPECT_EQ(text.find("DraftInput"), std::string::npos) << text;
    // The expression that type() returns goes through resolve() to get the final name, here the
    // one set apart for the accepted form, with the array suffix kept.
    EXPECT_EQ(d.resolve(d.type<std::vector<protocol::FileTypes>>(Form::Accepted)), "FileTypesInput[]");
}

TEST(Declarations, WrittenFormsFollowThePresenceRules) {
    Declarations d;
    d.set_group("test");
    d.type<protocol::Message>(Form::Written);
    const std::string text = d.files("").at("test");
    // Each text runs from the indent to the line's end, so a wrong "?" or a missing "| null"
    // fails. The last two are members of Candidate, which shows that the types a message reaches
    // are declared with it.
    for (const char* member : {"  help?: true;\n", "  created_at?: number;\n", "  images?: ChatImage[];\n",
                               "  error: string | null;\n", "  context: AnswerContext | null;\n",
                               "  tool_calls: ToolCallRecord[];\n", "  bm25: number | null;\n",
                               "  source_ranges: [number, number][];\n"})
        EXPECT_NE(text.find(member), std::string::npos) << member << text;
    // A set of its own, with an empty header, so that the whole text can be compared and not just
    // parts of it.
    Declarations storage;
    storage.set_group("test");
    storage.type<protocol::ConversionStorage>(Form::Written);
    EXPECT_EQ(storage.files("").at("test"),
              "\nexport type ConversionStorage =\n  | { mode: 'app_data' }\n  | { mode: 'library' }\n"
              "  | { mode: 'custom'; directory: string };\n");
}

TEST(TypeExpressions, Table) {
    struct Case {
        std::string got, want;
    };
    // array_of adds parentheses only for a union at the top level: a "|" inside braces or quotes
    // does not count. nullable adds "| null" once, and not to unknown, which already admits null.
    // property_key quotes what is not a plain identifier.
    const Case cases[] = {
        {array_of("string"), "string[]"},
        {array_of("string | null"), "(string | null)[]"},
        {array_of("{ a: 'x' | 'y' }"), "{ a: 'x' | 'y' }[]"},
        {array_of("'a|b'"), "'a|b'[]"},
        {nullable("number"), "number | null"},
        {nullable("number | null"), "number | null"},
        {nullable("unknown"), "unknown"},
        {property_key("expiresAt"), "expiresAt"},
        {property_key("index-progress"), "'index-progress'"},
        {property_key("302"), "'302'"},
        {literal("it's"), "'it\\'s'"},
        {type_name("ApiScope::Folders"), "ApiScopeFolders"},
        {json_string("a\"\n"), "\"a\\\"\\u000a\""},
    };
    // EXPECT_EQ lets the remaining rows run after one fails.
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace nuv::records
