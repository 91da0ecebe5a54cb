#pragma once
// The parts of `Service` that its source files share.

#include "protocol/conversation.hpp"
#include "protocol/conversation_args.hpp"
#include "protocol/documents.hpp"
#include "protocol/index_status.hpp"
#include "protocol/folder_index_options.hpp"
#include "protocol/output.hpp"
#include "protocol/query_output.hpp"
#include "protocol/settings_args.hpp"
#include "standin/model.hpp"
#include "standin/service.hpp"
#include "standin/text.hpp"
#include "standin/watcher.hpp"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nuv::standin {

namespace fs = std::filesystem;

std::int64_t now_ms();

// The reply whose payload is `payload`: the reply kind follows from the payload's type.
template <class T>
protocol::Output reply(T payload) {
    return protocol::Output(std::in_place_type<T>, std::move(payload));
}
inline protocol::Output unit_reply() { return protocol::Output(protocol::OutputUnit{}); }

std::unexpected<Error> not_provided(std::string_view what);

// One passage of a document, as indexed.
struct Passage {
    std::string heading;
    std::string content;
    std::uint64_t start_line = 0;  // from 1; the passage starts at column 1
    std::uint64_t end_line = 0;    // inclusive
    std::uint64_t start_byte = 0;
    std::uint64_t end_byte = 0;
    // Headings above this one whose own sections hold no text (a document's title over its first section),
    // and for a document's first passage its file name: searched with the passage, shown nowhere.
    std::string trail;
};

// A place in a text: line and column, both counted from 1, columns in characters.
struct TextPosition {
    std::uint64_t line = 1;
    std::uint64_t column = 1;
};
// The place just past `text`, for a text that starts at `from`.
TextPosition position_after(TextPosition from, std::string_view text);
// The span of the bytes [start, end) of `text`, with the lines and columns of its first byte and of its end.
protocol::SourceSpan span_in(std::string_view text, std::uint64_t start, std::uint64_t end);
// The span of a passage as `split_passages` cuts it: its content is the document's text from the start of its
// first line on.
protocol::SourceSpan passage_span(std::string_view content, std::uint64_t start_byte, std::uint64_t end_byte,
                                  std::uint64_t start_line);
// Fills the candidate's heading, content, lines, range and span from the passage.
void place_passage(protocol::Candidate& c, const Passage& p);

// Cuts a document into passages: one per paragraph, under the heading it stands below; each starts at the
// start of a line and its content is the document's text up to the end of its last line. A heading with no
// text of its own goes into the trail of the passage that follows it.
std::vector<Passage> split_passages(std::string_view body, bool html);

// The search terms of a text: words of letters and digits, lower-cased; runs of CJK characters as they stand.
std::vector<std::string> query_terms(std::string_view text);

// The FTS5 expression for the terms (trigram tokenizer: terms under three characters cannot be matched and are
// searched by substring instead), or empty when none can be matched.
std::string match_expression(const std::vector<std::string>& terms);

// A lock handed out in the order it was asked for: a folder pass that takes it again after each batch goes
// behind whoever waits, so a save or a stored answer waits for one batch at most (std::mutex is not fair).
class FairMutex {
public:
    void lock() {
        std::unique_lock l(m_);
        const std::uint64_t ticket = next_++;
        turn_.wait(l, [&] { return serving_ == ticket; });
    }
    void unlock() {
        {
            std::lock_guard l(m_);
            ++serving_;
        }
        turn_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable turn_;
    std::uint64_t next_ = 0, serving_ = 0;
};

// Read-only connections to the database, one per request at a time: reads see what was committed and never
// wait for a writer (WAL), so searches, listings and the index status are answered while a folder pass runs.
class ReaderPool {
public:
    explicit ReaderPool(fs::path file) : file_(std::move(file)) {}
    class Lease {
    public:
        Lease(ReaderPool& pool, std::unique_ptr<Database> db) : pool_(&pool), db_(std::move(db)) {}
        Lease(Lease&& o) noexcept : pool_(o.pool_), db_(std::move(o.db_)) {}
        ~Lease() {
            if (db_) pool_->give_back(std::move(db_));
        }
        Database& operator*() { return *db_; }

    private:
        ReaderPool* pool_;
        std::unique_ptr<Database> db_;
    };
    Result<Lease> take();

private:
    void give_back(std::unique_ptr<Database> db);
    fs::path file_;
    std::mutex m_;
    std::vector<std::unique_ptr<Database>> idle_;
};

// What a folder pass does with one file, and how many it did so far.
struct PassCounts {
    std::uint64_t checked = 0, reused = 0, updated = 0, failed = 0;
};

// One job for the indexer: a whole folder, only the files of a folder that failed before, or what the watcher
// saw change in it (files, and folders walked again).
struct IndexJob {
    fs::path root;
    bool retry_only = false;
    bool quiet = false;  // a pass at start or of changes: kept in the history only when it changed something
    std::set<fs::path> files;    // a watched change: these files, indexed or forgotten
    std::set<fs::path> folders;  // and these folders, walked (what is gone from them forgotten)
    bool changes_only() const { return !files.empty() || !folders.empty(); }
};

// The running task as the index status shows it, kept by the indexer as it goes.
struct RunningTask {
    std::string path;  // the folder as shown
    std::string stage;
    std::uint64_t completed = 0, total = 0;
    PassCounts counts;
    std::vector<std::string> files;  // being processed now
};

class FileIndexer;

struct Service::Impl {
    Impl(fs::path directory, EventSink sink, Database writer)
        : data_directory(std::move(directory)), events(std::move(sink)), db(std::move(writer)) {}
    ~Impl();

