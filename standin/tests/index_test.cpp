// The index at work: ranking, pages, counts and scopes in the database; documents that change, go or come
// back leaving the full-text index whole; an index of the earlier layout carried over.

#include "protocol/conversation_args.hpp"
#include "protocol/folder_index_options.hpp"
#include "protocol/index_status.hpp"
#include "protocol/json/text.hpp"
#include "protocol/query_output.hpp"
#include "protocol/settings.hpp"
#include "protocol/settings_args.hpp"
#include "standin/answer_context.hpp"
#include "standin/database.hpp"
#include "standin/text.hpp"
#include "standin/tests/harness.hpp"

#include <fmt/format.h>

#include <set>

namespace nuv::standin::testing {
namespace {

namespace op = protocol::operation;

std::vector<protocol::Candidate> candidates(const protocol::QuickSearchPage& page) {
    std::vector<protocol::Candidate> out;
    for (const auto& h : page.hits) out.push_back(std::get<protocol::Candidate>(h));
    return out;
}

protocol::QuickSearchPage quick(Served& served, const std::string& text, std::vector<std::string> scope = {},
                                std::uint64_t page = 0) {
    auto r = request(served.rt, served.c, op::SearchQuick{"q", text, std::move(scope), page});
    EXPECT_TRUE(r) << (r ? "" : error_to_string(r.error()));
    return r ? payload_as<protocol::QuickSearchPage>(*r) : protocol::QuickSearchPage{};
}

// What the full-text index says of itself against the passages it was built from.
std::string integrity(const fs::path& data) {
    auto db = open_database(data / DATABASE_FILE);
    if (!db) return error_to_string(db.error());
    auto r = db->exec("INSERT INTO passages(passages, rank) VALUES('integrity-check', 1)");
    return r ? "ok" : error_to_string(r.error());
}

TEST(StandinIndex, RanksPagesCountsAndScopesInTheDatabase) {
    Served served;
    ASSERT_TRUE(served.c);
    const fs::path kb = served.dir.path() / "kb";
    // 30 passages that say "lantern" from 1 to 30 times among the same number of other words: the more
    // often, the better the match. Folders "a", "a/deep", "ab" (which "a" must not take) and "b".
    const std::vector<std::string> folders{"a", "a/deep", "ab", "b", "b"};
    for (int k = 1; k <= 30; ++k) {
        std::string text = "# Lights\n\n";
        for (int i = 0; i < 30; ++i) text += i < k ? "lantern " : "meadow ";
        write_file(kb / folders[k % folders.size()] / fmt::format("f{:02}.md", k), text + "\n");
    }
    write_file(kb / "b" / "short.md", "# Short\n\nzq marks this one lantern\n");
    ASSERT_TRUE(request(served.rt, served.c, op::AddRoot{kb.string()}));

    // Two pages, numbered from 1 (0 is the first page too), best first, every passage once, counted in full.
    auto first = quick(served, "lantern", {}, 1);
    auto second = quick(served, "lantern", {}, 2);
    EXPECT_EQ(first.pagination.page, 1u);
    EXPECT_EQ(second.pagination.page, 2u);
    EXPECT_EQ(candidates(quick(served, "lantern", {}, 0)).front().id, candidates(first).front().id);
    EXPECT_EQ(first.pagination.total, 31u);
    EXPECT_EQ(second.pagination.total, 31u);
    auto all = candidates(first);
    ASSERT_EQ(all.size(), 20u);
    for (auto& c : candidates(second)) all.push_back(c);
    ASSERT_EQ(all.size(), 31u);
    EXPECT_EQ(fs::path(all[0].path).filename(), "f30.md");
    std::set<std::int64_t> ids;
    for (std::size_t i = 0; i < all.size(); ++i) {
        ids.insert(all[i].id);
        EXPECT_EQ(all[i].order, i);
        EXPECT_EQ(all[i].score, all[i].bm25);  // no short terms
        if (i) {
            EXPECT_GE(all[i - 1].score, all[i].score) << i;
        }
    }
    EXPECT_EQ(ids.size(), 31u);
    EXPECT_TRUE(candidates(quick(served, "lantern", {}, 3)).empty());

    // A question's evidence is the first 8 of the same ranking, with the same count; a deep search (which the
    // search view groups and pages itself) holds every passage in that order, or pages of 20 like quick
    // search when a page is asked for.
    protocol::Query q;
    q.id = "ranked";
    q.kind = "ask";
    q.question = "lantern";
    auto asked = request(served.rt, served.c, op::RunQuery{q});
    ASSERT_TRUE(asked) << error_to_string(asked.error());
    auto out = payload_as<protocol::QueryOutput>(*asked);
    ASSERT_EQ(out.results.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(out.results[i].id, all[i].id);
    ASSERT_TRUE(out.pagination);
    EXPECT_EQ(out.pagination->total, 31u);
    q.kind = "deep_search";
    for (std::optional<std::uint64_t> page : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(1),
                                              std::optional<std::uint64_t>(2)}) {
        q.page = page;
        auto deep = request(served.rt, served.c, op::RunQuery{q});
        ASSERT_TRUE(deep) << error_to_string(deep.error());
        auto found = payload_as<protocol::QueryOutput>(*deep);
        const std::size_t from = page && *page == 2 ? 20 : 0, n = !page ? 31 : *page == 1 ? 20 : 11;
        ASSERT_EQ(found.results.size(), n);
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(found.results[i].id, all[from + i].id);
        EXPECT_EQ(found.pagination->total, 31u);
    }

    // Scopes: folders by their components (repeated and trailing separators do not count), files, several.
    const std::string a = (kb / "a").string(), b = (kb / "b").string();
    struct Case {
        std::vector<std::string> scope;
        std::uint64_t total;
    };
    for (const Case& c : std::vector<Case>{{{a}, 12},
                                           {{a + "/"}, 12},
                                           {{(kb / "a//deep").string()}, 6},
                                           {{(kb / "ab").string()}, 6},
                                           {{a, b}, 25},
                                           {{(kb / "b" / "short.md").string()}, 1},
                                           {{kb.string() + "/a/dee"}, 0},
                                           {{served.dir.path().string() + "/elsewhere"}, 0}}) {
        auto page = quick(served, "lantern", c.scope);
        EXPECT_EQ(page.pagination.total, c.total) << c.scope[0];
        EXPECT_EQ(candidates(page).size(), std::min<std::uint64_t>(c.total, 20)) << c.scope[0];
        for (const auto& hit : candidates(page)) {
            bool inside = false;
            for (const auto& s : c.scope) inside |= hit.path.starts_with(fs::path(s).lexically_normal().string());
            EXPECT_TRUE(inside) << hit.path;
        }
    }

    // A term too short for the index is found by substring and adds to the score of the passages it is in.
    auto both = candidates(quick(served, "lantern zq"));
    ASSERT_FALSE(both.empty());
    auto marked = std::find_if(both.begin(), both.end(), [](const auto& c) { return c.path.ends_with("short.md"); });
    ASSERT_NE(marked, both.end());
    EXPECT_DOUBLE_EQ(marked->score, marked->bm25 + 1);
    auto alone = quick(served, "zq");
    EXPECT_EQ(alone.pagination.total, 1u);
    ASSERT_EQ(alone.hits.size(), 1u);
    EXPECT_EQ(candidates(alone)[0].score, 1.0);
    EXPECT_EQ(integrity(served.s.data()), "ok");
}

TEST(StandinIndex, ChangedRemovedAndClearedDocumentsLeaveTheIndexWhole) {
    Served served;
    auto& [dir, s, rt, c, events] = served;
    ASSERT_TRUE(c);
    const fs::path kb = dir.path() / "kb";
    for (int i = 0; i < 5; ++i) write_file(kb / fmt::format("n{}.md", i), fmt::format("# N\n\nbeacon number {}\n", i));
    write_file(kb / "change.md", "# Change\n\nthe oldword stands here\n");
    ASSERT_TRUE(request(rt, c, op::AddRoot{kb.string()}));
    auto total = [&](const std::string& text) { return quick(served, text).pagination.total; };
    EXPECT_EQ(total("beacon"), 5u);

    // A changed document: its old passages leave the index.
    const std::string change = (kb / "change.md").string();
    auto read = request(rt, c, op::ReadDocument{change});
    ASSERT_TRUE(read);
    ASSERT_TRUE(request(rt, c, op::SaveDocument{change, "# Change\n\nthe newword stands here\n",
                                                payload_as<protocol::Document>(*read).hash}));
    EXPECT_EQ(total("oldword"), 0u);
    EXPECT_EQ(total("newword"), 1u);

    // Removed from the index and back; gone from disk and a pass later gone from the index.
    const std::string n0 = (kb / "n0.md").string();
    ASSERT_TRUE(request(rt, c, op::RemoveIndexedFile{n0}));
    EXPECT_EQ(total("beacon"), 4u);
    ASSERT_TRUE(request(rt, c, op::RestoreRemovedFile{n0}));
    EXPECT_EQ(total("beacon"), 5u);
    fs::remove(kb / "n1.md");
    ASSERT_TRUE(request(rt, c, op::ReindexAll{}));
    EXPECT_EQ(total("beacon"), 4u);
    EXPECT_EQ(integrity(s.data()), "ok");

    // A folder that was never added is not removed, and not recorded as removed.
    const std::string never = (dir.path() / "never").string();
    auto refused = request(rt, c, op::RemoveRoot{never});
    ASSERT_FALSE(refused);
    EXPECT_EQ(error_to_string(refused.error()), "文件夹未添加：" + never);
    auto removed_dirs = request(rt, c, op::RemovedDirectories{});
    ASSERT_TRUE(removed_dirs);
    EXPECT_TRUE(payload_as<std::vector<std::string>>(*removed_dirs).empty());

    ASSERT_TRUE(request(rt, c, op::RemoveRoot{kb.string()}));
    EXPECT_EQ(total("beacon"), 0u);
    EXPECT_EQ(integrity(s.data()), "ok");
    ASSERT_TRUE(request(rt, c, op::AddRoot{kb.string()}));
    EXPECT_EQ(total("beacon"), 4u);
    ASSERT_TRUE(request(rt, c, op::ClearAllData{}));
    EXPECT_EQ(total("beacon"), 0u);
    EXPECT_EQ(integrity(s.data()), "ok");
    ASSERT_TRUE(request(rt, c, op::AddRoot{kb.string()}));
    EXPECT_EQ(total("beacon"), 4u);
    EXPECT_EQ(integrity(s.data()), "ok");
    // Every file is still there.
    EXPECT_EQ(read_file(kb / "change.md"), "# Change\n\nthe newword stands here\n");
}

// The tables of the stand-in before documents kept their body last and passages their text apart.
constexpr const char* EARLIER_LAYOUT = R"SQL(
CREATE TABLE roots(path TEXT PRIMARY KEY, name TEXT NOT NULL, status TEXT NOT NULL, error TEXT,
  options TEXT NOT NULL, added_at INTEGER NOT NULL);
CREATE TABLE documents(id INTEGER PRIMARY KEY, root TEXT NOT NULL, path TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL, hash TEXT NOT NULL, body TEXT NOT NULL, modified_ms INTEGER NOT NULL,
  removed INTEGER NOT NULL DEFAULT 0);
CREATE VIRTUAL TABLE passages USING fts5(heading, content, document_id UNINDEXED,
  start_line UNINDEXED, end_line UNINDEXED, start_byte UNINDEXED, end_byte UNINDEXED, tokenize='trigram');
CREATE TABLE conversations(id TEXT PRIMARY KEY, updated INTEGER NOT NULL, body TEXT NOT NULL);
)SQL";

// A search finds a document by its file name and by headings that have no text of their own (a title straight
// above its first section), each once: with the passage that follows them, whose own heading it shows. A
// heading with text of its own is found with each passage of its section, short terms too.
TEST(StandinIndex, FileNamesAndTitlesAreSearchedWithTheFirstPassageBelowThem) {
    Served served;
    ASSERT_TRUE(served.c);
    const fs::path kb = served.dir.path() / "kb";
    write_file(kb / "Project notes.md", "# Project notes\n\n## Meeting\n\n- The release is in April.\n\n"
                                        "## Open questions\n\n- Which folders come first?\n");
    write_file(kb / "欢迎.md", "# 欢迎使用 Davo\n\n把文件夹变成知识库。\n\n第二段。\n");
    write_file(kb / "plain.md", "No heading at all, only zebra text.\n");
    write_file(kb / "page.html", "<p>quartz inside a page</p>\n");
    ASSERT_TRUE(request(served.rt, served.c, op::AddRoot{kb.string()}));
    wait_for_index(served.rt, served.c);

    struct Case {
        std::string query, file, heading, content;
        std::size_t hits = 1;
    };
    const Case cases[] = {
        {"project", "Project notes.md", "Meeting", "- The release is in April."},  // the title, and the name
        {"欢迎", "欢迎.md", "欢迎使用 Davo", "把文件夹变成知识库。", 2},               // a short term, in a heading
        {"plain", "plain.md", "", "No heading at all, only zebra text."},          // the name alone
        {"page.html", "page.html", "", "quartz inside a page"},
        {"open questions", "Project notes.md", "Open questions", "- Which folders come first?"},
    };
    for (const auto& c : cases) {
        auto hits = candidates(quick(served, c.query));
        ASSERT_EQ(hits.size(), c.hits) << c.query;
        EXPECT_EQ(hits[0].title, c.file) << c.query;
        EXPECT_EQ(hits[0].heading, c.heading) << c.query;
        EXPECT_NE(hits[0].content.find(c.content), std::string::npos) << c.query << ": " << hits[0].content;
    }
    // Text is found where it stands, as before.
    EXPECT_EQ(candidates(quick(served, "release")).size(), 1u);
    EXPECT_EQ(candidates(quick(served, "第二段")).size(), 1u);
    EXPECT_EQ(integrity(served.s.data()), "ok");
}

// A code block is one passage under the heading above it: its comments ("# …") are no headings and its blank
// lines do not cut it; a heading needs a space after its marks and at most three spaces before them.
TEST(StandinIndex, CodeBlocksAreTextOfTheirSection) {
    Served served;
    ASSERT_TRUE(served.c);
    const fs::path kb = served.dir.path() / "kb";
    const std::string block = "``` bash\n# Example with stdin input\n$ marked -o hello.html\n\n$ cat hello.html\n```";
    write_file(kb / "readme.md", "# Tool\n\n## Usage\n\n" + block + "\n\n#hashtag about walnuts\n\n"
                                 "    # indented walnut code\n\n~~~~\n# tilde comment\n~~~\nstill tilde code\n~~~~\n\n"
                                 "## After\n\nquince text\n");
    ASSERT_TRUE(request(served.rt, served.c, op::AddRoot{kb.string()}));
    wait_for_index(served.rt, served.c);

    auto hits = candidates(quick(served, "stdin"));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].heading, "Usage");
    EXPECT_EQ(hits[0].content, block);
    EXPECT_EQ(hits[0].start_line, 5u);
    EXPECT_EQ(hits[0].end_line, 10u);
    hits = candidates(quick(served, "walnuts"));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].heading, "Usage");
    EXPECT_EQ(hits[0].content, "#hashtag about walnuts");
    hits = candidates(quick(served, "indented walnut"));
    ASSERT_FALSE(hits.empty());
    for (const auto& h : hits) EXPECT_EQ(h.heading, "Usage") << h.content;
    // A shorter closing mark stays inside the block.
    hits = candidates(quick(served, "still tilde"));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].content, "~~~~\n# tilde comment\n~~~\nstill tilde code\n~~~~");
    hits = candidates(quick(served, "quince"));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].heading, "After");
}

