// The stand-in service at the scale of a real library, against SQLite's FTS5 used directly with the same
// tokenizer and the same passages:
//  (a) add and index a folder of generated documents (by default 20,000 files, about 152 MB);
//  (b) questions ("run_query" over the client, answer events included) against the same match, ranked by bm25,
//      the best 8 read and all matches counted, straight from SQLite;
//  (c) entry search ("search_entries") against the same file-name filter straight from SQLite;
//  (d) the stand-in's resident memory after the questions;
//  (e) quick searches and index status reads sent on a second connection every 100 ms while a folder pass
//      of the corpus runs, their latency (p50, p95, max) against the same search straight from SQLite;
//  (f) the stand-in's peak memory over a pass of many small files (by default 25,000 and 100,000: the
//      slope per file and the peak at the larger count).
// Each figure is interleaved with its baseline. The corpus is generated once under the work directory and
// kept there for later runs (delete the directory when done).
//
// nuv_standin_bench [--nuv PATH] [--work DIR] [--files N] [--rounds R] [--questions Q] [--entries E]
//                   [--memory-files N,M] [--only a,b,c,d,e,f]

#include "client/connection.hpp"
#include "client/endpoint.hpp"
#include "platform/process/process.hpp"
#include "protocol/documents.hpp"
#include "protocol/index_status.hpp"
#include "protocol/operation.hpp"
#include "protocol/output.hpp"
#include "protocol/query.hpp"
#include "standin/service_impl.hpp"
#include "standin/database.hpp"

#include <asio.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <atomic>
#include <future>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace nuv;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace op = protocol::operation;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// A failure ends the run through main, so that the stand-in started for it is stopped.
[[noreturn]] void die(const std::string& what) { throw std::runtime_error(what); }

