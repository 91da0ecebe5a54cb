#pragma once
// A realistic reply for the JSON benchmarks: a search result with many hits, each holding texts of mixed
// ASCII and Chinese (some with escapes), integers, floats and nested lists. Deterministic: the same size
// gives the same text on every run.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <simdjson.h>
#pragma GCC diagnostic pop

#include "protocol/json/value.hpp"
#include "protocol/json/write.hpp"

namespace nuv::bench {

// A small deterministic generator (splitmix64), so the data is the same on every platform.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

private:
    std::uint64_t state_;
};

inline constexpr std::string_view ASCII_WORDS[] = {
    "index", "search", "document", "folder", "answer", "evidence", "model", "vector", "chunk", "report",
    "meeting", "budget", "design", "review", "release", "the", "of", "and", "with", "for", "2024", "v2.3",
    "API", "config", "C:\\Users\\lin\\notes", "\"quoted\"", "tab\there", "line\nbreak", "a/b", "50%",
};
inline constexpr std::string_view CHINESE_WORDS[] = {
    "知识库", "文档", "搜索", "问答", "证据", "模型", "会议纪要", "预算", "设计评审", "发布说明", "项目",
    "资料", "第三章", "总结", "用户", "数据目录", "索引", "笔记", "草稿", "对话", "，", "。", "“引用”",
};

// A sentence of `words` words, about half of them Chinese.
inline std::string sentence(Random& r, std::size_t words) {
    std::string s;
    for (std::size_t i = 0; i < words; ++i) {
        if (r.below(2) == 0) {
            if (!s.empty()) s += ' ';
            s += ASCII_WORDS[r.below(std::size(ASCII_WORDS))];
        } else {
            s += CHINESE_WORDS[r.below(std::size(CHINESE_WORDS))];
        }
    }
    return s;
}

// One search hit: where it was found, what it says, and the lines that matched.
inline json::Value search_hit(Random& r, std::size_t rank) {
    const std::string name = sentence(r, 2) + "-" + std::to_string(r.below(1000)) + ".md";
    json::Value hit;
    hit.push("path", "D:\\资料\\" + sentence(r, 1) + "\\" + name);
    hit.push("name", name);
    hit.push("heading", sentence(r, 3 + r.below(6)));
    hit.push("content", sentence(r, 40 + r.below(120)));
    hit.push("score", 1.0 - static_cast<double>(rank) * 1e-4 - r.unit() * 1e-5);
    hit.push("rank", rank);
    const std::size_t start = r.below(5000);
    hit.push("line_start", start);
    hit.push("line_end", start + 1 + r.below(80));
    hit.push("modified", std::uint64_t{1700000000000} + r.below(100000000000));
    json::Value& matches = hit.push("matches", json::Array{});
    const std::size_t count = 1 + r.below(5);
    for (std::size_t i = 0; i < count; ++i) {
        json::Value match;
        match.push("line", start + i * 3);
        match.push("text", sentence(r, 5 + r.below(20)));
        json::Value& ranges = match.push("ranges", json::Array{});
        for (std::size_t k = 0, n = 1 + r.below(3); k < n; ++k) {
            const std::size_t from = r.below(60);
            ranges.push(json::Value(json::Array{json::Value(from), json::Value(from + 1 + r.below(12))}));
        }
        match.push("weight", r.unit());
        matches.push(std::move(match));
    }
    hit.push("tags", json::Array{json::Value(sentence(r, 1)), json::Value(sentence(r, 1))});
    hit.push("excerpt_offset", -static_cast<std::int64_t>(r.below(400)));
    return hit;
}

// A search reply whose compact text is about `target_bytes` long.
inline json::Value search_reply(std::size_t target_bytes = std::size_t{10} << 20) {
    Random r(20240601);
    json::Value reply;
    reply.push("query", "知识库 search “evidence” \\ 2024");
    reply.push("elapsed_ms", 12.75);
    json::Value& hits = reply.push("hits", json::Array{});
    std::size_t size = 0;
    std::string scratch;
    for (std::size_t rank = 0; size < target_bytes; ++rank) {
        json::Value hit = search_hit(r, rank);
        scratch.clear();
        json::write_value(scratch, hit);
        size += scratch.size() + 1;
        hits.push(std::move(hit));
    }
    reply.push("total", hits.as_array().size());
    reply.push("truncated", false);
    reply.push("cursor", nullptr);
    return reply;
}

inline std::string search_reply_text(std::size_t target_bytes = std::size_t{10} << 20) {
    return json::to_text(search_reply(target_bytes));
}

// The benchmarks' reply text, made once.
inline const std::string& reply_text() {
    static const std::string text = search_reply_text();
    return text;
}

inline void set_bytes(benchmark::State& state, std::size_t size) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

// Times `write(out)` into a fresh string per iteration and reports the bytes written.
template <class Write>
void measure_writes(benchmark::State& state, Write&& write) {
    std::size_t size = 0;
    for (auto _ : state) {
        std::string out;
        write(out);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state, size);
}

// Times simdjson's DOM parse of `text`, the reference figure beside our own readers.
inline void measure_simdjson_dom_parse(benchmark::State& state, const std::string& source) {
    const simdjson::padded_string text(source);
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element doc;
        if (parser.parse(text).get(doc)) {
            state.SkipWithError("simdjson refused the text");
            break;
        }
        benchmark::DoNotOptimize(doc.type());
    }
    set_bytes(state, text.size());
}

}  // namespace nuv::bench
