/*
 * Connects the share commands to the application's command table, thread pool and windows.
 * share_rows pairs signatures with small lambdas that fetch the shares and the environment from
 * the App and call the command; from_result then turns the error into the text the interface gets.
 * Commands that may take long go through share_blocking to the blocking pool, and the others run
 * directly in their row. setup must run before the commands are used, because it puts the data
 * directory into the environment they share; it also starts the clean-up loop.
 */
#include "src/sharing/rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>

#include "client/service.hpp"
#include "protocol/settings_args.hpp"
#include "src/app/rows.hpp"
#include "src/sharing/signatures.hpp"

namespace nuv::share {

using app::App;
using app::Call;
using app::CommandResult;
using app::CommandRow;

namespace op = protocol::operation;

// The result is dereferenced unchecked, so a Shares object has to be among the application's
// states before a share command runs.
Shares& shares(App& app) { return *app.states.state<Shares>(); }

ShareEnvironment& environment(app::AppOptions& options) { return options.features.get<ShareEnvironment>(); }

namespace {

// Counted from the end of one round to the start of the next: if a round takes 5 seconds, the next
// begins 35 seconds after it did.
constexpr std::chrono::seconds SHARE_CLEANUP_PERIOD{30};

// The first round runs at once, then one after each pause. `app` is a plain pointer held across
// suspensions, so the application must outlive this coroutine.
asio::awaitable<void> share_cleanup_loop(App* app) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        auto once = [app] {
            share_history_cleanup_once(environment(app->options), std::cerr);
            return 0;
        };
        (void)co_await client::run_blocking(app->blocking(), once);
        timer.expires_after(SHARE_CLEANUP_PERIOD);
        // as_tuple delivers the error as a value instead of throwing it. A cancelled wait is such
        // an error, and it ends the loop quietly.
        auto [ec] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) co_return;
    }
}

// Flattens the error with its causes into one text, because a command's failure reaches the
// interface as a string.
template <class F>
CommandResult from_result(Result<F> r) {
    if (!r) return std::unexpected(error_to_string(r.error()));
    return std::move(*r);
}

// A share command run on the blocking pool.
template <class S, class F>
CommandRow share_blocking(const S& signature, F body) {
    // The work captures the call by shared pointer and `body` by copy, so both remain valid on the
    // pool thread while this coroutine is suspended.
    return app::rows::async(signature, [body](std::shared_ptr<Call> call) -> asio::awaitable<CommandResult> {
        auto work = [call, body] { return from_result(body(*call, Caller{call->window_label})); };
        co_return co_await client::run_blocking(call->app.blocking(), work);
    });
}

// How far an upload has come, for the share dialog: "share-upload-progress" {"id", "sent", "total"} to the main
// window, once per whole percent sent (and at the end), so a large package does not flood the page.
UploadControl upload_progress(Call& call) {
    // Reads the id from a copy, which leaves call.args untouched for upload_share.
    json::CommandArgs peek = call.args;
    auto id = peek.get<std::string>("id");
    // Without a usable id there is nothing to label the events with. The empty control does no
    // harm: upload_share fails on the same argument before it would use it.
    if (!id) return {};
    // Shared, because std::function may be copied and the copies must agree on the last
    // percentage. Starting at -1 lets 0 percent be reported too.
    auto last = std::make_shared<int>(-1);
    App* app = &call.app;
    return UploadControl{[app, id = *id, last](const client::Progress& p) {
        // An unknown or empty total would divide by zero below.
        if (p.send_total == 0) return;
        // Whole-number division rounds down: of 200000 bytes, 1500 sent gives 0, 2000 gives 1, and
        // 2500 gives 1 again and is not reported. The clamp keeps the figure at 100 or below; the
        // event itself carries the unclamped byte count.
        const int percent = static_cast<int>(std::min<std::uint64_t>(p.sent, p.send_total) * 100 / p.send_total);
        if (percent == *last) return;
        *last = percent;
        (void)app->emit_to("main", "share-upload-progress",
                           fmt::format(R"({{"id":{},"sent":{},"total":{}}})", app::json_string(id), p.sent,
                                       p.send_total));
    }};
}

