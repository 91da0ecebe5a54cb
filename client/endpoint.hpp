#pragma once
// The connection record "nuv-service.json" that a running service writes into the data directory.

#include "core/error.hpp"
#include "protocol/json/record.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace nuv::client {

inline constexpr const char* ENDPOINT_FILE = "nuv-service.json";

struct Endpoint {
    std::uint32_t protocol_version = 0;
    std::uint16_t port = 0;
    std::uint32_t pid = 0;
    std::string token;
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

constexpr auto json_describe(const Endpoint*) {
    using E = Endpoint;
    return json::record<E>("Endpoint", json::field("protocol_version", &E::protocol_version),
                           json::field("port", &E::port), json::field("pid", &E::pid),
                           json::field("token", &E::token));
}

// The record of the data directory: nullopt when there is none; the system's error when it cannot be read;
// "NUV 服务连接记录无效" with the reader's error as cause when it is no valid record.
Result<std::optional<Endpoint>> read_endpoint(const std::filesystem::path& data_directory);

}  // namespace nuv::client
