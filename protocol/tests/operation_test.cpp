/*
 * Pins the JSON form of a request in both directions: the text written for chosen requests, the
 * texts accepted and what they are written back as, and the message for texts refused. Kinds, wire
 * names and index numbers are checked against each other first, because the reader takes a kind by
 * name or, in the array form, by number. Hand-written tables cover the edge cases, and generated
 * samples then take every kind through a round trip. The tests share no state and can run in any
 * order.
 */
#include "protocol/operation.hpp"

#include <gtest/gtest.h>

#include "protocol/json/text.hpp"
#include "protocol/tests/sample_operation.hpp"

namespace {

using namespace nuv;
using namespace nuv::protocol;
using samples::Refusal;
namespace op = protocol::operation;

// Goes from index to kind, to wire name and back to the kind, so two kinds sharing a name, or a
// name table out of step with the enum, would fail at the index concerned. Adding or removing a
// kind means updating the counts and positions here, along with the refusal texts below that quote
// the range.
TEST(Operation, CatalogueHas91KindsIn26UnitAndNamesFromOneTable) {
    EXPECT_EQ(OPERATION_NAMES.size(), 91u);
    std::size_t units = 0;
    for (std::size_t i = 0; i < OPERATION_KIND_COUNT; ++i) {
        const auto kind = static_cast<OperationKind>(i);
        units += is_unit_kind(kind);
        EXPECT_EQ(operation_kind_named(wire_name(kind)).value(), kind);
        EXPECT_EQ(operation_kind_at(i).value(), kind);
    }
    EXPECT_EQ(units, 26u);
    EXPECT_EQ(wire_name(OperationKind::PreviewPdfPage), "preview_pdf_page");
    EXPECT_EQ(variant_name(OperationKind::PreviewPdfPage), "Operation::PreviewPdfPage");
    // A position is part of the wire format: `[32,{"path":"/kb"}]` is read as add_root further
    // down. Inserting a kind ahead of AddRoot would move it to 33 and change what such a text
    // means. Shutdown at 90 is the last of 91.
    EXPECT_EQ(index_of(OperationKind::AddRoot), 32u);
    EXPECT_EQ(index_of(OperationKind::Shutdown), 90u);
    EXPECT_EQ(kind_of(op::TrashFolder{"/kb"}), OperationKind::TrashFolder);
    EXPECT_FALSE(operation_kind_named("Shutdown"));
    // Just the start of the message is compared, since it goes on to list the names.
    EXPECT_TRUE(operation_kind_named("rebuild").error().starts_with("unknown variant `rebuild`, expected one of `api`"));
    EXPECT_EQ(operation_kind_at(91).error(), "invalid value: integer `91`, expected variant index 0 <= i < 91");
}

// The expected texts are literals, so a change of member order, of spacing or of how an absent
// value is shown fails here even if the reader would still accept the result. A round trip alone
// would miss such a change, because writer and reader could move together.
TEST(Operation, WritesTheCatalogueForms) {
    struct Case {
        Operation op;
        const char* text;
    };
    // An absent optional has two written forms, fixed per field: `folder_times` is left out, while
    // `expected_hash`, `title` and `snapshot` appear as null. Empty lists and strings are still
    // written. Text outside ASCII stays as UTF-8, with quotes, backslashes and newlines escaped.
    // Numbers keep the full 64-bit range: UINT64_MAX comes out as 18446744073709551615, which a
    // detour through double would round to 18446744073709551616. An action's own tag sits inside
    // its value, so `online_import` has an `action` member within `action`.
    const Case cases[] = {
        {op::ListRoots{}, R"({"operation":"list_roots"})"},
        {op::AddRoot{"C:\\资料\\\"x\""}, R"({"operation":"add_root","args":{"path":"C:\\资料\\\"x\""}})"},
        {op::ListEntries{"/kb", std::nullopt}, R"({"operation":"list_entries","args":{"path":"/kb"}})"},
        {op::ListEntries{"/kb", false}, R"({"operation":"list_entries","args":{"path":"/kb","folder_times":false}})"},
        {op::SaveDocument{"/kb/新.md", "# 标题\n", std::nullopt},
         R"({"operation":"save_document","args":{"path":"/kb/新.md","body":"# 标题\n","expected_hash":null}})"},
        {op::SearchQuick{"s1", "合同", {}, 1},
         R"({"operation":"search_quick","args":{"id":"s1","query":"合同","scope":[],"page":1}})"},
        {op::PreviewPdfPage{"/a.pdf", 0}, R"({"operation":"preview_pdf_page","args":{"path":"/a.pdf","index":0}})"},
        {op::GetIndexHistoryLog{-3}, R"({"operation":"get_index_history_log","args":{"id":-3}})"},
        {op::ImportFiles{"/kb", {}}, R"({"operation":"import_files","args":{"root":"/kb","paths":[]}})"},
        {op::InstallDoclingProfiles{{DoclingProfile::Media, DoclingProfile::Documents}},
         R"({"operation":"install_docling_profiles","args":{"profiles":["media","documents"]}})"},
        {op::SetAccess{Access{true}}, R"({"operation":"set_access","args":{"access":{"enabled":true}}})"},
        {op::SetConversionWorkers{UINT64_MAX},
         R"({"operation":"set_conversion_workers","args":{"workers":18446744073709551615}})"},
        {op::ListChatSessions{ChatSource::Codex, std::nullopt, {}},
         R"({"operation":"list_chat_sessions","args":{"source":"codex","source_root":null,"query":{"page":0,"search":"","project":""}}})"},
        {op::OnlineImport{online_import::List{Platform::Rss}},
         R"({"operation":"online_import","args":{"action":{"action":"list","platform":"rss"}}})"},
        {op::Api{api_action::WebStart{std::nullopt, 24681}},
         R"({"operation":"api","args":{"action":{"action":"web_start","host":null,"port":24681}}})"},
        {op::EditConversation{"c1", std::nullopt, true},
         R"({"operation":"edit_conversation","args":{"id":"c1","title":null,"deleted":true}})"},
        {op::ResolveToolApproval{"a1", false},
         R"({"operation":"resolve_tool_approval","args":{"id":"a1","allow":false}})"},
        {op::RunQuery{Query{"q", "ask", "为什么", {}, {"/kb/a.md"}, "m", std::nullopt, 2, std::nullopt, {}}},
         R"({"operation":"run_query","args":{"query":{"id":"q","kind":"ask","question":"为什么","scope":[],)"
         R"("references":["/kb/a.md"],"model":"m","conversation_id":null,"replace_from":2,"page":null,"images":[]}}})"},
        {op::FoldDocument{"f", protocol::FoldDocument{"T", {FoldSection{0, "", 1, {}, {}}}}},
         R"({"operation":"fold_document","args":{"id":"f","document":{"title":"T","sections":[)"
         R"({"id":0,"title":"","depth":1,"units":[],"tables":[]}]}}})"},
        {op::ExploreOverview{"/kb", "", {}}, R"({"operation":"explore_overview","args":{"scope":"/kb","query":"","visible":[]}})"},
        {op::ExploreNeighbors{"/kb", -1, std::nullopt, 20, "r"},
         R"({"operation":"explore_neighbors","args":{"scope":"/kb","center_id":-1,"snapshot":null,"offset":20,"request_id":"r"}})"},
        {op::SaveNote{"c", 3, std::nullopt, std::nullopt, std::nullopt, false},
         R"({"operation":"save_note","args":{"conversation_id":"c","message_index":3,"target":null,"file_name":null,"expected_hash":null,"remember":false}})"},
        {op::ListNotes{}, R"({"operation":"list_notes","args":{"scope":null}})"},
        {op::VerifyNotes{}, R"({"operation":"verify_notes","args":{"paths":[]}})"},
        {op::ClearModelKey{"vision"}, R"({"operation":"clear_model_key","args":{"kind":"vision"}})"},
        {op::Cli{"/kb", command::Status{}}, R"({"operation":"cli","args":{"path":"/kb","command":{"command":"status"}}})"},
    };
    for (const Case& c : cases) EXPECT_EQ(json::to_text(c.op), c.text);
}

