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
#include "src/config_packages/commands.hpp"
#include "src/conversations/conversations.hpp"
#include "src/imports/commands.hpp"
#include "src/updates/commands.hpp"
#include "src/library/rows.hpp"
#include "src/settings/rows.hpp"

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

        // --- settings: settings::settings_rows(), added below ---

        // --- questions and conversations: conversations::conversation_rows(), added below ---

        // --- knowledge-base folders and documents: library::library_rows(), added below ---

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
        async("prepare_publish_images", prepare_publish_images),
        async("save_channel_document", save_channel_document),

    };
    // --- importers ---
    add_rows(t, imports::import_rows());

    // --- CLI integration and application updates ---
    add_rows(t, updates::cli_and_update_rows());
    // --- configuration packages ---
    add_rows(t, config_packages::config_package_rows());
    add_rows(t, settings::settings_rows());
    add_rows(t, library::library_rows());
    add_rows(t, conversations::conversation_rows());
    return t;
}

}  // namespace

const std::vector<CommandRow>& command_table() {
    static const std::vector<CommandRow> table = make_table();
    return table;
}

}  // namespace nuv::app
