#include "client/service.hpp"
#include "protocol/snapshot.hpp"
#include "standin/service_impl.hpp"
#include "standin/tests/harness.hpp"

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

template <class T>
T payload_as(const protocol::Output& out) {
    const T* v = std::get_if<T>(&out);
    EXPECT_TRUE(v) << "reply " << out.type();
    return v ? *v : T{};
}

std::vector<protocol::EventEnvelope> drain(client::Broadcast<protocol::EventEnvelope>::Receiver& rx) {
    std::vector<protocol::EventEnvelope> out;
    while (auto r = rx.try_receive())
        if (auto* e = std::get_if<protocol::EventEnvelope>(&*r)) out.push_back(*e);
    return out;
}

std::string sha256(const std::string& text) { return content_hash(text); }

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

    std::string path = (lib.kb / "plain.txt").string();
    auto read = request(rt, c, op::ReadDocument{path});
    ASSERT_TRUE(read);
    auto doc = payload_as<protocol::Document>(*read);
    EXPECT_EQ(doc.body, read_file(path));
    EXPECT_EQ(doc.hash, sha256(doc.body));
    EXPECT_NE(doc.id, 0);

    auto stale = request(rt, c, op::SaveDocument{path, "new text", std::string(64, '0')});
    ASSERT_FALSE(stale);
    EXPECT_EQ(read_file(path), doc.body);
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

    protocol::Query q;
    q.id = "question-1";
    q.kind = "ask";
    q.question = "How is similarity search made fast?";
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
    const auto* snapshot = std::get_if<protocol::Snapshot>(&*snap);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->roots.size(), 1u);
    EXPECT_EQ(snapshot->files.size(), 3u);
    ASSERT_EQ(snapshot->conversations.size(), 1u);
    EXPECT_EQ(snapshot->conversations[0].messages.size(), 2u);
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

    protocol::Query q;
    q.id = "slow-question";
    q.kind = "ask";
    q.question = "anything";
    auto pending = asio::co_spawn(rt.io(), client::send_request(c, op::RunQuery{q}, 60s), asio::use_future);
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

}  // namespace
}  // namespace nuv::standin::testing