// Records nested in a request must come out the same as when they are written on their own. The
// expected text is therefore built around the record's own output, and what is checked here is the
// members beside it, their order and the place of the record.
TEST(Operation, SettingsRequestsWriteEveryMemberAndTheirRecordsWhole) {
    const std::string server = json::to_text(McpServer{});
    EXPECT_EQ(json::to_text(Operation(op::TestMcp{McpServer{}, std::nullopt})),
              R"({"operation":"test_mcp","args":{"server":)" + server + R"(,"credentials":null}})");
    const Settings settings = default_settings();
    // Empty keys and an empty credentials map are still written, as `""` and `{}`. The map is
    // present but empty, which the reader keeps apart from an absent one.
    EXPECT_EQ(json::to_text(Operation(op::SaveSettings{settings, "", "", "", McpCredentialsMap{}})),
              R"({"operation":"save_settings","args":{"settings":)" + serialize_settings(settings) +
                  R"(,"answer_key":"","qip_key":"","mineru_key":"","mcp_credentials":{}}})");
    // Entries are given as b before a, and z before m, yet come out in key order, so equal
    // credentials give the same text however they were filled in.
    McpCredentials creds{{{"b", "2"}, {"a", "1"}}, {}};
    EXPECT_EQ(json::to_text(McpCredentialsMap{{"z", {}}, {"m", creds}}),
              R"({"m":{"env":{"a":"1","b":"2"},"headers":{}},"z":{"env":{},"headers":{}}})");
}