    fs::path data_directory;
    EventSink events;
    Database db;       // the one connection that writes
    FairMutex mutex;   // one writer at a time, in turn
    ReaderPool readers{data_directory / DATABASE_FILE};

    std::mutex work_mutex;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> work;  // running questions and graphs, by id

    // ---- the indexer: one thread taking folder passes from a queue, in the background
    std::mutex index_mutex;  // guards the queue, the running task and the flags below
    std::condition_variable index_wake;
    std::deque<IndexJob> queue;
    std::optional<RunningTask> running;
    std::optional<fs::path> running_root;
    std::atomic<bool> cancel_running{false};  // the running pass stops at its next file (its folder was removed)
    std::atomic<bool> stopping{false};
    std::atomic<bool> paused{false};
    std::thread indexer;
    std::chrono::milliseconds pass_delay{0};  // a test scenario's slow pass: each file takes this much longer
    // Watching the folders while the settings' `watch` is on; its changes become jobs of the indexer.
    std::mutex watch_mutex;
    std::unique_ptr<FolderWatcher> watcher;
    // Starts or stops watching every folder as the settings say (and the excluded names they give).
    void follow_settings(const protocol::Settings& s);
    // Starts or stops watching one folder (added or removed) while the folders are watched.
    void watch_root(const fs::path& root, bool on);
    bool opening = true;  // until the service has started: its own passes catch up with the folders
    // A message for the user about what happened at start (a damaged database put aside): sent once, as an
    // "app-error" event, with the first snapshot a client asks for.
    std::optional<std::string> start_notice;

    void emit(protocol::ServiceEvent event, std::optional<std::string> request_id = std::nullopt) {
        if (events) events(protocol::EventEnvelope{std::move(request_id), std::move(event)});
    }

    // A read-only connection for one request; the closure gets it.
    template <class F>
    auto reading(F&& f) -> decltype(f(std::declval<Database&>())) {
        auto lease = NUV_TRY(readers.take());
        return f(*lease);
    }

    // ---- state
    Result<void> create_schema();
    Result<std::optional<std::string>> stored_settings_text(Database& d);
    Result<protocol::Settings> settings(Database& d);
    Result<void> store_settings(const protocol::Settings& s);
    Result<std::optional<std::string>> meta(Database& d, std::string_view key);
    Result<void> set_meta(std::string_view key, std::string_view value);

    // ---- indexing
    // The indexing state: paused or not, the running task with its counts, the files that failed.
    Result<protocol::IndexStatus> index_status(Database& d);
    // Queues a pass (or a retry of the failed files) of the folder; the indexer takes it in turn. While
    // indexing is paused the folder shows "pending".
    void index_later(IndexJob job);
    // Stops a pass of the folder that runs or waits (the folder is being removed).
    void cancel_index(const fs::path& root);
    void start_indexer();
    void stop_indexer();
    void indexer_loop();
    // One folder pass, or a retry of its failed files, in batches under the write lock.
    Result<void> run_job(const IndexJob& job);
    // After a job of watched changes, under the write lock: forgets the changed files that are gone and what
    // the walked folders no longer hold; how many documents went.
    std::uint64_t forget_changed(const fs::path& root, const IndexJob& job, std::int64_t pass,
                                 const protocol::FolderIndexOptions& options);
    // Indexes one file now, under the write lock the caller holds: a save, an import, a restored file.
    Result<bool> index_file(const fs::path& root, const fs::path& file);

    // ---- folders and documents
    Result<std::vector<protocol::Root>> roots(Database& d);
    Result<std::vector<fs::path>> root_paths(Database& d);
    // The path resolved (symbolic links included) when it lies inside an indexed folder; else the refusal.
    Result<fs::path> inside_roots(Database& d, std::string_view given);
    Result<fs::path> root_of(Database& d, const fs::path& resolved);
    // Adds the folder (not yet indexed); the folder as it is on disk.
    Result<fs::path> add_root(std::string_view given, const protocol::FolderIndexOptions& options);
    Result<protocol::FolderIndexOptions> folder_options(Database& d, const fs::path& root);
    // Forgets the folder and its documents; false when it was not added.
    Result<bool> forget_root(const fs::path& root);
    // Takes the document's passages out of the index and the full-text index.
    Result<void> forget_passages(std::int64_t document_id);
    Result<void> forget_document(std::int64_t id);
    Result<std::vector<protocol::FileInfo>> files(Database& d, bool removed);
    Result<std::optional<protocol::Document>> document_at(Database& d, const fs::path& resolved);
    Result<protocol::Document> read_document(Database& d, std::string_view given, bool preview);
    Result<protocol::Document> save_document(std::string_view given, const std::string& body,
                                             const std::optional<std::string>& expected_hash);
    Result<std::vector<protocol::Entry>> list_entries(Database& d, std::string_view given, bool folder_times);

