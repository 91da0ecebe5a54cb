// The service client's wire and request path on loopback sockets, against the same bytes sent raw:
//  (a) a 16 MiB message through write_frame and read_frame, against the same bytes sent raw;
//  (b) the round trip of a small request through service_request, against a raw TCP echo of the same size,
//      interleaved in blocks of 50, beside the hand-over in and out alone, the same requests from a task on
//      the runtime, and the same again from a task on a runtime of one thread (where Asio's scheduler never
//      hands its reactor to another thread);
//      and the same request forwarded as a command forwards it (service_relay, its reply kept as JSON);
//  (c) 1,000 small requests in flight at once on one connection.
// Prints the figures and ratios; takes a repeat count as its argument (default 2000 round trips).

#include "client/frame_io.hpp"
#include "client/service.hpp"
#include "client/tests/peer.hpp"
#include "client/tests/support.hpp"
#include "platform/desktop/recording_desktop.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <numeric>
#include <thread>
#include <vector>

using namespace nuv;
using namespace nuv::client;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

using Pair = fixture::SocketPair;

template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
    std::promise<T> p;
    auto f = p.get_future();
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
        if (e) return p.set_exception(e);
        p.set_value(std::move(v));
    });
    return f.get();
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&] { io.run(); });

    // (a) 16 MiB message
    {
        const std::string text(16u << 20, 'x');
        protocol::Frame frame(protocol::frame::Event{protocol::EventEnvelope{std::nullopt, protocol::service_event::AppError{text}}});
        double framed = 1e9, raw = 1e9;
        for (int rep = 0; rep < 5; ++rep) {
            Pair p(io);
            auto start = Clock::now();
            auto writer = std::async(std::launch::async, [&] {
                return run(io, [&]() -> asio::awaitable<bool> { co_return bool(co_await write_frame(p.a, frame)); }());
            });
            bool ok = run(io, [&]() -> asio::awaitable<bool> {
                BufferedReader<tcp::socket> reader(p.b);
                auto f = co_await read_frame(reader);
                co_return f && *f;
            }());
            writer.get();
            framed = std::min(framed, seconds(Clock::now() - start));
            if (!ok) std::fprintf(stderr, "framed read failed\n");

            Pair q(io);
            start = Clock::now();
            std::thread raw_writer([&] { asio::write(q.a, asio::buffer(text)); });
            std::string got(text.size(), '\0');
            asio::read(q.b, asio::buffer(got));
            raw_writer.join();
            raw = std::min(raw, seconds(Clock::now() - start));
        }
        double mib = 16.0;
        std::printf("(a) 16 MiB message: framed %.0f MiB/s, raw %.0f MiB/s, framed/raw %.2f\n", mib / framed, mib / raw,
                    raw / framed);
    }

    // A peer and a connected application state for (b) and (c).
    char dir_template[] = "/tmp/nuv-bench-XXXXXX";
    std::filesystem::path dir = ::mkdtemp(dir_template);
    fixture::PeerConfig config;
    config.data_directory = dir;
    const auto& own = client_build_info();
    config.info = protocol::ServiceInfo{own.version, 2, own.build_id, own.channel, 0, "/peer", dir.string()};
    fixture::Peer peer(config);
    asio::thread_pool blocking(1);
    platform::RecordingDesktop desktop;
    auto state = std::make_shared<AppState>(desktop, dir, "/nonexistent", io.get_executor(), blocking.get_executor());
    // The connection a command finds open in the application state: the road of nearly every request.
    auto connected = run(io, connect_service(dir));
    if (!connected || !*connected) {
        std::fprintf(stderr, "could not connect to the peer\n");
        return 1;
    }
    state->set_service(*connected);
    // A second runtime of one thread with its own connection: the same road without the multi-threaded
    // scheduler's hand-overs, for comparison only.
    asio::io_context io_single(1);
    auto guard_single = asio::make_work_guard(io_single);
    std::thread single_thread([&] { io_single.run(); });
    auto state_single =
        std::make_shared<AppState>(desktop, dir, "/nonexistent", io_single.get_executor(), blocking.get_executor());
    auto connected_single = run(io_single, connect_service(dir));
    if (!connected_single || !*connected_single) {
        std::fprintf(stderr, "could not connect to the peer\n");
        return 1;
    }
    state_single->set_service(*connected_single);
    auto request_ok = [](const CommandResult& r) {
        if (!r) {
            std::fprintf(stderr, "request failed: %s\n", r.error().c_str());
            std::exit(1);
        }
    };

    // (b) round trip: one small request, against a raw echo of the request's size
    {
        std::string request_lines = encode_frame(protocol::Frame(protocol::frame::Request{new_request_id(), protocol::operation::Info{}})).value();
        std::vector<double> framed, relayed, raw, hop, inside, single;
        Pair p(io);
        std::thread echo([&] {
            std::string buf(request_lines.size(), '\0');
            asio::error_code ec;
            while (asio::read(p.b, asio::buffer(buf), ec) && !ec) asio::write(p.b, asio::buffer(buf), ec);
        });
        std::string back(request_lines.size(), '\0');
        constexpr int BLOCK = 50;
        auto from_task = [&](asio::io_context& runtime, const std::shared_ptr<AppState>& on, std::vector<double>& out) {
            run(runtime, [&]() -> asio::awaitable<int> {
                for (int i = 0; i < BLOCK; ++i) {
                    auto start = Clock::now();
                    request_ok(co_await service_request(on, protocol::operation::Info{}));
                    out.push_back(seconds(Clock::now() - start) * 1e6);
                }
                co_return 0;
            }());
        };
        // Interleaved in blocks, so that both see the same load on the machine.
        for (int done = 0; done < rounds; done += BLOCK) {
            for (int i = 0; i < BLOCK; ++i) {
                auto start = Clock::now();
                request_ok(run(io, service_request(state, protocol::operation::Info{})));
                framed.push_back(seconds(Clock::now() - start) * 1e6);
            }
            for (int i = 0; i < BLOCK; ++i) {
                auto start = Clock::now();
                request_ok(run(io, service_relay(state, R"({"operation":"info"})")));
                relayed.push_back(seconds(Clock::now() - start) * 1e6);
            }
            for (int i = 0; i < BLOCK; ++i) {
                auto start = Clock::now();
                run(io, []() -> asio::awaitable<int> { co_return 0; }());
                hop.push_back(seconds(Clock::now() - start) * 1e6);
            }
            // The same requests from a task that runs on the runtime itself, timed there; then on the runtime
            // of one thread.
            from_task(io, state, inside);
            from_task(io_single, state_single, single);
            for (int i = 0; i < BLOCK; ++i) {
                auto start = Clock::now();
                asio::write(p.a, asio::buffer(request_lines));
                asio::read(p.a, asio::buffer(back));
                raw.push_back(seconds(Clock::now() - start) * 1e6);
            }
        }
        p.a.shutdown(tcp::socket::shutdown_both);
        echo.join();
        std::printf("(b) round trip: service_request median %.1f us p99 %.1f us; raw echo median %.1f us p99 %.1f us; "
                    "ratio median %.2f p99 %.2f\n",
                    percentile(framed, 0.5), percentile(framed, 0.99), percentile(raw, 0.5), percentile(raw, 0.99),
                    percentile(framed, 0.5) / percentile(raw, 0.5), percentile(framed, 0.99) / percentile(raw, 0.99));
        std::printf("    forwarded (service_relay): median %.1f us p99 %.1f us, ratio to service_request median %.2f p99 %.2f\n",
                    percentile(relayed, 0.5), percentile(relayed, 0.99), percentile(relayed, 0.5) / percentile(framed, 0.5),
                    percentile(relayed, 0.99) / percentile(framed, 0.99));
        std::printf("    of which the hand-over in and out alone (an empty task on the runtime): median %.1f us; "
                    "from a task on the runtime (no hand-over): median %.1f us, ratio to the echo %.2f\n",
                    percentile(hop, 0.5), percentile(inside, 0.5), percentile(inside, 0.5) / percentile(raw, 0.5));
        std::printf("    from a task on a runtime of one thread: median %.1f us, ratio to the echo %.2f\n",
                    percentile(single, 0.5), percentile(single, 0.5) / percentile(raw, 0.5));
    }

    // (c) 1,000 requests at once on one connection
    {
        constexpr int N = 1000;
        std::vector<double> latency(N);
        auto start = Clock::now();
        run(io, [&]() -> asio::awaitable<int> {
            auto ex = co_await asio::this_coro::executor;
            OneShot<bool> all(ex);
            auto tx = std::make_shared<OneShot<bool>::Sender>(all.sender());
            auto left = std::make_shared<std::atomic<int>>(N);
            for (int i = 0; i < N; ++i) {
                asio::co_spawn(ex, [&, i, tx, left]() -> asio::awaitable<void> {
                    auto t0 = Clock::now();
                    request_ok(co_await service_request(state, protocol::operation::Info{}));
                    latency[i] = seconds(Clock::now() - t0) * 1e3;
                    if (--*left == 0) tx->send(true);
                }, asio::detached);
            }
            tx.reset();
            co_await all.receive();
            co_return 0;
        }());
        double total = seconds(Clock::now() - start);
        std::printf("(c) %d requests in flight: %.0f requests/s, p99 latency %.1f ms, median %.1f ms\n", N, N / total,
                    percentile(latency, 0.99), percentile(latency, 0.5));
    }

    state.reset();
    state_single.reset();
    peer.stop();
    guard_single.reset();
    io_single.stop();
    single_thread.join();
    guard.reset();
    io.stop();
    for (auto& t : threads) t.join();
    std::filesystem::remove_all(dir);
}
