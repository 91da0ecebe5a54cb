#pragma once
// The build identity of the desktop, of a CLI executable or of a connected service, compared before the
// desktop works with a service.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/service_info.hpp"

namespace nuv::protocol {

struct BuildInfo {
    std::optional<std::string> version;
    std::string build_id;
    std::string channel;
    std::uint32_t protocol_version = 0;

    friend bool operator==(const BuildInfo&, const BuildInfo&) = default;
};

// The identity that a connected service announced, as a new value; tests, trims and fills in nothing.
inline BuildInfo build_info_of_service(const ServiceInfo& info) {
    return {info.version, info.build_id, info.channel, info.protocol_version};
}

}  // namespace nuv::protocol
