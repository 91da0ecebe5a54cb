#pragma once
// What an import does to each section of a package before and while it applies it: the preview, which site
// records are new, the settings merged with those in force, which stored keys must not follow a changed
// address, the folder plan and the members of a site record that the import sets. Everything here works on
// values only; the import command sends the requests and writes the stores.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "protocol/json/record.hpp"
#include "protocol/settings.hpp"
#include "src/config_packages/backup.hpp"

namespace nuv::config_packages {

// The user's choice on a previewed package: the preview's digest and, per package folder, the local folder
// chosen for it (none: skipped).
struct Selection {
    std::string digest;
    std::map<std::string, std::optional<std::string>> paths;
    friend bool operator==(const Selection&, const Selection&) = default;
};
constexpr auto json_describe(const Selection*) {
    return json::record<Selection>("Selection", json::field("digest", &Selection::digest),
                                   json::field("paths", &Selection::paths));
}

// A stored record matches a package's record with the same id, or with the same code and kind.
bool same_site(const SiteRecord& stored, const SiteRecord& given);
// The records of `given` that match none of `stored`, in their order.
std::vector<SiteRecord> keep_new_sites(std::vector<SiteRecord> given, const std::vector<SiteRecord>& stored);

// The preview object: "digest", "folders", "published", "subscriptions", "mcp", then everything the package
// would point the application at: "commands" (every MCP server whose transport is not "http", since all of
// those are started from a command: "id", "name", "transport", "command", "args") and "endpoints" (the
// model, MinerU and MCP addresses: "kind", "url", and for an MCP server "id" and "name"), so that the user
// sees what a package would run or call. Each MCP entry also shows "requireConfirmation" and "profiles",
// the answer models whose profiles switch the server on.
json::Value build_import_preview(const Backup& backup, std::string_view revision);

// The package's settings with the fields that stay on this computer taken from the settings in force: the
// proxy, MinerU's local command, the update settings, the notes folder, the chat import folder and where
// converted documents are stored.
protocol::Settings merge_local_fields(protocol::Settings package, const protocol::Settings& in_force);

// "scheme://host[:port]" of an address, lower case; "" for an empty address; the address itself when it is
// not read alike by every parser (client::key_address_origin), so that any change of it counts.
std::string address_origin(std::string_view url);

// The import's refusal of a changed address that a key would be sent to and that parsers read differently.
inline constexpr std::string_view TEXT_AMBIGUOUS_ADDRESS = "配置中的地址写法有歧义，无法导入：{}";

// What the import sends with its settings so that no stored secret reaches an address or command that the
// package changed, and no stored secret is erased by a package that simply carries none. A changed address
// that a key would go to (the package's own, or one stored here) and that parsers read differently refuses
// the import ("配置中的地址写法有歧义，无法导入：{}"); compared are the origins. Otherwise:
// - a model or MinerU key stored here is removed first when the package moves that connection to another
//   origin and brings no key of its own;
// - an MCP entry with empty credentials is left out (the server keeps what is stored) when the server keeps
//   its address or, for every transport but "http", its command and arguments; when the package changed
//   them, empty credentials are sent, which removes the stored ones, also for a changed server that the
//   package gives no entry.
struct KeyPlan {
    bool clear_answer = false;
    bool clear_qip = false;
    bool clear_mineru = false;
    protocol::McpCredentialsMap mcp;
};
Result<KeyPlan> plan_keys(const Backup& backup, const protocol::Settings& merged, const protocol::Settings& in_force);

// Local folders to add as knowledge-base folders, compared component by component, with their options.
using FolderPlan = std::map<std::filesystem::path, std::optional<FolderIndexOptions>>;
// Chosen local folders by package folder path, matched byte for byte.
using ChosenFolders = std::map<std::string, std::filesystem::path>;

// The package's roots that the user placed, with their options; of two package folders placed on one local
// folder the later in key order gives the options.
FolderPlan plan_package_folders(const RootsMap& roots, const ChosenFolders& chosen);
// The options of the folder above every subscription folder: Markdown files only.
FolderIndexOptions common_folder_options();
// True when `folder` is one of `known` or lies inside one of them.
bool within_known(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& known);

// Sets a member of a record's settings or progress, replacing its value or appending it; null, or any value
// that is not an object, becomes an object holding only the members set.
void set_member(json::Value& object, std::string_view key, json::Value value);

}  // namespace nuv::config_packages
