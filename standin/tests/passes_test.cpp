// Folder passes in the background, through the stand-in as a process: requests answered while a (slowed) pass
// runs, its progress in the index status and the events, files it cannot take listed with the reason and
// retried, passes that resume after a kill, saves that fail whole on a full disk, a damaged database put
// aside and rebuilt, and temporaries of ended saves removed.

#include "protocol/conversation_args.hpp"
#include "protocol/index_status.hpp"
#include "protocol/query_output.hpp"
#include "protocol/settings_args.hpp"
#include "standin/database.hpp"
#include "standin/files.hpp"
#include "standin/text.hpp"
#include "standin/tests/harness.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

namespace nuv::standin::testing {
namespace {

namespace op = protocol::operation;

protocol::IndexStatus status_of(Runtime& rt, const std::shared_ptr<client::ServiceClient>& c) {
    auto r = request(rt, c, op::GetIndexStatus{});
    EXPECT_TRUE(r) << (r ? "" : error_to_string(r.error()));
    return r ? payload_as<protocol::IndexStatus>(*r) : protocol::IndexStatus{};
}

std::vector<protocol::Root> roots_of(Runtime& rt, const std::shared_ptr<client::ServiceClient>& c) {
    auto r = request(rt, c, op::ListRoots{});
    EXPECT_TRUE(r) << (r ? "" : error_to_string(r.error()));
    return r ? payload_as<std::vector<protocol::Root>>(*r) : std::vector<protocol::Root>{};
}

std::uint64_t found(Runtime& rt, const std::shared_ptr<client::ServiceClient>& c, const std::string& text) {
    auto r = request(rt, c, op::SearchQuick{"q", text, {}, 1});
    EXPECT_TRUE(r) << (r ? "" : error_to_string(r.error()));
    return r ? payload_as<protocol::QuickSearchPage>(*r).pagination.total : 0;
}

std::string integrity(const fs::path& data) {
    auto db = open_database(data / DATABASE_FILE);
    if (!db) return error_to_string(db.error());
    auto damage = db->damage();
    if (!damage) return error_to_string(damage.error());
    if (!damage->empty()) return *damage;
    auto r = db->exec("INSERT INTO passages(passages, rank) VALUES('integrity-check', 1)");
    return r ? "ok" : error_to_string(r.error());
}

void write_many(const fs::path& kb, int n, const std::string& word) {
    for (int i = 0; i < n; ++i)
        write_file(kb / fmt::format("d{:02}", i % 20) / fmt::format("f{:05}.md", i), fmt::format("# F{}\n\n{} number {}\n", i, word, i));
}

// A slowed pass (each file 2 ms longer): the requests of other clients are answered while it runs, the index
// status lists it with its counts, progress events come, a save waits for one batch at most and is indexed.
TEST(StandinPasses, RequestsAreAnsweredWhileAPassRunsInTheBackground) {
    TempDir dir;
    Standin s(dir.path());
    const fs::path kb = fs::canonical(dir.path()) / "kb";
    write_many(kb, 1500, "lantern");
    write_file(kb / "note.md", "# Note\n\nthe oldword\n");
    s.start(R"({"pass_delay_ms": 2})");
    Runtime rt;
    auto c = s.connect(rt);
    auto other = s.connect(rt);
    ASSERT_TRUE(c && other);
    auto events = other->events.subscribe(rt.io().get_executor());

    // The folder is recorded and the reply comes at once, before the pass has gone far.
    auto added = request_now(rt, c, op::AddRoot{kb.string()});
    ASSERT_TRUE(added) << error_to_string(added.error());
    auto listed = payload_as<std::vector<protocol::Root>>(*added);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].status == "pending" || listed[0].status == "indexing") << listed[0].status;
    EXPECT_LT(listed[0].count, 1501u);

