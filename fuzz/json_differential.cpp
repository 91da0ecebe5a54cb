// The three entry points agree: the value reader, the check without a tree, and the typed read of a value
// (which takes simdjson's document tree first). Same verdict, same value as text, same error text.

#include <string>

#include "fuzz_check.hpp"
#include "protocol/json/parse.hpp"
#include "protocol/json/text.hpp"
#include "protocol/json/write.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace nuv::json;
    const std::string_view text = nuv::fuzz::text_of(data, size);
    auto parsed = parse(text);
    auto typed = read_text<Value>(text);
    FUZZ_CHECK(parsed.has_value() == is_well_formed(text));
    FUZZ_CHECK(parsed.has_value() == typed.has_value());
    if (parsed) FUZZ_CHECK(to_text(*parsed) == to_text(*typed));
    else FUZZ_CHECK(parsed.error().to_string() == typed.error().to_string());
    return 0;
}