TEST(StandinIndex, AnIndexOfTheEarlierLayoutIsCarriedOver) {
    TempDir dir;
    Standin s(dir.path());
    const fs::path kb = fs::canonical(dir.path()) / "kb";
    const std::string kept = "# Kept\n\nlegacy lantern text\n", removed = "# Gone\n\nremoved lantern text\n";
    write_file(kb / "kept.md", kept);
    write_file(kb / "removed.md", removed);
    {
        auto db = open_database(s.data() / DATABASE_FILE);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->exec(EARLIER_LAYOUT));
        auto root = db->prepare("INSERT INTO roots VALUES(?1, 'kb', 'ready', NULL, ?2, 1)");
        ASSERT_TRUE(root);
        ASSERT_TRUE(root->bind_all(kb.string(), json::to_text(protocol::FolderIndexOptions{})).run());
        auto doc = db->prepare("INSERT INTO documents VALUES(?1, ?2, ?3, ?4, ?5, ?6, 1, ?7)");
        ASSERT_TRUE(doc);
        ASSERT_TRUE(doc->bind_all(5, kb.string(), (kb / "kept.md").string(), "kept.md", content_hash(kept), kept, 0).run());
        doc->reset();
        ASSERT_TRUE(doc->bind_all(9, kb.string(), (kb / "removed.md").string(), "removed.md", "", removed, 1).run());
        auto passage = db->prepare("INSERT INTO passages(rowid, heading, content, document_id, start_line, end_line, "
                                   "start_byte, end_byte) VALUES(?1, 'Kept', ?2, ?3, 3, 3, 8, 27)");
        ASSERT_TRUE(passage);
        ASSERT_TRUE(passage->bind_all(40, "legacy lantern text", 5).run());
        passage->reset();
        // A passage of a removed document that an older stand-in left behind.
        ASSERT_TRUE(passage->bind_all(41, "removed lantern text", 9).run());
        auto conversation = db->prepare("INSERT INTO conversations VALUES('c1', 1, '{}')");
        ASSERT_TRUE(conversation && conversation->run());
    }

    s.start();
    Runtime rt;
    auto c = s.connect(rt);
    ASSERT_TRUE(c);
    auto found = request(rt, c, op::SearchQuick{"q", "lantern", {}, 0});
    ASSERT_TRUE(found) << error_to_string(found.error());
    auto page = payload_as<protocol::QuickSearchPage>(*found);
    ASSERT_EQ(page.hits.size(), 1u);
    const auto& hit = std::get<protocol::Candidate>(page.hits[0]);
    EXPECT_EQ(hit.id, 40);  // conversations cite passages by these ids
    EXPECT_EQ(hit.document_id, 5);
    EXPECT_EQ(hit.content, "legacy lantern text");
    EXPECT_EQ(hit.start_line, 3u);
    auto removed_files = request(rt, c, op::RemovedFiles{});
    ASSERT_TRUE(removed_files);
    auto listed = payload_as<std::vector<protocol::FileInfo>>(*removed_files);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, 9);
    // A pass finds the kept document unchanged, and the removed one stays out.
    ASSERT_TRUE(request(rt, c, op::ReindexAll{}));
    page = payload_as<protocol::QuickSearchPage>(*request(rt, c, op::SearchQuick{"q", "lantern", {}, 0}));
    ASSERT_EQ(page.hits.size(), 1u);
    EXPECT_EQ(std::get<protocol::Candidate>(page.hits[0]).id, 40);
    EXPECT_EQ(integrity(s.data()), "ok");
    // The carried-over passages are found for their document when it leaves the index.
    ASSERT_TRUE(request(rt, c, op::RemoveIndexedFile{(kb / "kept.md").string()}));
    page = payload_as<protocol::QuickSearchPage>(*request(rt, c, op::SearchQuick{"q", "lantern", {}, 0}));
    EXPECT_EQ(page.pagination.total, 0u);
    EXPECT_EQ(integrity(s.data()), "ok");
    s.kill();

    auto db = open_database(s.data() / DATABASE_FILE);
    ASSERT_TRUE(db);
    auto version = db->prepare("PRAGMA user_version");
    ASSERT_TRUE(version && *version->step());
    EXPECT_EQ(version->integer(0), 4);
    auto conversations = db->prepare("SELECT count(*) FROM conversations");
    ASSERT_TRUE(conversations && *conversations->step());
    EXPECT_EQ(conversations->integer(0), 1);
    EXPECT_EQ(read_file(kb / "kept.md"), kept);
    EXPECT_EQ(read_file(kb / "removed.md"), removed);
}

