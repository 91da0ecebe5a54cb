// Writing and reading a full settings record: every field set, a dozen model profiles and MCP servers with
// their tools, as a well-used installation holds them.

#include <string>

#include <benchmark/benchmark.h>

#include "bench/bench_data.hpp"
#include "protocol/json/text.hpp"
#include "protocol/settings.hpp"

namespace {

using namespace nuv;
using protocol::Settings;

// Starts from the defaults and overwrites fields with fixed values or with sentences drawn from a
// generator seeded with 6. The sentences come from one sequence, so adding, removing or reordering
// a draw changes the text of all the later ones.
Settings full_settings() {
    bench::Random r(6);
    Settings s = protocol::default_settings();
    s.document_parser = protocol::DocumentParser::Vision;
    s.photo_vision = true;
    s.document_parser_model = "qwen-vl-max";
    s.document_parser_pdf_prompt = bench::sentence(r, 40);
    s.document_parser_image_prompt = bench::sentence(r, 30);
    s.local_ocr = protocol::LocalOcr::Auto;
    s.conversion_formats = std::vector<std::string>{"pdf", "docx", "pptx", "xlsx", "epub", "png", "jpg"};
    s.conversion_storage = protocol::conversion_storage::Custom{"/home/lin/转换结果"};
    s.credential_error = bench::sentence(r, 8);
    s.answer.headers = std::map<std::string, std::string>{{"X-Team", "docs"}, {"X-Trace", "on"}};
    s.retrieval.early_exit_score = 0.875;
    s.chat_import_folder = "/home/lin/对话";
    s.notes.folder = "/home/lin/笔记";
    for (int i = 0; i < 12; ++i) {
        const std::string model = "model-" + std::to_string(i);
        // The same name goes into the answer's list and keys the profile, so each model added here
        // has a profile of its own.
        s.answer.models.push_back(model);
        protocol::ModelProfile& p = s.model_profiles[model];
        p.system_prompt = bench::sentence(r, 60);
        p.reasoning_effort = protocol::ReasoningEffort::Medium;
        p.mcp_servers = {"srv-1", "srv-2"};
        p.mcp_tools["builtin:nuv"] = {"search", "read", "list"};
        // "srv-1" is also the id of the second server built below (i = 1); "srv-2" is listed for
        // the profile without a tool list.
        p.mcp_tools["srv-1"] = {"query", "fetch"};
    }
    for (int i = 0; i < 12; ++i) {
        protocol::McpServer m = protocol::default_mcp_server();
        m.id = "srv-" + std::to_string(i);
        m.name = bench::sentence(r, 3);
        // Even i gives "http" and odd i "stdio", but the address and the command are set for both,
        // so each record carries the fields of either transport.
        m.transport = i % 2 ? "stdio" : "http";
        m.url = "https://mcp.example.com/" + m.id;
        m.command = "npx";
        m.args = {"-y", "@example/server", "--root", "/data"};
        // The tool list is optional: it must hold an empty list before the loop can append through
        // it. With 8 tools on each of 12 servers, 96 tools are added.
        m.tools.emplace();
        for (int t = 0; t < 8; ++t) m.tools->push_back({"tool_" + std::to_string(t), bench::sentence(r, 20)});
        s.mcp_servers.push_back(std::move(m));
    }
    return s;
}

// Built on the first call and shared by reference afterwards, so the benchmarks work on the same
// record.
const Settings& settings() {
    static const Settings s = full_settings();
    return s;
}
const std::string& settings_text() {
    static const std::string text = protocol::serialize_settings(settings());
    return text;
}

void count(benchmark::State& state, std::size_t bytes) {
    bench::set_bytes(state, bytes);
    state.SetItemsProcessed(state.iterations());
}

void BM_SettingsWrite(benchmark::State& state) {
    bench::measure_writes(state, [](std::string& out) { json::write(out, settings()); });
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SettingsWrite)->Unit(benchmark::kMicrosecond);

// From a service reply's text: repeated keys seen, positions kept for errors.
void BM_SettingsReadText(benchmark::State& state) {
    // Fetched before the loop, so that building the record and its text stays out of the timing.
    const std::string& text = settings_text();
    for (auto _ : state) {
        auto s = protocol::read_settings_text(text);
        if (!s) {
            state.SkipWithError(s.error().to_string().c_str());
            // SkipWithError doesn't leave the loop by itself; the break has to.
            break;
        }
        benchmark::DoNotOptimize(s->mcp_servers.data());
    }
    count(state, text.size());
}
BENCHMARK(BM_SettingsReadText)->Unit(benchmark::kMicrosecond);

// The interface's value: built, then read (consuming it); the building is not timed.
void BM_SettingsToValue(benchmark::State& state) {
    for (auto _ : state) {
        // The value is destroyed at the end of each pass, so its release is timed along with its
        // building.
        json::Value v = protocol::settings_to_value(settings());
        benchmark::DoNotOptimize(&v);
    }
    // Counts the bytes of the text form, not of the value in memory, which puts the rate on the
    // same scale as the text read.
    count(state, settings_text().size());
}
BENCHMARK(BM_SettingsToValue)->Unit(benchmark::kMicrosecond);

void BM_SettingsReadValue(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        json::Value v = protocol::settings_to_value(settings());
        state.ResumeTiming();
        // The value is moved from, so each pass needs a new one. The result is released before the
        // next pause, within the timed part.
        auto s = protocol::read_settings_value(std::move(v));
        benchmark::DoNotOptimize(s->mcp_servers.data());
    }
    count(state, settings_text().size());
}
BENCHMARK(BM_SettingsReadValue)->Unit(benchmark::kMicrosecond);

}  // namespace
