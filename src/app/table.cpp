// The command table: every command a page of the application may invoke, one row each, grouped by the part
// of the program that owns its body. A forwarded row names the operation it sends and the arguments it
// reads, in their order; a local row names its body.

#include "src/app/commands.hpp"

#include "src/app/lifecycle.hpp"
#include "src/app/links.hpp"
#include "src/app/media.hpp"
#include "src/app/quick_search.hpp"
#include "src/app/rows.hpp"
#include "src/app/sites.hpp"
#include "src/conversations/conversations.hpp"

namespace nuv::app {

namespace op = protocol::operation;
using namespace rows;

namespace {

template <class F>
CommandResult from_result(Result<F> r) {
    if (!r) return std::unexpected(error_to_string(r.error()));
    return std::move(*r);
}

// A service-client command on the application state.
template <class F>
CommandRow state_sync(std::string_view name, F body) {
    return sync(name, [body](Call& call) -> CommandResult {
        auto state = app_state_argument(call.app, call.command);
        if (!state) return std::unexpected(state.error());
        return body(**state);
    });
}

// A share command run on the blocking pool.
template <class F>
CommandRow share_blocking(std::string_view name, F body) {
    return async(name, [body](std::shared_ptr<Call> call) -> asio::awaitable<CommandResult> {
        auto work = [call, body] { return from_result(body(*call, share::Caller{call->window_label})); };
        co_return co_await client::run_blocking(call->app.blocking(), work);
    });
}

asio::awaitable<CommandResult> test_proxy_connection(std::shared_ptr<Call> call) {
    auto state = app_state_argument(call->app, call->command);
    if (!state) co_return std::unexpected(state.error());
    // The share module checks and defaults the proxy settings; the request itself goes through the service.
    auto work = [call, state = *state] {
        share::ProxyTestRequest request = [&](json::Value proxy) -> Result<json::Value> {
            json::CommandArgs args(call->command, json::Object{json::Member{"proxy", std::move(proxy)}});
            auto wire = args.get<decltype(op::TestProxyConnection::proxy)>("proxy");
            if (!wire) return fail(std::move(wire.error()));
            auto reply = asio::co_spawn(
                                 state->runtime,
                                 client::service_request(state, protocol::Operation(op::TestProxyConnection{std::move(*wire)})),
                                 asio::use_future)
                             .get();
            if (!reply) return fail(std::move(reply.error()));
            return std::move(*reply);
        };
        return from_result(share::test_proxy_connection(call->args, request));
    };
    co_return co_await client::run_blocking(call->app.blocking(), work);
}

std::vector<CommandRow> make_table() {
    std::vector<CommandRow> t = {
        // --- the local service client ---
        async("get_service_info",
              [](std::shared_ptr<Call> c) -> asio::awaitable<CommandResult> {
                  auto s = app_state_argument(c->app, c->command);
                  if (!s) co_return std::unexpected(s.error());
                  auto state = std::move(*s);
                  co_return co_await client::get_service_info(std::move(state));
              }),
        async("clear_all_data",
              [](std::shared_ptr<Call> c) -> asio::awaitable<CommandResult> {
                  auto s = app_state_argument(c->app, c->command);
                  if (!s) co_return std::unexpected(s.error());
                  auto state = std::move(*s);
                  co_return co_await client::clear_all_data(std::move(state));
              }),
        state_sync("get_data_directory", [](client::AppState& s) { return client::get_data_directory(s); }),
        state_sync("open_data_directory", [](client::AppState& s) { return client::open_data_directory(s); }),
        async("migrate_data_directory",
              [](std::shared_ptr<Call> c) -> asio::awaitable<CommandResult> {
                  auto directory = c->args.get<std::string>("directory");
                  if (!directory) co_return std::unexpected(error_to_string(directory.error()));
                  auto s = app_state_argument(c->app, c->command);
                  if (!s) co_return std::unexpected(s.error());
                  std::filesystem::path target(*directory);
                  auto state = std::move(*s);
                  co_return co_await client::migrate_data_directory(std::move(state), std::move(target));
              }),

        // --- the application shell ---
        sync("list_sites", list_sites),
        sync("save_site", save_site),
        sync("delete_site", delete_site),
        sync("channel_folder", channel_folder),
        sync("close_share",
             [](Call& c) { return from_result(share::close_share(c.args, share::Caller{c.window_label}, c.app.shares)); }),
        sync("open_full_disk_access",
             [](Call&) -> CommandResult { return std::unexpected(std::string("Apple Notes 导入仅支持 macOS")); }),
        sync("reveal_main_window",
             [](Call& c) -> CommandResult {
                 if (auto r = show_main_window(c.app); !r) return std::unexpected(error_to_string(r.error()));
                 return json::Value();
             }),
        async("quit_application", quit_application_command),
        sync("get_quick_search", get_quick_search),
        sync("save_quick_search", save_quick_search),
        sync("show_quick_search", show_quick_search),
        sync("hide_quick_search", hide_quick_search),
        sync("open_quick_search_result", open_quick_search_result),
        sync("take_quick_search_request", take_quick_search_request),
        sync("quick_search_main_ready", quick_search_main_ready),
        sync("open_about_link", open_about_link),
        sync("open_external_link", open_external_link),
        async("open_media_preview", open_media_preview),
        sync("close_media_preview", close_media_preview),

        // --- settings ---
        service<op::GetSettings>("get_settings"),
        service<op::SaveSettings>("save_settings", req("settings", &op::SaveSettings::settings),
                                  req("answerKey", &op::SaveSettings::answer_key),
                                  req("qipKey", &op::SaveSettings::qip_key),
                                  opt("mineruKey", &op::SaveSettings::mineru_key),
                                  req("mcpCredentials", &op::SaveSettings::mcp_credentials)),
        service<op::RuntimeSchema>("runtime_schema"),
        service<op::MineruSchema>("mineru_schema"),
        service<op::TestModel>("test_model", req("kind", &op::TestModel::kind), req("config", &op::TestModel::config),
                               req("key", &op::TestModel::key), req("modelProxy", &op::TestModel::model_proxy)),
        service<op::ListAnswerModels>("list_answer_models", req("config", &op::ListAnswerModels::config),
                                      req("key", &op::ListAnswerModels::key),
                                      req("modelProxy", &op::ListAnswerModels::model_proxy)),
        service<op::ClearModelKey>("clear_model_key", req("kind", &op::ClearModelKey::kind)),
        service<op::TestMineru>("test_mineru", req("config", &op::TestMineru::config), req("key", &op::TestMineru::key),
                                req("modelProxy", &op::TestMineru::model_proxy)),
        service<op::ClearMineruKey>("clear_mineru_key", req("config", &op::ClearMineruKey::config)),
        service<op::TestMcp>("test_mcp", req("server", &op::TestMcp::server),
                             opt("credentials", &op::TestMcp::credentials)),
        service<op::Api>("manage_api", req("action", &op::Api::action)),

        // --- questions and conversations ---
    };
    add_rows(t, conversations::conversation_rows());
    add_rows(t, {
        // --- knowledge-base folders and documents ---
        service<op::ListRoots>("list_roots"),
        service<op::AddRoot>("add_root", req("path", &op::AddRoot::path)),
        service<op::AddRootWithOptions>("add_root_with_options", req("path", &op::AddRootWithOptions::path),
                                        req("options", &op::AddRootWithOptions::options)),
        service<op::GetFolderIndexOptions>("get_folder_index_options", req("path", &op::GetFolderIndexOptions::path)),
        service<op::SaveFolderIndexOptions>("save_folder_index_options",
                                            req("path", &op::SaveFolderIndexOptions::path),
                                            req("options", &op::SaveFolderIndexOptions::options),
                                            req("rebuild", &op::SaveFolderIndexOptions::rebuild)),
        service<op::RemoveRoot>("remove_root", req("path", &op::RemoveRoot::path)),
        service<op::TrashFolder>("trash_folder", req("path", &op::TrashFolder::path)),
        service<op::RemoveAllRoots>("remove_all_roots"),
        service<op::RemovedDirectories>("list_removed_directories"),
        service<op::RefreshRoot>("refresh_root", req("path", &op::RefreshRoot::path)),
        service<op::ReindexAll>("reindex_all"),
        service<op::ReindexFile>("reindex_file", req("path", &op::ReindexFile::path)),
        service<op::RetryFailedIndexes>("retry_failed_indexes"),
        service<op::ImportFiles>("import_files", req("root", &op::ImportFiles::root),
                                 req("paths", &op::ImportFiles::paths)),
        service<op::GetIndexStatus>("get_index_status"),
        service<op::SetIndexPaused>("set_index_paused", req("paused", &op::SetIndexPaused::paused)),
        service<op::SetConversionWorkers>("set_conversion_workers", req("workers", &op::SetConversionWorkers::workers)),
        service<op::GetIndexHistory>("get_index_history"),
        service<op::GetIndexHistoryLog>("get_index_history_log", req("id", &op::GetIndexHistoryLog::id)),
        unavailable("open_index_history_file", Run::Async),
        service<op::ClearIndexHistory>("clear_index_history"),
        service<op::ListEntries>("list_entries", req("path", &op::ListEntries::path),
                                 opt("folderTimes", &op::ListEntries::folder_times)),
        service<op::ListFiles>("list_files"),
        service<op::SearchEntries>("search_entries", req("id", &op::SearchEntries::id),
                                   req("query", &op::SearchEntries::query), req("scope", &op::SearchEntries::scope),
                                   req("page", &op::SearchEntries::page)),
        service<op::SearchQuick>("search_quick", req("id", &op::SearchQuick::id), req("query", &op::SearchQuick::query),
                                 req("scope", &op::SearchQuick::scope), req("page", &op::SearchQuick::page)),
        service<op::ReadDocument>("read_document", req("path", &op::ReadDocument::path)),
        service<op::ReadHelpDocument>("read_help_document", req("path", &op::ReadHelpDocument::path)),
        service<op::PreviewDocument>("preview_document", req("path", &op::PreviewDocument::path)),
        service<op::PreviewPdfPage>("preview_pdf_page", req("path", &op::PreviewPdfPage::path),
                                    req("index", &op::PreviewPdfPage::index)),
        service<op::SaveDocument>("save_document", req("path", &op::SaveDocument::path),
                                  req("body", &op::SaveDocument::body),
                                  opt("expectedHash", &op::SaveDocument::expected_hash)),
        service<op::LoadImage>("load_image", req("path", &op::LoadImage::path)),
        unavailable("reveal_path", Run::Async),
        unavailable("open_source_file", Run::Async),
        unavailable("browse_folders", Run::Async),
        unavailable("folder_locations", Run::Async),
        service<op::DoclingStatus>("get_docling_status"),
        service<op::InstallDocling>("install_docling"),
        service<op::InstallDoclingProfiles>("install_docling_profiles",
                                            req("profiles", &op::InstallDoclingProfiles::profiles)),
        service<op::InstallDoclingFromResource>("install_docling_from_resource",
                                                req("profiles", &op::InstallDoclingFromResource::profiles)),
        service<op::ImportDoclingComponent>("import_docling_component",
                                            req("path", &op::ImportDoclingComponent::path)),
        service<op::CancelDoclingInstall>("cancel_docling_install"),
        service<op::UninstallDocling>("uninstall_docling"),
        unavailable("reveal_docling_log", Run::Async),

        // --- sharing ---
        share_blocking("prepare_share",
                       [](Call& c, const share::Caller& who) { return share::prepare_share(c.args, who, c.app.shares); }),
        share_blocking("upload_share",
                       [](Call& c, const share::Caller& who) {
                           return share::upload_share(c.args, who, c.app.shares, c.app.options.share_environment);
                       }),
        share_blocking("cancel_share",
                       [](Call& c, const share::Caller& who) {
                           return share::cancel_share(c.args, who, c.app.options.share_environment);
                       }),
        share_blocking("receive_share",
                       [](Call& c, const share::Caller& who) {
                           return share::receive_share(c.args, who, c.app.options.share_environment);
                       }),
        sync("get_share_settings",
             [](Call& c) {
                 return from_result(share::get_share_settings(share::Caller{c.window_label}, c.app.options.share_environment));
             }),
        sync("save_share_settings",
             [](Call& c) {
                 return from_result(
                     share::save_share_settings(c.args, share::Caller{c.window_label}, c.app.options.share_environment));
             }),
        sync("share_clipboard",
             [](Call& c) {
                 return from_result(share::share_clipboard(share::Caller{c.window_label}, c.app.options.share_environment,
                                                           c.app.shell.clipboard()));
             }),
        sync("get_share_history",
             [](Call& c) {
                 return from_result(share::get_share_history(share::Caller{c.window_label}, c.app.options.share_environment));
             }),
        async("test_proxy_connection", test_proxy_connection),

        // --- publishing channels ---
        unavailable("prepare_publish_images", Run::Async),
        unavailable("save_channel_document", Run::Async),

        // --- importers ---
        unavailable("choose_note_import_folder", Run::Async),
        unavailable("prepare_note_import", Run::Async),
        unavailable("query_apple_notes", Run::Async),
        unavailable("read_apple_attachment", Run::Async),
        unavailable("write_note_import_file", Run::Async),
        unavailable("read_note_import_files", Run::Async),
        unavailable("finish_note_import", Run::Async),
        unavailable("close_note_import", Run::Sync),
        service<op::GetChatImportFolder>("get_chat_import_folder"),
        unavailable("choose_chat_import_folder", Run::Async),
        service<op::GetChatImportSchedule>("get_chat_import_schedule", req("source", &op::GetChatImportSchedule::source)),
        service<op::SaveChatImportSchedule>("save_chat_import_schedule",
                                            req("source", &op::SaveChatImportSchedule::source),
                                            req("schedule", &op::SaveChatImportSchedule::schedule)),
        service<op::ListChatSessions>("list_chat_sessions", req("source", &op::ListChatSessions::source),
                                      opt("sourceRoot", &op::ListChatSessions::source_root),
                                      req("query", &op::ListChatSessions::query)),
        service<op::PreviewChatImport>("preview_chat_import", req("source", &op::PreviewChatImport::source),
                                       req("sourceRoot", &op::PreviewChatImport::source_root),
                                       req("paths", &op::PreviewChatImport::paths),
                                       req("includeTools", &op::PreviewChatImport::include_tools)),
        service<op::ImportChatSessions>("import_chat_sessions", req("source", &op::ImportChatSessions::source),
                                        req("sourceRoot", &op::ImportChatSessions::source_root),
                                        req("sessions", &op::ImportChatSessions::sessions),
                                        req("includeTools", &op::ImportChatSessions::include_tools)),
        service<op::AgentArtifacts>("agent_artifacts", req("action", &op::AgentArtifacts::action)),
        unavailable("choose_artifact_directory", Run::Async),
        service<op::OnlineImport>("online_import", req("action", &op::OnlineImport::action)),
        unavailable("save_chat_image", Run::Async),
        unavailable("save_chat_image_data", Run::Async),
        unavailable("add_web_clipper_folder", Run::Async),
        unavailable("export_web_clipper", Run::Async),
        unavailable("get_web_clipper", Run::Sync),

        // --- CLI integration and application updates ---
        unavailable("get_cli_settings", Run::Async),
        service<op::SetAccess>("save_cli_settings", req("access", &op::SetAccess::access)),
        unavailable("install_cli_integration", Run::Async),
        unavailable("download_cli_skill", Run::Async),
        unavailable("test_cli_connection", Run::Async),
        unavailable("check_app_update", Run::Async),
        unavailable("download_app_update", Run::Async),
        unavailable("install_app_update", Run::Async),

        // --- configuration packages ---
        unavailable("export_config", Run::Async),
        unavailable("import_config", Run::Async),
    });
    return t;
}

}  // namespace

const std::vector<CommandRow>& command_table() {
    static const std::vector<CommandRow> table = make_table();
    return table;
}

}  // namespace nuv::app
