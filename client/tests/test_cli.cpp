// Plays the CLI for the tests. Driven by its environment:
//   --build-info           prints NUV_TEST_BUILD_INFO (default: the desktop's own identity)
//   service serve          serves the data directory NUV_DATA_DIR as a peer with NUV_TEST_SERVICE_INFO's
//                          build; NUV_TEST_SERVE=exit ends at once (writing NUV_TEST_SERVE_STDERR, with
//                          NUV_TEST_SERVE_EXIT, default 0), =silent never answers the
//                          hello, =hang answers it but no request
//   service recover|migrate  logs its arguments to NUV_TEST_LOG
// Every mode first sleeps NUV_TEST_SLEEP_MS, writes NUV_TEST_STDERR to standard error and exits with
// NUV_TEST_EXIT (default 0).

#include "client/build_info.hpp"
#include "client/tests/peer.hpp"
#include "protocol/json/text.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

using namespace nuv;

namespace {

std::string env(const char* name, std::string fallback = {}) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : fallback;
}

int finish() {
    std::string err = env("NUV_TEST_STDERR");
    std::fwrite(err.data(), 1, err.size(), stderr);
    return std::atoi(env("NUV_TEST_EXIT", "0").c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(env("NUV_TEST_SLEEP_MS", "0").c_str())));
    std::string log = env("NUV_TEST_LOG");
    if (!log.empty()) {
        std::ofstream out(log, std::ios::app);
        for (int i = 1; i < argc; ++i) out << argv[i] << (i + 1 < argc ? " " : "\n");
    }
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--build-info") {
        std::string info = env("NUV_TEST_BUILD_INFO", json::to_text(client::client_build_info()));
        std::fwrite(info.data(), 1, info.size(), stdout);
        return finish();
    }
    if (mode == "service" && argc > 2 && std::string(argv[2]) == "serve") {
        if (env("NUV_TEST_SERVE") == "exit") {
            // The service's own exit, apart from the other modes' (--build-info runs first).
            std::string err = env("NUV_TEST_SERVE_STDERR");
            std::fwrite(err.data(), 1, err.size(), stderr);
            return std::atoi(env("NUV_TEST_SERVE_EXIT", "0").c_str());
        }
        client::fixture::PeerConfig config;
        config.data_directory = env("NUV_DATA_DIR");
        const auto& own = client::client_build_info();
        config.info = protocol::ServiceInfo{own.version, own.protocol_version, own.build_id, own.channel, 0,
                                            argv[0], config.data_directory.string()};
        if (auto text = env("NUV_TEST_SERVICE_INFO"); !text.empty())
            config.info = json::read_text<protocol::ServiceInfo>(text).value();
        config.info.pid = static_cast<std::uint32_t>(::getpid());
        if (env("NUV_TEST_SERVE") == "hang")
            config.on_request = [](const client::fixture::PeerRequest&, client::fixture::PeerConnection&) {
                return client::fixture::Reply::none();
            };
        if (env("NUV_TEST_SERVE") == "silent") config.session = [](client::fixture::PeerConnection& c) {
            while (c.read_message()) {
            }
        };
        client::fixture::Peer peer(std::move(config));
        peer.wait_stopped();
        return finish();
    }
    return finish();
}
