// The command table: every command a page of the application may invoke, one row each, grouped by the part
// of the program that owns its body. A forwarded row names the operation it sends and the arguments it
// reads, in their order; a local row names its body.

#include "src/app/commands.hpp"

#include "src/app/lifecycle.hpp"
#include "src/app/links.hpp"
#include "src/app/media.hpp"
#include "src/app/quick_search.hpp"
#include "src/app/rows.hpp"
#include "src/app/signatures.hpp"
#include "src/app/sites.hpp"
#include "src/config_packages/commands.hpp"
#include "src/conversations/conversations.hpp"
#include "src/imports/commands.hpp"
#include "src/updates/commands.hpp"
#include "src/library/rows.hpp"
#include "src/publishing/signatures.hpp"
#include "src/settings/rows.hpp"
#include "src/share/signatures.hpp"

namespace nuv::app {

namespace op = protocol::operation;
namespace sig = signatures;
using namespace rows;

namespace {

template <class F>
CommandResult from_result(Result<F> r) {
    if (!r) return std::unexpected(error_to_string(r.error()));
    return std::move(*r);
}

// A service-client command on the application state.
template <class S, class F>
CommandRow state_sync(const S& signature, F body) {
    return sync(signature, [body](Call& call) -> CommandResult {
        auto state = app_state_argument(call.app, call.command);
        if (!state) return std::unexpected(state.error());
        return body(**state);
    });
}

// A share command run on the blocking pool.
template <class S, class F>
CommandRow share_blocking(const S& signature, F body) {
    return async(signature, [body](std::shared_ptr<Call> call) -> asio::awaitable<CommandResult> {
        auto work = [call, body] { return from_result(body(*call, share::Caller{call->window_label})); };
        co_return co_await client::run_blocking(call->app.blocking(), work);
    });
}

// How far an upload has come, for the share dialog: "share-upload-progress" {"id", "sent", "total"} to the main
// window, once per whole percent sent (and at the end), so a large package does not flood the page.
share::UploadControl upload_progress(Call& call) {
    json::CommandArgs peek = call.args;
    auto id = peek.get<std::string>("id");
    if (!id) return {};
    auto last = std::make_shared<int>(-1);
    App* app = &call.app;
    return share::UploadControl{[app, id = *id, last](const client::Progress& p) {
        if (p.send_total == 0) return;
        const int percent = static_cast<int>(std::min<std::uint64_t>(p.sent, p.send_total) * 100 / p.send_total);
        if (percent == *last) return;
        *last = percent;
        (void)app->emit_to("main", "share-upload-progress",
                           fmt::format(R"({{"id":{},"sent":{},"total":{}}})", json_string(id), p.sent, p.send_total));
    }};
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
        async(sig::GET_SERVICE_INFO,
              [](std::shared_ptr<Call> c) -> asio::awaitable<CommandResult> {
                  auto s = app_state_argument(c->app, c->command);
                  if (!s) co_return std::unexpected(s.error());
                  auto state = std::move(*s);
                  co_return co_await client::get_service_info(std::move(state));
              }),
        async(sig::CLEAR_ALL_DATA,
              [](std::shared_ptr<Call> c) -> asio::awaitable<CommandResult> {
                  auto s = app_state_argument(c->app, c->command);
                  if (!s) co_return std::unexpected(s.error());
                  auto state = std::move(*s);
                  co_return co_await client::clear_all_data(std::move(state));
              }),
        state_sync(sig::GET_DATA_DIRECTORY, [](client::AppState& s) { return client::get_data_directory(s); }),
        state_sync(sig::OPEN_DATA_DIRECTORY, [](client::AppState& s) { return client::open_data_directory(s); }),
        async(sig::MIGRATE_DATA_DIRECTORY,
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
        sync(publishing::signatures::LIST_SITES, list_sites),
        sync(publishing::signatures::SAVE_SITE, save_site),
        sync(publishing::signatures::DELETE_SITE, delete_site),
        sync(publishing::signatures::CHANNEL_FOLDER, channel_folder),
        sync(share::signatures::CLOSE_SHARE,
             [](Call& c) { return from_result(share::close_share(c.args, share::Caller{c.window_label}, c.app.shares)); }),
        sync(sig::OPEN_FULL_DISK_ACCESS,
             [](Call&) -> CommandResult { return std::unexpected(std::string("Apple Notes 导入仅支持 macOS")); }),
        sync(sig::REVEAL_MAIN_WINDOW,
             [](Call& c) -> CommandResult {
                 if (auto r = show_main_window(c.app); !r) return std::unexpected(error_to_string(r.error()));
                 return json::Value();
             }),
        async(sig::QUIT_APPLICATION, quit_application_command),
        sync(sig::GET_QUICK_SEARCH, get_quick_search),
        sync(sig::SAVE_QUICK_SEARCH, save_quick_search),
        sync(sig::SHOW_QUICK_SEARCH, show_quick_search),
        sync(sig::HIDE_QUICK_SEARCH, hide_quick_search),
        sync(sig::OPEN_QUICK_SEARCH_RESULT, open_quick_search_result),
        sync(sig::TAKE_QUICK_SEARCH_REQUEST, take_quick_search_request),
        sync(sig::QUICK_SEARCH_MAIN_READY, quick_search_main_ready),
        sync(sig::OPEN_ABOUT_LINK, open_about_link),
        sync(sig::OPEN_EXTERNAL_LINK, open_external_link),
        async(sig::OPEN_MEDIA_PREVIEW, open_media_preview),
        sync(sig::CLOSE_MEDIA_PREVIEW, close_media_preview),

        // --- settings: settings::settings_rows(), added below ---

        // --- questions and conversations: conversations::conversation_rows(), added below ---

        // --- knowledge-base folders and documents: library::library_rows(), added below ---

        // --- sharing ---
        share_blocking(share::signatures::PREPARE_SHARE,
                       [](Call& c, const share::Caller& who) { return share::prepare_share(c.args, who, c.app.shares); }),
        share_blocking(share::signatures::UPLOAD_SHARE,
                       [](Call& c, const share::Caller& who) {
                           return share::upload_share(c.args, who, c.app.shares, c.app.options.share_environment,
                                                      upload_progress(c));
                       }),
        share_blocking(share::signatures::CANCEL_SHARE,
                       [](Call& c, const share::Caller& who) {
                           return share::cancel_share(c.args, who, c.app.options.share_environment);
                       }),
        share_blocking(share::signatures::RECEIVE_SHARE,
                       [](Call& c, const share::Caller& who) {
                           return share::receive_share(c.args, who, c.app.options.share_environment);
                       }),
        sync(share::signatures::GET_SHARE_SETTINGS,
             [](Call& c) {
                 return from_result(share::get_share_settings(share::Caller{c.window_label}, c.app.options.share_environment));
             }),
        sync(share::signatures::SAVE_SHARE_SETTINGS,
             [](Call& c) {
                 return from_result(
                     share::save_share_settings(c.args, share::Caller{c.window_label}, c.app.options.share_environment));
             }),
        sync(share::signatures::SHARE_CLIPBOARD,
             [](Call& c) {
                 return from_result(share::share_clipboard(share::Caller{c.window_label}, c.app.options.share_environment,
                                                           c.app.shell.clipboard()));
             }),
        sync(share::signatures::GET_SHARE_HISTORY,
             [](Call& c) {
                 return from_result(share::get_share_history(share::Caller{c.window_label}, c.app.options.share_environment));
             }),
        async(share::signatures::TEST_PROXY_CONNECTION, test_proxy_connection),

        // --- publishing channels ---
        async(publishing::signatures::PREPARE_PUBLISH_IMAGES, prepare_publish_images),
        async(publishing::signatures::SAVE_CHANNEL_DOCUMENT, save_channel_document),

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
