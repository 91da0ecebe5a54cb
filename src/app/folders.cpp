/*
 * Passes the home and documents folders on from the platform layer, none when missing.
 */
#include "src/app/folders.hpp"

#include "platform/process/known_folders.hpp"

namespace nuv::app {

std::optional<std::filesystem::path> user_home() { return platform::home_folder(); }
std::optional<std::filesystem::path> user_documents() { return platform::documents_folder(); }

}  // namespace nuv::app
