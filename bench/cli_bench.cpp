// Reading and writing of the CLI's largest messages: a search reply with many passages (the reply of the "cli"
// request) and a search request over many folders, whose paths are checked as they are written.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_data.hpp"
#include "protocol/cli_command.hpp"
#include "protocol/cli_response.hpp"
#include "protocol/json/text.hpp"

namespace {

using namespace nuv;
namespace cli = protocol::cli;

// About 8 MiB: 12,000 passages with headings, contents and matched lines.
const cli::Response& search_reply() {
    static const cli::Response reply = [] {
        bench::Random r(13);
        cli::SearchOutput out{3, "知识库", {"知识库", "notes"}, {}, true, {"部分结果已截断"}};
        for (std::size_t i = 0; i < 12000; ++i) {
            cli::SearchResult hit;
            hit.heading = bench::sentence(r, 4);
            hit.path = "docs/" + bench::sentence(r, 2) + ".md";
            hit.absolute_path = "/home/lin/知识库/" + hit.path;
            hit.start_line = r.below(5000);
            hit.end_line = hit.start_line + r.below(40);
            hit.content = bench::sentence(r, 80);
            for (std::size_t k = 0, n = r.below(4); k < n; ++k) hit.matched_lines.push_back(hit.start_line + k);
            out.results.push_back(std::move(hit));
        }
        return cli::Response{std::move(out)};
    }();
    return reply;
}

const std::string& search_reply_text() {
    static const std::string text = json::to_text(search_reply());
    return text;
}

void BM_CliReplyRead(benchmark::State& state) {
    const std::string& text = search_reply_text();
    for (auto _ : state) {
        auto reply = json::read_text<cli::Response>(text);
        if (!reply) {
            state.SkipWithError(reply.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(&*reply);
        state.PauseTiming();
        reply = cli::Response{};
        state.ResumeTiming();
    }
    bench::set_bytes(state, text.size());
}
BENCHMARK(BM_CliReplyRead)->Unit(benchmark::kMillisecond);

void BM_CliReplyWrite(benchmark::State& state) {
    const cli::Response& reply = search_reply();
    bench::measure_writes(state, [&](std::string& out) { json::write(out, reply); });
}
BENCHMARK(BM_CliReplyWrite)->Unit(benchmark::kMillisecond);

// A search over 20,000 folders: every path is checked for Unicode as it is written.
void BM_CliRequestCheckedWrite(benchmark::State& state) {
    bench::Random r(7);
    protocol::CliArgs args{"/home/lin/知识库", protocol::command::Search{}};
    auto& search = std::get<protocol::command::Search>(args.command);
    search.query = bench::sentence(r, 12);
    for (std::size_t i = 0; i < 20000; ++i) search.paths.emplace_back("/home/lin/知识库/" + bench::sentence(r, 3));
    bench::measure_writes(state, [&](std::string& out) { json::write(out, args); });
}
BENCHMARK(BM_CliRequestCheckedWrite)->Unit(benchmark::kMillisecond);

}  // namespace
