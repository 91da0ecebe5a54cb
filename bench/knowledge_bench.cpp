// A snapshot-sized reply (10,000 indexed files, 1,000 conversations whose messages carry evidence with source
// spans, tool calls and context accounting): typed reading and writing beside simdjson's DOM parse of the
// same text.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/bench_data.hpp"
#include "bench/knowledge_data.hpp"
#include "protocol/json/text.hpp"
#include "protocol/snapshot.hpp"

namespace {

using namespace nuv;
using namespace nuv::protocol;

using bench::candidate;

// Each draw advances the shared generator, so adding, dropping or reordering a draw changes every
// later message, conversation and draft.
Message message(bench::Random& r) {
    Message m;
    m.created_at = 1700000000000 + static_cast<std::int64_t>(r.below(100000000));
    m.question = bench::sentence(r, 12);
    m.answer = bench::sentence(r, 150 + r.below(150));
    if (r.below(2) == 0) m.reasoning = bench::sentence(r, 60);
    for (std::size_t i = 0, n = 3 + r.below(5); i < n; ++i) m.evidence.push_back(candidate(r, i));
    m.model = "qwen3.8-flash";
    m.scope = {"D:\\资料"};
    m.status = "complete";
    m.retrieval_question = m.question;
    ToolCallRecord call;
    call.id = "call-" + std::to_string(r.next() % 100000);
    call.answer_offset = r.below(400);
    call.query = bench::sentence(r, 5);
    // Counted only after the loop above has filled the evidence, so it is between 3 and 7.
    call.source_count = m.evidence.size();
    call.elapsed_ms = r.below(3000);
    call.tool_name = "search";
    m.tool_calls = {call};
    m.context = AnswerContext{65536, 4096, 12000 + r.below(30000), r.below(3), 0, 15000, 800, 5200, 4100, {}, {}};
    return m;
}

// The fixed seed and a single generator passed through every helper make the snapshot the same on
// each run.
Snapshot snapshot() {
    bench::Random r(20260101);
    Snapshot s;
    s.settings = default_settings();
    for (int i = 0; i < 8; ++i) s.roots.push_back({"D:\\资料\\" + std::to_string(i), "资料", "ready", 1250, {}});
    for (std::int64_t i = 0; i < 10000; ++i) {
        FileInfo f{i, "D:\\资料\\" + bench::sentence(r, 2) + "-" + std::to_string(i) + ".md", {}, "", {}, {}};
        // The sentence may itself hold backslashes, so the name starts after the last one:
        // "D:\资料\C:\Users\lin\notes文档-5.md" gives "notes文档-5.md". The prefix guarantees that rfind
        // finds one.
        f.name = f.path.substr(f.path.rfind('\\') + 1);
        if (i % 5 == 0) f.source_path = f.path + ".pdf";
        // Independent of the test above: file 35 gets both a source path and this status, file 7
        // only the status.
        if (i % 7 == 0) f.index_status = "basic";
        s.files.push_back(std::move(f));
    }
    for (int i = 0; i < 1000; ++i) {
        Conversation c{"conv-" + std::to_string(i), bench::sentence(r, 4), {}, 1700000000000 + i, i % 50 == 0};
        for (std::size_t k = 0, n = 1 + r.below(3); k < n; ++k) c.messages.push_back(message(r));
        s.conversations.push_back(std::move(c));
    }
    s.drafts.push_back({"D:\\资料\\.draft-1", "未命名.md", bench::sentence(r, 200), "", true});
    return s;
}

// Built on the first call and kept, so callers must fetch it before their timed loop.
const Snapshot& the_snapshot() {
    static const Snapshot s = snapshot();
    return s;
}

const std::string& snapshot_text() {
    static const std::string text = json::to_text(the_snapshot());
    return text;
}

void BM_SnapshotRead(benchmark::State& state) {
    const std::string& text = snapshot_text();
    for (auto _ : state) {
        // The snapshot is destroyed at the end of each pass, inside the timed region, so the
        // figure includes freeing it.
        auto s = read_snapshot(text);
        if (!s) {
            state.SkipWithError(s.error().to_string().c_str());
            // SkipWithError does not leave the loop by itself.
            break;
        }
        benchmark::DoNotOptimize(s->files.data());
    }
    bench::set_bytes(state, text.size());
    state.counters["text_MiB"] = static_cast<double>(text.size()) / (1 << 20);
}
BENCHMARK(BM_SnapshotRead)->Unit(benchmark::kMillisecond);

void BM_SnapshotWrite(benchmark::State& state) {
    const Snapshot& s = the_snapshot();
    // Fetched before timing starts; each pass then writes into a new empty string, so its growth
    // is part of the cost.
    bench::measure_writes(state, [&](std::string& out) { write_snapshot(out, s); });
}
BENCHMARK(BM_SnapshotWrite)->Unit(benchmark::kMillisecond);

void BM_SnapshotSimdjsonDomParse(benchmark::State& state) {
    // Parses the very text the typed reader gets, so the two byte rates compare directly.
    bench::measure_simdjson_dom_parse(state, snapshot_text());
}
BENCHMARK(BM_SnapshotSimdjsonDomParse)->Unit(benchmark::kMillisecond);

}  // namespace
