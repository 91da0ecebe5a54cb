#include "client/service.hpp"
#include "protocol/conversation_args.hpp"
#include "protocol/explore_args.hpp"
#include "protocol/fold.hpp"
#include "protocol/note.hpp"
#include "protocol/query_output.hpp"
#include "protocol/settings.hpp"
#include "protocol/settings_args.hpp"
#include "standin/database.hpp"
#include "standin/tests/harness.hpp"
#include "standin/tests/operations.hpp"

#include <functional>
#include <set>

namespace nuv::standin::testing {
namespace {

namespace op = protocol::operation;

// One request of every kind, in the order of the catalogue (the kinds that clear state last), with the reply
// kind it must get, or "error" where the stand-in refuses it.
TEST(StandinKinds, EveryRequestKindIsAnsweredOrRefused) {
    TempDir dir;
    fs::path kb = dir.path() / "kb", kb2 = dir.path() / "kb2", kb3 = dir.path() / "kb3";
    // The two Markdown files share words such as "similarity search" and "embeddings", so the
    // question asked in setup has text to match and the explore requests have two related files to
    // work with.
    write_file(kb / "vectors.md", "# Vectors\n\nSimilarity search over embeddings with graph indexes.\n\n"
                                  "Graph indexes make similarity search fast.\n");
    write_file(kb / "graphs.md", "# Graphs\n\nGraph indexes and embeddings for similarity search.\n");
    // These three give non-Markdown targets: the text file is removed from the index and restored,
    // the image is loaded, and the PDF has its page 1 previewed.
    write_file(kb / "plain.txt", "Plain text.\n");
    write_file(kb / "dot.png", tiny_png());
    write_file(kb / "two.pdf", pdf_of_pages(2));
    // Neither folder is a root yet. The loop adds kb2 through add_root and kb3 through
    // add_root_with_options, and remove_root then names kb3, so kb and the ids taken from it are
    // left alone.
    write_file(kb2 / "a.md", "second folder\n");
    write_file(kb3 / "b.md", "third folder\n");
    // Lies outside kb, so that import_files has something to bring into the root from elsewhere.
    write_file(dir.path() / "import.md", "imported text\n");
    Standin s(dir.path());
    s.start();
    Runtime rt;
    auto c = s.connect(rt);
    ASSERT_TRUE(c);

    // The root has to be added before the question is asked and the files are listed, as both draw
    // on what kb contains.
    ASSERT_TRUE(request(rt, c, op::AddRoot{kb.string()}));
    // The same query object serves twice: here to create a conversation, and again in the loop as
    // the run_query request, with the same id "setup".
    protocol::Query q;
    q.id = "setup";
    q.kind = "ask";
    q.question = "similarity search";
    auto asked = request(rt, c, op::RunQuery{q});
    ASSERT_TRUE(asked);
    // The id and messages are copied out of the reply because edit_conversation, replace_messages
    // and save_note refer to this conversation later. It must therefore outlive them, which is one
    // reason clear_conversations is held back to the end.
    std::string conversation = asked->get<protocol::QueryOutput>().conversation->id;
    auto messages = asked->get<protocol::QueryOutput>().conversation->messages;
    auto files = request(rt, c, op::ListFiles{});
    ASSERT_TRUE(files);
    std::vector<std::int64_t> ids;
    // kb holds five files, and the filter keeps vectors.md and graphs.md. Which of them comes
    // first depends on the listing, and the explore requests only need two different ids.
    for (const auto& f : files->get<std::vector<protocol::FileInfo>>())
        if (f.path.ends_with(".md")) ids.push_back(f.id);
    // Guards ids[0] and ids[1] below, which are read without a bounds check of their own.
    ASSERT_EQ(ids.size(), 2u);
    std::string vectors = (kb / "vectors.md").string(), plain = (kb / "plain.txt").string();
    // Empty until the reply to save_note fills it in. get_note and verify_notes read it, so they
    // only get a real path if save_note comes before them in the catalogue.
    std::string note_path;

    protocol::FoldDocument fold{"Title", {{1, "Intro", 1, {{1, "paragraph", {"First point.", "Detail."}}}, {}}}};
    protocol::Settings settings;
    // The values are functions rather than finished requests, and they capture by reference. Each
    // request is thus built just before it is sent and sees what earlier replies changed, such as
    // note_path. A kind without an entry here is built by default_operation from its catalogue
    // index.
    std::map<std::string, std::function<OperationRequest()>> args{
        {"import_docling_component", [&] { return operation_request(op::ImportDoclingComponent{vectors}); }},
        {"set_access", [&] { return operation_request(op::SetAccess{{true}}); }},
        {"list_entries", [&] { return operation_request(op::ListEntries{kb.string(), true}); }},
        {"search_quick", [&] { return operation_request(op::SearchQuick{"q", "similarity", {}, 0}); }},
        {"search_entries", [&] { return operation_request(op::SearchEntries{"e", "vectors", {}, 0}); }},
        {"read_document", [&] { return operation_request(op::ReadDocument{vectors}); }},
        {"preview_pdf_page", [&] { return operation_request(op::PreviewPdfPage{(kb / "two.pdf").string(), 1}); }},
        {"preview_document", [&] { return operation_request(op::PreviewDocument{vectors}); }},
        {"save_document", [&] { return operation_request(op::SaveDocument{(kb / "new.md").string(), "new text", std::nullopt}); }},
        {"set_chat_import_folder", [&] { return operation_request(op::SetChatImportFolder{kb.string()}); }},
        {"add_root", [&] { return operation_request(op::AddRoot{kb2.string()}); }},
        {"add_root_with_options", [&] { return operation_request(op::AddRootWithOptions{kb3.string(), {}}); }},
        {"get_folder_index_options", [&] { return operation_request(op::GetFolderIndexOptions{kb.string()}); }},
        {"save_folder_index_options", [&] { return operation_request(op::SaveFolderIndexOptions{kb.string(), {}, false}); }},
        {"remove_root", [&] { return operation_request(op::RemoveRoot{kb3.string()}); }},
        {"trash_folder", [&] { return operation_request(op::TrashFolder{kb2.string()}); }},
        {"remove_indexed_file", [&] { return operation_request(op::RemoveIndexedFile{plain}); }},
        {"restore_removed_file", [&] { return operation_request(op::RestoreRemovedFile{plain}); }},
        {"refresh_root", [&] { return operation_request(op::RefreshRoot{kb.string()}); }},
        {"reindex_file", [&] { return operation_request(op::ReindexFile{vectors}); }},
        {"import_files", [&] { return operation_request(op::ImportFiles{kb.string(), {(dir.path() / "import.md").string()}}); }},
        {"get_index_history_log", [&] { return operation_request(op::GetIndexHistoryLog{1}); }},
        {"authorize_index_history_file", [&] { return operation_request(op::AuthorizeIndexHistoryFile{1, vectors}); }},
        {"put_draft", [&] { return operation_request(op::PutDraft{{(kb / "d.md").string(), "d.md", "draft", "", true}}); }},
        {"delete_draft", [&] { return operation_request(op::DeleteDraft{(kb / "d.md").string()}); }},
        {"save_settings", [&] { return operation_request(op::SaveSettings{settings, "sk-very-secret", "", "", std::nullopt}); }},
        {"clear_model_key", [&] { return operation_request(op::ClearModelKey{"answer"}); }},
        {"edit_conversation", [&] { return operation_request(op::EditConversation{conversation, std::string("Renamed"), std::nullopt}); }},
        {"replace_messages", [&] { return operation_request(op::ReplaceMessages{conversation, messages}); }},
        {"run_query", [&] { return operation_request(op::RunQuery{q}); }},
        {"fold_document", [&] { return operation_request(op::FoldDocument{"fold", fold}); }},
        {"summarize_search", [&] { return operation_request(op::SummarizeSearch{"sum", "similarity", {}}); }},
        {"cancel_query", [&] { return operation_request(op::CancelQuery{"nothing-running"}); }},
        {"explore_overview", [&] { return operation_request(op::ExploreOverview{kb.string(), "", {}}); }},
        {"explore_graph", [&] { return operation_request(op::ExploreGraph{kb.string(), "graph-1"}); }},
        {"explore_neighbors", [&] { return operation_request(op::ExploreNeighbors{kb.string(), ids[0], std::nullopt, 0, "graph-2"}); }},
        {"explore_evidence", [&] { return operation_request(op::ExploreEvidence{kb.string(), "", ids[0], ids[1]}); }},
        {"authorize_path", [&] { return operation_request(op::AuthorizePath{vectors}); }},
        {"load_image", [&] { return operation_request(op::LoadImage{(kb / "dot.png").string()}); }},
        {"save_note", [&] { return operation_request(op::SaveNote{conversation, 0, std::nullopt, std::nullopt, std::nullopt, false}); }},
        {"get_note", [&] { return operation_request(op::GetNote{note_path}); }},
        {"verify_notes", [&] { return operation_request(op::VerifyNotes{{note_path}}); }},
        {"read_help_document", [&] { return operation_request(op::ReadHelpDocument{"nuv-help/models.md"}); }},
        {"test_model", [&] {
             // Loopback port 1 is used because no model service is expected to listen there, so
             // the connection fails quickly without leaving the machine.
             protocol::ModelConfig config;
             config.url = "http://127.0.0.1:1/v1";
             config.model = "m";
             return operation_request(op::TestModel{"answer", config, "sk-typed", std::nullopt});
         }},
        {"list_answer_models", [&] {
             // Same unreachable endpoint as for test_model, but with the model name left at its
             // default, since the request asks which models exist.
             protocol::ModelConfig config;
             config.url = "http://127.0.0.1:1/v1";
             return operation_request(op::ListAnswerModels{config, "sk-typed", std::nullopt});
         }},
    };
    // The requests that call a model service: here one that is not there, which they say.
    const std::map<std::string, std::string> unreachable{{"test_model", "无法连接模型服务"},
                                                         {"list_answer_models", "无法连接模型服务"}};
    // The reply kind each request gets; the others are refused.
    std::map<std::string, std::string> expected{
        {"api", "api"}, {"docling_status", "docling"}, {"cancel_docling_install", "unit"}, {"info", "info"},
        {"snapshot", "snapshot"},
        {"cli", "cli"}, {"get_access", "access"}, {"set_access", "access"}, {"list_roots", "roots"},
        {"list_entries", "entries"}, {"search_quick", "quick_search"}, {"search_entries", "entry_search"},
        {"list_files", "files"}, {"read_document", "document"}, {"preview_document", "text"},
        {"preview_pdf_page", "api"}, {"load_image", "text"},
        {"save_document", "document"}, {"get_chat_import_folder", "text"}, {"set_chat_import_folder", "text"},
        {"get_chat_import_schedule", "chat_import_schedule"}, {"list_chat_sessions", "chat_catalog"},
        {"add_root", "roots"}, {"add_root_with_options", "roots"}, {"get_folder_index_options", "folder_index_options"},
        {"save_folder_index_options", "unit"}, {"remove_root", "roots"}, {"removed_directories", "strings"},
        {"remove_indexed_file", "unit"}, {"removed_files", "files"}, {"restore_removed_file", "unit"},
        {"refresh_root", "unit"}, {"reindex_all", "roots"}, {"retry_failed_indexes", "roots"}, {"reindex_file", "unit"},
        {"import_files", "strings"}, {"get_index_status", "index_status"}, {"get_index_history", "index_history"},
        {"get_index_history_log", "index_history_log"}, {"set_conversion_workers", "unit"},
        {"authorize_index_history_file", "text"}, {"clear_index_history", "unit"}, {"set_index_paused", "index_status"},
        {"remove_all_roots", "unit"}, {"put_draft", "unit"}, {"list_drafts", "drafts"}, {"delete_draft", "unit"},
        {"get_settings", "settings"}, {"clear_mineru_key", "settings"}, {"save_settings", "settings"},
        {"clear_model_key", "settings"}, {"list_conversations", "conversations"},
        {"clear_conversations", "unit"}, {"clear_all_data", "unit"}, {"edit_conversation", "conversation"},
        {"replace_messages", "conversation"}, {"run_query", "query"}, {"fold_document", "document_fold"},
        {"summarize_search", "search_summary"}, {"cancel_query", "unit"}, {"explore_overview", "overview"},
        {"explore_graph", "graph"}, {"explore_neighbors", "neighbors"}, {"explore_evidence", "evidence"},
        {"authorize_path", "text"}, {"save_note", "note"}, {"list_notes", "notes"}, {"get_note", "note"},
        {"verify_notes", "notes"}, {"shutdown", "unit"}, {"read_help_document", "document"},
    };
    const auto& names = operation_names();
    // Holds catalogue indexes rather than names, because default_operation takes the index.
    // Reordering the run must not renumber the kinds.
    std::vector<std::size_t> order;
    // Used only to test membership. A std::set iterates alphabetically, so the sequence of these
    // four is spelled out separately in the loop that appends them.
    const std::set<std::string> last{"remove_all_roots", "clear_conversations", "clear_all_data", "shutdown"};
    for (std::size_t i = 0; i < names.size(); ++i)
        if (!last.count(std::string(names[i]))) order.push_back(i);
    // The sequence matters: clear_all_data has to come while the connection still works, because
    // its check sends a further get_settings, and shutdown ends the service that all the others
    // need.
    for (const char* name : {"clear_conversations", "remove_all_roots", "clear_all_data", "shutdown"})
        order.push_back(static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin()));
    // Pins the catalogue size, so adding a kind forces a look at the tables above. It also catches
    // a renamed final kind: the first loop would then keep 88 indexes instead of 87, and the four
    // appended ones would make 92.
    ASSERT_EQ(order.size(), 91u);

