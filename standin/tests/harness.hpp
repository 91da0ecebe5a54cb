#pragma once
// A stand-in started as a real process in a temporary data directory, and a client driving it.

#include "client/connection.hpp"
#include "client/endpoint.hpp"
#include "protocol/documents.hpp"
#include "protocol/index_status.hpp"
#include "protocol/operation.hpp"
#include "protocol/output.hpp"
#include "platform/process/process.hpp"

#include <asio.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

namespace nuv::standin::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "nuv-standin-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A 1 x 1 PNG image.
inline const std::string& tiny_png() {
    static const std::string png(
        "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
        "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae" "B`\x82",
        70);
    return png;
}

// A PDF of `pages` empty pages of 200 x 100 points, with a correct cross-reference table.
inline std::string pdf_of_pages(int pages) {
    std::vector<std::string> objects;
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(3 + i) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (int i = 0; i < pages; ++i) objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>");
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto offset : offsets) {
        std::string number = std::to_string(offset);
        out += std::string(10 - number.size(), '0') + number + " 00000 n \n";
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs coroutines of the client on a thread of their own.
class Runtime {
public:
    Runtime() : guard_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
    ~Runtime() {
        guard_.reset();
        io_.stop();
        thread_.join();
    }
    template <class T>
    T run(asio::awaitable<T> task) {
        return asio::co_spawn(io_, std::move(task), asio::use_future).get();
    }
    asio::io_context& io() { return io_; }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::thread thread_;
};

class Standin {
public:
    explicit Standin(fs::path root) : root_(std::move(root)), data_(root_ / "data") { fs::create_directories(data_); }
    ~Standin() { kill(); }

    const fs::path& data() const { return data_; }
    const fs::path& root() const { return root_; }

    std::vector<std::pair<std::string, std::string>> env(const std::optional<std::string>& scenario = {}) const {
        std::vector<std::pair<std::string, std::string>> e{{"NUV_DATA_DIR", data_.string()},
                                                           {"XDG_DATA_HOME", (root_ / "xdg").string()}};
        if (scenario) {
            write_file(root_ / "scenario.json", *scenario);
            e.emplace_back("NUV_STANDIN_SCENARIO", (root_ / "scenario.json").string());
        } else {
            e.emplace_back("NUV_STANDIN_SCENARIO", "");
        }
        return e;
    }

    // Runs a CLI command of the stand-in and waits for it.
    platform::Captured cli(std::vector<std::string> args, const std::optional<std::string>& scenario = {}) const {
        auto r = platform::run_hidden_captured({NUV_STANDIN_EXE, std::move(args), env(scenario), std::nullopt}, 60s);
        EXPECT_TRUE(r.has_value()) << (r ? "" : error_to_string(r.error()));
        return r ? *r : platform::Captured{255, "", ""};
    }

    // Starts "service serve" and waits until its record is there. A `wrapper` (a program and its arguments,
    // such as prlimit's) runs it in its place.
    void start(const std::optional<std::string>& scenario = {}, std::vector<std::string> wrapper = {}) {
        platform::Command command{NUV_STANDIN_EXE, {"service", "serve"}, env(scenario), std::nullopt};
        if (!wrapper.empty()) {
            std::vector<std::string> args(wrapper.begin() + 1, wrapper.end());
            args.push_back(NUV_STANDIN_EXE);
            args.insert(args.end(), command.args.begin(), command.args.end());
            command.program = wrapper.front();
            command.args = std::move(args);
        }
        auto started = platform::spawn_detached(command, [](std::string) {});
        ASSERT_TRUE(started.has_value());
        for (int i = 0; i < 400 && !fs::exists(data_ / client::ENDPOINT_FILE); ++i) std::this_thread::sleep_for(25ms);
        ASSERT_TRUE(fs::exists(data_ / client::ENDPOINT_FILE));
        auto record = client::read_endpoint(data_);
        ASSERT_TRUE(record && *record);
        pid_ = (*record)->pid;
    }

    std::shared_ptr<client::ServiceClient> connect(Runtime& rt) {
        auto c = rt.run(client::connect_service(data_));
        EXPECT_TRUE(c.has_value()) << (c ? "" : error_to_string(c.error()));
        if (!c || !*c) return nullptr;
        return *c;
    }

    void kill() {
        if (pid_ && platform::pid_alive(pid_)) ::kill(static_cast<pid_t>(pid_), SIGKILL);
        for (int i = 0; i < 200 && pid_ && platform::pid_alive(pid_); ++i) std::this_thread::sleep_for(10ms);
        pid_ = 0;
    }
    std::uint32_t pid() const { return pid_; }

private:
    fs::path root_;
    fs::path data_;
    std::uint32_t pid_ = 0;
};

// The request's reply as the service sends it.
inline Result<protocol::Output> request_now(Runtime& rt, const std::shared_ptr<client::ServiceClient>& c,
                                            protocol::Operation op, std::chrono::seconds limit = 30s) {
    return rt.run(client::send_request(c, std::move(op), limit));
}

// Whether the request starts folder passes, which run in the background after its reply.
inline bool starts_pass(const protocol::Operation& op) {
    namespace o = protocol::operation;
    if (const auto* save = std::get_if<o::SaveFolderIndexOptions>(&op)) return save->rebuild;
    if (const auto* pause = std::get_if<o::SetIndexPaused>(&op)) return !pause->paused;
    return std::holds_alternative<o::AddRoot>(op) || std::holds_alternative<o::AddRootWithOptions>(op) ||
           std::holds_alternative<o::ReindexAll>(op) || std::holds_alternative<o::RetryFailedIndexes>(op) ||
           std::holds_alternative<o::RefreshRoot>(op);
}

// Waits until no folder pass runs or waits (while indexing is paused, at once).
inline void wait_for_index(Runtime& rt, const std::shared_ptr<client::ServiceClient>& c, std::chrono::seconds limit = 60s) {
    namespace o = protocol::operation;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        auto status = request_now(rt, c, o::GetIndexStatus{});
        auto roots = request_now(rt, c, o::ListRoots{});
        if (!status || !roots) return;
        const auto* st = std::get_if<protocol::IndexStatus>(&*status);
        const auto* listed = std::get_if<std::vector<protocol::Root>>(&*roots);
        if (!st || !listed || st->paused) return;
        bool busy = !st->tasks.empty();
        for (const auto& r : *listed) busy |= r.status == "pending" || r.status == "indexing";
        if (!busy) return;
        std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the folder passes did not end";
}

// The request's reply; for one that starts folder passes, once they have ended (a reply listing the folders
// then lists them as they are after the passes).
inline Result<protocol::Output> request(Runtime& rt, const std::shared_ptr<client::ServiceClient>& c,
                                        protocol::Operation op, std::chrono::seconds limit = 30s) {
    const bool pass = starts_pass(op);
    auto r = request_now(rt, c, std::move(op), limit);
    if (!r || !pass) return r;
    wait_for_index(rt, c);
    if (r->type() == "roots") return request_now(rt, c, protocol::operation::ListRoots{}, limit);
    return r;
}

// A stand-in serving a temporary folder, a client connected to it and that client's events.
struct Served {
    TempDir dir;
    Standin s{dir.path()};
    Runtime rt;
    std::shared_ptr<client::ServiceClient> c;
    std::optional<client::Broadcast<protocol::EventEnvelope>::Receiver> events;

    Served() {
        s.start();
        c = s.connect(rt);
        if (c) events.emplace(c->events.subscribe(rt.io().get_executor()));
    }
};

// The reply's payload of type T (a failure of the test when the reply is of another kind).
template <class T>
T payload_as(const protocol::Output& out) {
    const T* v = std::get_if<T>(&out);
    EXPECT_TRUE(v) << "reply " << out.type();
    return v ? *v : T{};
}

// The passages a quick search for `text` finds (its first page).
inline std::vector<protocol::Candidate> search_hits(Served& s, const std::string& text) {
    auto r = request_now(s.rt, s.c, protocol::operation::SearchQuick{"q", text, {}, 0});
    std::vector<protocol::Candidate> out;
    if (!r) return out;
    for (const auto& h : payload_as<protocol::QuickSearchPage>(*r).hits)
        if (const auto* c = std::get_if<protocol::Candidate>(&h)) out.push_back(*c);
    return out;
}

}  // namespace nuv::standin::testing
