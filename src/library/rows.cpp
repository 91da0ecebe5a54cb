#include "src/library/rows.hpp"

#include "platform/process/known_folders.hpp"
#include "src/app/rows.hpp"
#include "src/library/folder_picker.hpp"
#include "src/library/opening.hpp"

namespace nuv::library {

namespace op = protocol::operation;
using namespace app::rows;
using app::Call;
using client::CommandResult;

namespace {

CommandResult failed(const Error& error) { return std::unexpected(error_to_string(error)); }

// Opens the file that the service authorised, once the checks of check_openable passed against the indexed
// folders as the service lists them now; checks and opener run on the blocking pool.
asio::awaitable<CommandResult> open_authorised(std::shared_ptr<Call> call, std::shared_ptr<client::AppState> state,
                                               json::Value reply) {
    auto file = authorised_path(reply);
    if (!file) co_return failed(file.error());
    protocol::Operation list{op::ListRoots{}};
    auto roots = co_await client::service_request(state, std::move(list));
    if (!roots) co_return std::unexpected(std::move(roots.error()));
    auto work = [call, data = state->data_directory, file = std::move(*file),
                 folders = root_paths(*roots)]() -> CommandResult {
        if (auto ok = check_openable(file, folders, data); !ok) return failed(ok.error());
        auto opened = open_with_default_app(call->app.options.open_url, file);
        if (!opened) return failed(opened.error());
        return json::Value();
    };
    co_return co_await client::run_blocking(call->app.blocking(), work);
}

// Shows a path in the file manager. Asking the session bus whether a file manager can show a file selected
// may wait on the bus, so it runs on the blocking pool; the file manager itself is not waited for.
asio::awaitable<CommandResult> reveal(std::shared_ptr<Call> call, std::filesystem::path path) {
    auto work = [call, path = std::move(path)]() -> CommandResult {
        if (auto shown = call->app.desktop.reveal(path); !shown) return failed(shown.error());
        return json::Value();
    };
    co_return co_await client::run_blocking(call->app.blocking(), work);
}

// Shows the path that the service authorised.
asio::awaitable<CommandResult> reveal_authorised(std::shared_ptr<Call> call, std::shared_ptr<client::AppState>,
                                                 json::Value reply) {
    auto path = authorised_path(reply);
    if (!path) co_return failed(path.error());
    co_return co_await reveal(std::move(call), std::move(*path));
}

asio::awaitable<CommandResult> reveal_docling_log(std::shared_ptr<Call> call) {
    auto state = app::app_state_argument(call->app, call->command);
    if (!state) co_return std::unexpected(std::move(state.error()));
    const auto log = docling_log_path((*state)->data_directory);
    if (!is_plain_file(log)) co_return std::unexpected(std::string(DOCLING_LOG_MISSING));
    co_return co_await reveal(std::move(call), log);
}

asio::awaitable<CommandResult> browse_folders_command(std::shared_ptr<Call> call) {
    auto path = json::optional_string_command_arg(call->args, "path");
    if (!path) co_return failed(path.error());
    auto show_hidden = json::bool_command_arg(call->args, "showHidden");
    if (!show_hidden) co_return failed(show_hidden.error());
    auto work = [path = std::move(*path), show_hidden = *show_hidden]() -> CommandResult {
        auto listing = browse_folders(path, show_hidden, platform::home_folder());
        if (!listing) return failed(listing.error());
        return std::move(*listing);
    };
    co_return co_await client::run_blocking(call->app.blocking(), work);
}

asio::awaitable<CommandResult> folder_locations_command(std::shared_ptr<Call> call) {
    auto work = []() -> CommandResult { return folder_locations(system_location_sources()); };
    co_return co_await client::run_blocking(call->app.blocking(), work);
}

}  // namespace

std::vector<app::CommandRow> library_rows() {
    return {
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
        // Opened on the blocking pool, with the checks of every opened file.
        service_then<op::AuthorizeIndexHistoryFile>("open_index_history_file", open_authorised,
                                                    req("id", &op::AuthorizeIndexHistoryFile::id),
                                                    req("path", &op::AuthorizeIndexHistoryFile::path)),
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
        service_then<op::AuthorizePath>("reveal_path", reveal_authorised, req("path", &op::AuthorizePath::path)),
        service_then<op::AuthorizePath>("open_source_file", open_authorised, req("path", &op::AuthorizePath::path)),
        async("browse_folders", browse_folders_command),
        async("folder_locations", folder_locations_command),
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
        async("reveal_docling_log", reveal_docling_log),
    };
}

}  // namespace nuv::library