    // While it runs: the status lists the task with its counts; searches, listings and a save are answered.
    protocol::IndexStatus running;
    for (int i = 0; i < 500; ++i) {
        running = status_of(rt, other);
        if (!running.tasks.empty() && running.tasks[0].completed > 0) break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(running.tasks.size(), 1u);
    const auto& task = running.tasks[0];
    EXPECT_EQ(task.path, kb.string());
    EXPECT_EQ(task.kind, "primary");
    EXPECT_EQ(task.stage, "indexing");
    EXPECT_EQ(task.total, 1501u);
    EXPECT_LT(task.completed, 1501u);
    ASSERT_TRUE(task.summary);
    EXPECT_EQ(task.summary->checked, task.completed);
    EXPECT_EQ(roots_of(rt, other)[0].status, "indexing");
    EXPECT_LT(found(rt, other, "lantern"), 1500u);
    auto read = request(rt, other, op::ReadDocument{(kb / "d00" / "f00000.md").string()});
    ASSERT_TRUE(read) << error_to_string(read.error());
    auto note = request(rt, other, op::PreviewDocument{(kb / "note.md").string()});
    ASSERT_TRUE(note);
    auto saved = request(rt, other, op::SaveDocument{(kb / "note.md").string(), "# Note\n\nthe newword\n",
                                                     content_hash("# Note\n\nthe oldword\n")});
    ASSERT_TRUE(saved) << error_to_string(saved.error());
    EXPECT_EQ(found(rt, other, "newword"), 1u);
    EXPECT_FALSE(status_of(rt, other).tasks.empty());

    wait_for_index(rt, c);
    auto after = status_of(rt, c);
    EXPECT_TRUE(after.tasks.empty());
    auto done = roots_of(rt, c);
    EXPECT_EQ(done[0].status, "ready");
    EXPECT_EQ(done[0].count, 1501u);
    EXPECT_EQ(found(rt, c, "lantern"), 1500u);
    EXPECT_EQ(found(rt, c, "newword"), 1u);
    EXPECT_EQ(found(rt, c, "oldword"), 0u);
    // Progress came as events: counted up to the end, in the order of the pass.
    std::uint64_t last = 0;
    bool ended = false;
    while (auto r = events.try_receive())
        if (auto* e = std::get_if<protocol::EventEnvelope>(&*r))
            // (The watcher's own small pass of the saved file may follow.)
            if (auto* p = std::get_if<protocol::IndexEvent>(&e->event); p && p->path == kb.string() && !ended) {
                EXPECT_GE(p->count, last);
                last = p->count;
                ended |= p->stage == std::optional<std::string>("ready") && p->count == 1501 && p->total == 1501;
            }
    EXPECT_TRUE(ended);
    auto history = payload_as<std::vector<protocol::IndexHistory>>(*request(rt, c, op::GetIndexHistory{}));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].status, "ready");
    EXPECT_EQ(history[0].completed, 1501u);
    EXPECT_EQ(history[0].total, 1501u);
    // The run's log keeps at most 100 file records.
    auto log = payload_as<protocol::IndexHistoryLog>(*request(rt, c, op::GetIndexHistoryLog{history[0].id}));
    ASSERT_TRUE(log.raw);
    EXPECT_EQ(std::count(log.raw->begin(), log.raw->end(), '\n'), 100);
    EXPECT_EQ(integrity(s.data()), "ok");
}

