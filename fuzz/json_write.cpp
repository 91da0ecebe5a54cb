// The string writer on any bytes, at every width of vectors the processor has: the same text or the same
// refusal from each; text that is UTF-8 reads back as it was, and text that is not fails the write at its
// first fault, alone and inside a whole value, with nothing left behind.

#include <string>

#include <fmt/format.h>

#include "fuzz_check.hpp"
#include "protocol/json/parse.hpp"
#include "protocol/json/write.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace nuv::json;
    const std::string_view text = nuv::fuzz::text_of(data, size);
    const std::size_t fault = first_invalid_utf8(text);
    const detail::Vectors widest = detail::vectors();
    std::string first_written;
    bool first = true;
    for (detail::Vectors v : {detail::Vectors::Baseline, detail::Vectors::Avx2, detail::Vectors::Avx512}) {
        if (!detail::use_vectors(v)) continue;
        // The escapes alone, as the frame's lines put them down.
        std::string escaped(6 * text.size(), '\0');
        escaped.resize(static_cast<std::size_t>(put_escaped(escaped.data(), text) - escaped.data()));
        FUZZ_CHECK(string_size_bound(text) >= escaped.size() + 2);
        const std::size_t plain = first_to_escape(text);
        FUZZ_CHECK(plain <= text.size() && escaped.compare(0, plain, text.substr(0, plain)) == 0);

        std::string out = "[";
        bool refused = false;
        try {
            write_string(out, text);
        } catch (const WriteError&) {
            refused = true;
        }
        FUZZ_CHECK(refused == (fault != text.size()));
        if (refused) {
            FUZZ_CHECK(out == "[");
            // Among other strings of a whole write: the error names the fault's place in the written text.
            const Value value(Array{"前", Value(Object{{"k", std::string(text)}})});
            const auto written = try_to_text(value);
            FUZZ_CHECK(!written.has_value());
            const std::string expected =
                fmt::format("cannot write JSON: a string is not UTF-8 (byte 0x{:02x} at offset {} of the text)",
                            static_cast<unsigned char>(text[fault]), std::string_view("[\"前\",{\"k\":\"").size() +
                                                                          first_invalid_utf8(escaped));
            FUZZ_CHECK(written.error().what() == expected);
            continue;
        }
        FUZZ_CHECK(out == "[\"" + escaped + "\"");
        auto back = parse(std::string_view(out).substr(1));
        FUZZ_CHECK(back.has_value() && back->is_string() && back->as_string() == text);
        if (first) first_written = out;
        FUZZ_CHECK(out == first_written);
        first = false;
    }
    detail::use_vectors(widest);
    return 0;
}
