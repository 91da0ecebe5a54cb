// Typed reading and writing of the benchmark's search reply through the record mapping.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_data.hpp"
#include "protocol/json/record.hpp"
#include "protocol/json/text.hpp"

namespace typed {

using namespace nuv;

struct Match {
    std::uint64_t line = 0;
    std::string text;
    std::vector<std::vector<std::uint64_t>> ranges;
    double weight = 0;
    friend bool operator==(const Match&, const Match&) = default;
};
constexpr auto json_describe(const Match*) {
    return json::record<Match>("Match", json::field("line", &Match::line), json::field("text", &Match::text),
                               json::field("ranges", &Match::ranges), json::field("weight", &Match::weight));
}

struct Hit {
    std::string path;
    std::string name;
    std::string heading;
    std::string content;
    double score = 0;
    std::uint64_t rank = 0;
    std::uint64_t line_start = 0;
    std::uint64_t line_end = 0;
    std::uint64_t modified = 0;
    std::vector<Match> matches;
    std::vector<std::string> tags;
    std::int64_t excerpt_offset = 0;
    friend bool operator==(const Hit&, const Hit&) = default;
};
constexpr auto json_describe(const Hit*) {
    return json::record<Hit>(
        "Hit", json::field("path", &Hit::path), json::field("name", &Hit::name), json::field("heading", &Hit::heading),
        json::field("content", &Hit::content), json::field("score", &Hit::score), json::field("rank", &Hit::rank),
        json::field("line_start", &Hit::line_start), json::field("line_end", &Hit::line_end),
        json::field("modified", &Hit::modified), json::field("matches", &Hit::matches).skip_empty(),
        json::field("tags", &Hit::tags), json::field("excerpt_offset", &Hit::excerpt_offset));
}

struct Reply {
    std::string query;
    double elapsed_ms = 0;
    std::vector<Hit> hits;
    std::uint64_t total = 0;
    bool truncated = false;
    std::optional<std::string> cursor;
    friend bool operator==(const Reply&, const Reply&) = default;
};
constexpr auto json_describe(const Reply*) {
    return json::record<Reply>("Reply", json::field("query", &Reply::query),
                               json::field("elapsed_ms", &Reply::elapsed_ms), json::field("hits", &Reply::hits),
                               json::field("total", &Reply::total), json::field("truncated", &Reply::truncated),
                               json::field("cursor", &Reply::cursor));
}

}  // namespace typed

namespace {

using namespace nuv;
using bench::reply_text;
using bench::set_bytes;

// Parse and typed read of `text` (with `padded`, TEXT_PADDING bytes behind it may be read), offsets kept for
// error positions, repeated keys seen. The intermediate tree is released inside the timed region; the resulting
// record outside it.
void measure_typed_reads(benchmark::State& state, std::string_view text, bool padded) {
    for (auto _ : state) {
        auto reply = json::read_text<typed::Reply>(text, padded);
        if (!reply) {
            state.SkipWithError(reply.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(reply->hits.data());
        state.PauseTiming();
        reply = typed::Reply{};
        state.ResumeTiming();
    }
    set_bytes(state, text.size());
}

// From a plain string: the reader makes its padded copy first.
void BM_TypedRead(benchmark::State& state) { measure_typed_reads(state, reply_text(), false); }
BENCHMARK(BM_TypedRead)->Unit(benchmark::kMillisecond);

// From a text with room behind it, as the frame reader hands its messages over.
void BM_TypedReadPadded(benchmark::State& state) {
    const std::string& text = reply_text();
    std::string room = text;
    room.append(json::TEXT_PADDING, '\0');
    measure_typed_reads(state, std::string_view(room.data(), text.size()), true);
}
BENCHMARK(BM_TypedReadPadded)->Unit(benchmark::kMillisecond);

// A copy of the record that TypedRead makes: its allocations and string copies, which every typed read pays on
// top of parsing, whatever the reader.
void BM_TypedRecordCopy(benchmark::State& state) {
    const typed::Reply reply = json::read_text<typed::Reply>(reply_text()).value();
    for (auto _ : state) {
        typed::Reply copy = reply;
        benchmark::DoNotOptimize(copy.hits.data());
        state.PauseTiming();
        copy = typed::Reply{};
        state.ResumeTiming();
    }
    set_bytes(state, reply_text().size());
}
BENCHMARK(BM_TypedRecordCopy)->Unit(benchmark::kMillisecond);

void BM_TypedWrite(benchmark::State& state) {
    const typed::Reply reply = json::read_text<typed::Reply>(reply_text()).value();
    bench::measure_writes(state, [&](std::string& out) { json::write(out, reply); });
}
BENCHMARK(BM_TypedWrite)->Unit(benchmark::kMillisecond);

// The same with the string scans held to one width of vectors: 0 for the 16 bytes of every x86-64, 1 for 32
// (AVX2), 2 for 64 (AVX-512), where the processor has them.
void BM_TypedWriteVectors(benchmark::State& state) {
    const auto widest = json::detail::vectors();
    if (!json::detail::use_vectors(static_cast<json::detail::Vectors>(state.range(0)))) {
        state.SkipWithError("the processor lacks these vectors");
        return;
    }
    const typed::Reply reply = json::read_text<typed::Reply>(reply_text()).value();
    bench::measure_writes(state, [&](std::string& out) { json::write(out, reply); });
    json::detail::use_vectors(widest);
}
BENCHMARK(BM_TypedWriteVectors)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