// Files the pass cannot take are in the index status with the reason, counted, in the history's log, and
// tried again; the folder is "partial".
TEST(StandinPasses, FilesThatFailAreListedWithTheReasonAndRetried) {
    Served served;
    auto& [dir, s, rt, c, events] = served;
    ASSERT_TRUE(c);
    const fs::path kb = fs::canonical(dir.path()) / "kb";
    write_file(kb / "fine.md", "# Fine\n\nreadable words\n");
    write_file(kb / "report.pdf", "%PDF-1.4 not really\n");
    write_file(kb / "letter.docx", "PK not really\n");
    write_file(kb / "picture.png", tiny_png());  // not offered for indexing: no failure
    ASSERT_TRUE(request(rt, c, op::AddRoot{kb.string()}));

    auto st = status_of(rt, c);
    EXPECT_EQ(st.failed_files, 2u);
    ASSERT_EQ(st.failed_documents.size(), 2u);
    EXPECT_EQ(st.failed_documents[0].path, (kb / "letter.docx").string());
    EXPECT_EQ(st.failed_documents[0].root, kb.string());
    EXPECT_EQ(st.failed_documents[0].error, "无法读取文件（不是有效的 ZIP 压缩包）");
    EXPECT_EQ(st.failed_documents[1].path, (kb / "report.pdf").string());
    auto roots = roots_of(rt, c);
    EXPECT_EQ(roots[0].status, "partial");
    EXPECT_EQ(roots[0].error, std::optional<std::string>("2 个文件无法索引"));
    EXPECT_EQ(roots[0].count, 1u);
    auto history = payload_as<std::vector<protocol::IndexHistory>>(*request(rt, c, op::GetIndexHistory{}));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].status, "partial");
    ASSERT_TRUE(history[0].summary);
    EXPECT_EQ(history[0].summary->failed, 2u);
    EXPECT_EQ(history[0].summary->updated, 1u);
    auto log = payload_as<protocol::IndexHistoryLog>(*request(rt, c, op::GetIndexHistoryLog{history[0].id}));
    ASSERT_TRUE(log.raw);
    EXPECT_NE(log.raw->find(R"("path":")" + (kb / "report.pdf").string() + R"(","status":"failed","error":"无法读取 PDF 文件（文件已损坏或不是 PDF）)"),
              std::string::npos)
        << *log.raw;

    // A retry takes the failed files alone: the one gone leaves the list, the other fails again.
    fs::remove(kb / "letter.docx");
    auto retried = request(rt, c, op::RetryFailedIndexes{});
    ASSERT_TRUE(retried) << error_to_string(retried.error());
    st = status_of(rt, c);
    EXPECT_EQ(st.failed_files, 1u);
    history = payload_as<std::vector<protocol::IndexHistory>>(*request(rt, c, op::GetIndexHistory{}));
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].total, 2u);
    EXPECT_EQ(roots_of(rt, c)[0].error, std::optional<std::string>("1 个文件无法索引"));
    // A full pass that finds the file gone forgets its failure too.
    fs::remove(kb / "report.pdf");
    ASSERT_TRUE(request(rt, c, op::ReindexAll{}));
    EXPECT_EQ(status_of(rt, c).failed_files, 0u);
    EXPECT_EQ(roots_of(rt, c)[0].status, "ready");
}

// Killed during a pass, the service passes the folder again at its next start, to the end; the run that was
// cut short is in the history as stopped. A file changed while the service was not running (as a save
// killed after writing it leaves it) is indexed again at start.
TEST(StandinPasses, APassKilledBetweenBatchesResumesAtTheNextStart) {
    TempDir dir;
    Standin s(dir.path());
    const fs::path kb = fs::canonical(dir.path()) / "kb";
    write_many(kb, 1200, "beacon");
    write_file(kb / "saved.md", "# Saved\n\nbefore the save\n");
    s.start(R"({"pass_delay_ms": 3})");
    {
        Runtime rt;
        auto c = s.connect(rt);
        ASSERT_TRUE(c);
        ASSERT_TRUE(request_now(rt, c, op::AddRoot{kb.string()}));
        for (int i = 0; i < 1000 && found(rt, c, "beacon") < 300; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_LT(found(rt, c, "beacon"), 1200u);
    }
    s.kill();
    fs::remove(s.data() / client::ENDPOINT_FILE);  // left behind by the killed process
    // What a save killed between writing the file and updating its index leaves.
    write_file(kb / "saved.md", "# Saved\n\nafter the save, longer\n");

    s.start();
    Runtime rt;
    auto c = s.connect(rt);
    ASSERT_TRUE(c);
    wait_for_index(rt, c);
    auto roots = roots_of(rt, c);
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0].status, "ready");
    EXPECT_EQ(roots[0].count, 1201u);
    EXPECT_EQ(found(rt, c, "beacon"), 1200u);
    EXPECT_EQ(found(rt, c, "longer"), 1u);
    EXPECT_EQ(found(rt, c, "before"), 0u);
    auto history = payload_as<std::vector<protocol::IndexHistory>>(*request(rt, c, op::GetIndexHistory{}));
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].status, "ready");
    EXPECT_EQ(history[1].status, "stopped");
    EXPECT_GT(history[1].completed, 0u);
    EXPECT_LT(history[1].completed, 1201u);
    EXPECT_EQ(integrity(s.data()), "ok");

    // A start with nothing changed passes the folder quietly: no new history entry.
    s.kill();
    fs::remove(s.data() / client::ENDPOINT_FILE);  // left behind by the killed process
    s.start();
    auto again = s.connect(rt);
    ASSERT_TRUE(again);
    wait_for_index(rt, again);
    EXPECT_EQ(payload_as<std::vector<protocol::IndexHistory>>(*request(rt, again, op::GetIndexHistory{})).size(), 2u);
    EXPECT_EQ(found(rt, again, "beacon"), 1200u);
}

