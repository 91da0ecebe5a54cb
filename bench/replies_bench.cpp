// A 10 MB search reply as the interface receives it: the typed read of its text beside the conversion of the
// read reply into the interface's JSON value, and both together beside the road of a forwarded command's reply
// (its payload checked against its record and kept as the JSON it was read from), in the same run.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_data.hpp"
#include "bench/knowledge_data.hpp"
#include "protocol/json/text.hpp"
#include "protocol/output.hpp"

namespace {

using namespace nuv;
using namespace nuv::protocol;

Output search_reply() {
    bench::Random r(20260219);
    QueryOutput q;
    q.terms = {"知识库", "evidence", "检索"};
    q.elapsed_ms = 42;
    std::size_t size = 0;
    for (std::size_t i = 0; size < (std::size_t{10} << 20); ++i) {
        q.results.push_back(bench::candidate(r, i));
        size += json::to_text(q.results.back()).size() + 1;
    }
    q.trace.push_back(Trace{1, {1, 2, 3}, {Term{"知识库", 2.5, "keyword"}}, {1, 2}});
    q.pagination = SearchPagination{q.results.size(), 1, q.results.size()};
    return Output(std::move(q));
}

const std::string& reply_text() {
    static const std::string text = [] {
        std::string out;
        write_output(out, search_reply());
        return out;
    }();
    return text;
}

void BM_SearchReplyTypedRead(benchmark::State& state) {
    const std::string& text = reply_text();
    for (auto _ : state) {
        auto reply = read_output(text);
        if (!reply) {
            state.SkipWithError(reply.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(reply->index());
    }
    bench::set_bytes(state, text.size());
    state.counters["text_MiB"] = static_cast<double>(text.size()) / (1 << 20);
}
BENCHMARK(BM_SearchReplyTypedRead)->Unit(benchmark::kMillisecond);

// Each pass converts a fresh copy of the read reply; the copy is not timed.
void BM_SearchReplyOutputToValue(benchmark::State& state) {
    const Output read = read_output(reply_text()).value();
    for (auto _ : state) {
        state.PauseTiming();
        Output reply = read;
        state.ResumeTiming();
        auto value = output_to_value(std::move(reply));
        benchmark::DoNotOptimize(value->kind());
    }
    bench::set_bytes(state, reply_text().size());
}
BENCHMARK(BM_SearchReplyOutputToValue)->Unit(benchmark::kMillisecond);

// The typed reply and then its value for the interface, as a command that reads the reply gets it.
void BM_SearchReplyTypedReadToValue(benchmark::State& state) {
    const std::string& text = reply_text();
    for (auto _ : state) {
        auto reply = read_output(text);
        auto value = output_to_value(std::move(*reply));
        benchmark::DoNotOptimize(value->kind());
    }
    bench::set_bytes(state, text.size());
}
BENCHMARK(BM_SearchReplyTypedReadToValue)->Unit(benchmark::kMillisecond);

// A forwarded command's reply: the payload read from the parser's tree into its record and kept as JSON.
void BM_SearchReplyRelayRead(benchmark::State& state) {
    const std::string& text = reply_text();
    const std::size_t kind = output_kind_of("query").value();
    for (auto _ : state) {
        json::detail::TextTree tree(text);
        json::Reader r(json::Source::Text, text);
        json::Value payload;
        bool ok = false;
        tree.root().members([&](std::string_view key, json::DomNode node) {
            if (key == "data") ok = read_output_payload_json(kind, node, payload, r);
            return true;
        });
        if (!ok) {
            state.SkipWithError(r.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(payload.kind());
    }
    bench::set_bytes(state, text.size());
}
BENCHMARK(BM_SearchReplyRelayRead)->Unit(benchmark::kMillisecond);

}  // namespace
