#pragma once
// The application's own commands, of the local service client and of the shell's windows and links, as the
// interface sees them: the arguments each reads and what it answers. The command table binds its rows to
// these; tools/records writes the interface's wrappers from them.

#include <optional>
#include <string>

#include "client/data_directory.hpp"
#include "protocol/service_info.hpp"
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
inline constexpr auto OPEN_ABOUT_LINK = local<NoValue>("open_about_link", arg<std::string>("target"));
inline constexpr auto OPEN_EXTERNAL_LINK = local<NoValue>("open_external_link", arg<std::string>("url"));

inline constexpr auto CLIENT = make_pack(GET_SERVICE_INFO, CLEAR_ALL_DATA, GET_DATA_DIRECTORY,
                                         OPEN_DATA_DIRECTORY, MIGRATE_DATA_DIRECTORY);
// The shell's own commands, in two parts: the wiring list puts other modules' shell commands between them, in
// the order of the interface's "shell" wrappers.
inline constexpr auto SHELL_WINDOWS = make_pack(OPEN_FULL_DISK_ACCESS, REVEAL_MAIN_WINDOW, QUIT_APPLICATION);
inline constexpr auto SHELL_LINKS = make_pack(OPEN_ABOUT_LINK, OPEN_EXTERNAL_LINK);

}  // namespace nuv::app::signatures

namespace nuv::app {

// The application's own modules of the command table (app::ModuleList): the local service client, and the
// shell's commands in two parts (see SHELL_WINDOWS).
struct ClientModule {
    static constexpr std::string_view NAME = "client";
    static constexpr const auto& SIGNATURES = signatures::CLIENT;
    static const Feature& feature();
};
struct ShellWindowsModule {
    static constexpr std::string_view NAME = "shell";
    static constexpr const auto& SIGNATURES = signatures::SHELL_WINDOWS;
    static const Feature& feature();
};
struct ShellLinksModule {
    static constexpr std::string_view NAME = "shell";
    static constexpr const auto& SIGNATURES = signatures::SHELL_LINKS;
    static const Feature& feature();
};

}  // namespace nuv::app
