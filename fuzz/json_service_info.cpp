// A service's identity read from text is written and read back (from text and from a value) unchanged.

#include "protocol/service_info.hpp"
#include "record_round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using nuv::protocol::ServiceInfo;
    nuv::fuzz::check_record_round_trip<ServiceInfo>(
        nuv::fuzz::text_of(data, size), [](const ServiceInfo& a, const ServiceInfo& b) { return a == b; });
    return 0;
}
