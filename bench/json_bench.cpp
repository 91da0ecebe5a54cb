// Reading and writing a ~10 MB search reply: our reader and writer against simdjson and RapidJSON.

#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "bench/bench_data.hpp"
#include "protocol/json/parse.hpp"
#include "protocol/json/write.hpp"

namespace {

using namespace nuv;
using bench::reply_text;
using bench::set_bytes;

// The same reply with one whole number beyond 64 bits at its end, which only the exact reader takes.
const std::string& reply_text_with_big_integer() {
    static const std::string text = [] {
        std::string t = reply_text();
        t.insert(t.size() - 1, ",\"checksum\":123456789012345678901234567890");
        return t;
    }();
    return text;
}

// Reads the text into a Value. The tree is released outside the timed region unless `timed_release`: freeing
// its many blocks costs about as much again, which RapidJSON's pooled document does not pay.
void parse_into_value(benchmark::State& state, const std::string& text, json::ParseOptions options,
                      bool timed_release = false) {
    for (auto _ : state) {
        auto v = json::parse(text, options);
        if (!v) {
            state.SkipWithError(v.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(v->kind());
        if (!timed_release) {
            state.PauseTiming();
            v = json::Value();
            state.ResumeTiming();
        }
    }
    set_bytes(state, text.size());
}

void BM_ParseValue(benchmark::State& state) { parse_into_value(state, reply_text(), {}); }
BENCHMARK(BM_ParseValue)->Unit(benchmark::kMillisecond);

void BM_ParseValueWithoutOffsets(benchmark::State& state) {
    parse_into_value(state, reply_text(), {.offsets = false});
}
BENCHMARK(BM_ParseValueWithoutOffsets)->Unit(benchmark::kMillisecond);

void BM_ParseValueAndRelease(benchmark::State& state) { parse_into_value(state, reply_text(), {}, true); }
BENCHMARK(BM_ParseValueAndRelease)->Unit(benchmark::kMillisecond);

// A whole number beyond 64 bits at the very end, read as a float like every number: it once sent the whole
// text through the second reader.
void BM_ParseValueExactPath(benchmark::State& state) { parse_into_value(state, reply_text_with_big_integer(), {}); }
BENCHMARK(BM_ParseValueExactPath)->Unit(benchmark::kMillisecond);

void BM_SimdjsonDomParse(benchmark::State& state) {
    bench::measure_simdjson_dom_parse(state, reply_text());
}
BENCHMARK(BM_SimdjsonDomParse)->Unit(benchmark::kMillisecond);

// What simdjson's DOM would cost as the reader (it cannot give offsets): parse, then copy into a Value.
json::Value from_dom(simdjson::dom::element e) {
    switch (e.type()) {
    case simdjson::dom::element_type::ARRAY: {
        simdjson::dom::array a = e.get_array().value_unsafe();
        json::Array items;
        items.reserve(a.size());
        for (simdjson::dom::element child : a) items.push_back(from_dom(child));
        return json::Value(std::move(items));
    }
    case simdjson::dom::element_type::OBJECT: {
        simdjson::dom::object o = e.get_object().value_unsafe();
        json::Object members;
        members.reserve(o.size());
        for (simdjson::dom::key_value_pair kv : o) members.push_back(json::Member{std::string(kv.key), from_dom(kv.value)});
        return json::Value(std::move(members));
    }
    case simdjson::dom::element_type::INT64: return json::Value(e.get_int64().value_unsafe());
    case simdjson::dom::element_type::UINT64: return json::Value(e.get_uint64().value_unsafe());
    case simdjson::dom::element_type::DOUBLE: return json::Value(e.get_double().value_unsafe());
    case simdjson::dom::element_type::STRING: return json::Value(std::string(e.get_string().value_unsafe()));
    case simdjson::dom::element_type::BOOL: return json::Value(e.get_bool().value_unsafe());
    case simdjson::dom::element_type::NULL_VALUE: return json::Value();
    }
    return json::Value();
}

void BM_SimdjsonDomIntoValue(benchmark::State& state) {
    const std::string& source = reply_text();
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element doc;
        if (parser.parse(source).get(doc)) {
            state.SkipWithError("simdjson refused the text");
            break;
        }
        json::Value v = from_dom(doc);
        benchmark::DoNotOptimize(v.kind());
        state.PauseTiming();
        v = json::Value();
        state.ResumeTiming();
    }
    set_bytes(state, source.size());
}
BENCHMARK(BM_SimdjsonDomIntoValue)->Unit(benchmark::kMillisecond);

void BM_RapidjsonDomParse(benchmark::State& state) {
    const std::string& text = reply_text();
    for (auto _ : state) {
        rapidjson::Document doc;
        doc.Parse(text.data(), text.size());
        if (doc.HasParseError()) {
            state.SkipWithError("RapidJSON refused the text");
            break;
        }
        benchmark::DoNotOptimize(doc.IsObject());
    }
    set_bytes(state, text.size());
}
BENCHMARK(BM_RapidjsonDomParse)->Unit(benchmark::kMillisecond);

void BM_WriteValue(benchmark::State& state) {
    const json::Value v = *json::parse(reply_text());
    bench::measure_writes(state, [&](std::string& out) { json::write_value(out, v); });
}
BENCHMARK(BM_WriteValue)->Unit(benchmark::kMillisecond);

void BM_RapidjsonWriter(benchmark::State& state) {
    rapidjson::Document doc;
    doc.Parse(reply_text().data(), reply_text().size());
    std::size_t size = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        doc.Accept(writer);
        size = buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    set_bytes(state, size);
}
BENCHMARK(BM_RapidjsonWriter)->Unit(benchmark::kMillisecond);

// The UTF-8 check of one string of `range(0)` bytes of mixed Chinese and ASCII text: simdjson's (dispatched
// to the processor's widest vectors) against the byte-wise one that names the fault's place.
const std::string& mixed_text(std::size_t size) {
    static std::map<std::size_t, std::string> texts;
    std::string& t = texts[size];
    while (t.size() < size) t += "知识库 search 文档";
    while (t.size() > size || (static_cast<unsigned char>(t.back()) & 0xC0) == 0x80 ||
           static_cast<unsigned char>(t.back()) >= 0xC0)
        t.pop_back();  // whole characters only
    return t;
}

void BM_Utf8CheckSimdjson(benchmark::State& state) {
    const std::string& text = mixed_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(simdjson::validate_utf8(text.data(), text.size()));
    set_bytes(state, text.size());
}
BENCHMARK(BM_Utf8CheckSimdjson)->Arg(16)->Arg(64)->Arg(256)->Arg(4096)->Arg(1 << 20);

void BM_Utf8CheckBytewise(benchmark::State& state) {
    const std::string& text = mixed_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(json::first_invalid_utf8(text));
    set_bytes(state, text.size());
}
BENCHMARK(BM_Utf8CheckBytewise)->Arg(16)->Arg(64)->Arg(256)->Arg(4096)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