template <class T>
T check(Result<T> r, std::string_view what) {
    if (!r) die(fmt::format("{}: {}", what, error_to_string(r.error())));
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// ---- the corpus: Markdown files of words drawn with a Zipf-like law, every tenth paragraph Chinese

struct Words {
    std::vector<std::string> latin;
    std::vector<std::string> cjk;  // single characters
    std::vector<double> cumulative;

    explicit Words(std::mt19937_64& rng) {
        static const char* syllables[] = {"ka", "to", "ri", "men", "sa", "lo", "ve", "dan", "qu", "ex", "ph", "or",
                                          "in", "at", "el", "um", "tra", "bi", "no", "gra", "sti", "chu", "wel", "ix"};
        std::uniform_int_distribution<int> parts(1, 4), pick(0, 23);
        while (latin.size() < 30000) {
            std::string w;
            for (int i = parts(rng); i > 0 || w.size() < 3; --i) w += syllables[pick(rng)];
            latin.push_back(std::move(w));
        }
        double sum = 0;
        for (std::size_t i = 0; i < latin.size(); ++i) cumulative.push_back(sum += 1.0 / static_cast<double>(i + 1));
        for (auto& c : cumulative) c /= sum;
        for (char32_t c = 0x4e00; cjk.size() < 2000; c += 3) {
            std::string s;
            s += static_cast<char>(0xe0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            s += static_cast<char>(0x80 | (c & 0x3f));
            cjk.push_back(std::move(s));
        }
    }
    const std::string& word(std::mt19937_64& rng) const {
        double u = std::uniform_real_distribution<double>(0, 1)(rng);
        auto at = std::lower_bound(cumulative.begin(), cumulative.end(), u) - cumulative.begin();
        return latin[std::min<std::size_t>(static_cast<std::size_t>(at), latin.size() - 1)];
    }
    // A word of middling frequency, as questions and file names use them.
    const std::string& middling(std::mt19937_64& rng) const {
        return latin[std::uniform_int_distribution<std::size_t>(30, 3000)(rng)];
    }
    const std::string& character(std::mt19937_64& rng) const {
        // Chinese text repeats its common characters: a narrow range most of the time.
        std::size_t n = std::uniform_int_distribution<int>(0, 9)(rng) < 8 ? 200 : cjk.size();
        return cjk[std::uniform_int_distribution<std::size_t>(0, n - 1)(rng)];
    }
};

std::string paragraph(const Words& w, std::mt19937_64& rng) {
    std::string out;
    if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) {
        for (int n = std::uniform_int_distribution<int>(40, 200)(rng); n > 0; --n) {
            out += w.character(rng);
            if (n % 23 == 0) out += "，";
        }
        return out + "。";
    }
    int n = std::uniform_int_distribution<int>(30, 130)(rng);
    for (int i = 0; i < n; ++i) {
        if (i) out += i % 17 == 0 ? ".\n" : " ";
        out += w.word(rng);
    }
    return out + ".";
}

struct Corpus {
    fs::path folder;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

Corpus make_corpus(const fs::path& work, std::uint64_t files, const Words& w) {
    Corpus c{work / fmt::format("corpus-{}", files), files, 0};
    const fs::path done = work / fmt::format("corpus-{}.done", files);
    if (fs::exists(done)) {
        std::ifstream(done) >> c.bytes;
        return c;
    }
    fs::remove_all(c.folder);
    std::mt19937_64 rng(files);
    for (std::uint64_t i = 0; i < files; ++i) {
        fs::path dir = c.folder / fmt::format("topic-{:03}", i % 100);
        if (i < 100) fs::create_directories(dir);
        std::string name = fmt::format("{}-{}-{:05}.md", w.middling(rng), w.middling(rng), i);
        std::string text = fmt::format("# {}\n\n", w.middling(rng));
        std::size_t target = std::uniform_int_distribution<std::size_t>(2500, 12700)(rng);
        while (text.size() < target) {
            if (std::uniform_int_distribution<int>(0, 5)(rng) == 0) text += fmt::format("## {} {}\n\n", w.word(rng), w.word(rng));
            text += paragraph(w, rng) + "\n\n";
        }
        std::ofstream(dir / name, std::ios::binary) << text;
        c.bytes += text.size();
    }
    std::ofstream(done) << c.bytes;
    return c;
}

// Many small files (about 0.6 to 1.6 KB, 100 subfolders), for the memory of a pass: it grows with the number
// of files, not with their size.
Corpus make_small_corpus(const fs::path& work, std::uint64_t files, const Words& w) {
    Corpus c{work / fmt::format("small-{}", files), files, 0};
    const fs::path done = work / fmt::format("small-{}.done", files);
    if (fs::exists(done)) {
        std::ifstream(done) >> c.bytes;
        return c;
    }
    fs::remove_all(c.folder);
    std::mt19937_64 rng(files + 1);
    for (std::uint64_t i = 0; i < files; ++i) {
        fs::path dir = c.folder / fmt::format("topic-{:03}", i % 100);
        if (i < 100) fs::create_directories(dir);
        std::string text = fmt::format("# {}\n\n", w.middling(rng));
        std::size_t target = std::uniform_int_distribution<std::size_t>(600, 1600)(rng);
        while (text.size() < target) text += paragraph(w, rng) + "\n\n";
        std::ofstream(dir / fmt::format("{}-{:06}.md", w.middling(rng), i), std::ios::binary) << text;
        c.bytes += text.size();
    }
    std::ofstream(done) << c.bytes;
    return c;
}

// ---- the baseline: SQLite's FTS5 straight, the same passages and tokenizer

struct Direct {
    standin::Database db;

    static Direct index(const fs::path& file, const Corpus& corpus) {
        fs::remove(file);
        fs::remove(file.string() + "-wal");
        fs::remove(file.string() + "-shm");
        Direct d{check(standin::open_database(file), "open the baseline")};
        check(d.db.exec("PRAGMA journal_mode=WAL;"
                        "CREATE TABLE files(path TEXT PRIMARY KEY, name TEXT NOT NULL, modified_ms INTEGER NOT NULL);"
                        "CREATE VIRTUAL TABLE t USING fts5(heading, content, tokenize='trigram');"),
              "baseline schema");
        std::vector<fs::path> found;
        for (const auto& e : fs::recursive_directory_iterator(corpus.folder))
            if (e.is_regular_file()) found.push_back(e.path());
        std::sort(found.begin(), found.end());
        auto file_row = check(d.db.prepare("INSERT INTO files(path, name, modified_ms) VALUES(?1, ?2, ?3)"), "prepare");
        auto passage = check(d.db.prepare("INSERT INTO t(heading, content) VALUES(?1, ?2)"), "prepare");
        for (std::size_t i = 0; i < found.size(); ++i) {
            if (i % 256 == 0) check(d.db.exec(i ? "COMMIT; BEGIN" : "BEGIN"), "batch");
            std::ifstream in(found[i], std::ios::binary);
            std::string body((std::istreambuf_iterator<char>(in)), {});
            file_row.reset();
            file_row.bind_all(found[i].string(), found[i].filename().string(), std::int64_t{0});
            check(file_row.run(), "insert file");
            for (const auto& p : standin::split_passages(body, false)) {
                passage.reset();
                passage.bind_all(p.heading, p.content);
                check(passage.run(), "insert passage");
            }
        }
        check(d.db.exec("COMMIT"), "commit");
        return d;
    }

    // The rows of a query of one text parameter, each column `read` read as text.
    std::uint64_t rows(const char* sql, const std::string& parameter, int read) {
        auto st = check(db.prepare(sql), "prepare");
        st.bind(1, parameter);
        std::uint64_t n = 0;
        while (check(st.step(), sql)) n += st.text(read).size() > 0;
        return n;
    }

    // The best 8 passages for the match, with their text, and the number of all that match.
    std::uint64_t question(const std::string& match) {
        return rows("SELECT rowid, heading, content, bm25(t) FROM t WHERE t MATCH ?1 ORDER BY bm25(t) LIMIT 8", match, 2) +
               rows("SELECT count(*) FROM t WHERE t MATCH ?1", match, 0);
    }

    // A quick search's page: the best 20 passages with their text, and the number of all that match.
    std::uint64_t quick(const std::string& match) {
        return rows("SELECT rowid, heading, content, bm25(t) FROM t WHERE t MATCH ?1 ORDER BY bm25(t) LIMIT 20", match, 2) +
               rows("SELECT count(*) FROM t WHERE t MATCH ?1", match, 0);
    }

    // Every file whose name holds the word, in path order.
    std::uint64_t entries(const std::string& word) {
        return rows("SELECT path, name, modified_ms FROM files WHERE instr(lower(name), ?1) > 0 ORDER BY path", word, 0);
    }
};

// ---- the stand-in, a process of its own driven through the client

class Served {
public:
    Served(fs::path program, fs::path root) : program_(std::move(program)), root_(std::move(root)) {
        fs::remove_all(root_);
        fs::create_directories(root_ / "data");
        std::vector<std::pair<std::string, std::string>> env{{"NUV_DATA_DIR", (root_ / "data").string()},
                                                             {"XDG_DATA_HOME", (root_ / "xdg").string()},
                                                             {"NUV_STANDIN_SCENARIO", ""}};
        check(platform::spawn_detached({program_.string(), {"service", "serve"}, env, std::nullopt}, [](std::string) {}),
              "start the stand-in");
        for (int i = 0; i < 400 && !fs::exists(root_ / "data" / client::ENDPOINT_FILE); ++i) std::this_thread::sleep_for(25ms);
        auto record = client::read_endpoint(root_ / "data");
        if (!record || !*record) die("the stand-in wrote no connection record");
        pid_ = (*record)->pid;
        client_ = check(run(client::connect_service(root_ / "data")), "connect to the stand-in");
        if (!client_) die("could not connect to the stand-in");
    }
    ~Served() {
        client_.reset();
        if (pid_) ::kill(static_cast<pid_t>(pid_), SIGKILL);
        for (int i = 0; i < 200 && platform::pid_alive(pid_); ++i) std::this_thread::sleep_for(10ms);
        io_.stop();
        thread_.join();
        fs::remove_all(root_);
    }

    protocol::Output request(protocol::Operation op, std::chrono::seconds limit = 60s) {
        return check(run(client::send_request(client_, std::move(op), limit)), "request");
    }

    // Another connection to the same service, as a second window or the browser would hold.
    std::shared_ptr<client::ServiceClient> connect() {
        auto c = check(run(client::connect_service(root_ / "data")), "connect to the stand-in");
        if (!c) die("could not connect to the stand-in");
        return c;
    }
    Result<protocol::Output> request_on(const std::shared_ptr<client::ServiceClient>& c, protocol::Operation op,
                                        std::chrono::seconds limit = 30s) {
        return run(client::send_request(c, std::move(op), limit));
    }

    // Adds the folder and waits until its pass has ended (the reply of "add_root" comes at once or after the
    // pass, depending on the service); the folder as listed then.
    protocol::Root add_and_wait(const fs::path& folder) {
        request(op::AddRoot{folder.string()}, 3600s);
        return wait_indexed();
    }
    protocol::Root wait_indexed() {
        while (true) {
            auto out = request(op::ListRoots{});
            auto* roots = std::get_if<std::vector<protocol::Root>>(&out);
            if (!roots || roots->size() != 1) die("the stand-in lists no folder");
            const auto& r = roots->front();
            if (r.status != "pending" && r.status != "indexing") return r;
            std::this_thread::sleep_for(20ms);
        }
    }

    // Resident and peak memory of the process, in MiB.
    std::pair<double, double> memory() const {
        std::ifstream in(fmt::format("/proc/{}/status", pid_));
        double rss = 0, peak = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("VmRSS:")) rss = std::atof(line.c_str() + 6) / 1024;
            if (line.starts_with("VmHWM:")) peak = std::atof(line.c_str() + 6) / 1024;
        }
        return {rss, peak};
    }

private:
    template <class T>
    T run(asio::awaitable<T> task) {
        return asio::co_spawn(io_, std::move(task), asio::use_future).get();
    }
    fs::path program_, root_;
    std::uint32_t pid_ = 0;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(io_);
    std::thread thread_{[this] { io_.run(); }};
    std::shared_ptr<client::ServiceClient> client_;
};

