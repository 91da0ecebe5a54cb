#pragma once
// The content of a configuration package: everything an export carries from one installation to another,
// written as one compact JSON object and read back by the package's rules (keys in any order, unknown keys
// passed over, a known key twice refused, the array form of the eleven values accepted).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/folder_index_options.hpp"
#include "protocol/json/record.hpp"
#include "protocol/mcp_credentials.hpp"
#include "protocol/settings.hpp"
#include "src/publishing/site_record.hpp"
#include "src/quick_search/preferences.hpp"

namespace nuv::config_packages {

// The indexing options of one folder, as the service gives and takes them.
using protocol::FolderIndexOptions;

// The quick-search preferences that a package carries.
using quick_search::Preferences;
// The site records that a package carries.
using publishing::SiteRecord;
namespace site_source = publishing::site_source;

// Indexed folders by path; a folder without options maps to none.
using RootsMap = std::map<std::string, std::optional<FolderIndexOptions>>;

struct Backup {
    protocol::Settings settings;
    std::string answer;  // API keys; empty when there is none
    std::string qip;
    std::string mineru;
    protocol::McpCredentialsMap mcp;
    Preferences quick;
    bool gallery = false;
    bool discover = false;
    bool discover_first = false;
    RootsMap roots;
    std::vector<SiteRecord> sites;
    friend bool operator==(const Backup&, const Backup&) = default;
};

constexpr auto json_describe(const Backup*) {
    using B = Backup;
    return json::record<B>("Backup", json::field("settings", &B::settings), json::field("answer", &B::answer),
                           json::field("qip", &B::qip), json::field("mineru", &B::mineru),
                           json::field("mcp", &B::mcp), json::field("quick", &B::quick),
                           json::field("gallery", &B::gallery), json::field("discover", &B::discover),
                           json::field("discover_first", &B::discover_first).or_default(false),
                           json::field("roots", &B::roots), json::field("sites", &B::sites));
}

std::string backup_to_json(const Backup& backup);
// The reader's own message on failure; the package reader replaces it by its format error.
std::expected<Backup, json::ReadError> json_as_backup(std::string_view text);

}  // namespace nuv::config_packages