    // ---- search
    Result<std::vector<protocol::Candidate>> search_passages(Database& d, const std::vector<std::string>& terms,
                                                              const std::vector<std::string>& scope,
                                                              std::size_t limit, std::size_t offset,
                                                              std::uint64_t* total);
    Result<protocol::Output> search_entries(Database& d, const std::string& query, const std::vector<std::string>& scope,
                                            std::uint64_t page);
    Result<protocol::Output> search_quick(Database& d, const std::string& query, const std::vector<std::string>& scope,
                                          std::uint64_t page);

    // ---- conversations, questions
    Result<std::vector<protocol::Conversation>> conversations(Database& d);
    Result<std::optional<protocol::Conversation>> conversation(Database& d, const std::string& id);
    Result<void> store_conversation(const protocol::Conversation& c);
    Result<protocol::Output> run_query(const protocol::Query& query, RequestContext& context);

    // ---- models
    // How the model of `kind` ("answer", "vision": the answer model's connection; "qip") is called with the
    // configuration given: the key typed (empty: the stored one), the proxy given (none: the stored
    // settings'), the settings' time and output limits.
    Result<model::Endpoint> model_endpoint(const protocol::Settings& s, std::string_view kind,
                                           const protocol::ModelConfig& config, const std::string& typed_key,
                                           const std::optional<protocol::ModelProxy>& proxy);
    Result<protocol::Output> test_model(const protocol::operation::TestModel& a, RequestContext& context);
    Result<protocol::Output> list_answer_models(const protocol::operation::ListAnswerModels& a, RequestContext& context);
    Result<protocol::Output> summarize_search(const protocol::operation::SummarizeSearch& a, RequestContext& context);

    // An answer of the answer model from the passages found (help documents for the help assistant),
    // streamed to the interface as "query-progress" deltas under the question's id.
    struct ModelAnswer {
        std::string text, reasoning, model, status;
        std::optional<std::string> error;
        std::vector<protocol::Candidate> evidence;  // the passages sent, in the numbers the answer cites
        protocol::AnswerContext context;
    };
    Result<ModelAnswer> answer_with_model(const protocol::Settings& s, const protocol::Query& query,
                                          const std::vector<protocol::Message>& earlier,
                                          const std::vector<protocol::Candidate>& found, const std::string& request_id,
                                          const std::atomic<bool>& cancelled);
    // The passages the qip model judges relevant to the question, in their order; those it was not asked
    // about follow.
    Result<std::vector<protocol::Candidate>> judge_with_qip(const protocol::Settings& s, const protocol::Query& query,
                                                            std::vector<protocol::Candidate> found,
                                                            const std::string& request_id,
                                                            const std::atomic<bool>& cancelled);

    // ---- drafts, notes
    Result<std::vector<protocol::Draft>> drafts(Database& d);
    Result<std::vector<protocol::IndexHistory>> history(Database& d);

    std::shared_ptr<std::atomic<bool>> begin_work(const std::string& id, const RequestContext& context);
    void end_work(const std::string& id);
};

// The keys and credentials file as one JSON object (an empty one when it is missing or unreadable), and one
// of its texts.
json::Value read_secrets(const fs::path& file);
std::optional<std::string> stored_secret(const fs::path& data_directory, std::string_view key);

// Whether a model connection can be called: it names a model, and needs no key or has one stored.
bool usable(const protocol::ModelConfig& config);

// The first column of every row of the statement, as paths.
Result<std::vector<fs::path>> paths_of(Statement& st);

// The file's extension, lower-cased, with its dot.
std::string lower_extension(const fs::path& p);
// Whether the folder's options take the file into its passes: its "extensions" list when there is one, else
// its file types (documents that need a converter included: they fail with the reason).
bool indexable(const fs::path& file, const protocol::FolderIndexOptions& options);

// What is wrong with the database file, by SQLite's check; none when it is whole or not there yet.
Result<std::optional<std::string>> check_database(const fs::path& file);
// Moves the damaged file (with its journal) aside under a dated name; that name.
Result<fs::path> put_aside(const fs::path& file);
// Reads what it can of the damaged database into the new one; the number of records it got.
std::size_t salvage_into(Database& fresh, const fs::path& aside);

// Registers the SQL functions the service's statements use on a connection.
Result<void> register_functions(Database& d);

// Registers work that "cancel_query" may stop by its id, for as long as the object lives.
struct WorkGuard {
    WorkGuard(Service::Impl& impl, std::string work_id, const RequestContext& context)
        : s(impl), id(std::move(work_id)), cancelled(s.begin_work(id, context)) {}
    ~WorkGuard() { s.end_work(id); }
    WorkGuard(const WorkGuard&) = delete;
    Service::Impl& s;
    std::string id;
    std::shared_ptr<std::atomic<bool>> cancelled;
};

}  // namespace nuv::standin