// The stand-in's and the baseline's run of step `i`, each timed in milliseconds; which goes first alternates.
template <class F, class G>
void in_turn(int i, std::vector<double>& served_ms, F&& served, std::vector<double>& direct_ms, G&& direct) {
    for (int side = 0; side < 2; ++side) {
        const bool stand_in = (side == 0) == (i % 2 == 0);
        auto start = Clock::now();
        stand_in ? served() : direct();
        (stand_in ? served_ms : direct_ms).push_back(seconds(Clock::now() - start) * 1e3);
    }
}

struct Options {
    fs::path nuv = NUV_STANDIN_EXE;
    fs::path work = NUV_BENCH_WORK;
    std::uint64_t files = 20000;
    int rounds = 2;
    int questions = 600;
    int entries = 200;
    std::vector<std::uint64_t> memory_files{25000, 100000};
    std::string only = "abcdef";
};

Options options(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view k = argv[i];
        if (k == "--nuv") o.nuv = argv[i + 1];
        else if (k == "--work") o.work = fs::absolute(argv[i + 1]);
        else if (k == "--files") o.files = std::strtoull(argv[i + 1], nullptr, 10);
        else if (k == "--rounds") o.rounds = std::atoi(argv[i + 1]);
        else if (k == "--questions") o.questions = std::atoi(argv[i + 1]);
        else if (k == "--entries") o.entries = std::atoi(argv[i + 1]);
        else if (k == "--memory-files") {
            o.memory_files.clear();
            for (std::string_view v = argv[i + 1]; !v.empty();) {
                auto comma = v.find(',');
                o.memory_files.push_back(std::strtoull(std::string(v.substr(0, comma)).c_str(), nullptr, 10));
                v = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
            }
        } else if (k == "--only") {
            o.only.clear();
            for (char ch : std::string_view(argv[i + 1]))
                if (ch != ',') o.only += ch;
        }
        else die(fmt::format("unknown option {}", k));
    }
    return o;
}

