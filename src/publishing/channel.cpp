/*
 * Fixes both default site origins at compile time; NUV_LOOPBACK_SITE_ORIGIN only switches the test
 * origin on, its value is unused.
 */
#include "src/publishing/channel.hpp"

namespace nuv::publishing {

std::string default_public_origin() { return NUV_PUBLIC_SITE_ORIGIN; }

std::optional<std::string> default_test_origin() {
#ifdef NUV_LOOPBACK_SITE_ORIGIN
    return std::string("http://127.0.0.1:4191");
#else
    return std::nullopt;
#endif
}

}  // namespace nuv::publishing
