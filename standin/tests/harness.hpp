#pragma once
// A stand-in started as a real process in a temporary data directory, and a client driving it.

#include "client/connection.hpp"
#include "client/endpoint.hpp"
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

    // Starts "service serve" and waits until its record is there.
    void start(const std::optional<std::string>& scenario = {}) {
        auto started = platform::spawn_detached({NUV_STANDIN_EXE, {"service", "serve"}, env(scenario), std::nullopt},
                                                [](std::string) {});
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

inline Result<protocol::Output> request(Runtime& rt, const std::shared_ptr<client::ServiceClient>& c,
                                        protocol::Operation op, std::chrono::seconds limit = 30s) {
    return rt.run(client::send_request(c, std::move(op), limit));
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

}  // namespace nuv::standin::testing
