#include "src/config_packages/commands.hpp"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <fstream>
#include <sstream>
#include <system_error>

#include "client/service.hpp"
#include "client/share/files.hpp"
#include "protocol/settings_args.hpp"
#include "src/app/rows.hpp"
#include "src/config_packages/apply.hpp"
#include "src/config_packages/package.hpp"
#include "src/config_packages/records.hpp"
#include "src/config_packages/signatures.hpp"
#include "src/publishing/rows.hpp"
#include "src/publishing/sites.hpp"
#include "src/publishing/subscriptions.hpp"
#include "src/quick_search/quick_search.hpp"

namespace nuv::config_packages {

namespace fs = std::filesystem;
namespace op = protocol::operation;
using app::Call;
using app::CommandResult;

namespace {

constexpr std::string_view TEXT_DIGEST_CHANGED = "配置文件已更改，请重新选择";
constexpr std::string_view TEXT_JOB_ENDED = "配置文件任务意外结束";
constexpr std::string_view TEXT_IMPORT_RUNNING = "已有配置导入正在进行";
constexpr std::string_view TEXT_BAD_SUBSCRIPTION = "无效订阅目录";
constexpr std::string_view CREDENTIALS_FILE = "credentials.json";

// Sections named in the text of an import that stopped after it had changed something.
constexpr std::string_view SECTION_SUBSCRIPTION_FOLDERS = "订阅文件夹";
constexpr std::string_view SECTION_SETTINGS = "设置与密钥";
constexpr std::string_view SECTION_QUICK_SEARCH = "快捷搜索";
constexpr std::string_view SECTION_FOLDERS = "知识库文件夹";

template <class T>
using Outcome = std::expected<T, std::string>;

std::unexpected<std::string> failure(std::string text) { return std::unexpected(std::move(text)); }
std::unexpected<std::string> failure(const Error& error) { return std::unexpected(error_to_string(error)); }

// One import at a time in the application: a second one, started while the first is still applying,
// would interleave its requests and site writes with the first one's.
std::atomic<bool> import_running{false};
struct ImportTurn {
    bool owned = !import_running.exchange(true);
    ~ImportTurn() {
        if (owned) import_running = false;
    }
};

// The sites database for the calling window: the main window only, the file must exist.
Result<publishing::Database> sites_database_path(const Call& call, const publishing::SiteEnvironment& env) {
    return publishing::open_sites_database(publishing::publishing_caller(call), env);
}

// The settings in force in the local service; refused while the service reports a credential error.
asio::awaitable<Outcome<protocol::Settings>> current_settings(std::shared_ptr<client::AppState> state) {
    auto reply_sent = app::rows::operation_text(op::GetSettings{});
    auto reply = co_await app::rows::send_operation(std::move(state), std::move(reply_sent));
    if (!reply) co_return failure(std::move(reply.error()));
    auto settings = protocol::read_settings_value(std::move(*reply));
    if (!settings) co_return failure(settings.error().to_string());
    if (settings->credential_error) co_return failure(*settings->credential_error);
    co_return std::move(*settings);
}

// The service's knowledge-base folders, in its order.
asio::awaitable<Outcome<std::vector<protocol::Root>>> current_roots(std::shared_ptr<client::AppState> state) {
    auto reply_sent = app::rows::operation_text(op::ListRoots{});
    auto reply = co_await app::rows::send_operation(std::move(state), std::move(reply_sent));
    if (!reply) co_return failure(std::move(reply.error()));
    auto roots = json::read_value<std::vector<protocol::Root>>(std::move(*reply));
    if (!roots) co_return failure(roots.error().to_string());
    co_return std::move(*roots);
}

bool names_directory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// A job of the blocking pool whose exception would otherwise end the program: it ends the command instead.
template <class F>
auto guarded(F f) {
    return [f = std::move(f)]() mutable -> decltype(f()) {
        try {
            return f();
        } catch (...) {
            return fail(std::string(TEXT_JOB_ENDED));
        }
    };
}

// ---- export ------------------------------------------------------------------------------------------------

// The service's credential file: one JSON object of strings; no file, no entries. Of a key given twice the
// later value counts.
Outcome<std::map<std::string, std::string>> read_credential_file(const fs::path& file) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    const bool present = fs::exists(file, ec);
    if (ec) return failure(client::io_error(ec));
    if (!present) return out;
    std::ifstream in(file, std::ios::binary);
    if (!in) return failure(client::io_error_from_errno(errno));
    std::stringstream stream;
    stream << in.rdbuf();
    if (in.bad()) return failure(client::io_error_from_errno(errno));
    std::string text = std::move(stream).str();
    auto doc = json::parse(text, json::ParseOptions{json::Duplicates::Keep, true});
    wipe_secret(text);
    if (!doc) return failure(doc.error().to_string());
    if (!doc->is_object())
        return failure("invalid type: " + json::describe_unexpected(*doc) + ", expected a map");
    for (json::Member& m : doc->as_object()) {
        if (!m.value.is_string())
            return failure("invalid type: " + json::describe_unexpected(m.value) + ", expected a string");
        out.insert_or_assign(m.key, std::move(m.value.as_string()));
        wipe_secret(m.value.as_string());
    }
    return out;
}

Outcome<protocol::McpCredentials> parse_mcp_credentials(std::string_view text) {
    auto doc = json::parse(text, json::ParseOptions{json::Duplicates::Keep, false});
    if (!doc) return failure(doc.error().to_string());
    auto credentials = json::read_value<protocol::McpCredentials>(std::move(*doc));
    if (!credentials) return failure(credentials.error().to_string());
    return std::move(*credentials);
}

std::string entry_or_empty(const std::map<std::string, std::string>& entries, const std::string& key) {
    auto it = entries.find(key);
    return it == entries.end() ? std::string() : it->second;
}

// What an export names of a site it left out.
ExportLeftOut left_out_entry(const SiteRecord& r) {
    const json::Value* title = r.settings.is_object() ? r.settings.find("title") : nullptr;
    return {r.id, r.code, std::holds_alternative<site_source::Published>(r.source) ? "published" : "subscribed",
            title && title->is_string() ? std::optional<std::string>(title->as_string()) : std::nullopt};
}

std::string mineru_entry(protocol::MineruProvider provider) {
    switch (provider) {
        case protocol::MineruProvider::Official: return "mineru:official";
        case protocol::MineruProvider::Local: return "mineru:local";
        default: return "mineru:302";
    }
}

}  // namespace

