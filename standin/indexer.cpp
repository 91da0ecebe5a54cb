// The folder passes: a background thread that walks each folder in streamed chunks, indexes its files in
// batches under the write lock (handed over between batches), keeps its progress where the index status and
// the events read it, and records every file it could not take with the reason. A pass at start catches up
// with what changed while the service was not running.

#include "client/text.hpp"
#include "core/file.hpp"
#include "protocol/json/text.hpp"
#include "standin/documents.hpp"
#include "standin/files.hpp"
#include "standin/log.hpp"
#include "standin/service_impl.hpp"
#include "standin/watcher.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <deque>
#include <functional>
#include <malloc.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace nuv::standin {

namespace {

const std::set<std::string>& markdown_extensions() {
    static const std::set<std::string> s{".md", ".markdown", ".mdown", ".mkd"};
    return s;
}
const std::set<std::string>& text_extensions() {
    static const std::set<std::string> s{".txt", ".text", ".html", ".htm"};
    return s;
}
// Documents offered under "text" that are not text files: PDF, office documents and e-books are read by
// their readers; the formats no reader here takes (.doc, .rtf, .chm) are taken into the pass and fail there
// with the reason, so that they show as failed files rather than silently missing.
const std::set<std::string>& document_extensions() {
    static const std::set<std::string> s{".pdf", ".docx", ".doc", ".pptx", ".xlsx", ".odt", ".epub", ".chm", ".rtf"};
    return s;
}
const std::set<std::string>& code_extensions() {
    static const std::set<std::string> s{".c", ".cc", ".cpp", ".h", ".hpp", ".py", ".js", ".ts", ".rs", ".go", ".java",
                                         ".sh", ".rb", ".cs", ".swift", ".kt", ".sql", ".css"};
    return s;
}
const std::set<std::string>& config_extensions() {
    static const std::set<std::string> s{".json", ".yaml", ".yml", ".toml", ".ini", ".cfg", ".conf", ".xml"};
    return s;
}

// Files larger than the largest message the desktop reads are not indexed: they could not be opened.
constexpr std::uint64_t LARGEST_FILE = 64ull << 20;

// A batch of files is one transaction: it ends after this many files or this long, so that a writer waiting
// for the lock (a save, a stored answer) waits no longer.
constexpr std::size_t BATCH_FILES = 256;
constexpr auto BATCH_TIME = std::chrono::milliseconds(150);
// Between two batches the database is left alone this long: another process that writes to it (the desktop
// stores its site records there) waits in SQLite's busy handler, which retries every 100 ms at most, and
// would almost never find it free if the next batch began at once.
constexpr auto BATCH_GAP = std::chrono::milliseconds(25);
// Progress events at most this often (and at the start and the end).
constexpr auto EVENT_INTERVAL = std::chrono::milliseconds(250);
// The log of a run keeps this many file records (the interface says so), failures before the others.
constexpr std::size_t LOG_RECORDS = 100;
// The failed files listed in the index status (all are counted).
constexpr std::int64_t LISTED_FAILURES = 500;
// A file changed this recently may change again within the same tick of its time stamp: its time is not
// trusted, so the next pass reads it again.
constexpr std::int64_t RACY_NS = 2'000'000'000;

std::int64_t now_ns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

struct FileStat {
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
};

std::optional<FileStat> stat_file(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileStat{static_cast<std::int64_t>(st.st_size),
                    static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// A temporary file that a save ended before its commit left behind, which no process has touched for a while:
// ".name.<six letters or digits>.tmp", as `replace_file` names one where the file system needs a name (its
// writer holds a lock on it while it lives), or ".name.<pid>.tmp" of a process no longer running, as saves of
// older versions named them. The caller removes it only if its lock can be taken.
bool stale_temporary(const fs::path& dir, std::string_view name) {
    if (name.size() < 7 || name.front() != '.' || !name.ends_with(".tmp")) return false;
    std::string_view middle = name.substr(1, name.size() - 5);
    auto dot = middle.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == middle.size()) return false;
    std::string_view tag = middle.substr(dot + 1);
    const bool digits = std::all_of(tag.begin(), tag.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
        if (tag.size() > 9) return false;
        const pid_t pid = static_cast<pid_t>(std::stol(std::string(tag)));
        if (pid <= 0 || (::kill(pid, 0) == 0 || errno == EPERM)) return false;
    } else if (tag.size() != 6 || !std::all_of(tag.begin(), tag.end(), [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
               })) {
        return false;
    }
    struct stat st {};
    if (::lstat((dir / std::string(name)).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return std::time(nullptr) - st.st_mtim.tv_sec > 60;
}

// A folder walked depth-first, each folder's entries in name order, one file at a time: only the folders on
// the way down are held. Hidden entries and symbolic links are left out (stale temporaries of dead saves are
// removed on the way); a folder that cannot be read is reported.
class FolderWalk {
public:
    using Trouble = std::function<void(const fs::path&, const std::string&)>;
    FolderWalk(fs::path root, Trouble trouble, bool tidy, const std::set<std::string>* excluded = nullptr)
        : trouble_(std::move(trouble)), tidy_(tidy), excluded_(excluded) {
        root_ok_ = enter(root);
    }
    bool root_readable() const { return root_ok_; }

    std::optional<fs::path> next() {
        while (!stack_.empty()) {
            Level& level = stack_.back();
            if (level.next == level.entries.size()) {
                stack_.pop_back();
                continue;
            }
            const auto& [name, directory] = level.entries[level.next++];
            fs::path path = level.dir / name;
            if (directory) {
                enter(path);
                continue;
            }
            return path;
        }
        return std::nullopt;
    }

private:
    struct Level {
        fs::path dir;
        std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
        std::size_t next = 0;
    };

    bool enter(const fs::path& dir) {
        DIR* d = ::opendir(dir.c_str());
        if (!d) {
            trouble_(dir, fmt::format("无法读取文件夹：{}", std::strerror(errno)));
            return false;
        }
        Level level{dir, {}, 0};
        while (dirent* e = ::readdir(d)) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::lstat((dir / e->d_name).c_str(), &st) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
            }
            if (name.front() == '.') {
                if (tidy_ && type == DT_REG && stale_temporary(dir, name)) {
                    if (remove_abandoned_temporary(dir / e->d_name))
                        log_line(fmt::format("removed a temporary file that an ended save left behind: {}", (dir / e->d_name).string()));
                }
                continue;
            }
            if (type == DT_DIR) {
                if (!excluded_ || !excluded_->count(e->d_name)) level.entries.emplace_back(e->d_name, true);
            }
            else if (type == DT_REG) level.entries.emplace_back(e->d_name, false);
        }
        ::closedir(d);
        std::sort(level.entries.begin(), level.entries.end());
        stack_.push_back(std::move(level));
        return true;
    }

    std::vector<Level> stack_;
    Trouble trouble_;
    bool tidy_ = false;
    const std::set<std::string>* excluded_ = nullptr;  // folder names not walked into
    bool root_ok_ = false;
};

// The bounded file log of a run: one JSON line per file, failures kept before the others.
class RunLog {
public:
    void add(const fs::path& file, std::string_view status, const std::string* error) {
        json::Object line;
        line.push_back({"path", json::Value(shown(file))});
        line.push_back({"status", json::Value(std::string(status))});
        if (error) line.push_back({"error", json::Value(*error)});
        std::string text = json::to_text(json::Value(std::move(line)));
        if (error) {
            if (failures_.size() < LOG_RECORDS) failures_.push_back(std::move(text));
        } else if (others_.size() < LOG_RECORDS) {
            others_.push_back(std::move(text));
        }
    }
    std::string text() const {
        std::string out;
        std::size_t n = 0;
        for (const auto* list : {&failures_, &others_})
            for (const auto& line : *list) {
                if (n++ == LOG_RECORDS) return out;
                out += line;
                out += '\n';
            }
        return out;
    }

private:
    std::vector<std::string> failures_, others_;
};

}  // namespace

std::string lower_extension(const fs::path& p) {
    std::string e = p.extension().string();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
    return e;
}

bool indexable(const fs::path& file, const protocol::FolderIndexOptions& options) {
    std::string ext = lower_extension(file);
    if (options.extensions) {
        for (std::string want : *options.extensions) {
            if (!want.empty() && want[0] != '.') want = "." + want;
            std::transform(want.begin(), want.end(), want.begin(), [](unsigned char c) { return std::tolower(c); });
            if (want == ext) return true;
        }
        return false;
    }
    const auto& t = options.file_types;
    if ((t.markdown && markdown_extensions().count(ext)) || (t.text && text_extensions().count(ext)) ||
        (t.text && document_extensions().count(ext)) || (t.code && code_extensions().count(ext)) ||
        (t.config && config_extensions().count(ext)))
        return true;
    // Other formats to convert, where the folder asks for it.
    if (options.convert_other_formats && options.conversion_formats && !ext.empty())
        for (const auto& f : *options.conversion_formats)
            if (lower_extension(fs::path("x." + f)) == ext) return true;
    return false;
}

namespace {
// The text of a file for the index, by its kind: text-like files as they are; PDF, office documents and
// e-books as the text their readers take out; other formats need a converter the stand-in does not have.
Result<std::string> file_text(const fs::path& file, std::uint64_t size) {
    const std::string ext = lower_extension(file);
    const bool text_like = markdown_extensions().count(ext) || text_extensions().count(ext) ||
                           code_extensions().count(ext) || config_extensions().count(ext);
    if (size > LARGEST_FILE) return fail("文件超过 64 MiB，未索引");
    if (text_like) return read_file(file);
    if (converted_format(ext)) return document_text(file, LARGEST_FILE);
    return fail(fmt::format("本地服务替身不能读取 {} 文件的文本（没有文档转换器）", ext));
}
}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// The file work, its statements prepared once for a pass and reset for each file

class FileIndexer {
public:
    enum class Outcome { Reused, Updated, Failed, KeptOut, Gone };