// A temporary file that a killed save left in a folder is removed at the next pass, once its process is
// gone; one of a running process stays.
TEST(StandinPasses, TemporariesOfEndedSavesAreRemoved) {
    Served served;
    auto& [dir, s, rt, c, events] = served;
    ASSERT_TRUE(c);
    const fs::path kb = fs::canonical(dir.path()) / "kb";
    write_file(kb / "big.md", "# Big\n\ntext\n");
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const fs::path dead = kb / fmt::format(".big.md.{}.tmp", child);
    const fs::path alive = kb / fmt::format(".big.md.{}.tmp", ::getpid());
    const fs::path fresh = kb / "sub" / fmt::format(".big.md.{}.tmp", child);
    const fs::path other = kb / ".notes.tmp";
    // Named as a save names its temporary where the file system needs a name: its writer holds its lock.
    const fs::path abandoned = kb / ".big.md.Ab12Cd.tmp";
    const fs::path writing = kb / ".big.md.Zz99Yy.tmp";
    for (const auto& p : {dead, alive, fresh, other, abandoned, writing}) write_file(p, "partial");
    const time_t old = std::time(nullptr) - 600;
    for (const auto& p : {dead, alive, other, abandoned, writing}) {
        struct utimbuf times{old, old};
        ::utime(p.c_str(), &times);
    }
    const int writer = ::open(writing.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    ASSERT_TRUE(request(rt, c, op::AddRoot{kb.string()}));
    ::close(writer);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(alive));
    EXPECT_TRUE(fs::exists(fresh));  // written a moment ago: its save may still be on its way elsewhere
    EXPECT_TRUE(fs::exists(other));
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::exists(writing));
    EXPECT_EQ(read_file(kb / "big.md"), "# Big\n\ntext\n");
}

// The same passage in several files is one excerpt of the answer, citing each file.
TEST(StandinPasses, EqualPassagesAreOneExcerptWithEachFileItsSource) {
    Served served;
    auto& [dir, s, rt, c, events] = served;
    ASSERT_TRUE(c);
    const fs::path kb = fs::canonical(dir.path()) / "kb";
    for (const char* name : {"a.md", "b.md", "c.md"}) write_file(kb / name, "# Copy\n\nthe zephyr passage\n");
    write_file(kb / "d.md", "# Other\n\nanother zephyr here\n");
    ASSERT_TRUE(request(rt, c, op::AddRoot{kb.string()}));
    protocol::Query q;
    q.id = "copies";
    q.kind = "ask";
    q.question = "zephyr";
    auto asked = request(rt, c, op::RunQuery{q});
    ASSERT_TRUE(asked) << error_to_string(asked.error());
    auto out = payload_as<protocol::QueryOutput>(*asked);
    ASSERT_EQ(out.results.size(), 4u);
    std::set<std::string> paths;
    for (const auto& r : out.results) paths.insert(r.path);
    EXPECT_EQ(paths.size(), 4u);
    ASSERT_TRUE(out.conversation);
    const std::string& answer = out.conversation->messages.back().answer;
    std::size_t copies = 0;
    for (std::size_t i = 0; i < 4; ++i) copies += out.results[i].content == "the zephyr passage";
    ASSERT_EQ(copies, 3u);
    const bool copies_first = out.results[0].content == "the zephyr passage";
    EXPECT_NE(answer.find(copies_first ? "1. the zephyr passage [1][2][3]" : "2. the zephyr passage [2][3][4]"), std::string::npos)
        << answer;
    EXPECT_EQ(answer.find("3. "), std::string::npos) << answer;
}