asio::awaitable<CommandResult> export_config(std::shared_ptr<Call> call) {
    auto password = json::string_command_arg(call->args, "password");
    if (!password) co_return failure(password.error());
    auto gallery = json::bool_command_arg(call->args, "gallery");
    if (!gallery) co_return failure(gallery.error());
    auto discover = json::bool_command_arg(call->args, "discover");
    if (!discover) co_return failure(discover.error());
    auto discover_first = json::bool_command_arg(call->args, "discoverFirst");
    if (!discover_first) co_return failure(discover_first.error());
    auto state_arg = app::app_state_argument(call->app, call->command);
    if (!state_arg) co_return failure(std::move(state_arg.error()));
    const std::shared_ptr<client::AppState> state = *state_arg;

    Backup backup;
    std::vector<ExportLeftOut> left_out;
    backup.gallery = *gallery;
    backup.discover = *discover;
    backup.discover_first = *discover_first;
    {
        publishing::SiteEnvironment env;
        env.data_directory = state->data_directory;
        auto db = sites_database_path(*call, env);
        if (!db) co_return failure(db.error());
        auto sites = publishing::load_channel_sites(*db, env.protector);
        if (!sites) co_return failure(sites.error());
        // A site whose key cannot be opened here is not carried without it; the result names it.
        for (SiteRecord& r : *sites) {
            if (r.key_needs_reentry) left_out.push_back(left_out_entry(r));
            else backup.sites.push_back(std::move(r));
        }
    }

    auto settings = co_await current_settings(state);
    if (!settings) co_return failure(std::move(settings.error()));
    auto roots = co_await current_roots(state);
    if (!roots) co_return failure(std::move(roots.error()));
    for (const protocol::Root& root : *roots) {
        if (!names_directory(fs::path(root.path))) {
            backup.roots.insert_or_assign(root.path, std::nullopt);
            continue;
        }
        auto reply_sent = app::rows::operation_text(op::GetFolderIndexOptions{root.path});
        auto reply = co_await app::rows::send_operation(state, std::move(reply_sent));
        if (!reply) co_return failure(std::move(reply.error()));
        auto options = json::read_value<FolderIndexOptions>(std::move(*reply));
        if (!options) co_return failure(options.error().to_string());
        backup.roots.insert_or_assign(root.path, std::move(*options));
    }

    auto entries = read_credential_file(state->data_directory / CREDENTIALS_FILE);
    if (!entries) co_return failure(std::move(entries.error()));
    for (const protocol::McpServer& server : settings->mcp_servers) {
        protocol::McpCredentials credentials;
        if (auto it = entries->find("mcp:" + server.id); it != entries->end()) {
            auto parsed = parse_mcp_credentials(it->second);
            if (!parsed) co_return failure(std::move(parsed.error()));
            credentials = std::move(*parsed);
        }
        backup.mcp.insert_or_assign(server.id, std::move(credentials));
    }

    if (!quick_search::find(call->app)) co_return failure(app::state_not_managed("quickSearch", call->command));
    backup.quick = quick_search::current_quick_search_preferences(call->app).preferences;

    backup.answer = entry_or_empty(*entries, "answer");
    backup.qip = entry_or_empty(*entries, "qip");
    backup.mineru = entry_or_empty(*entries, mineru_entry(settings->mineru.provider));
    backup.settings = std::move(*settings);
    for (auto& [name, value] : *entries) wipe_secret(value);

    auto job = guarded([backup = std::move(backup), password = std::move(*password), &shell = call->app.shell]() mutable {
        return write_config_package(std::move(backup), shell.dialogs(), std::move(password));
    });
    auto written = co_await client::run_blocking(call->app.blocking(), job);
    if (!written) co_return failure(written.error());
    if (!*written || left_out.empty()) co_return json::Value(*written);
    co_return json::to_value(ExportWritten{true, std::move(left_out)});
}