// Layout 2 kept each document's body beside its passages: carried over without it, every id kept.
TEST(StandinIndex, AnIndexThatKeptEachTextTwiceIsCarriedOver) {
    TempDir dir;
    Standin s(dir.path());
    const fs::path kb = fs::canonical(dir.path()) / "kb";
    const std::string text = "# Kept\n\nlayout two lantern\n";
    write_file(kb / "kept.md", text);
    {
        auto db = open_database(s.data() / DATABASE_FILE);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->exec(R"SQL(
CREATE TABLE roots(path TEXT PRIMARY KEY, name TEXT NOT NULL, status TEXT NOT NULL, error TEXT,
  options TEXT NOT NULL, added_at INTEGER NOT NULL);
CREATE TABLE documents(id INTEGER PRIMARY KEY, root TEXT NOT NULL, path TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL, hash TEXT NOT NULL, modified_ms INTEGER NOT NULL, removed INTEGER NOT NULL DEFAULT 0,
  passages_first INTEGER, passages_last INTEGER, body TEXT NOT NULL);
CREATE TABLE passage_rows(id INTEGER PRIMARY KEY, document_id INTEGER NOT NULL,
  start_line INTEGER NOT NULL, end_line INTEGER NOT NULL, start_byte INTEGER NOT NULL, end_byte INTEGER NOT NULL,
  heading TEXT NOT NULL, content TEXT NOT NULL);
CREATE INDEX documents_listing ON documents(removed, path, name, modified_ms);
CREATE VIRTUAL TABLE passages USING fts5(heading, content, content='passage_rows', content_rowid='id', tokenize='trigram');
PRAGMA user_version = 2;
)SQL"));
        auto root = db->prepare("INSERT INTO roots VALUES(?1, 'kb', 'ready', NULL, ?2, 1)");
        ASSERT_TRUE(root && root->bind_all(kb.string(), json::to_text(protocol::FolderIndexOptions{})).run());
        auto doc = db->prepare("INSERT INTO documents VALUES(7, ?1, ?2, 'kept.md', ?3, 0, 0, 70, 70, ?4)");
        ASSERT_TRUE(doc && doc->bind_all(kb.string(), (kb / "kept.md").string(), content_hash(text), text).run());
        ASSERT_TRUE(db->exec("INSERT INTO passage_rows VALUES(70, 7, 3, 3, 8, 27, 'Kept', 'layout two lantern');"
                             "INSERT INTO passages(rowid, heading, content) VALUES(70, 'Kept', 'layout two lantern');"));
    }
    s.start();
    Runtime rt;
    auto c = s.connect(rt);
    ASSERT_TRUE(c);
    wait_for_index(rt, c);
    auto page = payload_as<protocol::QuickSearchPage>(*request(rt, c, op::SearchQuick{"q", "lantern", {}, 0}));
    ASSERT_EQ(page.hits.size(), 1u);
    EXPECT_EQ(std::get<protocol::Candidate>(page.hits[0]).id, 70);
    EXPECT_EQ(std::get<protocol::Candidate>(page.hits[0]).document_id, 7);
    EXPECT_EQ(integrity(s.data()), "ok");
    s.kill();
    auto db = open_database(s.data() / DATABASE_FILE);
    ASSERT_TRUE(db);
    auto columns = db->prepare("SELECT group_concat(name) FROM pragma_table_info('documents')");
    ASSERT_TRUE(columns && *columns->step());
    EXPECT_EQ(columns->text(0).find("body"), std::string::npos) << columns->text(0);
    // The file's name is searched with its first passage from the start, before the file changes.
    auto trail = db->prepare("SELECT trail FROM passage_rows WHERE id = 70");
    ASSERT_TRUE(trail && *trail->step());
    EXPECT_EQ(trail->text(0), "kept.md");
    auto version = db->prepare("PRAGMA user_version");
    ASSERT_TRUE(version && *version->step());
    EXPECT_EQ(version->integer(0), 4);
}

