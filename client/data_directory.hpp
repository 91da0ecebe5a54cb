#pragma once
// Where the data directory is: forced by the environment, named by the location record that the service
// writes, or the default folder beside it. Resolving never creates or changes anything.

#include "core/error.hpp"
#include "protocol/json/record.hpp"

#include <filesystem>
#include <string>

namespace nuv::platform {
class Desktop;
}

namespace nuv::client {

inline constexpr const char* DATA_DIR_VARIABLE = "NUV_DATA_DIR";
inline constexpr const char* DESKTOP_DATA_DIR_VARIABLE = "NUV_DESKTOP_DATA_DIR";
inline constexpr const char* LOCATION_RECORD = "com.nuv.desktop-location.json";
inline constexpr const char* DEFAULT_DATA_FOLDER = "com.nuv.desktop";
inline constexpr const char* DATABASE_FILE = "nuv.sqlite";

// The data directory as the settings page shows it: its path, and whether the environment chose it (then it
// cannot be moved from the interface).
struct DataDirectoryInfo {
    std::string directory;
    bool environment_override = false;
};
constexpr auto json_describe(const DataDirectoryInfo*) {
    using D = DataDirectoryInfo;
    return json::record<D>("DataDirectoryInfo", json::field("directory", &D::directory),
                           json::field("environment_override", &D::environment_override));
}

// NUV_DATA_DIR, else NUV_DESKTOP_DATA_DIR (a variable set to an empty value counts as unset), else the
// folder named by the location record in the application-data folder when it holds the database, else the
// default folder there.
Result<std::filesystem::path> resolve_data_directory();

// Whether either variable forces the data directory (set and not empty).
bool has_environment_override();

// Creates the data directory when it is missing, for its owner alone (mode 0700, and so are the folders above
// it that are missing), since it holds the index of the user's documents, notes and conversations. An
// existing folder is left as it is (it may be one the user chose). The error is the system's text.
Result<void> create_data_directory(const std::filesystem::path& directory);

// The CLI beside the program: its folder joined with "bin" and "nuv"; not tested for existence.
Result<std::filesystem::path> locate_cli_executable(platform::Desktop& desktop);

}  // namespace nuv::client
