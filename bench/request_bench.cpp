// A request frame as the editor sends it on save: a "save_document" whose body is a 4 MiB document of mixed
// ASCII and Chinese text with line breaks, quotes and backslashes to escape. Written and read through the
// frame writer and reader, in MB/s and in frames per second.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_data.hpp"
#include "protocol/frame.hpp"

namespace {

using namespace nuv;

protocol::Frame save_document_frame() {
    bench::Random r(8);
    std::string body;
    constexpr std::size_t TARGET = std::size_t{4} << 20;
    while (body.size() < TARGET) {
        body += bench::sentence(r, 12 + r.below(24));
        body += r.below(4) == 0 ? "\n\n" : "\n";
    }
    body.resize(TARGET);
    while (!body.empty() && (static_cast<unsigned char>(body.back()) & 0xC0) == 0x80) body.pop_back();
    if (!body.empty() && static_cast<unsigned char>(body.back()) >= 0xC0) body.pop_back();
    return protocol::frame::Request{"6f1c2b9e-0d4e-4c55-9a8f-3b2d7e1a4c60",
                                    protocol::operation::SaveDocument{"/知识库/项目/设计评审.md", std::move(body),
                                                                      std::string("sha256:9f2c")}};
}

const std::string& request_text() {
    static const std::string text = [] {
        std::string out;
        (void)protocol::serialize_Frame(save_document_frame(), out);
        return out;
    }();
    return text;
}

void BM_RequestFrameWrite(benchmark::State& state) {
    const protocol::Frame frame = save_document_frame();
    bench::measure_writes(state, [&](std::string& out) { (void)protocol::serialize_Frame(frame, out); });
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestFrameWrite)->Unit(benchmark::kMillisecond);

void BM_RequestFrameRead(benchmark::State& state) {
    const std::string& text = request_text();
    for (auto _ : state) {
        auto frame = protocol::deserialize_Frame(text);
        if (!frame) {
            state.SkipWithError(frame.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(&*frame);
    }
    bench::set_bytes(state, text.size());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestFrameRead)->Unit(benchmark::kMillisecond);

}  // namespace
