#include "client/service.hpp"
#include "protocol/chat_import.hpp"
#include "protocol/chat_import_args.hpp"
#include "protocol/conversation_args.hpp"
#include "protocol/explore.hpp"
#include "protocol/explore_args.hpp"
#include "protocol/index_status.hpp"
#include "protocol/json/parse.hpp"
#include "protocol/note.hpp"
#include "protocol/settings_args.hpp"
#include "protocol/snapshot.hpp"
#include "standin/files.hpp"
#include "standin/text.hpp"
#include "standin/tests/harness.hpp"

#include <set>
#include <sodium.h>

namespace nuv::standin::testing {
namespace {

namespace op = protocol::operation;

// A folder of documents, a file outside it and a link from inside to that file.
struct Library {
    explicit Library(const fs::path& root) : kb(root / "kb"), outside(root / "outside" / "secret.md") {
        write_file(kb / "vectors.md",
                   "# Vector databases\n\nA vector database stores embeddings for similarity search.\n\n"
                   "## Indexing\n\nHNSW graphs make the similarity search fast.\n");
        write_file(kb / "plain.txt", "Plain notes about gardening and tomatoes.\n");
        write_file(kb / "web" / "page.html", "<html><body><p>Quantum computing uses qubits.</p></body></html>\n");
        write_file(kb / "picture.png", "not text");
        write_file(outside, "# Secret\n\nsimilarity search secrets\n");
        fs::create_symlink(outside, kb / "link.md");
    }
    fs::path kb;
    fs::path outside;
};

std::vector<protocol::EventEnvelope> drain(client::Broadcast<protocol::EventEnvelope>::Receiver& rx) {
    std::vector<protocol::EventEnvelope> out;
    while (auto r = rx.try_receive())
        if (auto* e = std::get_if<protocol::EventEnvelope>(&*r)) out.push_back(*e);
    return out;
}

std::string sha256(const std::string& text) { return content_hash(text); }

// A question as the ask view sends it.
protocol::Query question(std::string id, std::string text) {
    protocol::Query q;
    q.id = std::move(id);
    q.kind = "ask";
    q.question = std::move(text);
    return q;
}

TEST(StandinWork, IndexSearchReadSaveAskAndRestart) {
    TempDir dir;
    Library lib(dir.path());
    Standin s(dir.path());
    s.start();
    Runtime rt;
    auto c = s.connect(rt);
    ASSERT_TRUE(c);
    auto events = c->events.subscribe(rt.io().get_executor());

    auto added = request(rt, c, op::AddRoot{lib.kb.string()});
    ASSERT_TRUE(added) << error_to_string(added.error());
    ASSERT_EQ(added->type(), "roots");
    auto roots = payload_as<std::vector<protocol::Root>>(*added);
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0].status, "ready");
    EXPECT_EQ(roots[0].count, 3u);  // the link and the picture stay out

    auto files = request(rt, c, op::ListFiles{});
    ASSERT_TRUE(files);
    EXPECT_EQ(payload_as<std::vector<protocol::FileInfo>>(*files).size(), 3u);

    auto quick = request(rt, c, op::SearchQuick{"q1", "similarity search", {}, 0});
    ASSERT_TRUE(quick);
    auto page = payload_as<protocol::QuickSearchPage>(*quick);
    ASSERT_FALSE(page.hits.empty());
    const auto& best = std::get<protocol::Candidate>(page.hits[0]);
    EXPECT_EQ(fs::path(best.path).filename(), "vectors.md");
    EXPECT_EQ(page.pagination.total, 2u);
    for (const auto& hit : page.hits) EXPECT_EQ(std::get<protocol::Candidate>(hit).path.find("secret"), std::string::npos);

    auto html = request(rt, c, op::SearchQuick{"q2", "qubits", {}, 0});
    ASSERT_TRUE(html);
    EXPECT_EQ(payload_as<protocol::QuickSearchPage>(*html).hits.size(), 1u);

    auto entries = request(rt, c, op::SearchEntries{"e", "plain", {}, 0});
    ASSERT_TRUE(entries);
    EXPECT_EQ(payload_as<protocol::EntrySearch>(*entries).entries.size(), 1u);
    // Pages count from 1, as the interface asks for a new search.
    for (std::uint64_t page : {1u, 2u}) {
        auto numbered = request(rt, c, op::SearchEntries{"e", "plain", {}, page});
        ASSERT_TRUE(numbered);
        const auto found = payload_as<protocol::EntrySearch>(*numbered);
        EXPECT_EQ(found.entries.size(), page == 1 ? 1u : 0u) << page;
        EXPECT_EQ(found.pagination.page, page);
    }

