#pragma once
// Helpers of the client's tests: a temporary folder, environment variables set for one test, and running
// a coroutine to its end on a small pool.

#include "platform/tests/env.hpp"

#include <asio.hpp>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace nuv::client::fixture {

class TempDir {
public:
    TempDir() {
        static int n = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("nuv-client-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

using platform::testing::Env;

// A connected pair of loopback sockets, sending without coalescing like the service's connection.
struct SocketPair {
    asio::ip::tcp::socket a, b;
    explicit SocketPair(asio::io_context& io) : a(io), b(io) {
        asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        a.connect(acceptor.local_endpoint());
        b = acceptor.accept();
        a.set_option(asio::ip::tcp::no_delay(true));
        b.set_option(asio::ip::tcp::no_delay(true));
    }
};

// An io_context run by a few threads for as long as the object lives.
class Runtime {
public:
    explicit Runtime(int threads = 3) : guard_(asio::make_work_guard(io_)) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~Runtime() {
        guard_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    asio::io_context& io() { return io_; }
    asio::any_io_executor executor() { return io_.get_executor(); }

    // Runs the coroutine on the pool and waits for its result.
    template <class T>
    T run(asio::awaitable<T> task) {
        std::promise<T> done;
        auto f = done.get_future();
        asio::co_spawn(io_, std::move(task), [&done](std::exception_ptr e, auto... value) {
            if (e) return done.set_exception(e);
            if constexpr (sizeof...(value) == 0) {
                done.set_value();
            } else {
                done.set_value(std::move(value)...);
            }
        });
        return f.get();
    }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

}  // namespace nuv::client::fixture
