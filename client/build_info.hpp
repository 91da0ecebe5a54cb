#pragma once
// Build identity of the desktop, the CLI and a running service, and the checks that decide whether the
// desktop may use a service, start one from the CLI, or stop an older one.

#include "core/error.hpp"
#include "protocol/json/record.hpp"
#include "protocol/build_info.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuv::protocol {

// The form the CLI prints for "--build-info".
constexpr auto json_describe(const BuildInfo*) {
    using B = BuildInfo;
    return json::record<B>("BuildInfo",
                           json::field("version", &B::version),
                           json::field("build_id", &B::build_id),
                           json::field("channel", &B::channel),
                           json::field("protocol_version", &B::protocol_version));
}

}  // namespace nuv::protocol

namespace nuv::client {

inline constexpr std::uint32_t PROTOCOL_VERSION = 2;

using protocol::BuildInfo;
using protocol::build_info_of_service;

// The desktop's own identity: version "1.0.1", channel "release", protocol 2 and the build identifier fixed
// when the program was built ("release-" and sixteen hexadecimal digits).
const BuildInfo& client_build_info();

// How long the CLI may take to print its build identity before it is killed.
inline constexpr std::chrono::seconds CLI_BUILD_INFO_LIMIT{30};

// Runs the CLI with "--build-info" and reads the identity it prints. Blocking.
Result<BuildInfo> read_cli_build_info(const std::filesystem::path& cli,
                                      std::chrono::milliseconds limit = CLI_BUILD_INFO_LIMIT);

Result<void> check_protocol(const BuildInfo& candidate, const BuildInfo& reference);
Result<void> check_service_build(const BuildInfo& candidate, const BuildInfo& reference);
Result<std::string> require_service_version(const BuildInfo& info);

enum class Ordering { Lower, Equal, Higher };

// A semantic version read strictly: three numbers without leading zeros, then optional pre-release and build
// identifiers.
struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
    std::vector<std::string> build;
    // The canonical text: major.minor.patch, "-" and the pre-release, "+" and the build metadata.
    std::string text() const;
};
Result<SemanticVersion> parse_semantic_version(std::string_view text);

// Semantic-versioning precedence: the numbers, then the pre-release; build metadata takes no part.
Ordering version_precedence(const SemanticVersion& a, const SemanticVersion& b);

// Orders two semantic versions (2.0.0): numbers, then pre-release, then build metadata.
Result<Ordering> compare_versions(std::string_view a, std::string_view b);

}  // namespace nuv::client
