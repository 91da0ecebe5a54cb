/*
 * Describes the running service: the client's build information with optional changes laid over
 * it, joined with facts about the current process. service_info takes its build fields from
 * build_info, so both report the same identity when given the same change.
 */
#include "standin/identity.hpp"

#include "client/build_info.hpp"
#include "standin/files.hpp"

#include <unistd.h>

namespace nuv::standin {

protocol::BuildInfo build_info(const std::optional<IdentityChange>& change) {
    protocol::BuildInfo info = client::client_build_info();
    if (!change) return info;
    if (change->version) info.version = change->version;
    // Comes after the assignment above, so dropping the version wins when a change asks for both.
    if (change->drop_version) info.version.reset();
    if (change->build_id) info.build_id = *change->build_id;
    if (change->channel) info.channel = *change->channel;
    if (change->protocol_version) info.protocol_version = *change->protocol_version;
    return info;
}

protocol::ServiceInfo service_info(const std::filesystem::path& data_directory,
                                   const std::optional<IdentityChange>& change) {
    protocol::BuildInfo build = build_info(change);
    protocol::ServiceInfo info;
    info.version = build.version;
    info.protocol_version = build.protocol_version;
    info.build_id = build.build_id;
    info.channel = build.channel;
    info.pid = static_cast<std::uint32_t>(::getpid());
    std::error_code ec;
    info.executable = shown(std::filesystem::read_symlink("/proc/self/exe", ec));
    // This call sets `ec` anew, so a failed read of the executable's link does not affect the
    // choice below; if no absolute path can be made, the directory is shown as given.
    auto absolute = std::filesystem::absolute(data_directory, ec);
    info.data_directory = shown(ec ? data_directory : absolute);
    return info;
}

}  // namespace nuv::standin