    std::string path = (lib.kb / "plain.txt").string();
    auto read = request(rt, c, op::ReadDocument{path});
    ASSERT_TRUE(read);
    auto doc = payload_as<protocol::Document>(*read);
    EXPECT_EQ(doc.body, read_file(path));
    EXPECT_EQ(doc.hash, sha256(doc.body));
    EXPECT_NE(doc.id, 0);

    // A save against another version, or without one (a new document's), leaves the file as it is.
    auto stale = request(rt, c, op::SaveDocument{path, "new text", std::string(64, '0')});
    ASSERT_FALSE(stale);
    EXPECT_EQ(error_to_string(stale.error()), "文件已在别处被修改，请重新打开后再保存");
    auto unversioned = request(rt, c, op::SaveDocument{path, "new text", std::nullopt});
    ASSERT_FALSE(unversioned);
    EXPECT_EQ(error_to_string(unversioned.error()), "文件已存在：" + path);
    EXPECT_EQ(read_file(path), doc.body);
    // A file deleted since it was read is not written back under its version.
    const std::string gone = (lib.kb / "gone.md").string();
    auto deleted = request(rt, c, op::SaveDocument{gone, "back", sha256("was here")});
    ASSERT_FALSE(deleted);
    EXPECT_EQ(error_to_string(deleted.error()), "文件已在别处被删除，请重新打开后再保存");
    EXPECT_FALSE(fs::exists(gone));
    auto saved = request(rt, c, op::SaveDocument{path, "Product quantisation shrinks tomatoes.\n", doc.hash});
    ASSERT_TRUE(saved) << error_to_string(saved.error());
    EXPECT_EQ(payload_as<protocol::Document>(*saved).hash, sha256(read_file(path)));
    auto found = request(rt, c, op::SearchQuick{"q3", "quantisation", {}, 0});
    ASSERT_TRUE(found);
    EXPECT_EQ(payload_as<protocol::QuickSearchPage>(*found).hits.size(), 1u);

    // Paths outside the folders are refused before any file is touched: "../", absolute paths, links.
    for (const std::string& bad : {(lib.kb / ".." / "outside" / "secret.md").string(), lib.outside.string(),
                                   (lib.kb / "link.md").string(), std::string("kb/vectors.md")}) {
        auto r = request(rt, c, op::ReadDocument{bad});
        EXPECT_FALSE(r) << bad;
        auto w = request(rt, c, op::SaveDocument{bad, "overwritten", std::nullopt});
        EXPECT_FALSE(w) << bad;
    }
    EXPECT_EQ(read_file(lib.outside), "# Secret\n\nsimilarity search secrets\n");

    protocol::Query q = question("question-1", "How is similarity search made fast?");
    auto asked = request(rt, c, op::RunQuery{q});
    ASSERT_TRUE(asked) << error_to_string(asked.error());
    ASSERT_EQ(asked->type(), "query");
    auto answer = payload_as<protocol::QueryOutput>(*asked);
    ASSERT_FALSE(answer.results.empty());
    ASSERT_TRUE(answer.conversation);
    ASSERT_EQ(answer.conversation->messages.size(), 1u);
    EXPECT_NE(answer.conversation->messages[0].answer.find("HNSW"), std::string::npos);
    EXPECT_FALSE(answer.conversation->messages[0].evidence.empty());

    // A follow-up question lands in the same conversation.
    q.id = "question-2";
    q.conversation_id = answer.conversation->id;
    q.question = "What does a vector database store?";
    auto follow = request(rt, c, op::RunQuery{q});
    ASSERT_TRUE(follow);
    EXPECT_EQ(payload_as<protocol::QueryOutput>(*follow).conversation->messages.size(), 2u);

