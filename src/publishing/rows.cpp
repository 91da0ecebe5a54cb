/*
 * Connects the publishing commands to the application's command table. Each handler builds the
 * environment its operation needs from the call, runs the operation as the calling window, and
 * passes the result through `answer`, which turns an error into text. The site and folder commands
 * run synchronously, while image preparation and document saving are handed to the blocking pool,
 * because their path authorization waits for a coroutine on the application's task executor.
 * Module::feature offers the table and the set-up step to the application.
 */
#include "src/publishing/rows.hpp"

#include <cstdio>

#include "client/service.hpp"
#include "platform/process/known_folders.hpp"
#include "protocol/operation_kinds.hpp"
#include "src/app/rows.hpp"
#include "src/config/app_config.hpp"
#include "src/publishing/documents.hpp"
#include "src/publishing/publish_images.hpp"
#include "src/publishing/signatures.hpp"
#include "src/publishing/sites.hpp"
#include "src/publishing/subscriptions.hpp"

namespace nuv::publishing {

using app::App;
using app::Call;
using app::CommandResult;

namespace {

CommandResult answer(Result<json::Value> r) {
    if (!r) return std::unexpected(error_to_string(r.error()));
    return std::move(*r);
}

// Resolves the "appState" argument first; when that fails, the site command ends with its error
// and the site store is not reached.
std::expected<publishing::SiteEnvironment, std::string> site_environment(Call& call) {
    auto state = NUV_TRY(app::app_state_argument(call.app, call.command, "appState"));
    SiteEnvironment env;
    env.data_directory = state->data_directory;
    return env;
}

}  // namespace

// Both origins are the application's own, not read from the calling page, so this relies on the
// shell having turned away other pages before a command runs.
Caller publishing_caller(const Call& call) {
    const std::string origin = call.app.shell.app_origin();
    return Caller{call.window_label, origin, origin};
}

// The returned environment keeps a reference to `app` inside authorize_path and must not outlive
// it. Members not set here keep their defaults, and so does local_data when the roaming folder
// cannot be found.
ChannelEnvironment channel_environment(App& app) {
    ChannelEnvironment env;
    env.documents = platform::documents_folder();
    if (auto data = platform::roaming_app_data()) env.local_data = *data / std::string(config::IDENTIFIER);
    env.authorize_path = [&app](const std::string& path) -> Result<json::Value> {
        auto state = app.state;
        if (!state) return fail("NUV 服务不可用");
        // Waits on the future until the service has answered, so it must not run on a thread that
        // app.tasks() needs to make progress: the coroutine could then never finish. An exception
        // thrown in the coroutine comes out of get().
        auto reply = asio::co_spawn(app.tasks(),
                                    app::rows::send_operation(
                                        state, app::rows::operation_text(protocol::operation::AuthorizePath{path})),
                                    asio::use_future)
                         .get();
        if (!reply) return fail(std::move(reply.error()));
        return std::move(*reply);
    };
    return env;
}

namespace {

CommandResult list_sites_command(Call& call) {
    auto env = NUV_TRY(site_environment(call));
    return answer(publishing::list_sites(publishing_caller(call), env));
}

CommandResult save_site_command(Call& call) {
    auto env = NUV_TRY(site_environment(call));
    return answer(publishing::save_site(call.args, publishing_caller(call), env));
}

CommandResult delete_site_command(Call& call) {
    auto env = NUV_TRY(site_environment(call));
    return answer(publishing::delete_site(call.args, publishing_caller(call), env));
}

CommandResult channel_folder_command(Call& call) {
    return answer(publishing::channel_folder(call.args, publishing_caller(call), channel_environment(call.app)));
}

asio::awaitable<CommandResult> prepare_publish_images_command(std::shared_ptr<Call> call) {
    // The lambda holds its own share of the call, since the operation works on call->args by
    // reference while the pool thread runs.
    auto work = [call] {
        return answer(publishing::prepare_publish_images(call->args, publishing_caller(*call),
                                                         channel_environment(call->app)));
    };
    co_return co_await client::run_blocking(call->app.blocking(), work);
}

asio::awaitable<CommandResult> save_channel_document_command(std::shared_ptr<Call> call) {
    auto work = [call] {
        return answer(publishing::save_channel_document(call->args, publishing_caller(*call),
                                                        channel_environment(call->app)));
    };
    co_return co_await client::run_blocking(call->app.blocking(), work);
}

}  // namespace

std::vector<app::CommandRow> publishing_rows() {
    using app::rows::async;
    using app::rows::sync;
    return {
        sync(signatures::LIST_SITES, list_sites_command),
        sync(signatures::SAVE_SITE, save_site_command),
        sync(signatures::DELETE_SITE, delete_site_command),
        sync(signatures::CHANNEL_FOLDER, channel_folder_command),
        async(signatures::PREPARE_PUBLISH_IMAGES, prepare_publish_images_command),
        async(signatures::SAVE_CHANNEL_DOCUMENT, save_channel_document_command),
    };
}

void prepare(const std::filesystem::path& data_directory) {
    // A failure is printed and not passed on, so set-up continues without the tables having been
    // prepared.
    if (auto r = prepare_site_tables(data_directory); !r)
        std::fprintf(stderr, "cannot prepare the site tables: %s\n", error_to_string(r.error()).c_str());
}

}  // namespace nuv::publishing

namespace nuv::publishing {

// The feature is a static constant, so the reference stays valid for the whole run; it holds
// function pointers, and the rows are built only when publishing_rows is called.
const app::Feature& Module::feature() {
    static constexpr app::Feature feature{.name = "publishing", .rows = publishing_rows, .prepare = prepare};
    return feature;
}

}  // namespace nuv::publishing
