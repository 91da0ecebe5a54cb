// A frame read from text is written, read back from that text and written again: the two texts are the same,
// and a frame that was read can always be written.

#include <string>

#include "fuzz_check.hpp"
#include "protocol/frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    auto frame = nuv::protocol::deserialize_Frame(nuv::fuzz::text_of(data, size));
    if (!frame) {
        FUZZ_CHECK(!frame.error().message.empty());
        return 0;
    }
    std::string written;
    FUZZ_CHECK(nuv::protocol::serialize_Frame(*frame, written).has_value());
    auto again = nuv::protocol::deserialize_Frame(written);
    FUZZ_CHECK(again.has_value());
    std::string rewritten;
    FUZZ_CHECK(nuv::protocol::serialize_Frame(*again, rewritten).has_value());
    FUZZ_CHECK(rewritten == written);
    return 0;
}
