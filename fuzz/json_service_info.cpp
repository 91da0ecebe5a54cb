// A service's identity read from text is written and read back (from text and from a value) unchanged.

#include <string>

#include "fuzz_check.hpp"
#include "protocol/json/text.hpp"
#include "protocol/service_info.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using nuv::protocol::ServiceInfo;
    auto info = nuv::json::read_text<ServiceInfo>(nuv::fuzz::text_of(data, size));
    if (!info) {
        FUZZ_CHECK(!info.error().message.empty());
        return 0;
    }
    const std::string written = nuv::json::to_text(*info);
    auto again = nuv::json::read_text<ServiceInfo>(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *info);
    auto from_value = nuv::json::read_value<ServiceInfo>(nuv::json::to_value(*info));
    FUZZ_CHECK(from_value.has_value());
    FUZZ_CHECK(*from_value == *info);
    return 0;
}