// ---- import ------------------------------------------------------------------------------------------------

namespace {

// Clears the keys and credentials an import holds when its call ends, on every path.
struct SecretsWiped {
    Backup& backup;
    ~SecretsWiped() { wipe_secrets(backup); }
};

// The text of an import that stopped: the failure, and what it had applied before, when anything.
std::string stopped(std::string text, const std::vector<std::string_view>& applied) {
    if (applied.empty()) return text;
    std::string sections;
    for (std::string_view s : applied) {
        if (!sections.empty()) sections += "、";
        sections += s;
    }
    return fmt::format("{}（已应用：{}）", text, sections);
}

// Writes the prepared records in one transaction, leaving out those stored meanwhile. The transaction takes
// the write lock at once: the service writes to the same database in the background (a folder pass), and a
// transaction that read first could not become a writer after it committed (SQLite answers "database is
// locked" at once, without waiting).
Result<void> save_site_records(publishing::Database& db, const std::vector<SiteRecord>& prepared,
                               const client::DataProtector& protector) {
    NUV_TRY(db.exec("BEGIN IMMEDIATE"));
    auto written = [&]() -> Result<void> {
        auto stored = NUV_TRY(publishing::load_channel_sites(db, protector));
        for (const SiteRecord& r : keep_new_sites(prepared, stored))
            NUV_TRY(publishing::save_channel_sites(db, r, protector));
        return sqlite::finish_transaction(db, true);
    }();
    (void)sqlite::finish_transaction(db, false);
    return written;
}

}  // namespace