// A small filesystem of our own, as root can mount one; the test is skipped where it cannot.
class SmallDisk {
public:
    SmallDisk(const fs::path& at, const char* size) : at_(at) {
        fs::create_directories(at);
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, fmt::format("size={},mode=0700", size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Fills what is left, but for `spare` bytes.
    void fill(std::size_t spare) {
        std::ofstream out(at_ / ".filler", std::ios::binary);
        std::string block(4096, 'x');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
        out.close();
        struct stat st {};
        ::stat((at_ / ".filler").c_str(), &st);
        ::truncate((at_ / ".filler").c_str(), std::max<off_t>(0, st.st_size - static_cast<off_t>(spare)));
    }
    void empty() { fs::remove(at_ / ".filler"); }

private:
    fs::path at_;
    bool mounted_ = false;
};

// A save on a full disk: either the file or its index cannot take the new text. The save fails with the
// system's reason, the file keeps its old text and the index matches it.
TEST(StandinPasses, ASaveOnAFullDiskFailsWholeWithTheReason) {
    TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    SmallDisk folder(root / "kb", "512k");
    if (!folder.mounted()) GTEST_SKIP() << "no small filesystem can be mounted here";
    Standin s(root);
    const fs::path kb = root / "kb";
    const std::string old_text = "# Full\n\nthe original words\n";
    write_file(kb / "full.md", old_text);
    s.start();
    Runtime rt;
    auto c = s.connect(rt);
    ASSERT_TRUE(c);
    ASSERT_TRUE(request(rt, c, op::AddRoot{kb.string()}));

    // The folder's disk is full: the file cannot be written.
    folder.fill(8192);
    std::string big = "# Full\n\nreplacement ";
    while (big.size() < 64 * 1024) big += "words that do not fit ";
    auto saved = request(rt, c, op::SaveDocument{(kb / "full.md").string(), big, content_hash(old_text)});
    ASSERT_FALSE(saved);
    EXPECT_EQ(error_to_string(saved.error()), "无法保存文件：" + (kb / "full.md").string() + ": No space left on device");
    EXPECT_EQ(read_file(kb / "full.md"), old_text);
    EXPECT_EQ(found(rt, c, "original"), 1u);
    EXPECT_EQ(found(rt, c, "replacement"), 0u);
    for (const auto& e : fs::directory_iterator(kb)) EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
    folder.empty();
    s.kill();
    fs::remove(s.data() / client::ENDPOINT_FILE);  // left behind by the killed process

    // The data directory's disk is full: the file is written, its index cannot take it, the file gets its
    // old text back.
    TempDir other;
    const fs::path second = fs::canonical(other.path());
    SmallDisk data(second / "data", "2m");
    ASSERT_TRUE(data.mounted());
    Standin t(second);
    t.start();
    auto d = t.connect(rt);
    ASSERT_TRUE(d);
    ASSERT_TRUE(request(rt, d, op::AddRoot{kb.string()}));
    data.fill(0);
    std::string many = "# Full\n\n";
    for (int i = 0; i < 20000; ++i) many += fmt::format("novel{} ", i);
    auto failed = request(rt, d, op::SaveDocument{(kb / "full.md").string(), many, content_hash(old_text)});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(error_to_string(failed.error()).starts_with("无法更新文件的索引，文件已恢复原样：" + (kb / "full.md").string()))
        << error_to_string(failed.error());
    EXPECT_EQ(read_file(kb / "full.md"), old_text);
    data.empty();
    EXPECT_EQ(found(rt, d, "original"), 1u);
    EXPECT_EQ(found(rt, d, "novel19999"), 0u);
    t.kill();
}

// A database with damaged pages is put aside under a dated name at start; what can still be read of the
// folders, conversations and settings comes back, and the index is built again from the folders, with the
// same number of documents as files. The first client is told, with the file named.
TEST(StandinPasses, ADamagedDatabaseIsPutAsideAndRebuilt) {
    TempDir dir;
    Standin s(dir.path());
    const fs::path kb = fs::canonical(dir.path()) / "kb";
    write_many(kb, 300, "harbor");
    s.start();
    {
        Runtime rt;
        auto c = s.connect(rt);
        ASSERT_TRUE(c);
        ASSERT_TRUE(request(rt, c, op::AddRoot{kb.string()}));
        protocol::Query q;
        q.id = "kept";
        q.kind = "ask";
        q.question = "harbor";
        ASSERT_TRUE(request(rt, c, op::RunQuery{q}));
        ASSERT_TRUE(request(rt, c, op::SetConversionWorkers{5}));
    }
    s.kill();
    fs::remove(s.data() / client::ENDPOINT_FILE);  // left behind by the killed process
    // Flipped bytes in the pages of the passages' text.
    {
        auto db = open_database(s.data() / DATABASE_FILE);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
        auto page = db->prepare("SELECT rootpage FROM sqlite_master WHERE name = 'passage_rows'");
        ASSERT_TRUE(page && *page->step());
        const std::int64_t at = (page->integer(0) - 1) * 4096;
        std::fstream f(s.data() / DATABASE_FILE, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(at);
        std::string junk(4096, '\xa5');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    ASSERT_NE(integrity(s.data()), "ok");

    s.start();
    Runtime rt;
    auto c = s.connect(rt);
    ASSERT_TRUE(c);
    auto events = c->events.subscribe(rt.io().get_executor());
    ASSERT_TRUE(request(rt, c, op::Snapshot{}));
    wait_for_index(rt, c);
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(s.data()))
        if (e.path().filename().string().starts_with("nuv.sqlite.damaged-") && !e.path().string().ends_with("-wal") &&
            !e.path().string().ends_with("-shm"))
            aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    auto roots = roots_of(rt, c);
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0].count, 300u);
    EXPECT_EQ(found(rt, c, "harbor"), 300u);
    auto conversations = request(rt, c, op::ListConversations{});
    ASSERT_TRUE(conversations);
    EXPECT_EQ(payload_as<std::vector<protocol::Conversation>>(*conversations).size(), 1u);
    EXPECT_EQ(payload_as<protocol::Settings>(*request(rt, c, op::GetSettings{})).conversion_workers, 5u);
    EXPECT_EQ(integrity(s.data()), "ok");
    std::string told;
    for (int i = 0; i < 100 && told.empty(); ++i) {
        while (auto r = events.try_receive())
            if (auto* e = std::get_if<protocol::EventEnvelope>(&*r))
                if (auto* a = std::get_if<protocol::service_event::AppError>(&e->event)) told = a->message;
        if (told.empty()) std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(told.find("数据库已损坏：" + (s.data() / DATABASE_FILE).string()), std::string::npos) << told;
    EXPECT_NE(told.find(aside[0].string()), std::string::npos) << told;
    EXPECT_NE(told.find("条记录"), std::string::npos) << told;
    EXPECT_NE(read_file(s.data() / "nuv-standin.log").find("数据库已损坏"), std::string::npos);

    // A file that is no database at all starts afresh, and says so.
    s.kill();
    fs::remove(s.data() / client::ENDPOINT_FILE);  // left behind by the killed process
    write_file(s.data() / DATABASE_FILE, std::string(8192, 'z'));
    fs::remove(s.data() / "nuv.sqlite-wal");
    fs::remove(s.data() / "nuv.sqlite-shm");
    s.start();
    auto fresh = s.connect(rt);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(roots_of(rt, fresh).empty());
    EXPECT_EQ(integrity(s.data()), "ok");
}

}  // namespace
}  // namespace nuv::standin::testing
