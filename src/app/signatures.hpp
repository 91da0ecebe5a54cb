#pragma once
// The commands of the local service client and of the application shell as the interface sees them: the
// arguments each reads and what it answers. The command table binds its rows to these; tools/records writes
// the interface's wrappers from them.

#include <optional>
#include <string>

#include "client/data_directory.hpp"
#include "protocol/service_info.hpp"
#include "src/app/quick_search_records.hpp"
#include "src/app/signature.hpp"

namespace nuv::app::signatures {

using namespace rows;

// --- the local service client ---
inline constexpr auto GET_SERVICE_INFO = local<protocol::ServiceInfo>("get_service_info");
inline constexpr auto CLEAR_ALL_DATA = local<NoValue>("clear_all_data");
inline constexpr auto GET_DATA_DIRECTORY = local<client::DataDirectoryInfo>("get_data_directory");
inline constexpr auto OPEN_DATA_DIRECTORY = local<NoValue>("open_data_directory");
inline constexpr auto MIGRATE_DATA_DIRECTORY = local<NoValue>("migrate_data_directory", arg<std::string>("directory"));

// --- the application shell ---
inline constexpr auto OPEN_FULL_DISK_ACCESS = local<Failure>("open_full_disk_access");
inline constexpr auto REVEAL_MAIN_WINDOW = local<NoValue>("reveal_main_window");
inline constexpr auto QUIT_APPLICATION = local<NoValue>("quit_application");
inline constexpr auto GET_QUICK_SEARCH = local<QuickSearchState>("get_quick_search");
inline constexpr auto SAVE_QUICK_SEARCH = local<NoValue>("save_quick_search", arg<Preferences>("preferences"));
inline constexpr auto SHOW_QUICK_SEARCH = local<NoValue>("show_quick_search");
inline constexpr auto HIDE_QUICK_SEARCH = local<NoValue>("hide_quick_search");
inline constexpr auto OPEN_QUICK_SEARCH_RESULT = local<NoValue>("open_quick_search_result", arg<OpenRequest>("request"));
// The request that the quick-search page handed over, once; none when there is none.
inline constexpr auto TAKE_QUICK_SEARCH_REQUEST = local<std::optional<OpenRequest>>("take_quick_search_request");
inline constexpr auto QUICK_SEARCH_MAIN_READY = local<NoValue>("quick_search_main_ready");
inline constexpr auto OPEN_ABOUT_LINK = local<NoValue>("open_about_link", arg<std::string>("target"));
inline constexpr auto OPEN_EXTERNAL_LINK = local<NoValue>("open_external_link", arg<std::string>("url"));
inline constexpr auto OPEN_MEDIA_PREVIEW =
    local<NoValue>("open_media_preview", arg<std::string>("path"), arg<std::string>("id"));
inline constexpr auto CLOSE_MEDIA_PREVIEW = local<NoValue>("close_media_preview", arg<std::string>("id"));

inline constexpr auto CLIENT = std::make_tuple(GET_SERVICE_INFO, CLEAR_ALL_DATA, GET_DATA_DIRECTORY,
                                               OPEN_DATA_DIRECTORY, MIGRATE_DATA_DIRECTORY);
inline constexpr auto SHELL =
    std::make_tuple(OPEN_FULL_DISK_ACCESS, REVEAL_MAIN_WINDOW, QUIT_APPLICATION, GET_QUICK_SEARCH, SAVE_QUICK_SEARCH,
                    SHOW_QUICK_SEARCH, HIDE_QUICK_SEARCH, OPEN_QUICK_SEARCH_RESULT, TAKE_QUICK_SEARCH_REQUEST,
                    QUICK_SEARCH_MAIN_READY, OPEN_ABOUT_LINK, OPEN_EXTERNAL_LINK, OPEN_MEDIA_PREVIEW,
                    CLOSE_MEDIA_PREVIEW);

}  // namespace nuv::app::signatures
