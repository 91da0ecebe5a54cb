/*
 * Binds calls from the page to the publishing functions: a handler builds the caller and an
 * environment from its `Call`, runs the publishing function and passes the outcome through
 * `answer`. The site record handlers need the application state for its data directory and fail
 * early without it. The channel handlers use `channel_environment` instead, whose path
 * authorization waits for the service, and the two coroutines run their work on the blocking
 * executor.
 */
#include "src/app/sites.hpp"

#include "client/service.hpp"
#include "platform/process/known_folders.hpp"
#include "protocol/operation.hpp"
#include "src/app/folders.hpp"
#include "src/config/app_config.hpp"
#include "src/publishing/documents.hpp"
#include "src/publishing/publish_images.hpp"
#include "src/publishing/subscriptions.hpp"

namespace nuv::app {

namespace {

CommandResult answer(Result<json::Value> r) {
    if (!r) return std::unexpected(error_to_string(r.error()));
    return std::move(*r);
}

// Only the data directory is filled in; a failed state lookup comes back as its text, which the
// handlers return unchanged.
std::expected<publishing::SiteEnvironment, std::string> site_environment(Call& call) {
    auto state = app_state_argument(call.app, call.command, "appState");
    if (!state) return std::unexpected(std::move(state.error()));
    publishing::SiteEnvironment env;
    env.data_directory = (*state)->data_directory;
    return env;
}

}  // namespace

publishing::Caller publishing_caller(const Call& call) {
    const std::string origin = call.app.shell.app_origin();
    return publishing::Caller{call.window_label, origin, origin};
}

publishing::ChannelEnvironment channel_environment(App& app) {
    publishing::ChannelEnvironment env;
    env.documents = user_documents();
    // Without a roaming folder `local_data` keeps its default; otherwise it is that folder with
    // the identifier as its last component.
    if (auto data = platform::roaming_app_data()) env.local_data = *data / std::string(config::IDENTIFIER);
    // Holds `app` by reference, so the environment must not outlive the application.
    env.authorize_path = [&app](const std::string& path) -> Result<json::Value> {
        auto state = app.state;
        if (!state) return fail("NUV 服务不可用");
        // Blocks the calling thread until the service replies. The request itself runs on
        // `app.tasks()`, so a call from the only thread running that executor would wait forever.
        auto reply = asio::co_spawn(app.tasks(),
                                    client::service_request(state, protocol::Operation(
                                                                       protocol::operation::AuthorizePath{path})),
                                    asio::use_future)
                         .get();
        if (!reply) return fail(std::move(reply.error()));
        return std::move(*reply);
    };
    return env;
}

CommandResult list_sites(Call& call) {
    auto env = site_environment(call);
    if (!env) return std::unexpected(std::move(env.error()));
    return answer(publishing::list_sites(publishing_caller(call), *env));
}

CommandResult save_site(Call& call) {
    auto env = site_environment(call);
    if (!env) return std::unexpected(std::move(env.error()));
    return answer(publishing::save_site(call.args, publishing_caller(call), *env));
}

CommandResult delete_site(Call& call) {
    auto env = site_environment(call);
    if (!env) return std::unexpected(std::move(env.error()));
    return answer(publishing::delete_site(call.args, publishing_caller(call), *env));
}

CommandResult channel_folder(Call& call) {
    return answer(publishing::channel_folder(call.args, publishing_caller(call), channel_environment(call.app)));
}

asio::awaitable<CommandResult> prepare_publish_images(std::shared_ptr<Call> call) {
    // The lambda copies the shared pointer, which keeps the call and its arguments alive while
    // another thread works on them.
    auto work = [call] {
        return answer(publishing::prepare_publish_images(call->args, publishing_caller(*call),
                                                         channel_environment(call->app)));
    };
    co_return co_await client::run_blocking(call->app.blocking(), work);
}

asio::awaitable<CommandResult> save_channel_document(std::shared_ptr<Call> call) {
    auto work = [call] {
        return answer(publishing::save_channel_document(call->args, publishing_caller(*call),
                                                        channel_environment(call->app)));
    };
    co_return co_await client::run_blocking(call->app.blocking(), work);
}

}  // namespace nuv::app
