#pragma once
// The share commands as the interface sees them: the arguments each reads and what it answers. The command
// table binds its rows to these; tools/records writes the interface's wrappers from them.

#include <optional>
#include <string>
#include <vector>

#include "client/share/records.hpp"
#include "protocol/settings_proxy.hpp"
#include "src/app/signature.hpp"
#include "src/sharing/records.hpp"

namespace nuv::share::signatures {

using namespace app::rows;

inline constexpr auto PREPARE_SHARE = local<PreparedShareInfo>("prepare_share", arg<std::string>("path"));
inline constexpr auto CLOSE_SHARE = local<NoValue>("close_share", arg<std::string>("id"));
inline constexpr auto UPLOAD_SHARE = local<client::UploadedShare>("upload_share", arg<std::string>("id"));
inline constexpr auto CANCEL_SHARE = local<NoValue>("cancel_share", arg<std::string>("code"));
inline constexpr auto RECEIVE_SHARE =
    local<ReceivedShareInfo>("receive_share", arg<std::string>("code"), arg<std::string>("directory"));
inline constexpr auto GET_SHARE_SETTINGS = local<client::ShareSettings>("get_share_settings");
inline constexpr auto SAVE_SHARE_SETTINGS =
    local<NoValue>("save_share_settings", arg<client::ShareSettings>("settings"));
// A share code found in the clipboard, or none.
inline constexpr auto SHARE_CLIPBOARD = local<std::optional<std::string>>("share_clipboard");
inline constexpr auto GET_SHARE_HISTORY = local<std::vector<ShareHistoryEntry>>("get_share_history");
// The service's outcome of the test, as a text to show.
inline constexpr auto TEST_PROXY_CONNECTION =
    local<std::string>("test_proxy_connection", arg<protocol::ModelProxyWire>("proxy"));

inline constexpr auto ALL =
    make_pack(PREPARE_SHARE, CLOSE_SHARE, UPLOAD_SHARE, CANCEL_SHARE, RECEIVE_SHARE, GET_SHARE_SETTINGS,
              SAVE_SHARE_SETTINGS, SHARE_CLIPBOARD, GET_SHARE_HISTORY, TEST_PROXY_CONNECTION);

}  // namespace nuv::share::signatures

namespace nuv::share {

// Sharing: a module of the command table (app::ModuleList).
struct Module {
    static constexpr std::string_view NAME = "sharing";
    static constexpr const auto& SIGNATURES = signatures::ALL;
    static const app::Feature& feature();
};

}  // namespace nuv::share