    // An ASSERT that fails in here leaves the whole test, not just this round, since later
    // requests build on the state of earlier ones. An EXPECT lets the run go on.
    for (std::size_t i : order) {
        std::string name(names[i]);
        // All kinds share this loop body, so without the trace a failure would not say which
        // request it belongs to.
        SCOPED_TRACE(name);
        auto it = args.find(name);
        OperationRequest operation = it != args.end() ? it->second() : default_operation(i);
        ASSERT_TRUE(operation.json) << operation.json.error().what();
        // Catches a table entry that builds a different operation from the one its key names,
        // before the reply is judged against the wrong expectation.
        ASSERT_EQ(operation_name_of(*operation.json), name);
        auto reply = request_operation(rt, c, std::move(operation));
        auto want = expected.find(name);
        // Has to come before the lookup result in want is used: these two kinds have no expected
        // reply, so they would otherwise be taken for refusals and fail on the message. Only the
        // start of the error is compared, which leaves room for connection details after it.
        if (auto says = unreachable.find(name); says != unreachable.end()) {
            ASSERT_FALSE(reply) << "reply " << reply->type();
            EXPECT_TRUE(error_to_string(reply.error()).starts_with(says->second)) << error_to_string(reply.error());
            continue;
        }
        if (want == expected.end()) {
            ASSERT_FALSE(reply) << "reply " << reply->type();
            EXPECT_NE(error_to_string(reply.error()).find("本地服务替身"), std::string::npos) << error_to_string(reply.error());
            continue;
        }
        ASSERT_TRUE(reply) << error_to_string(reply.error());
        EXPECT_EQ(reply->type(), want->second);
        if (name == "clear_model_key")
            EXPECT_EQ(read_file(s.data() / "credentials.json").find("sk-very-secret"), std::string::npos);
        // The path comes from the reply because the request does not choose one.
        if (name == "save_note") note_path = reply->get<protocol::NoteDetail>().summary.path;
        if (name == "clear_all_data") {
            // Every setting back at its default, the keys gone with them.
            auto settings = request(rt, c, op::GetSettings{});
            ASSERT_TRUE(settings) << error_to_string(settings.error());
            EXPECT_EQ(settings->get<protocol::Settings>(), protocol::default_settings());
            // Stricter than the check after clear_model_key: there the file may remain without the
            // key, here it must be gone.
            EXPECT_FALSE(fs::exists(s.data() / "credentials.json"));
        }
        if (name == "save_settings") {
            // The key is kept aside: the reply says only that one is stored.
            EXPECT_TRUE(reply->get<protocol::Settings>().answer.has_key);
            // Searches the raw reply text, so the key is found in whichever field it might turn
            // up.
            std::string text = reply->text();
            EXPECT_EQ(text.find("sk-very-secret"), std::string::npos);
            auto secrets = fs::status(s.data() / "credentials.json").permissions();
            // The mask covers every group and other bit, 077 in octal. Mode 0600 leaves 0 and
            // passes, while 0640 leaves 040 and fails.
            EXPECT_EQ(secrets & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
            // The settings are kept where the desktop reads its proxy settings: row 1 of "preferences".
            auto db = open_database(s.data() / "nuv.sqlite");
            ASSERT_TRUE(db);
            auto row = db->prepare("SELECT value FROM preferences WHERE id = 1");
            ASSERT_TRUE(row);
            // value_or(false) turns a failed step into the same result as a missing row, so both
            // stop the test before the column is read.
            ASSERT_TRUE(row->step().value_or(false));
            EXPECT_NE(row->text(0).find("\"model_proxy\""), std::string::npos) << row->text(0);
        }
    }
    // The reply to shutdown only answers the request. This waits on the data directory to confirm
    // that the service has really stopped.
    EXPECT_TRUE(rt.run(client::wait_service_stopped(s.data())));
}

}  // namespace
}  // namespace nuv::standin::testing
