#pragma once
// The browser's access to the stand-in's web server: the web access code and whether opening the web
// interface requires it, kept in "standin-web-access.json" of the data directory (readable by its owner
// alone, like the connection record), and the web parts of the "api" request that change them.
//
// The code is a secret: it is compared in constant time and never written to the log or into an error text.

#include "core/error.hpp"
#include "protocol/api_action.hpp"
#include "protocol/json/value.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace nuv::standin {

inline constexpr const char* WEB_ACCESS_FILE = "standin-web-access.json";

class WebAccess {
public:
    // Reads the file, or makes a new code (required) and writes it when there is none yet.
    static Result<std::unique_ptr<WebAccess>> open(std::filesystem::path data_directory);

    bool required() const;
    // Whether `given` is the code, compared in constant time.
    bool accepts(std::string_view given) const;

    // The reply of one "api" action that concerns the web server, or nullopt for the other actions.
    // `web_port` is the port the web server listens on (0 when it does not run).
    std::optional<Result<json::Value>> apply(const protocol::ApiAction& action, std::uint16_t web_port);

private:
    explicit WebAccess(std::filesystem::path data_directory) : data_directory_(std::move(data_directory)) {}
    Result<void> store();

    std::filesystem::path data_directory_;
    mutable std::mutex mutex_;
    std::string code_;
    bool required_ = true;
};

// A new access code: 24 letters and digits (120 bits), without the look-alikes 0, 1, l and o.
std::string new_access_code();

}  // namespace nuv::standin