    // A help question is answered from the built-in help, never from the user's files: without a model, by
    // its extract; its citations are help documents that "read_help_document" reads.
    protocol::Query help = question("help-1", "怎么添加文件夹？");
    help.kind = "ask_help";
    auto helped = request(rt, c, op::RunQuery{help});
    ASSERT_TRUE(helped) << error_to_string(helped.error());
    auto help_answer = payload_as<protocol::QueryOutput>(*helped);
    ASSERT_TRUE(help_answer.conversation);
    const auto& help_turn = help_answer.conversation->messages.back();
    EXPECT_TRUE(help_turn.help);
    ASSERT_FALSE(help_turn.evidence.empty());
    for (const auto& e : help_turn.evidence) EXPECT_TRUE(e.path.starts_with("nuv-help/")) << e.path;
    EXPECT_EQ(help_turn.evidence[0].path, "nuv-help/folders.md");
    auto help_page = request(rt, c, op::ReadHelpDocument{help_turn.evidence[0].path});
    ASSERT_TRUE(help_page) << error_to_string(help_page.error());
    const auto help_doc = payload_as<protocol::Document>(*help_page);
    EXPECT_EQ(help_doc.hash, help_turn.evidence[0].hash);
    const auto& span = help_turn.evidence[0].source_spans.at(0);
    EXPECT_EQ(help_doc.body.substr(span.start_byte, span.end_byte - span.start_byte), help_turn.evidence[0].content);
    EXPECT_FALSE(request(rt, c, op::ReadHelpDocument{"nuv-help/../nuv.sqlite"}));

    auto seen = drain(events);
    bool progress = false, indexed = false, changed = false;
    for (const auto& e : seen) {
        if (auto* p = std::get_if<protocol::Progress>(&e.event)) progress |= p->id == "question-1";
        indexed |= std::holds_alternative<protocol::IndexEvent>(e.event);
        changed |= std::holds_alternative<protocol::service_event::DataChanged>(e.event);
    }
    EXPECT_TRUE(progress);
    EXPECT_TRUE(indexed);
    EXPECT_TRUE(changed);

    protocol::Draft draft{(lib.kb / "draft.md").string(), "draft.md", "half a thought", "", true};
    ASSERT_TRUE(request(rt, c, op::PutDraft{draft}));

    // A restart finds the folders, conversations and drafts again.
    ASSERT_TRUE(request(rt, c, op::Shutdown{}));
    ASSERT_TRUE(rt.run(client::wait_service_stopped(s.data())));
    s.start();
    auto c2 = s.connect(rt);
    ASSERT_TRUE(c2);
    auto snap = request(rt, c2, op::Snapshot{});
    ASSERT_TRUE(snap);
    const auto* snapshot = snap->get_if<protocol::Snapshot>();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->roots.size(), 1u);
    EXPECT_EQ(snapshot->files.size(), 3u);
    // The help assistant's conversation (the latest) and the one about the files.
    ASSERT_EQ(snapshot->conversations.size(), 2u);
    EXPECT_TRUE(snapshot->conversations[0].messages.at(0).help);
    EXPECT_EQ(snapshot->conversations[1].messages.size(), 2u);
    ASSERT_EQ(snapshot->drafts.size(), 1u);
    EXPECT_EQ(snapshot->drafts[0], draft);
}

TEST(StandinWork, SlowQuestionsDoNotHoldUpOthersAndCancelStopsThem) {
    TempDir dir;
    Library lib(dir.path());
    Standin s(dir.path());
    s.start(R"({"delay_ms": {"run_query": 20000}})");
    Runtime rt;
    auto c = s.connect(rt);
    auto other = s.connect(rt);
    ASSERT_TRUE(c && other);
    auto events = other->events.subscribe(rt.io().get_executor());

    protocol::Query q = question("slow-question", "anything");
    auto pending = request_started(rt, c, op::RunQuery{q}, 60s);
    // Another request on the same connection, and one on a second connection, are answered meanwhile.
    auto added = request(rt, c, op::AddRoot{lib.kb.string()});
    ASSERT_TRUE(added);
    auto listed = request(rt, other, op::ListRoots{});
    ASSERT_TRUE(listed);
    EXPECT_EQ(payload_as<std::vector<protocol::Root>>(*listed).size(), 1u);
    EXPECT_NE(pending.wait_for(0s), std::future_status::ready);

    ASSERT_TRUE(request(rt, other, op::CancelQuery{"slow-question"}));
    auto stopped = pending.get();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(error_to_string(stopped.error()), "已取消");
    auto conversations = request(rt, c, op::ListConversations{});
    ASSERT_TRUE(conversations);
    EXPECT_TRUE(payload_as<std::vector<protocol::Conversation>>(*conversations).empty());

    // The second client saw the first one's folder arrive.
    bool changed = false;
    for (const auto& e : drain(events)) changed |= std::holds_alternative<protocol::service_event::DataChanged>(e.event);
    EXPECT_TRUE(changed);
}

