// Typed reading and writing of the benchmark's search reply through the record mapping.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory_resource>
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

// The same records with borrowed strings (views of the parser's unescaped strings, valid until its next parse on
// the thread) and, in the arena form, lists from one arena per reply: what a reader pays besides the parse
// once it neither allocates nor copies the strings (and, with the arena, nor allocates the lists one by one).
// For measuring only: no record of the protocol is of this kind.
template <template <class> class List>
struct BorrowedMatch {
    std::uint64_t line = 0;
    std::string_view text;
    List<List<std::uint64_t>> ranges;
    double weight = 0;
};
template <template <class> class List>
constexpr auto json_describe(const BorrowedMatch<List>*) {
    using M = BorrowedMatch<List>;
    return json::record<M>("Match", json::field("line", &M::line), json::field("text", &M::text),
                           json::field("ranges", &M::ranges), json::field("weight", &M::weight));
}

template <template <class> class List>
struct BorrowedHit {
    std::string_view path, name, heading, content;
    double score = 0;
    std::uint64_t rank = 0, line_start = 0, line_end = 0, modified = 0;
    List<BorrowedMatch<List>> matches;
    List<std::string_view> tags;
    std::int64_t excerpt_offset = 0;
};
template <template <class> class List>
constexpr auto json_describe(const BorrowedHit<List>*) {
    using H = BorrowedHit<List>;
    return json::record<H>(
        "Hit", json::field("path", &H::path), json::field("name", &H::name), json::field("heading", &H::heading),
        json::field("content", &H::content), json::field("score", &H::score), json::field("rank", &H::rank),
        json::field("line_start", &H::line_start), json::field("line_end", &H::line_end),
        json::field("modified", &H::modified), json::field("matches", &H::matches).skip_empty(),
        json::field("tags", &H::tags), json::field("excerpt_offset", &H::excerpt_offset));
}

template <template <class> class List>
struct BorrowedReply {
    std::string_view query;
    double elapsed_ms = 0;
    List<BorrowedHit<List>> hits;
    std::uint64_t total = 0;
    bool truncated = false;
    std::optional<std::string_view> cursor;
};
template <template <class> class List>
constexpr auto json_describe(const BorrowedReply<List>*) {
    using R = BorrowedReply<List>;
    return json::record<R>("Reply", json::field("query", &R::query), json::field("elapsed_ms", &R::elapsed_ms),
                           json::field("hits", &R::hits), json::field("total", &R::total),
                           json::field("truncated", &R::truncated), json::field("cursor", &R::cursor));
}

template <class T>
using Vector = std::vector<T>;
template <class T>
using ArenaVector = std::pmr::vector<T>;

}  // namespace typed

namespace nuv::json {

// Reading only, and only from the document tree (see above).
template <>
struct Codec<std::string_view> {
    static bool read(DomNode v, std::string_view& out, Reader& r) {
        if (v.kind() != Kind::String) return r.invalid_type(v, expecting());
        out = v.string_view();
        return true;
    }
    template <class N>
    static bool read(N v, std::string_view&, Reader& r) {
        return r.invalid_type(v, expecting());
    }
    static void write(std::string& out, std::string_view s) { write_string(out, s); }
    static std::size_t size_estimate(std::string_view s) noexcept { return s.size() + 2; }
    static Value to_value(std::string_view s) { return Value(std::string(s)); }
    static std::string expecting() { return "a string"; }
};

template <class T>
struct Codec<std::pmr::vector<T>> {
    template <class N>
    static bool read(N v, std::pmr::vector<T>& out, Reader& r) {
        if (v.kind() != Kind::Array) return r.invalid_type(v, expecting());
        out.clear();
        out.reserve(v.size_hint());
        return v.elements([&](N e) { return Codec<T>::read(e, out.emplace_back(), r); });
    }
    static void write(std::string&, const std::pmr::vector<T>&) {}
    static std::size_t size_estimate(const std::pmr::vector<T>&) { return 0; }
    static Value to_value(const std::pmr::vector<T>&) { return Value(); }
    static std::string expecting() { return "a sequence"; }
};

}  // namespace nuv::json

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

// The borrowed records, read from a padded text; the arena form allocates every list of a reply from one
// monotonic arena (given back outside the timed region).
template <class Record, bool ARENA>
void measure_borrowed_reads(benchmark::State& state) {
    const std::string& text = reply_text();
    std::string room = text;
    room.append(json::TEXT_PADDING, '\0');
    const std::string_view padded(room.data(), text.size());
    for (auto _ : state) {
        // Every list of the read takes its memory from the arena (the default resource while it reads).
        std::optional<std::pmr::monotonic_buffer_resource> arena;
        std::pmr::memory_resource* before = nullptr;
        if constexpr (ARENA) {
            arena.emplace(std::size_t{4} << 20);
            before = std::pmr::set_default_resource(&*arena);
        }
        json::detail::TextTree tree(padded, true);
        json::Reader r(json::Source::Text, padded);
        std::optional<Record> out;
        out.emplace();
        const bool read = tree.ok() && json::Codec<Record>::read(tree.root(), *out, r);
        if constexpr (ARENA) std::pmr::set_default_resource(before);
        if (!read) {
            state.SkipWithError("the borrowed read failed");
            break;
        }
        benchmark::DoNotOptimize(out->hits.data());
        state.PauseTiming();
        out.reset();
        arena.reset();
        state.ResumeTiming();
    }
    set_bytes(state, text.size());
}
void BM_TypedReadBorrowed(benchmark::State& state) { measure_borrowed_reads<typed::BorrowedReply<typed::Vector>, false>(state); }
BENCHMARK(BM_TypedReadBorrowed)->Unit(benchmark::kMillisecond);
void BM_TypedReadBorrowedArena(benchmark::State& state) {
    measure_borrowed_reads<typed::BorrowedReply<typed::ArenaVector>, true>(state);
}
BENCHMARK(BM_TypedReadBorrowedArena)->Unit(benchmark::kMillisecond);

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
