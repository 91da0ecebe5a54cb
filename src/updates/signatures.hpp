#pragma once
// The CLI settings and update commands as the interface sees them: the arguments each reads and what it
// answers. cli_and_update_rows() builds the rows from these; tools/records writes the interface's wrappers from
// them.

#include <optional>
#include <string>

#include "protocol/operation_kinds.hpp"
#include "protocol/settings_storage.hpp"
#include "src/app/signature.hpp"
#include "src/updates/records.hpp"

namespace nuv::updates::signatures {

namespace op = protocol::operation;
using namespace app::rows;

inline constexpr auto GET_CLI_SETTINGS = local<CliSettings>("get_cli_settings");
inline constexpr auto SAVE_CLI_SETTINGS = forward<op::SetAccess, NoValue>("save_cli_settings", req("access", &op::SetAccess::access));
// A message that says what was installed or removed, and where.
inline constexpr auto INSTALL_CLI_INTEGRATION =
    local<std::string>("install_cli_integration", arg<std::string>("target"), arg<bool>("uninstall"));
// The skill folder written, or none when the folder dialog was cancelled.
inline constexpr auto DOWNLOAD_CLI_SKILL = local<std::optional<std::string>>("download_cli_skill", arg<std::string>("title"));
// A text for the user: the connected service's identity.
inline constexpr auto TEST_CLI_CONNECTION = local<std::string>("test_cli_connection");
inline constexpr auto CHECK_APP_UPDATE = local<UpdateInfo>("check_app_update", arg<protocol::UpdateSettings>("config"));
inline constexpr auto DOWNLOAD_APP_UPDATE =
    local<NoValue>("download_app_update", arg<protocol::UpdateSettings>("config"), arg<std::string>("version"),
                   arg<ProgressChannel<DownloadProgress>>("onProgress"));
inline constexpr auto INSTALL_APP_UPDATE = local<NoValue>("install_app_update", arg<std::string>("version"));

inline constexpr auto ALL = make_pack(GET_CLI_SETTINGS, SAVE_CLI_SETTINGS, INSTALL_CLI_INTEGRATION,
                                      DOWNLOAD_CLI_SKILL, TEST_CLI_CONNECTION, CHECK_APP_UPDATE,
                                      DOWNLOAD_APP_UPDATE, INSTALL_APP_UPDATE);

}  // namespace nuv::updates::signatures

namespace nuv::updates {

// The CLI integration and application updates: a module of the command table (app::ModuleList).
struct Module {
    static constexpr std::string_view NAME = "updates";
    static constexpr const auto& SIGNATURES = signatures::ALL;
    static const app::Feature& feature();
};

}  // namespace nuv::updates
