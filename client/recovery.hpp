#pragma once
// When the data directory cannot be resolved at start: a dialog that explains it and lets the user pick a
// folder holding an existing database, which the CLI's "service recover" takes over, or quit.

#include <asio.hpp>

#include <filesystem>
#include <string>

namespace nuv::platform {
class Desktop;
}

namespace nuv::client {

// Shows the dialog with the failure text and returns at once. Accept opens the folder picker; refusing,
// closing or cancelling ends the application with code 0; a chosen folder is recovered on `blocking`.
void show_data_folder_unavailable_dialog(platform::Desktop& app, asio::any_io_executor blocking, std::string failure,
                                         std::string language);

// Runs "<cli> service recover --directory <folder>": restarts the application when the CLI accepts the
// folder, shows the dialog again with the failure otherwise. Blocking.
void recover_data_folder(platform::Desktop& app, asio::any_io_executor blocking, const std::filesystem::path& folder,
                         std::string language);

}  // namespace nuv::client
