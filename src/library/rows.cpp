#include "src/library/rows.hpp"

#include "platform/process/known_folders.hpp"
#include "src/app/rows.hpp"
#include "src/library/folder_picker.hpp"
#include "src/library/opening.hpp"
#include "src/library/signatures.hpp"
#include "protocol/locale_registry.hpp"

#include <chrono>
#include <future>

namespace nuv::library {

namespace op = protocol::operation;
using namespace app::rows;
using app::Call;
using client::CommandResult;

namespace {

CommandResult failed(const Error& error) { return std::unexpected(error_to_string(error)); }

// Asks the user, in the interface's language, whether to open a file that may run what it holds; true to open.
// The question is the desktop's own box, not the page's: no text of a document takes part in it. Blocking.
bool ask_before_opening(app::App& app, const std::filesystem::path& file) {
    auto asked = std::make_shared<std::promise<void>>();
    auto answer = std::make_shared<std::promise<bool>>();
    auto shown = asked->get_future();
    auto answered = answer->get_future();
    app.shell.run_on_main_thread([&app, file, asked, answer] {
        const std::string& language = app.tray_language.empty() ? protocol::default_interface_language() : app.tray_language;
        asked->set_value();
        app.desktop.message(opening_question(language, file), [answer](bool accepted) { answer->set_value(accepted); });
    });
    // A loop that has ended asks nothing: the file stays closed.
    if (shown.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return false;
    return answered.get();
}

// Opens the file that the service authorised, once the checks of check_openable passed against the indexed
// folders as the service lists them now; checks and opener run on the blocking pool.
asio::awaitable<CommandResult> open_authorised(std::shared_ptr<Call> call, std::shared_ptr<client::AppState> state,
                                               json::Value reply) {
    auto file = authorised_path(reply);
    if (!file) co_return failed(file.error());
    auto roots_sent = operation_text(op::ListRoots{});
    auto roots = co_await send_operation(state, std::move(roots_sent));
    if (!roots) co_return std::unexpected(std::move(roots.error()));
    auto work = [call, data = state->data_directory, file = std::move(*file),
                 folders = root_paths(*roots)]() -> CommandResult {
        auto openable = check_openable(file, folders, data);
        if (!openable) return failed(openable.error());
        // Kept closed at the user's word: nothing to report.
        if (*openable == Opening::AfterAsking && !ask_before_opening(call->app, file)) return json::Value();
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
        return json::to_value(*listing);
    };
    co_return co_await client::run_blocking(call->app.blocking(), work);
}

asio::awaitable<CommandResult> folder_locations_command(std::shared_ptr<Call> call) {
    auto work = []() -> CommandResult { return json::to_value(folder_locations(system_location_sources())); };
    co_return co_await client::run_blocking(call->app.blocking(), work);
}

}  // namespace

std::vector<app::CommandRow> library_rows() {
    using namespace signatures;
    std::vector<app::CommandRow> rows = service_rows(FORWARDED);
    // Opened on the blocking pool, with the checks of every opened file.
    rows.push_back(service_then(OPEN_INDEX_HISTORY_FILE, open_authorised));
    rows.push_back(service_then(REVEAL_PATH, reveal_authorised));
    rows.push_back(service_then(OPEN_SOURCE_FILE, open_authorised));
    rows.push_back(async(BROWSE_FOLDERS, browse_folders_command));
    rows.push_back(async(FOLDER_LOCATIONS, folder_locations_command));
    rows.push_back(async(REVEAL_DOCLING_LOG, reveal_docling_log));
    return rows;
}

}  // namespace nuv::library

namespace nuv::library {

const app::Feature& Module::feature() {
    static constexpr app::Feature feature{.name = "library", .rows = library_rows};
    return feature;
}

}  // namespace nuv::library
