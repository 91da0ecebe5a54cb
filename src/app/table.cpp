// The command table: every command a page of the application may invoke, one row each, by module in the order
// of the wiring list (src/features.hpp). The application's own modules are here: the local service client and
// the shell's windows and links.

#include "src/app/commands.hpp"

#include "src/app/lifecycle.hpp"
#include "src/app/links.hpp"
#include "src/app/rows.hpp"
#include "src/app/signatures.hpp"

namespace nuv::app {

namespace sig = signatures;
using namespace rows;

namespace {

// A service-client command on the application state.
template <class S, class F>
CommandRow state_sync(const S& signature, F body) {
    // The row keeps its own copy of `body`. The state stays in a local for the whole call, so the
    // reference handed to `body` is valid until it returns, but `body` must not keep it.
    return sync(signature, [body](Call& call) -> CommandResult {
        auto state = NUV_TRY(app_state_argument(call.app, call.command));
        return body(*state);
    });
}

std::vector<CommandRow> client_rows() {
    return {
        async(sig::GET_SERVICE_INFO,
              [](std::shared_ptr<Call> c) -> asio::awaitable<CommandResult> {
                  auto s = app_state_argument(c->app, c->command);
                  if (!s) co_return std::unexpected(s.error());
                  // The state moves into a named local before the co_await, in keeping with the
                  // note on temporaries at `send_operation` in rows.hpp.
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
                  // The argument is read before the state, so a call lacking both is answered with
                  // the argument's error. The key repeats the one in the signature; nothing here
                  // ties the two, so change them together.
                  auto directory = c->args.get<std::string>("directory");
                  if (!directory) co_return std::unexpected(error_to_string(directory.error()));
                  auto s = app_state_argument(c->app, c->command);
                  if (!s) co_return std::unexpected(s.error());
                  std::filesystem::path target(*directory);
                  auto state = std::move(*s);
                  co_return co_await client::migrate_data_directory(std::move(state), std::move(target));
              }),
    };
}

// The first row fails on every call, which is what its `Failure` signature declares, and it
// touches neither the call nor the application.
std::vector<CommandRow> shell_window_rows() {
    return {
        sync(sig::OPEN_FULL_DISK_ACCESS,
             [](Call&) -> CommandResult { return std::unexpected(std::string("Apple Notes 导入仅支持 macOS")); }),
        sync(sig::REVEAL_MAIN_WINDOW,
             [](Call& c) -> CommandResult {
                 if (auto r = show_main_window(c.app); !r) return std::unexpected(error_to_string(r.error()));
                 // The null that a `NoValue` signature promises.
                 return json::Value();
             }),
        async(sig::QUIT_APPLICATION, quit_application_command),
    };
}

std::vector<CommandRow> shell_link_rows() {
    return {
        sync(sig::OPEN_ABOUT_LINK, open_about_link),
        sync(sig::OPEN_EXTERNAL_LINK, open_external_link),
    };
}

std::vector<CommandRow> make_table() {
    std::vector<CommandRow> t;
    // Rows land in the order of `features()`, then in each feature's own order. A feature with no
    // `rows` function adds nothing.
    for (const Feature& feature : features()) {
        if (feature.rows) add_rows(t, feature.rows());
    }
    return t;
}

}  // namespace

// Defined here because `client_rows` is local to this file. The feature is a constant holding a
// function pointer, so taking it builds no rows; that happens when `make_table` calls the pointer.
const Feature& ClientModule::feature() {
    static constexpr Feature feature{.name = "client", .rows = client_rows};
    return feature;
}

// This module and the links module share the wrapper name "shell" but have feature names of their
// own.
const Feature& ShellWindowsModule::feature() {
    static constexpr Feature feature{.name = "shell_windows", .rows = shell_window_rows};
    return feature;
}

const Feature& ShellLinksModule::feature() {
    static constexpr Feature feature{.name = "shell_links", .rows = shell_link_rows};
    return feature;
}

// Built on the first call, once even if several threads arrive together, and constant from then
// on, so references to its rows stay valid until the program's statics are destroyed. A feature's
// `rows` function must not call this, since it would re-enter the initialisation still under way.
const std::vector<CommandRow>& command_table() {
    static const std::vector<CommandRow> table = make_table();
    return table;
}

}  // namespace nuv::app