// Each text reads; written again it gives `rewritten`.
TEST(Operation, ReadsEveryAcceptedForm) {
    // `text` goes through the reader and `rewritten` is what the writer makes of the result, so
    // different spellings of a request end in one form. That also shows what was lost or filled
    // in: unknown members vanish, and defaults appear as values.
    struct Case {
        // The envelope may be a map with its members in either order, or a pair of kind and
        // arguments. In the pair the kind is a name or an index; in the map it is a name or a map
        // with the name as key, such as `{"shutdown":{}}`. A kind without arguments takes `args`
        // as null or leaves it out.
        const char* text;
        // Unknown members are skipped without an error, so `folderTimes` leaves `folder_times`
        // absent. Null and absent mean the same for that field, and both are written back by
        // leaving it out.
        const char* rewritten;
    };
    const Case cases[] = {
        {R"({"args":{"path":"/kb"},"x":1,"operation":"add_root","y":[{}]})", R"({"operation":"add_root","args":{"path":"/kb"}})"},
        {R"({"operation":"list_roots","args":null})", R"({"operation":"list_roots"})"},
        {R"({"operation":{"shutdown":null}})", R"({"operation":"shutdown"})"},
        {R"({"operation":{"shutdown":{}}})", R"({"operation":"shutdown"})"},
        {R"([32,{"path":"/kb"}])", R"({"operation":"add_root","args":{"path":"/kb"}})"},
        {R"(["shutdown",null])", R"({"operation":"shutdown"})"},
        {R"({"operation":"trash_folder","args":{"path":"/old","more":[1,{"a":null}]}})", R"({"operation":"trash_folder","args":{"path":"/old"}})"},
        {R"({"operation":"list_entries","args":{"path":"/kb","folderTimes":true}})", R"({"operation":"list_entries","args":{"path":"/kb"}})"},
        {R"({"operation":"list_entries","args":{"path":"/kb","folder_times":null}})", R"({"operation":"list_entries","args":{"path":"/kb"}})"},
        {R"({"operation":"save_document","args":{"body":"","path":"/n.md"}})", R"({"operation":"save_document","args":{"path":"/n.md","body":"","expected_hash":null}})"},
        {R"({"operation":"search_entries","args":{"id":"","query":"","scope":["/a"],"page":0}})", R"({"operation":"search_entries","args":{"id":"","query":"","scope":["/a"],"page":0}})"},
        {R"({"operation":"get_index_history_log","args":{"id":-9223372036854775808}})", R"({"operation":"get_index_history_log","args":{"id":-9223372036854775808}})"},
        {R"({"operation":"set_access","args":{"access":[false]}})", R"({"operation":"set_access","args":{"access":{"enabled":false}}})"},
        {R"({"operation":"list_chat_sessions","args":{"source":"claude"}})", R"({"operation":"list_chat_sessions","args":{"source":"claude","source_root":null,"query":{"page":0,"search":"","project":""}}})"},
        {R"({"operation":"list_chat_sessions","args":{"source":{"codex":{}},"query":{"page":2,"x":1}}})", R"({"operation":"list_chat_sessions","args":{"source":"codex","source_root":null,"query":{"page":2,"search":"","project":""}}})"},
        {R"({"operation":"list_chat_sessions","args":{"source":{"codex":null},"query":[3,"s"]}})", R"({"operation":"list_chat_sessions","args":{"source":"codex","source_root":null,"query":{"page":3,"search":"s","project":""}}})"},
        {R"({"operation":"run_query","args":{"query":["q","ask","?",[],[],"m",null,null,null]}})", R"({"operation":"run_query","args":{"query":{"id":"q","kind":"ask","question":"?","scope":[],"references":[],"model":"m","conversation_id":null,"replace_from":null,"page":null,"images":[]}}})"},
        {R"({"operation":"run_query","args":{"query":{"model":"","id":"","kind":"","question":"","scope":[],"references":[],"replace_from":18446744073709551615,"requestId":7}}})", R"({"operation":"run_query","args":{"query":{"id":"","kind":"","question":"","scope":[],"references":[],"model":"","conversation_id":null,"replace_from":18446744073709551615,"page":null,"images":[]}}})"},
        {R"({"operation":"edit_conversation","args":{"id":"c"}})", R"({"operation":"edit_conversation","args":{"id":"c","title":null,"deleted":null}})"},
        {R"({"operation":"list_notes","args":{}})", R"({"operation":"list_notes","args":{"scope":null}})"},
        {R"({"operation":"explore_neighbors","args":{"scope":"s","center_id":-1,"offset":0,"request_id":"r"}})", R"({"operation":"explore_neighbors","args":{"scope":"s","center_id":-1,"snapshot":null,"offset":0,"request_id":"r"}})"},
        {R"({"operation":"test_mcp","args":{"server":{}}})", R"({"operation":"test_mcp","args":{"server":{"id":"","name":"","transport":"http","url":"","command":"","args":[],"require_confirmation":true,"has_credentials":false,"tools":null},"credentials":null}})"},
        {R"({"operation":"test_mcp","args":{"server":{},"credentials":[{"B":"2","A":"1","A":"3"}]}})", R"({"operation":"test_mcp","args":{"server":{"id":"","name":"","transport":"http","url":"","command":"","args":[],"require_confirmation":true,"has_credentials":false,"tools":null},"credentials":{"env":{"A":"3","B":"2"},"headers":{}}}})"},
        {R"({"operation":"test_proxy_connection","args":{"proxy":{"url":"  "}}})", R"({"operation":"test_proxy_connection","args":{"proxy":{"mode":"system","url":"  ","username":"","bypass":"","has_password":false}}})"},
        {R"({"operation":"test_proxy_connection","args":{"proxy":{"url":"http://p:1"}}})", R"({"operation":"test_proxy_connection","args":{"proxy":{"mode":"custom","url":"http://p:1","username":"","bypass":"","has_password":false}}})"},
        {R"({"operation":"test_proxy_connection","args":{"proxy":{"mode":"none","url":"http://p:1"}}})", R"({"operation":"test_proxy_connection","args":{"proxy":{"mode":"none","url":"http://p:1","username":"","bypass":"","has_password":false}}})"},
        {R"({"operation":"online_import","args":{"action":{"action":4,"platform":"rss"},"other":1}})", R"({"operation":"online_import","args":{"action":{"action":"list","platform":"rss"}}})"},
        {R"({"operation":"online_import","args":{"action":{"session":"s","action":"feishu_login_status"}}})", R"({"operation":"online_import","args":{"action":{"action":"account_login_status","session":"s"}}})"},
        {R"({"operation":"api","args":{"action":{"action":0}}})", R"({"operation":"api","args":{"action":{"action":"status"}}})"},
    };
    for (const Case& c : cases) EXPECT_EQ(samples::rewritten<Operation>(c.text), c.rewritten) << c.text;
}

// A missing `mineru_key` reads as empty, but the other two keys are required. For credentials,
// absent and empty are different values, and code that uses the request can tell them apart only
// if the reader keeps that difference.
TEST(Operation, SaveSettingsTakesAMissingMineruKeyAsEmptyAndKeepsEmptyCredentials) {
    const std::string settings = serialize_settings(default_settings());
    // The pieces of `rest` start with a comma and close `args` themselves; the lambda adds the
    // brace that ends the request. With `,"answer_key":""}` the text ends in `"answer_key":""}}`.
    auto read = [&](const std::string& rest) {
        return json::read_text<Operation>(R"({"operation":"save_settings","args":{"settings":)" + settings + rest + "}");
    };
    auto without_key = read(R"(,"answer_key":"a","qip_key":""})");
    ASSERT_TRUE(without_key) << without_key.error().to_string();
    const auto& args = std::get<op::SaveSettings>(*without_key);
    EXPECT_EQ(args.mineru_key, "");
    EXPECT_EQ(args.answer_key, "a");
    EXPECT_FALSE(args.mcp_credentials);
    auto empty_map = read(R"(,"answer_key":"","qip_key":"","mcp_credentials":{}})");
    ASSERT_TRUE(empty_map);
    EXPECT_EQ(std::get<op::SaveSettings>(*empty_map).mcp_credentials, McpCredentialsMap{});
    // The default covers a missing member alone; an explicit null is a wrong type.
    EXPECT_EQ(read(R"(,"answer_key":"","qip_key":"","mineru_key":null})").error().message,
              "invalid type: null, expected a string");
    // `answerKey` is skipped as an unknown member, so the complaint is about the absent
    // `answer_key`, not about the spelling.
    EXPECT_EQ(read(R"(,"answerKey":"","qip_key":""})").error().message, "missing field `answer_key`");
    EXPECT_EQ(read(R"(,"answer_key":""})").error().message, "missing field `qip_key`");
}

// Several rows are near neighbours of accepted texts and mark where the boundary lies. An index is
// a kind in the pair form but not under `operation`, so `{"operation":90}` is refused while a pair
// starting with 32 reads. An empty map is fine as the content of `{"shutdown":{}}` but not as the
// `args` of `list_roots`. Arguments themselves must be a map, although a record within them, such
// as `access`, may be an array.
TEST(Operation, RefusesMalformedRequests) {
    // Numbers are judged by how they are written: `2.0` and `1e2` are floating point although
    // their values are whole, and `1e2` is reported as `100.0`. Limits are tested one step
    // outside: 9223372036854775808 is the i64 maximum plus one. A known member given twice is
    // refused even if both are null, unlike repeated keys of a credentials map. Array lengths have
    // two messages: eight values for Query fall short and name the struct, eleven are too many and
    // name the ten accepted. `save_note` without its optional members complains of `remember`
    // alone.
    const Refusal cases[] = {
        {R"("list_roots")", "invalid type: string \"list_roots\", expected adjacently tagged enum Operation"},
        {R"({})", "missing field `operation`"},
        {R"({"args":{"path":"/kb"}})", "missing field `operation`"},
        {R"({"operation":"add_root"})", "missing field `args`"},
        {R"({"operation":"list_roots","args":{}})", "invalid type: map, expected unit"},
        {R"({"operation":"list_roots","operation":"list_roots"})", "duplicate field `operation`"},
        {R"({"args":null,"operation":"list_roots","args":null})", "duplicate field `args`"},
        {R"({"operation":90})", "invalid type: integer `90`, expected variant identifier"},
        {R"({"operation":{"shutdown":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"operation":{"shutdown":null,"info":null}})", "invalid type: map, expected variant identifier"},
        {R"([91,null])", "invalid value: integer `91`, expected variant index 0 <= i < 91"},
        {R"([-1,null])", "invalid value: integer `-1`, expected variant index 0 <= i < 91"},
        {R"(["shutdown"])", "invalid length 1, expected tuple of 2 elements"},
        {R"(["shutdown",null,null])", "invalid length 3, expected tuple of 2 elements"},
        {R"({"operation":"add_root","args":["/kb"]})", "invalid type: sequence, expected struct variant Operation::AddRoot"},
        {R"({"operation":"trash_folder","args":null})", "invalid type: null, expected struct variant Operation::TrashFolder"},
        {R"({"operation":"add_root","args":{"path":"/a","path":"/b"}})", "duplicate field `path`"},
        {R"({"operation":"add_root","args":{"path":null}})", "invalid type: null, expected a string"},
        {R"({"operation":"save_document","args":{"path":"/a"}})", "missing field `body`"},
        {R"({"operation":"save_folder_index_options","args":{"path":"/a","options":{}}})", "missing field `file_types`"},
        {R"({"operation":"save_folder_index_options","args":{"path":"/a","options":{"file_types":{},"convert_other_formats":false}}})",
         "missing field `rebuild`"},
        {R"({"operation":"search_quick","args":{"id":"","query":"","scope":[]}})", "missing field `page`"},
        {R"({"operation":"search_entries","args":{"id":"","query":"","scope":[],"page":-1}})", "invalid value: integer `-1`, expected u64"},
        {R"({"operation":"search_entries","args":{"id":"","query":"","scope":[],"page":2.0}})", "invalid type: floating point `2.0`, expected u64"},
        {R"({"operation":"search_entries","args":{"id":"","query":"","scope":[],"page":"1"}})", "invalid type: string \"1\", expected u64"},
        {R"({"operation":"get_index_history_log","args":{"id":9223372036854775808}})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"operation":"install_docling_profiles","args":{"profiles":["Documents"]}})", "unknown variant `Documents`, expected `documents` or `media`"},
        {R"({"operation":"install_docling_profiles","args":{"profiles":null}})", "invalid type: null, expected a sequence"},
        {R"({"operation":"set_access","args":{"access":[true,false]}})", "invalid length 2, expected 1 element in sequence"},
        {R"({"operation":"preview_chat_import","args":{"source":"claude","source_root":"/r","paths":[]}})", "missing field `include_tools`"},
        {R"({"operation":"preview_chat_import","args":{"source":"claude","source_root":null,"paths":[],"include_tools":true}})", "invalid type: null, expected a string"},
        {R"({"operation":"get_chat_import_schedule","args":{"source":"claude-desktop"}})", "unknown variant `claude-desktop`, expected one of `claude`, `claude_desktop`, `codex`, `workbuddy`"},
        {R"({"operation":"get_chat_import_schedule","args":{"source":"Codex"}})", "unknown variant `Codex`, expected one of `claude`, `claude_desktop`, `codex`, `workbuddy`"},
        {R"({"operation":"get_chat_import_schedule","args":{"source":{"codex":1}}})", "invalid type: integer `1`, expected unit"},
        {R"({"operation":"get_chat_import_schedule","args":{"source":1}})", "invalid type: integer `1`, expected string or map"},
        {R"({"operation":"list_chat_sessions","args":{"source":"codex","query":{"page":1.5}}})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"operation":"list_chat_sessions","args":{"source":"codex","query":{"search":null}}})", "invalid type: null, expected a string"},
        {R"({"operation":"run_query","args":[{"id":"q"}]})", "invalid type: sequence, expected struct variant Operation::RunQuery"},
        {R"({"operation":"run_query","args":{"query":{"id":"","kind":"","question":"","scope":[],"references":[],"model":"","images":null}}})", "invalid type: null, expected a sequence"},
        {R"({"operation":"run_query","args":{"query":["q","ask","?",[],[],"m",null,null]}})", "invalid length 8, expected struct Query with 10 elements"},
        {R"({"operation":"run_query","args":{"query":["q","ask","?",[],[],"m",null,null,null,[],1]}})", "invalid length 11, expected 10 elements in sequence"},
        {R"({"operation":"run_query","args":{"query":{"id":"","kind":"","question":"","scope":[],"references":[],"model":"","page":1e2}}})", "invalid type: floating point `100.0`, expected u64"},
        {R"({"operation":"edit_conversation","args":{"id":"a","id":"a"}})", "duplicate field `id`"},
        {R"({"operation":"edit_conversation","args":{"id":"a","deleted":1}})", "invalid type: integer `1`, expected a boolean"},
        {R"({"operation":"resolve_tool_approval","args":{"id":"a","allow":"true"}})", "invalid type: string \"true\", expected a boolean"},
        {R"({"operation":"fold_document","args":{"id":"f","document":{"title":"t","sections":[[0,"",1,[]]]}}})", "invalid length 4, expected struct FoldSection with 5 elements"},
        {R"({"operation":"save_note","args":{"conversation_id":"c","message_index":0}})", "missing field `remember`"},
        {R"({"operation":"save_note","args":{"conversation_id":"c","message_index":1.0,"remember":true}})", "invalid type: floating point `1.0`, expected u64"},
        {R"({"operation":"explore_evidence","args":{"scope":"s","source":1,"target":2}})", "missing field `snapshot`"},
        {R"({"operation":"explore_overview","args":{"scope":"s","query":"","visible":["1"]}})", "invalid type: string \"1\", expected i64"},
        {R"({"operation":"list_notes","args":{"scope":null,"scope":null}})", "duplicate field `scope`"},
        {R"({"operation":"test_mcp","args":{"server":{},"credentials":[{},{},{}]}})", "invalid length 3, expected 2 elements in sequence"},
        {R"({"operation":"test_mcp","args":{"server":{},"credentials":{"env":{"A":null}}}})", "invalid type: null, expected a string"},
        {R"({"operation":"save_settings","args":{"settings":{},"answer_key":"","qip_key":"","mcp_credentials":{"s":null}}})", "invalid type: null, expected struct McpCredentials"},
        {R"({"operation":"online_import","args":[{"action":"list","platform":"rss"}]})", "invalid type: sequence, expected struct variant Operation::OnlineImport"},
        {R"({"operation":"api","args":{"action":{"action":"Status"}}})", "unknown variant `Status`, expected one of `status`, `web_start`, `web_stop`, `web_code`, `web_rotate_code`, `web_set_access_code`, `web_set_external_url`, `start`, `stop`, `configure`, `list_keys`, `copy_key`, `create_key`, `create_scoped_key`, `update_key_scope`, `revoke_key`, `autostart`"},
    };
    samples::expect_refusals<Operation>(cases);
    // Names that are no wire name, in any letter case, are listed against all 91.
    for (const char* name : {"Shutdown", "SHUTDOWN", "list_removed_directories", "rebuild"}) {
        // The std::string comes first so that `+` joins text rather than pointers. There is no
        // `args` member either, yet the unknown name is what gets reported. The expected message
        // is taken from the name lookup itself, which ties the two together and spares repeating
        // 91 names.
        auto r = json::read_text<Operation>(std::string(R"({"operation":")") + name + "\"}");
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().message, operation_kind_named(name).error());
    }
    // This is 2^64, one more than the largest u64; it must be refused and not wrap to 0.
    EXPECT_FALSE(json::read_text<Operation>(R"({"operation":"set_conversion_workers","args":{"workers":18446744073709551616}})"));
    // Action indexes have their own range, 0 to 12, separate from the 0 to 90 of the kinds.
    EXPECT_EQ(json::read_text<Operation>(R"({"operation":"online_import","args":{"action":{"action":13}}})").error().message,
              "invalid value: integer `13`, expected variant index 0 <= i < 13");
}

// The interface's arguments are read as values: the same descriptions, and tags given as numbers are refused
// where the names alone are the interface's form.
TEST(Operation, InterfaceArgumentsReadAsValues) {
    // The optional members of Query are left out here, so this path has to apply the same defaults
    // as reading from text.
    auto query = json::read_value<Query>(json::parse(R"({"id":"q","kind":"deep_search","question":"x","scope":[],)"
                                                     R"("references":[],"model":"m"})").value());
    ASSERT_TRUE(query);
    EXPECT_TRUE(query->images.empty());
    // FoldDocument has no default for `sections`, whereas both members of McpCredentials have one,
    // so `{}` is a complete value for the latter.
    EXPECT_FALSE(json::read_value<protocol::FoldDocument>(json::parse(R"({"title":"t"})").value()));
    EXPECT_TRUE(json::read_value<McpCredentials>(json::parse("{}").value()));
    EXPECT_EQ(json::read_value<ApiAction>(json::parse(R"({"action":0})").value()).error().message,
              "invalid type: integer `0`, expected variant identifier");
    EXPECT_EQ(json::read_value<OnlineImportAction>(json::parse(R"({"action":4,"platform":"rss"})").value()).error().message,
              "invalid type: integer `4`, expected variant identifier");
    // The same action passes when read directly from text, which shows that the refusal above
    // comes from the way of reading and not from the index.
    EXPECT_TRUE(json::read_text<OnlineImportAction>(R"({"action":4,"platform":"rss"})"));
    EXPECT_EQ(json::read_value<ChatSource>(json::parse(R"("workbuddy")").value()).value(), ChatSource::Workbuddy);
}

// The request holds a filesystem path, which on POSIX can carry bytes that are not UTF-8, while
// JSON text cannot. Writing then has to fail with the fixed path message instead of giving out a
// broken string.
TEST(Operation, CliPathsThatAreNotUnicodeFailToWrite) {
    Operation cli = op::Cli{std::filesystem::path("/kb/\xff"), command::Status{}};
    auto written = json::try_to_text(cli);
    ASSERT_FALSE(written);
    // string_view makes this a comparison of characters; two plain char pointers would be compared
    // by address.
    EXPECT_EQ(std::string_view(written.error().what()), json::INVALID_PATH_TEXT);
    EXPECT_TRUE(json::try_to_text(Operation(op::AddRoot{"/kb/ok"})));
}

// Covers the kinds that have no row in the tables above. A mistake that writer and reader share
// could pass here, so the fixed texts are needed as well.
TEST(Operation, EveryKindRoundTrips) {
    for (std::size_t i = 0; i < OPERATION_KIND_COUNT; ++i) {
        Operation op;
        // The seed follows from the index, so a failing kind can be sampled again with the same
        // seed; kind 32 uses 33.
        samples::Sampler(i + 1).emplace_alternative(op, i);
        // Adds the kind's name to failures raised inside the helper, where the location alone
        // would not tell the kinds apart.
        SCOPED_TRACE(OPERATION_NAMES[i]);
        samples::expect_round_trip(op);
    }
}

}  // namespace
