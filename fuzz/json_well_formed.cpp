// The check without a tree gives the value reader's verdict.

#include "fuzz_check.hpp"
#include "protocol/json/parse.hpp"
#include "protocol/json/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view text = nuv::fuzz::text_of(data, size);
    const bool formed = nuv::json::is_well_formed(text);
    FUZZ_CHECK(formed == nuv::json::parse(text, nuv::json::ParseOptions{nuv::json::Duplicates::Keep, false}).has_value());
    return 0;
}