// Fetches the service state first, so a missing state is answered without occupying a pool thread.
asio::awaitable<CommandResult> test_proxy_connection_command(std::shared_ptr<Call> call) {
    auto state = app::app_state_argument(call->app, call->command);
    if (!state) co_return std::unexpected(state.error());
    // The share module checks and defaults the proxy settings; the request itself goes through the service.
    auto work = [call, state = *state] {
        // Capturing by reference is sound here, as `request` is called and destroyed within this
        // one run of `work`.
        ProxyTestRequest request = [&](json::Value proxy) -> Result<json::Value> {
            // Packs the checked settings into arguments again to convert them to the operation's
            // typed form; a conversion error then names the same command and argument as a direct
            // one.
            json::CommandArgs args(call->command, json::Object{json::Member{"proxy", std::move(proxy)}});
            auto wire = NUV_TRY(args.get<decltype(op::TestProxyConnection::proxy)>("proxy"));
            auto operation = app::rows::operation_text(op::TestProxyConnection{std::move(wire)});
            // Starts the request on the service's runtime and blocks this thread until the reply
            // is there. That is why the work runs on the blocking pool: waiting on a thread the
            // runtime needs would keep the reply from ever arriving.
            auto reply = asio::co_spawn(state->runtime, app::rows::send_operation(state, std::move(operation)),
                                        asio::use_future)
                             .get();
            if (!reply) return fail(std::move(reply.error()));
            return std::move(*reply);
        };
        return from_result(test_proxy_connection(call->args, request));
    };
    co_return co_await client::run_blocking(call->app.blocking(), work);
}

const ShareEnvironment& environment_of(Call& c) { return environment(c.app.options); }

}  // namespace

// A Documents folder already set in the options wins over the one found at set-up, while the data
// directory is always taken from set-up.
void setup(App& app, const app::FeatureSetup& setup) {
    ShareEnvironment& env = environment(app.options);
    if (env.documents == std::nullopt && setup.documents) env.documents = setup.documents->string();
    env.data_directory = setup.data_directory;
    // The share history's clean-up runs on the tasks' threads: only once the folder it lives in is known.
    asio::co_spawn(app.tasks(), share_cleanup_loop(&app), asio::detached);
}

std::vector<CommandRow> share_rows() {
    using app::rows::async;
    using app::rows::sync;
    return {
        sync(signatures::CLOSE_SHARE,
             [](Call& c) { return from_result(close_share(c.args, Caller{c.window_label}, shares(c.app))); }),
        share_blocking(signatures::PREPARE_SHARE,
                       [](Call& c, const Caller& who) { return prepare_share(c.args, who, shares(c.app)); }),
        share_blocking(signatures::UPLOAD_SHARE,
                       [](Call& c, const Caller& who) {
                           // The progress control is built before upload_share starts, so it sees
                           // the arguments as they came in.
                           return upload_share(c.args, who, shares(c.app), environment_of(c), upload_progress(c));
                       }),
        share_blocking(signatures::CANCEL_SHARE,
                       [](Call& c, const Caller& who) { return cancel_share(c.args, who, environment_of(c)); }),
        share_blocking(signatures::RECEIVE_SHARE,
                       [](Call& c, const Caller& who) { return receive_share(c.args, who, environment_of(c)); }),
        sync(signatures::GET_SHARE_SETTINGS,
             [](Call& c) { return from_result(get_share_settings(Caller{c.window_label}, environment_of(c))); }),
        sync(signatures::SAVE_SHARE_SETTINGS,
             [](Call& c) {
                 // Runs in the row itself, without the pool: the work is one small settings file.
                 return from_result(save_share_settings(c.args, Caller{c.window_label}, environment_of(c)));
             }),
        sync(signatures::SHARE_CLIPBOARD,
             [](Call& c) {
                 // The clipboard comes from the application's shell, which is what lets the
                 // command itself be run against another Clipboard.
                 return from_result(
                     share_clipboard(Caller{c.window_label}, environment_of(c), c.app.shell.clipboard()));
             }),
        sync(signatures::GET_SHARE_HISTORY,
             [](Call& c) { return from_result(get_share_history(Caller{c.window_label}, environment_of(c))); }),
        async(signatures::TEST_PROXY_CONNECTION, test_proxy_connection_command),
    };
}

}  // namespace nuv::share

namespace nuv::share {

// The feature has static storage, so the reference stays valid for the whole run, and rows and
// set-up are reached through it.
const app::Feature& Module::feature() {
    static constexpr app::Feature feature{.name = "share", .rows = share_rows, .setup = setup};
    return feature;
}

}  // namespace nuv::share