// (e): while a pass over the corpus runs on one connection, a quick search or an index status read goes out on
// a second one every 100 ms (in turn), each timed until its reply; a request that fails (the client's limit
// is 30 s) counts at 30 s. The baseline is the same quick search straight from SQLite's FTS5, idle.
void concurrent(const Options& o, const Corpus& corpus, const Words& words, std::mt19937_64& rng, Direct& direct) {
    Served served(o.nuv, o.work / "served-concurrent");
    auto second = served.connect();
    std::atomic<bool> done{false};
    auto pass = std::async(std::launch::async, [&] {
        auto root = served.add_and_wait(corpus.folder);
        done = true;
        return root;
    });
    std::vector<double> quick_ms, status_ms, all_ms, direct_ms;
    std::uint64_t failures = 0, over_second = 0, probes = 0;
    auto next = Clock::now();
    for (int i = 0; !done; ++i) {
        std::this_thread::sleep_until(next);
        next += 100ms;
        if (done) break;
        const bool search = i % 2 == 0;
        const std::string word = words.middling(rng);
        auto start = Clock::now();
        Result<protocol::Output> r = search ? served.request_on(second, op::SearchQuick{"probe", word, {}, 1})
                                            : served.request_on(second, op::GetIndexStatus{});
        double ms = seconds(Clock::now() - start) * 1e3;
        if (!r) {
            ++failures;
            ms = 30000;
        }
        ++probes;
        if (ms > 1000) ++over_second;
        (search ? quick_ms : status_ms).push_back(ms);
        all_ms.push_back(ms);
        if (search) {
            const std::string match = standin::match_expression(standin::query_terms(word));
            auto d = Clock::now();
            direct.quick(match);
            direct_ms.push_back(seconds(Clock::now() - d) * 1e3);
        }
        if (Clock::now() > next) next = Clock::now();
    }
    auto root = pass.get();
    if (root.count != corpus.files) die("the stand-in did not index every file");
    auto line = [](const char* what, const std::vector<double>& v) {
        std::printf("(e) %s: %zu, p50 %.1f ms, p95 %.1f ms, max %.1f ms\n", what, v.size(), percentile(v, 0.5),
                    percentile(v, 0.95), v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()));
    };
    line("quick searches during the pass", quick_ms);
    line("status reads during the pass", status_ms);
    line("all requests during the pass", all_ms);
    line("the same quick searches, FTS5 directly (idle)", direct_ms);
    std::printf("(e) %llu requests, %llu over 1 s, %llu failed; quick search p95 ratio to FTS5 directly %.2f\n",
                static_cast<unsigned long long>(probes), static_cast<unsigned long long>(over_second),
                static_cast<unsigned long long>(failures), percentile(quick_ms, 0.95) / percentile(direct_ms, 0.95));
}