    static Result<FileIndexer> prepare(Database& db) {
        FileIndexer f(db);
        constexpr const char* OWN = "FROM passage_rows WHERE id BETWEEN (SELECT passages_first FROM documents WHERE id = ?1) "
                                    "AND (SELECT passages_last FROM documents WHERE id = ?1) AND document_id = ?1";
        const std::pair<std::optional<Statement>*, std::string> statements[] = {
            {&f.lookup_, "SELECT id, hash, size, modified_ns, removed FROM documents WHERE path = ?1"},
            {&f.mark_, "UPDATE documents SET pass = ?2 WHERE id = ?1"},
            {&f.touch_, "UPDATE documents SET size = ?2, modified_ns = ?3, modified_ms = ?4, pass = coalesce(?5, pass) WHERE id = ?1"},
            {&f.next_id_, "SELECT coalesce(max(id), 0) + 1 FROM passage_rows"},
            {&f.unindex_, fmt::format("INSERT INTO passages(passages, rowid, heading, content, trail) SELECT 'delete', id, heading, content, trail {}", OWN)},
            {&f.unrow_, fmt::format("DELETE {}", OWN)},
            {&f.update_, "UPDATE documents SET hash = ?2, modified_ms = ?3, size = ?4, modified_ns = ?5, pass = coalesce(?6, pass), "
                         "passages_first = ?7, passages_last = ?8 WHERE id = ?1"},
            {&f.insert_, "INSERT INTO documents(root, path, name, hash, modified_ms, size, modified_ns, pass, passages_first, "
                         "passages_last) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, coalesce(?8, 0), ?9, ?10)"},
            {&f.row_, "INSERT INTO passage_rows(id, document_id, start_line, end_line, start_byte, end_byte, heading, content, "
                      "trail) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"},
            {&f.fts_, "INSERT INTO passages(rowid, heading, content, trail) VALUES(?1, ?2, ?3, ?4)"},
            {&f.failed_, "INSERT INTO failed_files(path, root, error, pass) VALUES(?1, ?2, ?3, coalesce(?4, 0)) "
                         "ON CONFLICT(path) DO UPDATE SET root = ?2, error = ?3, pass = coalesce(?4, pass)"},
            {&f.unfail_, "DELETE FROM failed_files WHERE path = ?1"},
        };
        for (const auto& [slot, sql] : statements) {
            auto st = NUV_TRY(db.prepare(sql));
            slot->emplace(std::move(st));
        }
        return f;
    }

