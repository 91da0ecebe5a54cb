/*
 * Answers the page's commands for CLI setup and application updates. Most handlers are coroutines
 * that read their arguments, resolve the application state and then either ask the local service
 * or send blocking work to a pool, with failures returned as text. An update moves through three
 * commands: the check only reports, the download leaves a verified package in the shared
 * UpdateSession, and the installation takes it from there. The session's mutex covers `busy` and
 * `pending`, so a download and an installation exclude each other. An installation therefore needs
 * an earlier successful download of the same version.
 */
#include "src/updates/commands.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <future>
#include <iostream>

#include "cli/install/cli_install.hpp"
#include "cli/install/skills.hpp"
#include "client/data_directory.hpp"
#include "client/endpoint.hpp"
#include "client/proxy/settings.hpp"
#include "core/file.hpp"
#include "protocol/documents.hpp"
#include "protocol/json/text.hpp"
#include "src/app/rows.hpp"
#include "src/config/app_config.hpp"
#include "src/updates/records.hpp"
#include "src/updates/session.hpp"
#include "src/updates/signatures.hpp"

namespace nuv::updates {

void write_pretty(std::string& out, const json::Value& v, int depth);
namespace fs = std::filesystem;
namespace op = protocol::operation;
using app::Call;
using app::CommandResult;
using app::CommandRow;

namespace {

constexpr std::string_view NO_HOME = "无法获取用户目录";
// Thirty minutes for the package transfer. It is set on the update record, apart from the
// shorter-lived manifest request, which has its own limit in `fetch_release`.
constexpr std::chrono::seconds DOWNLOAD_LIMIT{1800};

// Commands carry their errors as plain text, so an Error is turned into a string at this boundary.
std::unexpected<std::string> failure(const Error& e) { return std::unexpected(error_to_string(e)); }

// Turns a typed result into a command answer. A json::Value passes through unchanged; another type
// is converted by `to_value`, so it needs a JSON description like those in records.hpp.
template <class T>
CommandResult answer(Result<T> r) {
    if (!r) return failure(r.error());
    if constexpr (std::is_same_v<T, json::Value>) return std::move(*r);
    else return json::to_value(*r);
}

// Work for the blocking pool: an exception that escapes `f` answers its text. The caller names the result
// before it awaits it (g++ 12 mishandles temporaries in co_await expressions).
template <class F>
auto guarded(F f) {
    // The explicit return type lets the value and the error branch share one type, and `mutable`
    // lets `f` change or move out of its own captures.
    return [f = std::move(f)]() mutable -> CommandResult {
        try {
            return f();
        } catch (const std::exception& e) {
            return std::unexpected(fmt::format("task failed: {}", e.what()));
        }
    };
}

Result<fs::path> user_home() {
    auto home = cli::home_folder();
    if (!home) return fail(std::string(NO_HOME));
    return *home;
}

// --- CLI settings -------------------------------------------------------------------------------------------

Result<std::vector<cli::CliInstallation>> installations(const fs::path& home, const fs::path& data) {
    // The CLI comes first, then one entry for each harness in the order of HARNESSES. The first
    // failing lookup ends the function, so the caller gets a complete list or an error, not a
    // partial list.
    std::vector<cli::CliInstallation> out;
    auto target = NUV_TRY(cli::cli_install_target(home, data));
    auto status = NUV_TRY(cli::describe_installation("cli", target));
    out.push_back(std::move(status));
    for (std::string_view harness : cli::HARNESSES) {
        auto skill = NUV_TRY(cli::agent_skill_path(home, harness));
        auto skill_status = NUV_TRY(cli::describe_installation(harness, skill));
        out.push_back(std::move(skill_status));
    }
    return out;
}

// Collects the page's state from four places: installation receipts on disk, the access record
// from the service, the port from the endpoint file, and the last integration error from memory. A
// failure in reading the first three fails the whole command.
asio::awaitable<CommandResult> get_cli_settings(std::shared_ptr<Call> call) {
    auto state = app::app_state_argument(call->app, call->command);
    if (!state) co_return std::unexpected(std::move(state.error()));
    auto home = user_home();
    if (!home) co_return failure(home.error());
    auto installed = installations(*home, (*state)->data_directory);
    if (!installed) co_return failure(installed.error());

    auto reply_sent = app::rows::operation_text(op::GetAccess{});
    auto reply = co_await app::rows::send_operation(*state, std::move(reply_sent));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    auto access = json::read_value<protocol::Access>(std::move(*reply), json::Source::Text);
    if (!access) co_return std::unexpected(access.error().to_string());

    // The port is read from the data directory only after the service has answered the request
    // above.
    auto record = cli::read_file((*state)->data_directory / client::ENDPOINT_FILE);
    if (!record) co_return failure(record.error());
    auto endpoint = json::read_text<client::Endpoint>(*record);
    if (!endpoint) co_return std::unexpected(endpoint.error().to_string());

    std::optional<std::string> install_error;
    {
        // `run_cli_integration` clears this field on a pool thread, so it is copied under its
        // mutex. The inner block releases the lock before the answer is built.
        std::lock_guard lock((*state)->cli_install_error_mutex);
        install_error = (*state)->cli_install_error;
    }
    CliSettings out{*access, std::move(*installed), std::move(install_error),
                    fmt::format("http://127.0.0.1:{}/nuv-davo.md", endpoint->port)};
    co_return json::to_value(out);
}

// The answer itself is the test: a failed request returns its error, and a successful one is shown
// as indented JSON below a status line.
asio::awaitable<CommandResult> test_cli_connection(std::shared_ptr<Call> call) {
    auto state = app::app_state_argument(call->app, call->command);
    if (!state) co_return std::unexpected(std::move(state.error()));
    auto reply_sent = app::rows::operation_text(op::Info{});
    auto reply = co_await app::rows::send_operation(*state, std::move(reply_sent));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return json::Value("NUV 服务已连接\n" + pretty_json(*reply));
}

// --- CLI integration ----------------------------------------------------------------------------------------

Result<std::string> run_cli_integration(const std::string& target, bool uninstall, const fs::path& home,
                                        const fs::path& source, const std::shared_ptr<client::AppState>& state) {
    const std::string label = uninstall ? "已卸载" : "已安装";
    // Only the target "cli" concerns the executable. Another name is handed to the skill installer
    // as a harness, and that branch returns before it touches the stored CLI error.
    if (target != "cli") {
        auto skill = NUV_TRY(cli::install_agent_skills(home, target, uninstall));
        return fmt::format("{}：{}。请重新启动对应 Harness。", label, cli::display_path(skill));
    }
    auto data = NUV_TRY(client::resolve_data_directory());
    auto current = NUV_TRY(cli::cli_install_target(home, data));
    const auto terminal = cli::TerminalEnvironment::current(home);
    std::string message;
    if (!uninstall) {
        auto installed = NUV_TRY(cli::install_cli(home, source, data, current, false, terminal));
        message = label + "：" + cli::display_path(installed) + "。终端路径已自动配置，请新开终端运行 nuv。";
    } else {
        NUV_TRY(cli::remove_cli(data, current, terminal));
        message = label + "：" + cli::display_path(current);
    }
    // Reached only when the CLI was installed or removed successfully, since NUV_TRY returns
    // earlier on failure. The old integration error then no longer applies, while a failed attempt
    // leaves it in place for the settings page.
    std::lock_guard lock(state->cli_install_error_mutex);
    state->cli_install_error.reset();
    return message;
}

// Arguments, state, home folder and source executable are resolved before the pool is used, so a
// bad request is answered without occupying a worker.
asio::awaitable<CommandResult> install_cli_integration(std::shared_ptr<Call> call) {
    auto target = call->args.get<std::string>("target");
    if (!target) co_return failure(target.error());
    auto uninstall = call->args.get<bool>("uninstall");
    if (!uninstall) co_return failure(uninstall.error());
    auto state = app::app_state_argument(call->app, call->command);
    if (!state) co_return std::unexpected(std::move(state.error()));
    auto home = user_home();
    if (!home) co_return failure(home.error());
    auto source = client::locate_cli_executable(call->app.desktop);
    if (!source) co_return failure(source.error());
    // The work runs on another thread, so it owns copies of its inputs. The shared pointer keeps
    // the state alive until the stored error has been cleared.
    auto work = guarded([target = *target, uninstall = *uninstall, home = *home,
                         source = *source, state = *state]() -> CommandResult {
        auto message = run_cli_integration(target, uninstall, home, source, state);
        if (!message) return failure(message.error());
        return json::Value(std::move(*message));
    });
    co_return co_await client::run_blocking(call->app.blocking(), work);
}

// Asks for a folder and writes the skill documents into a new `nuv` folder inside it; an empty
// optional means that the user chose nothing. The wait on the future blocks the calling thread, so
// this belongs on the pool: if the dialog's callback needed the calling thread to run, `get` would
// not return.
Result<std::optional<std::string>> write_skill_copy(platform::Desktop& desktop, std::string title) {
    // A promise can be moved but not copied. Holding it by shared pointer makes the callback
    // copyable and keeps the promise alive for it. The callback may run only once, because a
    // second `set_value` throws.
    auto chosen = std::make_shared<std::promise<std::optional<fs::path>>>();
    auto answer = chosen->get_future();
    desktop.pick_folder(std::move(title), [chosen](std::optional<fs::path> folder) { chosen->set_value(std::move(folder)); });
    auto folder = answer.get();
    if (!folder) return std::optional<std::string>{};
    const fs::path skill = *folder / "nuv";
    // Plain mkdir fails when the folder already exists, so an earlier copy or an unrelated `nuv`
    // folder is reported instead of being written over. The process umask narrows the 0777 mode.
    if (::mkdir(skill.c_str(), 0777) != 0)
        return fail(Error(fmt::format("无法创建 Skill 文件夹：{}", cli::display_path(skill)), cli::last_os_error()));
    for (const auto& doc : cli::skill_documents()) {
        const fs::path file = skill / doc.name;
        std::error_code ec;
        // A document's name may contain subfolders: for "a/b.md" the folder `a` has to exist
        // before the file can be written.
        fs::create_directories(file.parent_path(), ec);
        if (ec) return fail(cli::io_error(ec));
        NUV_TRY(replace_file(file, doc.text, FileOptions{.mode = 0644}));
    }
    return std::optional{cli::display_path(skill)};
}

asio::awaitable<CommandResult> download_cli_skill(std::shared_ptr<Call> call) {
    auto title = call->args.get<std::string>("title");
    if (!title) co_return failure(title.error());
    auto work = guarded([&desktop = call->app.desktop, title = *title]() -> CommandResult {
        auto written = write_skill_copy(desktop, title);
        if (!written) return failure(written.error());
        // Closing the dialog without a choice answers null, which the page can tell from an error
        // and from the path of a written copy.
        return *written ? json::Value(std::move(**written)) : json::Value(nullptr);
    });
    co_return co_await client::run_blocking(call->app.blocking(), work);
}

// --- updates ------------------------------------------------------------------------------------------------

Result<std::optional<client::NetworkProxy>> outbound_proxy(const fs::path& data, const UpdateEnvironment& env) {
    // The proxy settings are loaded for each check and each download instead of being kept in the
    // session, and the environment supplies the sources for the system's proxy.
    auto settings = NUV_TRY(client::load_proxy_settings(data));
    return client::build_network_proxy(settings, env.proxy_sources);
}

// Compares the configured release with the running version and reports the outcome. It neither
// reads nor changes the UpdateSession, so it can run beside a download, and the download looks the
// release up again by itself.
asio::awaitable<CommandResult> check_app_update(std::shared_ptr<Call> call) {
    auto config = call->args.get<protocol::UpdateSettings>("config");
    if (!config) co_return failure(config.error());
    auto state = app::app_state_argument(call->app, call->command);
    if (!state) co_return std::unexpected(std::move(state.error()));
    // `update_environment` returns a reference, but the capture stores a copy. The pool thread
    // thus works on a snapshot, whatever happens to the application's options meanwhile.
    auto work = guarded([config = *config, data = (*state)->data_directory,
                         env = update_environment(call->app.options)]() -> CommandResult {
        auto proxy = outbound_proxy(data, env);
        if (!proxy) return failure(proxy.error());
        return answer(check_for_update(config, config::VERSION, *proxy, env));
    });
    co_return co_await client::run_blocking(call->app.blocking(), work);
}

// Reads a progress channel argument: the object {"__nuvChannel": id} that the page passes.
Result<shell::Channel> channel_argument(Call& call, std::string_view key) {
    auto value = NUV_TRY(call.args.get<json::Value>(key));
    // `find` is used only on an object. The object {"__nuvChannel": 7} gives channel 7, while a
    // bare 7, a missing key or an id given as text is refused as an invalid argument.
    const json::Value* id = value.is_object() ? value.find(shell::CHANNEL_KEY) : nullptr;
    if (id == nullptr || !id->is_uint()) return fail(call.args.invalid(key, "expected a channel"));
    return shell::Channel(id->as_uint(), call.channel_sender);
}

std::string progress_message(DownloadStage stage, std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    return json::to_text(DownloadProgress{stage, downloaded, total});
}

// Fetches the manifest anew and uses the page's `version` only for comparison. The result is
// handed back to the caller, which alone changes the session, so a failure at any step here stores
// nothing.
Result<PendingUpdate> fetch_release(const protocol::UpdateSettings& config, const std::string& version,
                                    const std::optional<client::NetworkProxy>& proxy, shell::Channel progress,
                                    const UpdateEnvironment& env) {
    auto updater = NUV_TRY(Updater::create(build_updater_settings(), env));
    auto address = NUV_TRY(update_manifest_url(config));
    updater.set_endpoints({address});
    updater.set_timeout(MANIFEST_REQUEST_LIMIT);
    updater.set_proxy(proxy);

    auto found = updater.check();
    // Two outcomes are kept apart: an error means that the lookup failed, while an empty optional
    // means that it worked but found no newer release.
    if (!found) return fail(Error("无法获取已签名的更新，请确认更新清单和签名已发布", found.error()));
    if (!*found) return fail("当前已是最新版本，请重新检查更新");
    UpdateRecord update = std::move(**found);
    // The package address comes from the manifest, so it has to pass its own check before it is
    // requested. The checked form then replaces the original in the record.
    auto url = NUV_TRY(check_update_url(update.download_url));
    update.download_url = url.text();
    // The texts must be equal. If the page showed 1.4.0 and the manifest now offers 1.5.0, the
    // download stops, so the user does not receive a release other than the one they agreed to.
    if (update.version != version) return fail("发布版本已变化，请重新检查更新");
    update.download_limit = DOWNLOAD_LIMIT;

    // Progress is a courtesy to the page: a message that cannot be sent is logged and the download
    // goes on.
    auto deliver = [&progress](std::string message) {
        if (auto sent = progress.send(std::move(message)); !sent)
            std::cerr << "update progress: " << error_to_string(sent.error()) << "\n";
    };
    std::uint64_t received = 0;
    // The first callback gets the length of each chunk and reports the running sum: chunks of 4096
    // and 1000 bytes report 4096, then 5096. The second announces the verification with 0 bytes
    // and no total, so a reader must go by the stage and not take the 0 as a restart.
    auto bytes = updater.download(
        update,
        [&](std::size_t length, std::optional<std::uint64_t> total) {
            received += length;
            deliver(progress_message(DownloadStage::Downloading, received, total));
        },
        [&] { deliver(progress_message(DownloadStage::Verifying, 0, std::nullopt)); });
    if (!bytes) return fail(Error("更新下载或签名校验失败", bytes.error()));
    return PendingUpdate{std::move(update), std::move(*bytes)};
}

asio::awaitable<CommandResult> download_app_update(std::shared_ptr<Call> call) {
    auto config = call->args.get<protocol::UpdateSettings>("config");
    if (!config) co_return failure(config.error());
    auto version = call->args.get<std::string>("version");
    if (!version) co_return failure(version.error());
    auto progress = channel_argument(*call, "onProgress");
    if (!progress) co_return failure(progress.error());
    auto state = app::app_state_argument(call->app, call->command);
    if (!state) co_return std::unexpected(std::move(state.error()));
    std::shared_ptr<UpdateSession> session = update_session(call->app);
    const UpdateEnvironment env = update_environment(call->app.options);

    // The default capture copies the session pointer and the environment, and the named captures
    // unwrap the checked results, so the work does not refer back to the coroutine's locals.
    auto work = guarded([=, config = *config, version = *version, progress = *progress,
                         data = (*state)->data_directory]() -> CommandResult {
        // Resolved before the session is claimed: a proxy failure leaves `busy` unset and an
        // earlier downloaded package still available.
        auto proxy = outbound_proxy(data, env);
        if (!proxy) return failure(proxy.error());
        {
            // Testing and setting `busy` under one lock prevents two commands from both passing
            // the test. The old package is dropped at once, so a failed download leaves nothing to
            // install.
            std::lock_guard lock(session->mutex);
            if (session->busy) return std::unexpected(std::string("更新操作正在进行"));
            session->busy = true;
            session->pending.reset();
        }
        // The mutex is free during the transfer, so another update command gets its "busy" answer
        // immediately instead of waiting for the download to end.
        auto release = fetch_release(config, version, *proxy, progress, env);
        std::lock_guard lock(session->mutex);
        // Cleared before the error return, so a failed release also frees the session. On success
        // `pending` is filled under the same lock, so an installation cannot see an idle session
        // without the new package.
        session->busy = false;
        if (!release) return failure(release.error());
        session->pending = std::move(*release);
        return json::Value(nullptr);
    });
    co_return co_await client::run_blocking(call->app.blocking(), work);
}

// Installs a verified release: checks it once more, unpacks it beside the program folder, stops the local
// service as quitting does (the service runs from the files being replaced), exchanges the folders and
// restarts into the new program. A failure after the stop leaves the service to be started again on demand.
asio::awaitable<CommandResult> install_pending(std::shared_ptr<Call> call, PendingUpdate pending) {
    auto folder = call->app.desktop.executable_directory();
    if (!folder) co_return failure(folder.error());
    // `pending` is captured by reference, which holds because it lives in this coroutine's frame
    // and the coroutine stays suspended until the work is done.
    auto stage = [&pending, folder = *folder, env = update_environment(call->app.options)]() -> Result<StagedUpdate> {
        auto updater = NUV_TRY(Updater::create(build_updater_settings(), env));
        if (auto ok = updater.verify(pending.update, *pending.bytes); !ok)
            return fail(Error("更新下载或签名校验失败", ok.error()));
        return stage_update(*pending.bytes, folder);
    };
    // Verification and unpacking come before the service is stopped, so a bad package or a failed
    // unpacking leaves the service running and the program folder in use unchanged.
    auto staged = co_await client::run_blocking(call->app.blocking(), stage);
    if (!staged) co_return failure(staged.error());
    std::shared_ptr<client::AppState> state = call->app.state;
    // Without an application state there is no service to stop through it, and the installation
    // goes straight to the exchange.
    if (state) {
        auto stopped = co_await client::stop_service(state);
        if (!stopped) co_return std::unexpected(std::move(stopped.error()));
    }
    auto swap = [&staged] { return staged->install(); };
    auto installed = co_await client::run_blocking(call->app.blocking(), swap);
    if (!installed) {
        // The application goes on running after a failed exchange, so it must no longer count as
        // quitting.
        if (state) state->quitting = false;
        co_return failure(installed.error());
    }
    // Requested only after the exchange succeeded; a restart before that would start the old
    // program again.
    call->app.desktop.request_restart();
    co_return json::Value(nullptr);
}

// Claims the session, installs a copy of the pending package and releases the session afterwards.
// The version named by the page must equal the downloaded one.
asio::awaitable<CommandResult> install_app_update(std::shared_ptr<Call> call) {
    auto version = call->args.get<std::string>("version");
    if (!version) co_return failure(version.error());
    std::shared_ptr<UpdateSession> session = update_session(call->app);
    PendingUpdate pending;
    {
        // The lock ends with this block and is not held across the `co_await` below: a std::mutex
        // must be unlocked by the thread that locked it, and a coroutine may resume on another.
        std::lock_guard lock(session->mutex);
        if (session->busy) co_return std::unexpected(std::string("更新操作正在进行"));
        if (!session->pending) co_return std::unexpected(std::string("请先下载更新"));
        if (session->pending->update.version != *version) co_return std::unexpected(std::string("下载的更新版本不一致，请重新下载"));
        // Copied, not moved, so the session keeps the package and a failed installation can be
        // tried again without a new download. The package bytes are shared through a pointer, so
        // the copy is cheap.
        pending = *session->pending;
        session->busy = true;
    }
    // Kept in a local so that `busy` can be cleared before answering, both after a success and
    // after a returned error.
    auto result = co_await install_pending(call, std::move(pending));
    {
        std::lock_guard lock(session->mutex);
        session->busy = false;
    }
    co_return result;
}

}  // namespace

// Writes `v` without leading indentation, which the caller has already placed. `depth` is the
// level of the value itself: its children go one level deeper and its closing bracket returns to
// `depth`. For {"a":[1]} at depth 0, the key gets two spaces, the 1 gets four, and the inner
// bracket closes at two.
void write_pretty(std::string& out, const json::Value& v, int depth) {
    auto newline = [&out](int level) {
        out += '\n';
        out.append(static_cast<std::size_t>(level) * 2, ' ');
    };
    if (v.is_array() && !v.as_array().empty()) {
        out += '[';
        bool first = true;
        for (const json::Value& item : v.as_array()) {
            // The comma is written before each element but the first, so none is left after the
            // last.
            if (!first) out += ',';
            first = false;
            newline(depth + 1);
            write_pretty(out, item, depth + 1);
        }
        newline(depth);
        out += ']';
    } else if (v.is_object() && !v.as_object().empty()) {
        out += '{';
        bool first = true;
        for (const json::Member& m : v.as_object()) {
            if (!first) out += ',';
            first = false;
            newline(depth + 1);
            json::write_string(out, m.key);
            out += ": ";
            write_pretty(out, m.value, depth + 1);
        }
        newline(depth);
        out += '}';
    } else {
        // Scalars and also empty arrays and objects end up here, so an empty container stays on
        // one line instead of being split around nothing.
        json::write_value(out, v);
    }
}

std::string pretty_json(const json::Value& value) {
    std::string out;
    write_pretty(out, value, 0);
    return out;
}

// Pairs each command signature with its handler. The `async` rows run the coroutines above, while
// saving the settings goes through the service and then answers null.
std::vector<CommandRow> cli_and_update_rows() {
    using namespace signatures;
    using app::rows::async;
    return {
        async(GET_CLI_SETTINGS, get_cli_settings),
        // Forwards the switch; the service's access record is not the interface's answer.
        app::rows::service_then(
            SAVE_CLI_SETTINGS,
            [](std::shared_ptr<Call>, std::shared_ptr<client::AppState>, json::Value) -> asio::awaitable<CommandResult> {
                co_return json::Value(nullptr);
            }),
        async(INSTALL_CLI_INTEGRATION, install_cli_integration),
        async(DOWNLOAD_CLI_SKILL, download_cli_skill),
        async(TEST_CLI_CONNECTION, test_cli_connection),
        async(CHECK_APP_UPDATE, check_app_update),
        async(DOWNLOAD_APP_UPDATE, download_app_update),
        async(INSTALL_APP_UPDATE, install_app_update),
    };
}

// The session is looked up by its type. The download and the installation depend on getting the
// same object here, since its mutex and `busy` flag work only when shared.
std::shared_ptr<UpdateSession> update_session(app::App& app) { return app.states.state<UpdateSession>(); }

// Returns the stored environment itself, so a change made through the reference affects later
// commands. The update commands copy it before they go to the pool.
UpdateEnvironment& update_environment(app::AppOptions& options) { return options.features.get<UpdateEnvironment>(); }

}  // namespace nuv::updates

namespace nuv::updates {

// The feature has static storage, so the returned reference stays valid. It holds the row function
// rather than the rows, which are built when that function is called.
const app::Feature& Module::feature() {
    static constexpr app::Feature feature{.name = "updates", .rows = cli_and_update_rows};
    return feature;
}

}  // namespace nuv::updates
