#pragma once
// The user's folders by the XDG conventions, for set-up and the channel folders.

#include <filesystem>
#include <optional>

namespace nuv::app {

std::optional<std::filesystem::path> user_home();
std::optional<std::filesystem::path> user_documents();

}  // namespace nuv::app
