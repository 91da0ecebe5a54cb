#pragma once
// The CLI commands beside serving: stopping the running service, taking a folder back as the data directory
// ("service recover") and moving the data to a new folder ("service migrate"). Each answers with an exit code:
// 0 for success, 1 with a message for the user on standard error.

#include "core/error.hpp"

#include <filesystem>

namespace nuv::standin {

// Points the location record at the folder when it holds a usable database.
Result<void> recover_directory(const std::filesystem::path& directory);

// Copies the data of `source` (whose service must not run) into the empty or new folder `destination` and
// points the location record at it; the source stays as it was, as a backup.
Result<void> migrate_directory(const std::filesystem::path& source, const std::filesystem::path& destination);

// Asks the service of the data directory to shut down and waits until it is gone; a message for the user.
Result<std::string> stop_running_service(const std::filesystem::path& data_directory);

// The data directory of the CLI commands: NUV_DATA_DIR, NUV_DESKTOP_DATA_DIR, the location record, the default.
Result<std::filesystem::path> cli_data_directory();

}  // namespace nuv::standin