// (f): the peak memory of a stand-in that indexed a folder of n small files.
double pass_peak(const Options& o, const Corpus& corpus) {
    Served served(o.nuv, o.work / "served-memory");
    auto start = Clock::now();
    auto root = served.add_and_wait(corpus.folder);
    if (root.count != corpus.files) die("the stand-in did not index every file");
    auto [rss, peak] = served.memory();
    std::printf("(f) %llu small files (%.1f MB): pass %.1f s, resident after %.0f MiB, peak %.0f MiB\n",
                static_cast<unsigned long long>(corpus.files), static_cast<double>(corpus.bytes) / 1e6,
                seconds(Clock::now() - start), rss, peak);
    return peak;
}

}  // namespace

int run(int argc, char** argv) {
    const Options o = options(argc, argv);
    auto wanted = [&](char part) { return o.only.find(part) != std::string::npos; };
    fs::create_directories(o.work);
    std::mt19937_64 rng(7);
    const Words words(rng);
    const Corpus corpus = make_corpus(o.work, o.files, words);
    std::printf("stand-in %s; %llu files, %.1f MB\n", o.nuv.c_str(), static_cast<unsigned long long>(corpus.files),
                static_cast<double>(corpus.bytes) / 1e6);

    // (a) indexing, the stand-in and the baseline in turn; the last round's indexes stay for (b) to (e).
    std::vector<double> served_index, direct_index;
    std::unique_ptr<Served> served;
    std::optional<Direct> direct;
    const bool served_needed = wanted('a') || wanted('b') || wanted('c') || wanted('d');
    for (int round = 0; round < (wanted('a') ? o.rounds : 1); ++round) {
        if (served_needed) {
            served.reset();
            served = std::make_unique<Served>(o.nuv, o.work / "served");
            auto start = Clock::now();
            auto root = served->add_and_wait(corpus.folder);
            served_index.push_back(seconds(Clock::now() - start));
            if (root.count != corpus.files) die("the stand-in did not index every file");
        }
        direct.reset();
        auto start = Clock::now();
        direct.emplace(Direct::index(o.work / "direct.sqlite", corpus));
        direct_index.push_back(seconds(Clock::now() - start));
        if (wanted('a'))
            std::printf("(a) round %d: stand-in %.1f s, FTS5 directly %.1f s, ratio %.2f\n", round + 1, served_index.back(),
                        direct_index.back(), served_index.back() / direct_index.back());
    }
    if (wanted('a'))
        std::printf("(a) add and index: stand-in median %.1f s, FTS5 directly median %.1f s, ratio %.2f\n",
                    percentile(served_index, 0.5), percentile(direct_index, 0.5),
                    percentile(served_index, 0.5) / percentile(direct_index, 0.5));
    if (wanted('a')) {
        std::uintmax_t served_size = 0, direct_size = 0;
        for (const auto& e : fs::directory_iterator(o.work / "served" / "data"))
            if (e.path().filename().string().starts_with("nuv.sqlite")) served_size += e.file_size();
        for (const char* f : {"direct.sqlite", "direct.sqlite-wal"})
            if (fs::exists(o.work / f)) direct_size += fs::file_size(o.work / f);
        std::printf("(a) database size: stand-in %.0f MB (%.2f of the text), FTS5 directly %.0f MB (%.2f of the text)\n",
                    static_cast<double>(served_size) / 1e6, static_cast<double>(served_size) / static_cast<double>(corpus.bytes),
                    static_cast<double>(direct_size) / 1e6, static_cast<double>(direct_size) / static_cast<double>(corpus.bytes));
    }

    // (b) questions, each asked of both in turn (which goes first alternates)
    if (wanted('b')) {
        std::vector<double> served_q, direct_q;
        for (int i = 0; i < o.questions; ++i) {
            std::string text;
            if (i % 10 == 9) {
                for (int k = 0; k < 8; ++k) text += words.character(rng);
            } else {
                for (int k = std::uniform_int_distribution<int>(2, 5)(rng); k > 0; --k) text += words.middling(rng) + " ";
                text += "?";
            }
            protocol::Query q;
            q.id = fmt::format("bench-{}", i);
            q.kind = "ask";
            q.question = text;
            const std::string match = standin::match_expression(standin::query_terms(text));
            in_turn(i, served_q, [&] { served->request(op::RunQuery{q}); }, direct_q, [&] { direct->question(match); });
        }
        std::printf("(b) questions: stand-in p50 %.1f ms p99 %.1f ms; FTS5 directly p50 %.1f ms p99 %.1f ms; "
                    "ratio p50 %.2f p99 %.2f\n",
                    percentile(served_q, 0.5), percentile(served_q, 0.99), percentile(direct_q, 0.5),
                    percentile(direct_q, 0.99), percentile(served_q, 0.5) / percentile(direct_q, 0.5),
                    percentile(served_q, 0.99) / percentile(direct_q, 0.99));
    }
    if (wanted('d')) {
        auto [rss, peak] = served->memory();
        std::printf("(d) stand-in memory after the pass%s: resident %.0f MiB, peak %.0f MiB\n",
                    wanted('b') ? " and the questions" : "", rss, peak);
    }

    // (c) entry search
    if (wanted('c')) {
        std::vector<double> served_e, direct_e;
        for (int i = 0; i < o.entries; ++i) {
            const std::string word = words.middling(rng);
            in_turn(i, served_e, [&] { served->request(op::SearchEntries{"entries", word, {}, 0}); }, direct_e,
                    [&] { direct->entries(word); });
        }
        std::printf("(c) entry search: stand-in p50 %.2f ms p99 %.2f ms; SQLite directly p50 %.2f ms p99 %.2f ms; "
                    "ratio p50 %.2f\n",
                    percentile(served_e, 0.5), percentile(served_e, 0.99), percentile(direct_e, 0.5),
                    percentile(direct_e, 0.99), percentile(served_e, 0.5) / percentile(direct_e, 0.5));
    }
    served.reset();

    // (e) requests answered during a pass
    if (wanted('e')) concurrent(o, corpus, words, rng, *direct);
    direct.reset();
    for (const char* f : {"direct.sqlite", "direct.sqlite-wal", "direct.sqlite-shm"}) fs::remove(o.work / f);

    // (f) memory of a pass by the number of files
    if (wanted('f')) {
        std::vector<std::pair<std::uint64_t, double>> peaks;
        for (auto n : o.memory_files) peaks.emplace_back(n, pass_peak(o, make_small_corpus(o.work, n, words)));
        if (peaks.size() >= 2) {
            const auto& [n0, p0] = peaks.front();
            const auto& [n1, p1] = peaks.back();
            const double slope = (p1 - p0) * 1024 / static_cast<double>(n1 - n0);
            std::printf("(f) peak memory slope %.3f KiB a file; at 1,000,000 files about %.0f MiB\n", slope,
                        p1 + slope * static_cast<double>(1000000 - n1) / 1024);
        }
    }
    return 0;
}

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
