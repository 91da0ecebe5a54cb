#pragma once
// Where the service stores converted documents, and where the application looks for its own updates.

#include <cstdint>
#include <string>
#include <variant>

#include "protocol/json/record.hpp"

namespace nuv::protocol {

namespace conversion_storage {
// In the application's data directory.
struct AppData {
    friend bool operator==(const AppData&, const AppData&) = default;
};
// Inside the knowledge-base folders themselves.
struct Library {
    friend bool operator==(const Library&, const Library&) = default;
};
// In a directory of the user's choosing (free text; not checked here).
struct Custom {
    std::string directory;
    friend bool operator==(const Custom&, const Custom&) = default;
};
constexpr auto json_describe(const Custom*) {
    return json::struct_variant<Custom>("ConversionStorage::Custom", json::field("directory", &Custom::directory));
}
}  // namespace conversion_storage

// Tagged by "mode"; the service's replies may name the mode by its order number.
struct ConversionStorage
    : std::variant<conversion_storage::AppData, conversion_storage::Library, conversion_storage::Custom> {
    using variant::variant;
};
constexpr auto json_describe(const ConversionStorage*) {
    return json::internal<ConversionStorage>("ConversionStorage", "mode", "app_data", "library", "custom")
        .order_numbers_from_text();
}

enum class UpdateSource : std::uint8_t { Github, Website };
constexpr auto json_describe(const UpdateSource*) {
    return json::names<UpdateSource>("UpdateSource", "github", "website");
}

// The project's repository on GitHub, and the update manifest on the maker's web site.
inline constexpr std::string_view DEFAULT_GITHUB_URL = "https://github.com/nuvdavo/nuv-davo";
inline constexpr std::string_view DEFAULT_UPDATE_MANIFEST_URL = "https://www.nuvdavo.com/update/latest-v2.json";

// The default-constructed value is the settings' default (the website feed, following the language). A read
// `updates` object that lacks keys takes other values for them: see update_settings_for_missing_keys.
struct UpdateSettings {
    UpdateSource source = UpdateSource::Website;
    std::string github_url{DEFAULT_GITHUB_URL};
    std::string website_url{DEFAULT_UPDATE_MANIFEST_URL};
    bool follow_language = true;

    friend bool operator==(const UpdateSettings&, const UpdateSettings&) = default;
};

// The values that the keys of a read `updates` object take when missing: the GitHub feed, no manifest address,
// not following the language.
inline UpdateSettings update_settings_for_missing_keys() {
    return {UpdateSource::Github, std::string(DEFAULT_GITHUB_URL), std::string(), false};
}

constexpr auto json_describe(const UpdateSettings*) {
    using U = UpdateSettings;
    return json::record<U>("UpdateSettings", json::field("source", &U::source),
                           json::field("github_url", &U::github_url), json::field("website_url", &U::website_url),
                           json::field("follow_language", &U::follow_language))
        .with_default(&update_settings_for_missing_keys);
}

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/settings_storage.cpp.
NUV_JSON_EXTERN_CODECS(protocol::conversion_storage::Custom, protocol::ConversionStorage, protocol::UpdateSettings)