// A name on disk need not be UTF-8 and JSON carries only UTF-8: replies show such a name with U+FFFD for each
// byte that is no part of UTF-8, and a request naming the file so still reaches it by its own bytes. A file
// whose text is not UTF-8 is refused with the reason; the service goes on serving.
TEST(StandinWork, NamesThatAreNotUtf8AreShownAndStillReached) {
    Served served;
    auto& [dir, s, rt, c, subscription] = served;
    ASSERT_TRUE(c);
    auto& events = *subscription;
    const std::string FF = "\xff", SHOWN = "\xef\xbf\xbd";
    const fs::path kb = dir.path() / ("kb" + FF);
    write_file(kb / (FF + "name.md"), "# Title\n\nalpha words here\n");
    write_file(kb / ("sub" + FF) / "inner.md", "bravo words here\n");
    write_file(kb / "latin1.txt", "caf\xe9 charlie words\n");

    const std::string shown_kb = (dir.path() / ("kb" + SHOWN)).string();
    auto added = request(rt, c, op::AddRoot{shown_kb});
    ASSERT_TRUE(added) << error_to_string(added.error());
    auto roots = payload_as<std::vector<protocol::Root>>(*added);
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0].path, shown_kb);
    EXPECT_EQ(roots[0].name, "kb" + SHOWN);
    EXPECT_EQ(roots[0].count, 3u);
    bool progress = false;
    for (const auto& e : drain(events))
        if (auto* i = std::get_if<protocol::IndexEvent>(&e.event)) progress |= i->path == shown_kb;
    EXPECT_TRUE(progress);

    auto listed = request(rt, c, op::ListEntries{shown_kb, true});
    ASSERT_TRUE(listed) << error_to_string(listed.error());
    std::vector<std::string> names;
    for (const auto& e : payload_as<std::vector<protocol::Entry>>(*listed)) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"sub" + SHOWN, "latin1.txt", SHOWN + "name.md"}));
    auto inner = request(rt, c, op::ListEntries{shown_kb + "/sub" + SHOWN, false});
    ASSERT_TRUE(inner) << error_to_string(inner.error());
    ASSERT_EQ(payload_as<std::vector<protocol::Entry>>(*inner).size(), 1u);

    const std::string shown_file = shown_kb + "/" + SHOWN + "name.md";
    auto read = request(rt, c, op::ReadDocument{shown_file});
    ASSERT_TRUE(read) << error_to_string(read.error());
    EXPECT_EQ(payload_as<protocol::Document>(*read).body, "# Title\n\nalpha words here\n");
    EXPECT_EQ(payload_as<protocol::Document>(*read).path, shown_file);

    auto files = request(rt, c, op::ListFiles{});
    ASSERT_TRUE(files) << error_to_string(files.error());
    for (const auto& f : payload_as<std::vector<protocol::FileInfo>>(*files)) EXPECT_TRUE(f.path.starts_with(shown_kb));
    auto alpha = request(rt, c, op::SearchQuick{"q", "alpha", {shown_kb}, 0});
    ASSERT_TRUE(alpha) << error_to_string(alpha.error());
    auto hits = payload_as<protocol::QuickSearchPage>(*alpha).hits;
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(std::get<protocol::Candidate>(hits[0]).path, shown_file);
    // A passage of a text that is not UTF-8 is searched and shown with U+FFFD.
    auto charlie = request(rt, c, op::SearchQuick{"q", "charlie", {}, 0});
    ASSERT_TRUE(charlie) << error_to_string(charlie.error());
    hits = payload_as<protocol::QuickSearchPage>(*charlie).hits;
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(std::get<protocol::Candidate>(hits[0]).content, "caf" + SHOWN + " charlie words");

    // The desktop opens what an authorisation names: a name it cannot be given is refused.
    auto authorised = request(rt, c, op::AuthorizePath{shown_file});
    ASSERT_FALSE(authorised);
    EXPECT_EQ(error_to_string(authorised.error()), "名称不是 UTF-8 文本：" + shown_file);
    // The document's text is not all UTF-8: it is shown with U+FFFD for each byte that is not, under the hash
    // of the file's own bytes (which the editor compares to open it read-only), and a save over it is refused
    // (the file keeps its bytes).
    auto latin1 = request(rt, c, op::ReadDocument{shown_kb + "/latin1.txt"});
    ASSERT_TRUE(latin1) << error_to_string(latin1.error());
    const auto& document = payload_as<protocol::Document>(*latin1);
    EXPECT_EQ(document.body, "caf" + SHOWN + " charlie words\n");
    EXPECT_EQ(document.hash, content_hash("caf\xe9 charlie words\n"));
    auto preview = request(rt, c, op::PreviewDocument{shown_kb + "/latin1.txt"});
    ASSERT_TRUE(preview) << error_to_string(preview.error());
    EXPECT_EQ(payload_as<std::string>(*preview), "caf" + SHOWN + " charlie words\n");
    auto saved = request(rt, c, op::SaveDocument{shown_kb + "/latin1.txt", document.body, document.hash});
    ASSERT_FALSE(saved);
    EXPECT_EQ(error_to_string(saved.error()), NOT_UTF8_READ_ONLY);
    EXPECT_EQ(read_file(kb / "latin1.txt"), "caf\xe9 charlie words\n");

    auto removed = request(rt, c, op::RemoveRoot{shown_kb});
    ASSERT_TRUE(removed) << error_to_string(removed.error());
    EXPECT_TRUE(payload_as<std::vector<protocol::Root>>(*removed).empty());
    EXPECT_TRUE(platform::pid_alive(s.pid()));
}