TEST(StandinIndex, AnIndexOfALaterLayoutIsLeftAlone) {
    TempDir dir;
    Standin s(dir.path());
    {
        auto db = open_database(s.data() / DATABASE_FILE);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->exec("CREATE TABLE documents(id INTEGER PRIMARY KEY, later TEXT); PRAGMA user_version = 9"));
    }
    auto served = s.cli({"service", "serve"});
    EXPECT_EQ(served.exit_code, 1u);
    auto db = open_database(s.data() / DATABASE_FILE);
    ASSERT_TRUE(db);
    auto columns = db->prepare("SELECT group_concat(name) FROM pragma_table_info('documents')");
    ASSERT_TRUE(columns && *columns->step());
    EXPECT_EQ(columns->text(0), "id,later");
    EXPECT_NE(read_file(s.data() / "nuv-standin.log").find("格式 9"), std::string::npos);
}

// A passage put into an answer's numbered list stays one item of it, whatever Markdown blocks it holds.
TEST(StandinIndex, AnExcerptIsOneLineOfTheAnswersList) {
    struct Case {
        std::string passage;
        std::size_t limit;
        std::string line;
    } cases[] = {
        {"1. Keep notes in Markdown: headings become sections.", 600, "Keep notes in Markdown: headings become sections."},
        {"- The release is planned for April.\n- Search shows lines.", 600, "The release is planned for April. Search shows lines."},
        {"## Plans\n\nThe release is planned\nfor April.", 600, "Plans The release is planned for April."},
        {"> - [x] done\n>   1) first", 600, "done first"},
        {"```cpp\nint x;\n```", 600, "int x;"},
        {"``` bash\n# stdin\n$ cat hello.html\n<p>a & b</p>\n```\n<b>kept</b>", 600,
         "stdin $ cat hello.html &lt;p>a &amp; b&lt;/p> <b>kept</b>"},  // code shown as text
        {"#hashtag and 2026 plans\n* star", 600, "#hashtag and 2026 plans star"},
        {"  \n\n", 600, ""},
        {"中文段落很长", 7, "中文"},  // never a character cut in two
        {"abcdef", 3, "abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(excerpt_line(c.passage, c.limit), c.line) << c.passage;
}

// An extract answer reports what the stand-in can know of its context: the estimate of its input within the
// configured budget (no tokens from a model), and the terms it searched by as the question used for retrieval.
TEST(StandinIndex, AnAnswerReportsItsContextAndTheQuestionItSearchedBy) {
    EXPECT_EQ(estimated_tokens(""), 0u);
    EXPECT_EQ(estimated_tokens("abcd"), 1u);
    EXPECT_EQ(estimated_tokens("abcde"), 2u);
    EXPECT_EQ(estimated_tokens("项目预算"), 4u);
    EXPECT_EQ(estimated_tokens("预算 plan"), 4u);  // two characters, then " plan" in five bytes
    EXPECT_EQ(retrieval_question({"project", "budget"}), "project budget");
    EXPECT_EQ(retrieval_question({}), "");

    Served served;
    ASSERT_TRUE(served.c);
    const fs::path kb = served.dir.path() / "kb";
    write_file(kb / "plan.md", "# Plan\n\nThe project budget is reviewed every month.\n");
    ASSERT_TRUE(request(served.rt, served.c, op::AddRoot{kb.string()}));
    auto settings = request(served.rt, served.c, op::GetSettings{});
    ASSERT_TRUE(settings) << error_to_string(settings.error());
    auto configured = payload_as<protocol::Settings>(*settings);
    configured.answer_context_tokens = 8000;
    op::SaveSettings save;
    save.settings = configured;
    ASSERT_TRUE(request(served.rt, served.c, save));

    protocol::Query q;
    q.id = "context";
    q.kind = "ask";
    q.question = "What is the Project budget?";
    auto asked = request(served.rt, served.c, op::RunQuery{q});
    ASSERT_TRUE(asked) << error_to_string(asked.error());
    auto out = payload_as<protocol::QueryOutput>(*asked);
    ASSERT_TRUE(out.conversation);
    const protocol::Message& m = out.conversation->messages.back();
    EXPECT_EQ(m.retrieval_question, "what is the project budget");
    ASSERT_TRUE(m.context);
    EXPECT_EQ(m.context->limit, 8000u);
    std::uint64_t input = estimated_tokens(q.question);
    for (const auto& c : m.evidence) input += estimated_tokens(c.content);
    EXPECT_EQ(m.context->estimated_input, input);
    EXPECT_FALSE(m.context->input_tokens);
    EXPECT_FALSE(m.context->output_tokens);
    EXPECT_TRUE(m.context->elapsed_ms);

    // A second turn counts the earlier one as input too.
    q.id = "context-2";
    q.conversation_id = out.conversation->id;
    auto again = request(served.rt, served.c, op::RunQuery{q});
    ASSERT_TRUE(again) << error_to_string(again.error());
    auto second = payload_as<protocol::QueryOutput>(*again);
    ASSERT_TRUE(second.conversation && second.conversation->messages.size() == 2);
    const protocol::Message& later = second.conversation->messages.back();
    ASSERT_TRUE(later.context);
    EXPECT_EQ(later.context->estimated_input, input + estimated_tokens(m.question) + estimated_tokens(m.answer));
}

}  // namespace
}  // namespace nuv::standin::testing
