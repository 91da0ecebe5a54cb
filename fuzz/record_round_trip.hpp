#pragma once
// The check of the record targets: a record read from text is written and read back, from text and from a
// value, unchanged; a refusal has a message.

#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "protocol/json/text.hpp"

namespace nuv::fuzz {

// `same(a, b)` compares two records.
template <class T, class Same>
void check_record_round_trip(std::string_view text, Same same) {
    auto record = json::read_text<T>(text);
    if (!record) {
        FUZZ_CHECK(!record.error().message.empty());
        return;
    }
    const std::string written = json::to_text(*record);
    auto again = json::read_text<T>(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(same(*again, *record));
    auto from_value = json::read_value<T>(json::to_value(*record));
    FUZZ_CHECK(from_value.has_value());
    FUZZ_CHECK(same(*from_value, *record));
}

}  // namespace nuv::fuzz