// The stand-in says what it did: the reply kinds of the index controls, a pause that holds the indexing, the
// conversion workers kept, a refusal where it cannot test, the honest empty answers, and evidence spans with
// their real columns.
TEST(StandinWork, IndexControlsAndEvidenceSayWhatWasDone) {
    Served served;
    auto& [dir, s, rt, c, subscription] = served;
    ASSERT_TRUE(c);
    auto& events = *subscription;
    const fs::path kb = dir.path() / "kb";
    write_file(kb / "spans.md", "# Spans\n\nfirst line here\nsecond 行文字\n");

    // While indexing is paused a new folder waits; resuming indexes it.
    auto paused = request(rt, c, op::SetIndexPaused{true});
    ASSERT_TRUE(paused) << error_to_string(paused.error());
    ASSERT_EQ(paused->type(), "index_status");
    EXPECT_TRUE(payload_as<protocol::IndexStatus>(*paused).paused);
    auto added = request(rt, c, op::AddRoot{kb.string()});
    ASSERT_TRUE(added) << error_to_string(added.error());
    auto roots = payload_as<std::vector<protocol::Root>>(*added);
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0].status, "pending");
    EXPECT_EQ(roots[0].count, 0u);
    auto resumed = request(rt, c, op::SetIndexPaused{false});
    ASSERT_TRUE(resumed) << error_to_string(resumed.error());
    ASSERT_EQ(resumed->type(), "index_status");
    EXPECT_FALSE(payload_as<protocol::IndexStatus>(*resumed).paused);
    roots = payload_as<std::vector<protocol::Root>>(*request(rt, c, op::ListRoots{}));
    EXPECT_EQ(roots[0].status, "ready");
    EXPECT_EQ(roots[0].count, 1u);

    // The history's file log holds one JSON object per line, naming each file indexed; the file it names
    // may be opened.
    auto history = payload_as<std::vector<protocol::IndexHistory>>(*request(rt, c, op::GetIndexHistory{}));
    ASSERT_FALSE(history.empty());
    auto file_log = payload_as<protocol::IndexHistoryLog>(*request(rt, c, op::GetIndexHistoryLog{history[0].id}));
    ASSERT_TRUE(file_log.raw);
    std::vector<std::string> logged;
    for (std::size_t at = 0; at < file_log.raw->size();) {
        std::size_t end = file_log.raw->find('\n', at);
        if (end == std::string::npos) end = file_log.raw->size();
        auto line = json::parse(file_log.raw->substr(at, end - at));
        ASSERT_TRUE(line && line->is_object()) << file_log.raw->substr(at, end - at);
        const json::Value* path = line->find("path");
        ASSERT_TRUE(path && path->is_string());
        logged.push_back(path->as_string());
        at = end + 1;
    }
    ASSERT_EQ(logged, std::vector<std::string>{(kb / "spans.md").string()});
    auto opened = request(rt, c, op::AuthorizeIndexHistoryFile{history[0].id, logged[0]});
    ASSERT_TRUE(opened) << error_to_string(opened.error());

    // The passes answer with the folders as they are after them.
    for (OperationJson pass : {protocol::operation_json(op::ReindexAll{}), protocol::operation_json(op::RetryFailedIndexes{})}) {
        auto r = request_json(rt, c, pass, true);
        ASSERT_TRUE(r) << error_to_string(r.error());
        ASSERT_EQ(r->type(), "roots");
        ASSERT_EQ(payload_as<std::vector<protocol::Root>>(*r).size(), 1u);
        EXPECT_EQ(payload_as<std::vector<protocol::Root>>(*r)[0].status, "ready");
    }

    // The number of conversion workers is kept in the settings, where the interface reads it.
    drain(events);
    ASSERT_TRUE(request(rt, c, op::SetConversionWorkers{7}));
    EXPECT_EQ(payload_as<protocol::Settings>(*request(rt, c, op::GetSettings{})).conversion_workers, 7u);
    bool settings_changed = false;
    for (const auto& e : drain(events))
        settings_changed |= std::holds_alternative<protocol::service_event::SettingsChanged>(e.event);
    EXPECT_TRUE(settings_changed);

    // An MCP server the stand-in never contacts is not reported as offering no tools.
    auto mcp = request(rt, c, op::TestMcp{});
    ASSERT_FALSE(mcp);
    EXPECT_EQ(error_to_string(mcp.error()), "本地服务替身不提供此功能：test_mcp");

    // An empty answer is the page that was asked for, and the log says why it is empty.
    op::ListChatSessions list;
    list.source_root = "/somewhere";
    list.query.page = 2;
    auto sessions = request(rt, c, list);
    ASSERT_TRUE(sessions) << error_to_string(sessions.error());
    auto catalog = payload_as<protocol::ChatCatalog>(*sessions);
    EXPECT_EQ(catalog.page, 2u);
    EXPECT_EQ(catalog.source_root, "/somewhere");
    EXPECT_TRUE(catalog.sessions.empty());
    ASSERT_TRUE(request(rt, c, op::GetIndexStatus{}));
    ASSERT_TRUE(request(rt, c, op::GetChatImportSchedule{}));
    std::string log = read_file(s.data() / "nuv-standin.log");
    for (const char* said : {"list_chat_sessions: ", "get_chat_import_schedule: "})
        EXPECT_NE(log.find(said), std::string::npos) << said;

    // Evidence spans: the passage runs from line 3 column 1 to just past "second 行文字" on line 4.
    auto found = request(rt, c, op::SearchQuick{"q", "second", {}, 0});
    ASSERT_TRUE(found) << error_to_string(found.error());
    auto hits = payload_as<protocol::QuickSearchPage>(*found).hits;
    ASSERT_EQ(hits.size(), 1u);
    const auto& hit = std::get<protocol::Candidate>(hits[0]);
    ASSERT_EQ(hit.source_spans.size(), 1u);
    const std::string passage = "first line here\nsecond 行文字";
    EXPECT_EQ(hit.source_spans[0], (protocol::SourceSpan{9, 9 + passage.size(), 3, 1, 4, 11}));

    // A cited passage that moved: where it stands now, mid-line.
    auto asked = request(rt, c, op::RunQuery{question("cite", "second line")});
    ASSERT_TRUE(asked) << error_to_string(asked.error());
    auto saved = request(rt, c, op::SaveNote{payload_as<protocol::QueryOutput>(*asked).conversation->id, 0,
                                             std::nullopt, std::nullopt, std::nullopt, false});
    ASSERT_TRUE(saved) << error_to_string(saved.error());
    const std::string note = payload_as<protocol::NoteDetail>(*saved).summary.path;
    write_file(kb / "spans.md", "# Spans\n\nsee: first line here\nsecond 行文字\n");
    ASSERT_TRUE(request(rt, c, op::VerifyNotes{{note}}));
    auto detail = payload_as<protocol::NoteDetail>(*request(rt, c, op::GetNote{note}));
    ASSERT_FALSE(detail.sources.empty());
    ASSERT_TRUE(detail.sources[0].current);
    EXPECT_EQ(*detail.sources[0].current, (protocol::SourceSpan{14, 14 + passage.size(), 3, 6, 4, 11}));
}

