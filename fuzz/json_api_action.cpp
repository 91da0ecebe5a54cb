// An action read from text is written and read back (from text and from a value) unchanged.

#include "protocol/api_action.hpp"
#include "record_round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using nuv::protocol::ApiAction;
    nuv::fuzz::check_record_round_trip<ApiAction>(nuv::fuzz::text_of(data, size), [](const ApiAction& a, const ApiAction& b) {
        return static_cast<const ApiAction::variant&>(a) == static_cast<const ApiAction::variant&>(b);
    });
    return 0;
}
