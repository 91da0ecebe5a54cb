#pragma once
// A stand-in started as a real process in a temporary data directory, and a client driving it.
//
// A test names the request kinds it sends and includes the headers of the reply records it reads; the whole
// `Operation` and `Output` stay in harness.cpp, compiled once: requests travel written as JSON by their own
// record's codec (protocol::operation_json), and a reply is read through `Reply`.

#include "client/connection.hpp"
#include "client/endpoint.hpp"
#include "protocol/operation_kinds.hpp"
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
#include <type_traits>
#include <variant>
#include <vector>

namespace nuv::protocol {
struct Candidate;
}  // namespace nuv::protocol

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

// The service's reply to one request. The payload is read as the reply's own record: `get_if<T>()` is null,
// and `get<T>()` throws std::bad_variant_access, for a reply of another kind (T is one of the 37 payload types).
class Reply {
public:
    explicit Reply(protocol::Output output);
    Reply();  // the reply that carries nothing

    // The kind's wire name ("roots").
    std::string_view type() const;
    template <class T>
    const T* get_if() const;
    template <class T>
    const T& get() const {
        if (const T* p = get_if<T>()) return *p;
        throw std::bad_variant_access();
    }
    // The reply's compact JSON form, as the service writes it.
    std::string text() const;
    // The JSON value that the interface receives for it (protocol::output_to_value).
    std::expected<json::Value, std::string> value() const;
    // The whole reply, for a test that includes protocol/output.hpp.
    const protocol::Output& output() const { return *output_; }

private:
    std::shared_ptr<const protocol::Output> output_;
};

// An operation written as JSON (protocol::operation_json), or why it cannot be.
using OperationJson = std::expected<std::string, json::WriteError>;

// The request's reply as the service sends it.
Result<Reply> request_json_now(Runtime& rt, const std::shared_ptr<client::ServiceClient>& c, OperationJson op,
                               std::chrono::seconds limit = 30s);
// The same; for a request that starts folder passes (`pass`), once they have ended (a reply listing the
// folders then lists them as they are after the passes).
Result<Reply> request_json(Runtime& rt, const std::shared_ptr<client::ServiceClient>& c, OperationJson op, bool pass,
                           std::chrono::seconds limit = 30s);

// Whether the request starts folder passes, which run in the background after its reply.
template <class Op>
bool starts_pass(const Op& op) {
    namespace o = protocol::operation;
    if constexpr (std::is_same_v<Op, o::SaveFolderIndexOptions>) return op.rebuild;
    else if constexpr (std::is_same_v<Op, o::SetIndexPaused>) return !op.paused;
    else
        return std::is_same_v<Op, o::AddRoot> || std::is_same_v<Op, o::AddRootWithOptions> ||
               std::is_same_v<Op, o::ReindexAll> || std::is_same_v<Op, o::RetryFailedIndexes> ||
               std::is_same_v<Op, o::RefreshRoot>;
}

template <class Op>
Result<Reply> request_now(Runtime& rt, const std::shared_ptr<client::ServiceClient>& c, const Op& op,
                          std::chrono::seconds limit = 30s) {
    return request_json_now(rt, c, protocol::operation_json(op), limit);
}

// Sends the request now, on the runtime's thread, and gives its reply when it comes.
std::future<Result<Reply>> request_json_started(Runtime& rt, const std::shared_ptr<client::ServiceClient>& c,
                                                OperationJson op, std::chrono::seconds limit = 30s);
template <class Op>
std::future<Result<Reply>> request_started(Runtime& rt, const std::shared_ptr<client::ServiceClient>& c, const Op& op,
                                           std::chrono::seconds limit = 30s) {
    return request_json_started(rt, c, protocol::operation_json(op), limit);
}

// Waits until no folder pass runs or waits (while indexing is paused, at once).
void wait_for_index(Runtime& rt, const std::shared_ptr<client::ServiceClient>& c, std::chrono::seconds limit = 60s);

// The request's reply; for one that starts folder passes, once they have ended.
template <class Op>
Result<Reply> request(Runtime& rt, const std::shared_ptr<client::ServiceClient>& c, const Op& op,
                      std::chrono::seconds limit = 30s) {
    return request_json(rt, c, protocol::operation_json(op), starts_pass(op), limit);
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
T payload_as(const Reply& out) {
    const T* v = out.get_if<T>();
    EXPECT_TRUE(v) << "reply " << out.type();
    return v ? *v : T{};
}

// The passages a quick search for `text` finds (its first page).
std::vector<protocol::Candidate> search_hits(Served& s, const std::string& text);

}  // namespace nuv::standin::testing