// The explore graph's version follows the folder's documents: the overview and the graph agree on it, it
// stays while nothing changed, and it moves when a document changed or was added, so that a kept graph is
// built again.
TEST(StandinWork, ExploreVersionFollowsTheFolder) {
    Served served;
    auto& [dir, s, rt, c, subscription] = served;
    ASSERT_TRUE(c);
    const fs::path kb = dir.path() / "kb";
    write_file(kb / "vectors.md", "# Vectors\n\nSimilarity search over embeddings with graph indexes and vectors.\n");
    write_file(kb / "graphs.md", "# Graphs\n\nGraph indexes and embeddings make similarity search fast.\n");
    ASSERT_TRUE(request(rt, c, op::AddRoot{kb.string()}));
    auto versions = [&] {
        auto graph = request(rt, c, op::ExploreGraph{kb.string(), "g"});
        auto overview = request(rt, c, op::ExploreOverview{kb.string(), "", {}});
        EXPECT_TRUE(graph && overview);
        if (!graph || !overview) return std::pair<std::int64_t, std::int64_t>{0, 0};
        const auto& g = payload_as<protocol::ExploreGraph>(*graph);
        EXPECT_FALSE(g.edges.empty());
        return std::pair{g.version, payload_as<protocol::ExploreOverview>(*overview).version};
    };
    const auto first = versions();
    EXPECT_EQ(first.first, first.second);
    EXPECT_GT(first.first, 0);
    EXPECT_LT(first.first, std::int64_t{1} << 53);
    EXPECT_EQ(versions(), first);

    write_file(kb / "graphs.md", "# Graphs\n\nGraph indexes and embeddings make similarity search faster.\n");
    ASSERT_TRUE(request(rt, c, op::ReindexFile{(kb / "graphs.md").string()}));
    const auto changed = versions();
    EXPECT_EQ(changed.first, changed.second);
    EXPECT_NE(changed.first, first.first);

    write_file(kb / "more.md", "# More\n\nSimilarity search with graph indexes again.\n");
    ASSERT_TRUE(request(rt, c, op::RefreshRoot{kb.string()}));
    EXPECT_NE(versions().first, changed.first);
}

