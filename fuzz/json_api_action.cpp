// An action read from text is written and read back (from text and from a value) unchanged.

#include <string>

#include "fuzz_check.hpp"
#include "protocol/api_action.hpp"
#include "protocol/json/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using nuv::protocol::ApiAction;
    using Base = ApiAction::variant;
    auto action = nuv::json::read_text<ApiAction>(nuv::fuzz::text_of(data, size));
    if (!action) {
        FUZZ_CHECK(!action.error().message.empty());
        return 0;
    }
    const std::string written = nuv::json::to_text(*action);
    auto again = nuv::json::read_text<ApiAction>(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(static_cast<const Base&>(*again) == static_cast<const Base&>(*action));
    auto from_value = nuv::json::read_value<ApiAction>(nuv::json::to_value(*action));
    FUZZ_CHECK(from_value.has_value());
    FUZZ_CHECK(static_cast<const Base&>(*from_value) == static_cast<const Base&>(*action));
    return 0;
}
