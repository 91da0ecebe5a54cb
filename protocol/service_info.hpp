#pragma once
// The identity that a running local service announces in its welcome and its info reply.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/json/record.hpp"

namespace nuv::protocol {

struct ServiceInfo {
    std::optional<std::string> version;  // release version, when the build has one
    std::uint32_t protocol_version = 0;
    std::string build_id;
    std::string channel;
    std::uint32_t pid = 0;
    std::string executable;      // path, as text
    std::string data_directory;  // path, as text

    friend bool operator==(const ServiceInfo&, const ServiceInfo&) = default;
};

constexpr auto json_describe(const ServiceInfo*) {
    using S = ServiceInfo;
    return json::record<S>("ServiceInfo",
                           json::field("version", &S::version),
                           json::field("protocol_version", &S::protocol_version),
                           json::field("build_id", &S::build_id),
                           json::field("channel", &S::channel),
                           json::field("pid", &S::pid),
                           json::field("executable", &S::executable),
                           json::field("data_directory", &S::data_directory));
}

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/service_info.cpp.
NUV_JSON_EXTERN_CODECS(protocol::ServiceInfo)