// Documents are related by what they are about: the parts of their web addresses ("https", "github", the
// path) and the words most of the folder's documents share relate nothing.
TEST(StandinWork, ExploreRelatesOnTopicsNotOnAddressesOrCommonWords) {
    Served served;
    auto& [dir, s, rt, c, subscription] = served;
    ASSERT_TRUE(c);
    const fs::path kb = dir.path() / "kb";
    const std::string links =
        "\n\nProject page: https://github.com/example/tooling-project/blob/main/README.md and "
        "[mirror](https://gitlab.example/tooling-project), see www.example.org/tooling-project too. "
        "The project project project is on github github.\n";
    write_file(kb / "leaf.md", "# Leaves\n\nPhotosynthesis needs chlorophyll; chlorophyll absorbs light for photosynthesis." + links);
    write_file(kb / "algae.md", "# Algae\n\nAlgae use chlorophyll and photosynthesis in water; photosynthesis again." + links);
    write_file(kb / "boats.md", "# Boats\n\nSailing boats need wind and a keel; keel design matters for sailing." + links);
    write_file(kb / "bread.md", "# Bread\n\nSourdough bread rises with yeast; yeast and flour make sourdough." + links);
    write_file(kb / "stars.md", "# Stars\n\nTelescopes show galaxies and nebulae; galaxies hold nebulae and telescopes." + links);
    ASSERT_TRUE(request(rt, c, op::AddRoot{kb.string()}));
    auto graph = request(rt, c, op::ExploreGraph{kb.string(), "g"});
    ASSERT_TRUE(graph);
    const auto& g = payload_as<protocol::ExploreGraph>(*graph);
    std::map<std::int64_t, std::string> names;
    for (const auto& d : g.documents) names[d.id] = d.name;
    ASSERT_EQ(g.edges.size(), 1u);
    std::set<std::string> pair{names[g.edges[0].source], names[g.edges[0].target]};
    EXPECT_EQ(pair, (std::set<std::string>{"leaf.md", "algae.md"}));
    EXPECT_EQ(g.edges[0].terms, (std::vector<std::string>{"chlorophyll", "photosynthesis"}));
}

}  // namespace
}  // namespace nuv::standin::testing