    // One file, inside the caller's transaction. A file that cannot be read is recorded as failed (its reason
    // in `why`); the error is the database's.
    Result<Outcome> index(const fs::path& root, const fs::path& file, std::optional<std::int64_t> pass, std::string& why) {
        auto st = stat_file(file);
        lookup_->reset();
        lookup_->bind(1, file.string());
        auto row = NUV_TRY(lookup_->step());
        std::int64_t id = 0;
        std::string stored_hash;
        if (row) {
            id = lookup_->integer(0);
            stored_hash = lookup_->text(1);
            const bool removed = lookup_->integer(4) != 0;
            const bool same = st && lookup_->integer(2) == st->size && lookup_->integer(3) == st->modified_ns &&
                              st->modified_ns != 0;
            lookup_->reset();
            if (removed || same) {
                // Unchanged, or removed by the user (it stays out until restored): seen in this pass.
                if (pass) {
                    mark_->reset();
                    mark_->bind_all(id, *pass);
                    NUV_TRY(mark_->run());
                }
                return removed ? Outcome::KeptOut : Outcome::Reused;
            }
        }
        lookup_->reset();
        if (!st) {
            // Gone since it was listed (a retry of a file removed meanwhile): no failure of its own.
            unfail_->reset();
            unfail_->bind(1, file.string());
            NUV_TRY(unfail_->run());
            return Outcome::Gone;
        }
        Result<std::string> body = file_text(file, static_cast<std::uint64_t>(st->size));
        if (!body) {
            why = error_to_string(body.error());
            failed_->reset();
            failed_->bind_all(file.string(), root.string(), why);
            pass ? failed_->bind(4, *pass) : failed_->bind_null(4);
            NUV_TRY(failed_->run());
            // A file indexed before keeps its entry (its text was readable then); it is seen in this pass.
            if (id && pass) {
                mark_->reset();
                mark_->bind_all(id, *pass);
                NUV_TRY(mark_->run());
            }
            return Outcome::Failed;
        }
        // A time stamp this fresh may not tell a later change apart: 0 makes the next pass read the file again.
        const std::int64_t modified_ns = st->modified_ns > now_ns() - RACY_NS ? 0 : st->modified_ns;
        const std::int64_t modified_ms = st->modified_ns / 1'000'000;
        const std::string hash = content_hash(*body);
        unfail_->reset();
        unfail_->bind(1, file.string());
        NUV_TRY(unfail_->run());
        if (id && hash == stored_hash) {
            touch_->reset();
            touch_->bind_all(id, st->size, modified_ns, modified_ms);
            pass ? touch_->bind(5, *pass) : touch_->bind_null(5);
            NUV_TRY(touch_->run());
            return Outcome::Reused;
        }
        const bool html = lower_extension(file) == ".html" || lower_extension(file) == ".htm";
        std::vector<Passage> passages = split_passages(*body, html);
        // The file's name is searched with its first passage.
        if (!passages.empty()) {
            std::string& trail = passages.front().trail;
            trail = client::utf8_lossy(file.filename().string()) + (trail.empty() ? "" : "\n") + trail;
        }
        if (id) {
            for (auto* s : {&unindex_, &unrow_}) {
                (*s)->reset();
                (*s)->bind(1, id);
                NUV_TRY((*s)->run());
            }
        }
        // The passages' ids follow the highest in use, so the document names them as a run.
        next_id_->reset();
        NUV_TRY(next_id_->step());
        const std::int64_t first = next_id_->integer(0);
        next_id_->reset();
        const std::int64_t count = static_cast<std::int64_t>(passages.size());
        auto bind_range = [&](Statement& s, int at) {
            if (count) s.bind(at, first).bind(at + 1, first + count - 1);
            else s.bind_null(at).bind_null(at + 1);
        };
        if (id) {
            update_->reset();
            update_->bind_all(id, hash, modified_ms, st->size, modified_ns);
            pass ? update_->bind(6, *pass) : update_->bind_null(6);
            bind_range(*update_, 7);
            NUV_TRY(update_->run());
        } else {
            insert_->reset();
            insert_->bind_all(root.string(), file.string(), file.filename().string(), hash, modified_ms, st->size, modified_ns);
            pass ? insert_->bind(8, *pass) : insert_->bind_null(8);
            bind_range(*insert_, 9);
            NUV_TRY(insert_->run());
            id = db_->last_insert_id();
        }
        std::int64_t passage_id = first;
        for (const Passage& p : passages) {
            row_->reset();
            row_->bind_all(passage_id, id, p.start_line, p.end_line, p.start_byte, p.end_byte, p.heading, p.content, p.trail);
            NUV_TRY(row_->run());
            fts_->reset();
            fts_->bind_all(passage_id, p.heading, p.content, p.trail);
            NUV_TRY(fts_->run());
            ++passage_id;
        }
        return Outcome::Updated;
    }

private:
    explicit FileIndexer(Database& db) : db_(&db) {}
    Database* db_;
    std::optional<Statement> lookup_, mark_, touch_, next_id_, unindex_, unrow_, update_, insert_, row_, fts_, failed_, unfail_;
};

Result<bool> Service::Impl::index_file(const fs::path& root, const fs::path& file) {
    auto indexer = NUV_TRY(FileIndexer::prepare(db));
    NUV_TRY(db.exec("SAVEPOINT index_file"));
    std::string why;
    auto outcome = indexer.index(root, file, std::nullopt, why);
    if (!outcome) {
        db.exec("ROLLBACK TO index_file");
        db.exec("RELEASE index_file");
        return fail(outcome.error());
    }
    NUV_TRY(db.exec("RELEASE index_file"));
    if (*outcome == FileIndexer::Outcome::Failed) return fail(why);
    return *outcome == FileIndexer::Outcome::Updated;
}

// ---------------------------------------------------------------------------------------------------------------
// The queue and the thread

void Service::Impl::index_later(IndexJob job) {
    {
        std::lock_guard lock(index_mutex);
        const auto full = [](const IndexJob& j) { return !j.retry_only && !j.changes_only(); };
        // A full pass of a folder already waiting covers this job; a full pass replaces the folder's waiting
        // retry and changes; changes join the changes that wait, a retry the retry.
        bool quiet = job.quiet;
        for (auto& waiting : queue)
            if (waiting.root == job.root && full(waiting)) {
                waiting.quiet = waiting.quiet && quiet;
                return;
            }
        if (full(job)) {
            for (const auto& waiting : queue)
                if (waiting.root == job.root) quiet = quiet && waiting.quiet;
            // In the place of the folder's first waiting job, which it replaces with the others.
            job.quiet = quiet;
            std::deque<IndexJob> next;
            bool placed = false;
            for (auto& waiting : queue) {
                if (waiting.root != job.root) next.push_back(std::move(waiting));
                else if (!placed) next.push_back(std::move(job)), placed = true;
            }
            if (!placed) next.push_back(std::move(job));
            queue = std::move(next);
        } else {
            auto same = std::find_if(queue.begin(), queue.end(), [&](const IndexJob& j) {
                return j.root == job.root && j.retry_only == job.retry_only && j.changes_only() == job.changes_only();
            });
            if (same == queue.end()) {
                queue.push_back(std::move(job));
            } else {
                same->files.merge(job.files);
                same->folders.merge(job.folders);
                same->quiet = same->quiet && job.quiet;
            }
        }
    }
    index_wake.notify_all();
}

void Service::Impl::cancel_index(const fs::path& root) {
    std::lock_guard lock(index_mutex);
    std::erase_if(queue, [&](const IndexJob& j) { return j.root == root; });
    if (running_root && *running_root == root) cancel_running = true;
}

void Service::Impl::start_indexer() {
    indexer = std::thread([this] { indexer_loop(); });
}

void Service::Impl::stop_indexer() {
    {
        std::lock_guard lock(index_mutex);
        stopping = true;
    }
    index_wake.notify_all();
    if (indexer.joinable()) indexer.join();
}

void Service::Impl::indexer_loop() {
    while (true) {
        IndexJob job;
        {
            std::unique_lock lock(index_mutex);
            index_wake.wait(lock, [&] { return stopping || (!paused && !queue.empty()); });
            if (stopping) return;
            job = std::move(queue.front());
            queue.pop_front();
            // The next task takes the place of the last in one step: a poll never sees the gap between them.
            running_root = job.root;
            running = RunningTask{shown(job.root), "scanning", 0, 0, {}, {}};
            cancel_running = false;
        }
        auto r = run_job(job);
        if (!r) log_line(fmt::format("indexing {} failed: {}", job.root.string(), error_to_string(r.error())));
        {
            std::lock_guard lock(index_mutex);
            running_root.reset();
            running.reset();
        }
        // Memory the pass freed goes back to the system.
        malloc_trim(0);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// One pass

Result<void> Service::Impl::run_job(const IndexJob& job) {
    const fs::path& root = job.root;
    const std::string root_text = root.string();
    const std::int64_t started = now_ms();
    protocol::FolderIndexOptions options;
    std::set<std::string> excluded;
    std::int64_t history_id = 0;
    bool record = !job.quiet;
    {
        std::lock_guard lock(mutex);
        auto stored = folder_options(db, root);
        if (!stored) return fail(stored.error());  // removed meanwhile
        options = std::move(*stored);
        if (auto configured = settings(db)) excluded.insert(configured->excluded.begin(), configured->excluded.end());
        if (auto up = db.prepare("UPDATE roots SET status = 'indexing', error = NULL WHERE path = ?1"))
            up->bind(1, root_text).run();
        // The run is in the history from its start: one that never ends (the service was killed) shows as
        // stopped, with the files it got through.
        if (record) {
            auto h = NUV_TRY(db.prepare("INSERT INTO history(path, name, started_at, finished_at, completed, total, checked, updated, "
                                        "failed, status, error, log) VALUES(?1, ?2, ?3, ?3, 0, 0, 0, 0, 0, 'stopped', NULL, '')"));
            h.bind_all(root_text, root.filename().string(), started);
            NUV_TRY(h.run());
            history_id = db.last_insert_id();
        }
    }
    // The pass number that marks the documents seen: the run's history id, or one above the largest in use.
    std::int64_t pass = history_id;
    if (!pass) {
        std::lock_guard lock(mutex);
        auto top = NUV_TRY(db.prepare("SELECT max(coalesce((SELECT max(id) FROM history), 0), coalesce((SELECT max(pass) FROM documents), 0)) + 1"));
        NUV_TRY(top.step());
        pass = top.integer(0);
    }

    RunLog log;
    PassCounts counts;
    std::uint64_t total = 0, done = 0, removed_files = 0;
    std::optional<std::string> folder_error;
    auto trouble = [&](const fs::path& where, const std::string& why) {
        log.add(where, "failed", &why);
        if (where == root) folder_error = why;
    };
    auto set_task = [&](std::string_view stage, std::vector<std::string> files = {}) {
        std::lock_guard lock(index_mutex);
        if (!running) return;
        running->stage = std::string(stage);
        running->completed = done;
        running->total = std::max(total, done);
        running->counts = counts;
        running->files = std::move(files);
    };
    auto should_stop = [&] { return stopping.load() || cancel_running.load(); };

    // The files of the job: a walk of the folder; the files that failed before; or the files the watcher saw
    // change and a walk of the folders it saw come or go (one that is gone is no trouble).
    std::vector<fs::path> listed;
    std::deque<fs::path> walks;
    if (job.retry_only) {
        auto failed = NUV_TRY(reading([&](Database& d) -> Result<std::vector<fs::path>> {
                    auto st = NUV_TRY(d.prepare("SELECT path FROM failed_files WHERE root = ?1 ORDER BY path"));
                    st.bind(1, root_text);
                    return paths_of(st);
                }));
        listed = std::move(failed);
    } else if (job.changes_only()) {
        for (const auto& f : job.files)
            if (stat_file(f) && indexable(f, options)) listed.push_back(f);
        walks.assign(job.folders.begin(), job.folders.end());
    } else {
        walks.push_back(root);
    }
    total = listed.size();
    if (!walks.empty()) {
        // Counted first, so the task shows how far it is; then walked again to index.
        emit(protocol::IndexEvent{shown(root), 0, 0, std::string("scanning")});
        for (const auto& top : walks) {
            FolderWalk count(top, [](const fs::path&, const std::string&) {}, true, &excluded);
            while (auto f = count.next()) {
                if (should_stop()) break;
                if (indexable(*f, options)) ++total;
            }
        }
    }
    set_task("indexing");
    emit(protocol::IndexEvent{shown(root), 0, total, std::string("indexing")});

    std::optional<FolderWalk> walk;
    std::size_t listed_at = 0;
    auto next_file = [&]() -> std::optional<fs::path> {
        if (listed_at < listed.size()) return listed[listed_at++];
        while (true) {
            if (walk)
                while (auto f = walk->next())
                    if (indexable(*f, options)) return f;
            walk.reset();
            if (walks.empty()) return std::nullopt;
            const fs::path top = std::move(walks.front());
            walks.pop_front();
            if (top == root) walk.emplace(top, trouble, false, &excluded);
            else
                walk.emplace(top, [&](const fs::path& where, const std::string& why) {
                    std::error_code ec;
                    if (fs::exists(where, ec)) trouble(where, why);
                }, false, &excluded);
        }
    };

    std::optional<Error> failure;  // the database failed: the pass ends
    bool stopped = false;
    auto last_event = std::chrono::steady_clock::now();
    std::optional<fs::path> pending = next_file();
    std::size_t batches = 0;
    while (pending && !failure) {
        if (batches++ > 0) std::this_thread::sleep_for(BATCH_GAP);
        // Between batches: paused indexing waits here; a removed folder or the service's end stops the pass.
        {
            std::unique_lock lock(index_mutex);
            index_wake.wait(lock, [&] { return !paused || stopping || cancel_running; });
        }
        if (should_stop()) {
            stopped = true;
            break;
        }
        std::lock_guard lock(mutex);
        {
            auto still = db.prepare("SELECT 1 FROM roots WHERE path = ?1");
            if (!still) {
                failure = still.error();
                break;
            }
            still->bind(1, root_text);
            auto row = still->step();
            if (!row || !*row) {
                stopped = true;
                break;
            }
        }
        auto indexer = FileIndexer::prepare(db);
        if (!indexer) {
            failure = indexer.error();
            break;
        }
        if (auto r = db.exec("BEGIN IMMEDIATE"); !r) {
            failure = r.error();
            break;
        }
        const auto batch_started = std::chrono::steady_clock::now();
        struct Done {
            fs::path file;
            FileIndexer::Outcome outcome;
            std::string why;
        };
        std::vector<Done> batch;
        while (pending && batch.size() < BATCH_FILES && std::chrono::steady_clock::now() - batch_started < BATCH_TIME &&
               !should_stop()) {
            std::string why;
            if (pass_delay.count() > 0) std::this_thread::sleep_for(pass_delay);
            auto outcome = indexer->index(root, *pending, pass, why);
            if (!outcome) {
                failure = Error(fmt::format("无法索引文件：{}", shown(*pending)), outcome.error());
                break;
            }
            batch.push_back({std::move(*pending), *outcome, std::move(why)});
            pending = next_file();
        }
        Result<void> committed = failure ? Result<void>(fail(*failure)) : db.exec("COMMIT");
        if (!committed) {
            // The batch goes back as a whole: its files are indexed again by the next pass.
            db.exec("ROLLBACK");
            failure = committed.error();
            counts.failed += batch.size();
            for (const auto& d : batch) {
                const std::string why = error_to_string(committed.error());
                log.add(d.file, "failed", &why);
            }
            done += batch.size();
            break;
        }
        for (const auto& d : batch) {
            ++counts.checked;
            switch (d.outcome) {
                case FileIndexer::Outcome::Updated:
                    ++counts.updated;
                    log.add(d.file, "indexed", nullptr);
                    break;
                case FileIndexer::Outcome::Failed:
                    ++counts.failed;
                    log.add(d.file, "failed", &d.why);
                    break;
                default:
                    ++counts.reused;
                    break;
            }
        }
        done += batch.size();
        if (history_id) {
            if (auto h = db.prepare("UPDATE history SET finished_at = ?2, completed = ?3, total = ?4, checked = ?5, updated = ?6, "
                                    "failed = ?7, log = ?8 WHERE id = ?1"))
                h->bind_all(history_id, now_ms(), done, std::max(total, done), counts.checked, counts.updated, counts.failed,
                            log.text())
                    .run();
        }
        set_task("indexing", batch.empty() ? std::vector<std::string>{} : std::vector<std::string>{shown(batch.back().file)});
        if (auto now = std::chrono::steady_clock::now(); now - last_event >= EVENT_INTERVAL) {
            last_event = now;
            emit(protocol::IndexEvent{shown(root), done, std::max(total, done), std::string("indexing")});
        }
    }
    if (stopped || (should_stop() && pending)) {
        // The folder stays "indexing" when the service ends, so that its next start passes it again.
        log_line(fmt::format("the pass over {} stopped after {} of {} files", root_text, done, total));
        emit(protocol::IndexEvent{shown(root), done, std::max(total, done), std::string("stopped")});
        return {};
    }

    std::lock_guard lock(mutex);
    if (job.changes_only() && !failure) removed_files += forget_changed(root, job, pass, options);
    // A whole pass: what is gone from the folder leaves the index; a folder that could not be read at all
    // keeps what it had (a disk not mounted is not a folder emptied).
    if (!job.retry_only && !job.changes_only() && !failure && !folder_error) {
        auto gone = db.prepare("SELECT id, path FROM documents WHERE root = ?1 AND pass <> ?2");
        std::vector<std::pair<std::int64_t, fs::path>> stale;
        if (gone) {
            gone->bind(1, root_text).bind(2, pass);
            while (true) {
                auto row = gone->step();
                if (!row || !*row) break;
                stale.emplace_back(gone->integer(0), fs::path(gone->text(1)));
            }
        }
        if (!stale.empty()) {
            const bool batched = static_cast<bool>(db.exec("BEGIN IMMEDIATE"));
            for (const auto& [id, path] : stale) {
                // A file indexed meanwhile by a save is there: it stays.
                if (stat_file(path) && indexable(path, options)) continue;
                if (forget_document(id)) ++removed_files;
            }
            if (batched && !db.exec("COMMIT")) db.exec("ROLLBACK");
        }
        if (auto forget = db.prepare("DELETE FROM failed_files WHERE root = ?1 AND pass <> ?2"))
            forget->bind(1, root_text).bind(2, pass).run();
    }
    std::uint64_t failed_now = counts.failed;
    if (auto st = db.prepare("SELECT count(*) FROM failed_files WHERE root = ?1")) {
        st->bind(1, root_text);
        if (auto row = st->step(); row && *row) failed_now = static_cast<std::uint64_t>(st->integer(0));
    }
    std::string status = "ready";
    std::optional<std::string> error;
    if (failure) {
        status = "error";
        error = error_to_string(*failure);
    } else if (folder_error) {
        status = "error";
        error = *folder_error;
    } else if (failed_now > 0) {
        std::uint64_t indexed = 0;
        if (auto st = db.prepare("SELECT count(*) FROM documents WHERE root = ?1 AND removed = 0")) {
            st->bind(1, root_text);
            if (auto row = st->step(); row && *row) indexed = static_cast<std::uint64_t>(st->integer(0));
        }
        status = indexed > 0 ? "partial" : "error";
        error = fmt::format("{} 个文件无法索引", failed_now);
    }
    if (auto up = db.prepare("UPDATE roots SET status = ?2, error = ?3 WHERE path = ?1")) up->bind(1, root_text).bind(2, status).bind(3, error).run();
    const bool changed = counts.updated || counts.failed || removed_files || failure || folder_error;
    if (!history_id && changed) {
        if (auto h = db.prepare("INSERT INTO history(path, name, started_at, finished_at, completed, total, checked, updated, "
                                "failed, status, error, log) VALUES(?1, ?2, ?3, ?3, 0, 0, 0, 0, 0, 'stopped', NULL, '')")) {
            h->bind_all(root_text, root.filename().string(), started);
            if (h->run()) history_id = db.last_insert_id();
        }
    }
    if (history_id) {
        if (auto h = db.prepare("UPDATE history SET finished_at = ?2, completed = ?3, total = ?4, checked = ?5, updated = ?6, "
                                "failed = ?7, status = ?8, error = ?9, log = ?10 WHERE id = ?1")) {
            h->bind_all(history_id, now_ms(), done, std::max(total, done), counts.checked, counts.updated, counts.failed,
                        failed_now > 0 && status == "ready" ? std::string("partial") : status);
            h->bind(9, error).bind(10, log.text());
            h->run();
        }
    }
    if (changed || record) {
        log_line(fmt::format("indexed {}: {} files checked, {} indexed, {} failed, {} removed ({})", root_text, counts.checked,
                             counts.updated, counts.failed, removed_files, status));
    }
    emit(protocol::IndexEvent{shown(root), done, std::max(total, done), std::string("ready")});
    if (changed) emit(protocol::service_event::DataChanged{});
    if (history_id) emit(protocol::service_event::HistoryChanged{});
    return {};
}

std::uint64_t Service::Impl::forget_changed(const fs::path& root, const IndexJob& job, std::int64_t pass,
                                            const protocol::FolderIndexOptions& options) {
    std::vector<std::pair<std::int64_t, fs::path>> gone;
    auto lookup = db.prepare("SELECT id FROM documents WHERE path = ?1");
    for (const auto& f : job.files) {
        if (stat_file(f) && indexable(f, options)) continue;
        if (auto unfail = db.prepare("DELETE FROM failed_files WHERE path = ?1")) unfail->bind(1, f.string()).run();
        if (!lookup) continue;
        lookup->reset();
        lookup->bind(1, f.string());
        if (auto row = lookup->step(); row && *row) gone.emplace_back(lookup->integer(0), f);
    }
    // What a walked folder held before and this job did not see (a folder moved away or removed: all of it).
    for (const auto& folder : job.folders) {
        const std::string prefix = folder.string() + "/";
        auto st = db.prepare("SELECT id, path FROM documents WHERE root = ?1 AND pass <> ?2 AND substr(path, 1, length(?3)) = ?3");
        if (!st) continue;
        st->bind(1, root.string()).bind(2, pass).bind(3, prefix);
        while (true) {
            auto row = st->step();
            if (!row || !*row) break;
            fs::path p(st->text(1));
            if (!stat_file(p) || !indexable(p, options)) gone.emplace_back(st->integer(0), std::move(p));
        }
        if (auto unfail = db.prepare("DELETE FROM failed_files WHERE root = ?1 AND pass <> ?2 AND substr(path, 1, length(?3)) = ?3"))
            unfail->bind(1, root.string()).bind(2, pass).bind(3, prefix).run();
    }
    if (gone.empty()) return 0;
    std::uint64_t forgotten = 0;
    const bool batched = static_cast<bool>(db.exec("BEGIN IMMEDIATE"));
    for (const auto& [id, path] : gone)
        if (forget_document(id)) ++forgotten;
    if (batched && !db.exec("COMMIT")) db.exec("ROLLBACK");
    return forgotten;
}

// ---------------------------------------------------------------------------------------------------------------
// Watching

Service::Impl::~Impl() {
    {
        std::lock_guard lock(watch_mutex);
        watcher.reset();
    }
    stop_indexer();
}

void Service::Impl::follow_settings(const protocol::Settings& s) {
    auto paths = reading([&](Database& d) { return root_paths(d); });
    std::set<std::string> excluded(s.excluded.begin(), s.excluded.end());
    std::lock_guard lock(watch_mutex);
    if (!s.watch) {
        if (watcher) log_line("the folders are no longer watched");
        watcher.reset();
        return;
    }
    const bool starting = !watcher;
    if (starting) {
        watcher = std::make_unique<FolderWatcher>(
            [this](FolderChanges changes) {
                IndexJob job{changes.root, false, true, {}, {}};
                if (!changes.everything) {
                    job.files = std::move(changes.files);
                    job.folders = std::move(changes.folders);
                }
                index_later(std::move(job));
            },
            excluded, std::chrono::milliseconds(std::clamp<std::uint64_t>(s.runtime.watch_debounce_ms, 10, 1000)),
            std::chrono::milliseconds(std::clamp<std::uint64_t>(s.runtime.watch_max_delay_ms, 50, 1500)));
    } else {
        watcher->set_excluded(std::move(excluded));
    }
    if (!paths) return;
    for (const auto& p : *paths) watcher->watch(p);
    // Turned on again: what changed while nothing watched is caught up with.
    if (starting && !opening)
        for (const auto& p : *paths) index_later({p, false, true});
    if (starting) log_line(fmt::format("watching {} folders", paths->size()));
}

void Service::Impl::watch_root(const fs::path& root, bool on) {
    std::lock_guard lock(watch_mutex);
    if (!watcher) return;
    if (on) watcher->watch(root);
    else watcher->forget(root);
}

// ---------------------------------------------------------------------------------------------------------------
// The status

Result<protocol::IndexStatus> Service::Impl::index_status(Database& d) {
    protocol::IndexStatus st;
    st.paused = paused.load();
    {
        std::lock_guard lock(index_mutex);
        if (running) {
            protocol::IndexTask task;
            task.path = running->path;
            task.stage = running->stage;
            task.completed = running->completed;
            task.total = running->total;
            task.summary = protocol::IndexSummary{running->counts.checked, running->counts.reused, running->counts.updated,
                                                  running->counts.failed};
            task.files = running->files;
            st.tasks.push_back(std::move(task));
        }
    }
    auto count = d.prepare("SELECT count(*) FROM failed_files");
    if (!count) return fail(count.error());
    NUV_TRY(count->step());
    st.failed_files = static_cast<std::uint64_t>(count->integer(0));
    if (st.failed_files) {
        auto list = NUV_TRY(d.prepare("SELECT path, root, error FROM failed_files ORDER BY root, path LIMIT ?1"));
        list.bind(1, LISTED_FAILURES);
        while (true) {
            auto r = NUV_TRY(list.step());
            if (!r) break;
            st.failed_documents.push_back({shown(list.text(0)), shown(list.text(1)), client::utf8_lossy(list.text(2))});
        }
    }
    return st;
}

}  // namespace nuv::standin
