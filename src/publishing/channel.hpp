#pragma once
// What the channel commands (publish preparation, subscription folders, saving subscribed documents) need of
// their surroundings: the site service's origins, how pictures are fetched, the known folders, standard error
// and the local service's path authorization.

#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>

#include "core/error.hpp"
#include "protocol/json/value.hpp"
#include "src/publishing/images.hpp"

namespace nuv::publishing {

// The https origin of the publishing site service (a build setting).
std::string default_public_origin();
// "http://127.0.0.1:4191", the local test site service, in builds made for it; none otherwise.
std::optional<std::string> default_test_origin();

struct ChannelEnvironment {
    std::string public_origin = default_public_origin();
    std::optional<std::string> test_origin = default_test_origin();
    ImageFetchSettings fetch;
    std::optional<std::filesystem::path> documents;   // the user's Documents folder
    std::optional<std::filesystem::path> local_data;  // the application's local data folder ("com.nuv.desktop")
    std::ostream* err = &std::cerr;
    // Asks the local service to authorize a file path for the interface; answers the reply's JSON value.
    std::function<Result<json::Value>(const std::string& path)> authorize_path;
};

}  // namespace nuv::publishing
