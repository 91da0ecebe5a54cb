#pragma once
// The identity the stand-in reports: the desktop's own build identity (it is built with the desktop), with
// the changes a test scenario asks for.

#include "protocol/build_info.hpp"
#include "protocol/service_info.hpp"
#include "standin/scenario.hpp"

#include <filesystem>
#include <optional>

namespace nuv::standin {

protocol::BuildInfo build_info(const std::optional<IdentityChange>& change);
protocol::ServiceInfo service_info(const std::filesystem::path& data_directory,
                                   const std::optional<IdentityChange>& change);

}  // namespace nuv::standin