asio::awaitable<CommandResult> import_config(std::shared_ptr<Call> call) {
    auto path = json::string_command_arg(call->args, "path");
    if (!path) co_return failure(path.error());
    auto password = json::string_command_arg(call->args, "password");
    if (!password) co_return failure(password.error());
    auto selection = call->args.get_optional<Selection>("selection");
    if (!selection) co_return failure(selection.error());
    auto state_arg = app::app_state_argument(call->app, call->command);
    if (!state_arg) co_return failure(std::move(state_arg.error()));
    const std::shared_ptr<client::AppState> state = *state_arg;

    // 1. The sites database, for the main window only, open until the call ends.
    publishing::SiteEnvironment env;
    env.data_directory = state->data_directory;
    auto db = sites_database_path(*call, env);
    if (!db) co_return failure(db.error());
    const ImportTurn turn;
    if (!turn.owned) co_return failure(std::string(TEXT_IMPORT_RUNNING));

    // 2. The package, read and opened on the blocking pool.
    auto job = guarded([path = std::move(*path), password = std::move(*password)]() mutable {
        return read_config_package(std::move(path), std::move(password));
    });
    auto opened = co_await client::run_blocking(call->app.blocking(), job);
    if (!opened) co_return failure(opened.error());
    if (std::holds_alternative<PasswordRequired>(*opened)) co_return json::to_value(ImportNeedsPassword{});
    OpenedPackage package = std::get<OpenedPackage>(std::move(*opened));
    Backup& backup = package.backup;
    const SecretsWiped wiped{backup};

    // 3. Only the sites that the store does not hold yet.
    {
        auto stored = publishing::load_channel_sites(*db, env.protector);
        if (!stored) co_return failure(stored.error());
        backup.sites = keep_new_sites(std::move(backup.sites), *stored);
    }

    // 4. The preview call ends here, having changed nothing.
    if (!*selection) co_return build_import_preview(backup, package.revision);

    // 5. The choice must have been made on this very file.
    if ((*selection)->digest != package.revision) co_return failure(std::string(TEXT_DIGEST_CHANGED));

    // 6. Every chosen folder is checked before anything changes.
    ChosenFolders chosen;
    for (const auto& [key, local] : (*selection)->paths) {
        if (!local) continue;
        const fs::path folder(*local);
        if (!folder.is_absolute() || !names_directory(folder)) co_return failure(fmt::format("路径不可用：{}", *local));
        chosen.emplace(key, folder);
    }

    // 7. The settings in force give the fields that stay on this computer.
    auto in_force = co_await current_settings(state);
    if (!in_force) co_return failure(std::move(in_force.error()));
    const protocol::Settings merged = merge_local_fields(backup.settings, *in_force);
    // Which stored keys stay, decided before anything changes: an address that no key may follow stops here.
    auto key_plan = plan_keys(backup, merged, *in_force);
    if (!key_plan) co_return failure(key_plan.error());
    KeyPlan keys = std::move(*key_plan);

    std::vector<std::string_view> applied;

    // 8. The folder plan and the prepared site records; subscription folders are made on disk here.
    FolderPlan plan = plan_package_folders(backup.roots, chosen);
    std::vector<SiteRecord> prepared;
    {
        const publishing::Caller caller = publishing::publishing_caller(*call);
        const publishing::ChannelEnvironment channels = publishing::channel_environment(call->app);
        for (SiteRecord& record : backup.sites) {
            if (auto* published = std::get_if<site_source::Published>(&record.source)) {
                auto it = chosen.find(published->path);
                if (it == chosen.end()) continue;
                published->path = it->second.string();
                plan.emplace(it->second, std::nullopt);
                set_member(record.progress, "awaitingSync", json::Value(true));
                prepared.push_back(std::move(record));
                continue;
            }
            auto& subscribed = std::get<site_source::Subscribed>(record.source);
            const json::Value* folder = record.settings.is_object() ? record.settings.find("folder") : nullptr;
            if (!folder || !folder->is_string()) co_return failure(stopped(std::string(TEXT_BAD_SUBSCRIPTION), applied));
            auto site_folder = publishing::prepare_subscription_folders(caller, record.code, folder->as_string(), channels);
            if (!site_folder) co_return failure(stopped(error_to_string(site_folder.error()), applied));
            if (applied.empty()) applied.push_back(SECTION_SUBSCRIPTION_FOLDERS);
            plan.emplace(site_folder->parent_path().parent_path(), common_folder_options());
            set_member(record.settings, "folder", json::Value(site_folder->filename().string()));
            subscribed.local_path = site_folder->string();
            set_member(record.progress, "revision", json::Value(0));
            set_member(record.progress, "manifest", json::Value(json::Object{}));
            set_member(record.progress, "checked", json::Value(0));
            prepared.push_back(std::move(record));
        }
    }

    // 9. The folders the service knows already.
    auto roots = co_await current_roots(state);
    if (!roots) co_return failure(stopped(std::move(roots.error()), applied));
    std::vector<fs::path> known;
    for (const protocol::Root& root : *roots) known.emplace_back(root.path);

    // 10. Settings, keys and MCP credentials in one request; a stored key never follows a moved address.
    const std::array<std::pair<const char*, bool>, 2> model_keys{{{"answer", keys.clear_answer}, {"qip", keys.clear_qip}}};
    for (const auto& [kind, clear] : model_keys) {
        if (!clear) continue;
        auto cleared_sent = app::rows::operation_text(op::ClearModelKey{kind});
        auto cleared = co_await app::rows::send_operation(state, std::move(cleared_sent));
        if (!cleared) co_return failure(stopped(std::move(cleared.error()), applied));
    }
    if (keys.clear_mineru) {
        auto cleared_sent = app::rows::operation_text(op::ClearMineruKey{merged.mineru});
        auto cleared = co_await app::rows::send_operation(state, std::move(cleared_sent));
        if (!cleared) co_return failure(stopped(std::move(cleared.error()), applied));
    }
    {
        auto save = app::rows::operation_text(
            op::SaveSettings{merged, backup.answer, backup.qip, backup.mineru, std::move(keys.mcp)});
        auto saved = co_await app::rows::send_operation(state, std::move(save));
        wipe_secrets(backup);
        if (!saved) co_return failure(stopped(std::move(saved.error()), applied));
        applied.push_back(SECTION_SETTINGS);
    }

    // 11. Quick-search preferences, through the application's own store so that the shortcut follows.
    if (auto quick = quick_search::apply_quick_search_preferences(call->app, backup.quick); !quick)
        co_return failure(stopped(std::move(quick.error()), applied));
    applied.push_back(SECTION_QUICK_SEARCH);

    // 12. New knowledge-base folders, one request after the other.
    for (const auto& [folder, options] : plan) {
        if (within_known(folder, known)) continue;
        std::error_code ec;
        const auto ignore_file = options ? fs::symlink_status(folder / ".nuvignore", ec) : fs::file_status();
        const bool own_rules = options && !ec && fs::exists(ignore_file);
        auto operation = !options || own_rules ? app::rows::operation_text(op::AddRoot{folder.string()})
                                               : app::rows::operation_text(op::AddRootWithOptions{folder.string(), *options});
        auto added = co_await app::rows::send_operation(state, std::move(operation));
        if (!added) co_return failure(stopped(std::move(added.error()), applied));
        if (applied.empty() || applied.back() != SECTION_FOLDERS) applied.push_back(SECTION_FOLDERS);
        known.push_back(folder);
    }

    // 13. The site records, all or none.
    if (auto saved = save_site_records(*db, prepared, env.protector); !saved)
        co_return failure(stopped(error_to_string(saved.error()), applied));

    co_return json::to_value(ImportApplied{backup.gallery, backup.discover, backup.discover_first});
}

bool import_in_progress() { return import_running; }

std::vector<app::CommandRow> config_package_rows() {
    return {
        app::rows::async(signatures::EXPORT_CONFIG, export_config),
        app::rows::async(signatures::IMPORT_CONFIG, import_config),
    };
}

}  // namespace nuv::config_packages

namespace nuv::config_packages {

const app::Feature& Module::feature() {
    static constexpr app::Feature feature{.name = "config_packages", .rows = config_package_rows};
    return feature;
}

}  // namespace nuv::config_packages
