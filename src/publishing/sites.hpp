#pragma once
// The site records store: the published and subscribed sites the interface keeps, in two tables of the
// data directory's "nuv.sqlite", and the commands `list_sites`, `save_site` and `delete_site`.
//
// The site's management key and the subscription's read credential are secrets: they are sealed with the
// account's data protection key before they are written and opened again when read. A value stored in the
// clear by an earlier version is still read as it stands.

#include <filesystem>
#include <vector>

#include "client/share/history.hpp"
#include "core/error.hpp"
#include "core/sqlite.hpp"
#include "protocol/json/args.hpp"
#include "protocol/json/value.hpp"
#include "src/publishing/site_record.hpp"
#include "src/publishing/caller.hpp"

namespace nuv::publishing {

using sqlite::Database;
using sqlite::Statement;

struct SiteEnvironment {
    std::filesystem::path data_directory;
    client::DataProtector protector = client::DataProtector::for_current_user();
};

inline constexpr const char* DATABASE_FILE = "nuv.sqlite";

// Creates "nuv.sqlite" (mode 0600) when missing and both site tables when missing, in one transaction.
// Called once at start-up.
Result<void> prepare_site_tables(const std::filesystem::path& data_directory);

// Refuses every caller but the main window ("无权访问网站记录"); opens the existing database with a 5-second
// busy wait.
Result<Database> open_sites_database(const Caller& caller, const SiteEnvironment& env);

// The creation batch, then every published record followed by every subscribed record.
Result<std::vector<SiteRecord>> load_channel_sites(Database& db, const client::DataProtector& protector);
// Inserts or updates one record with one statement; opens no transaction.
Result<void> save_channel_sites(Database& db, const SiteRecord& record, const client::DataProtector& protector);

Result<json::Value> list_sites(const Caller& caller, const SiteEnvironment& env);
Result<json::Value> save_site(json::CommandArgs& args, const Caller& caller, const SiteEnvironment& env);
Result<json::Value> delete_site(json::CommandArgs& args, const Caller& caller, const SiteEnvironment& env);

}  // namespace nuv::publishing
