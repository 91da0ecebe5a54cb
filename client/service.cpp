/*
 * Carries commands to the local service over one shared connection, and finds, starts, replaces
 * and stops that service. A command takes the client from the state's slot; if that is closed, it
 * takes the connect lock, has a service found or started, tries it with a snapshot request and
 * then stores it for later commands. `connect_lock` keeps connecting and stopping apart, while
 * `service_mutex_` guards just the stored pointer. `quitting` turns commands away during a quit or
 * a move of the data directory; a failure clears it, and a success leaves it set.
 */
#include "client/service.hpp"

#include "client/data_directory.hpp"
#include "client/endpoint.hpp"
#include "client/text.hpp"
#include "protocol/json/path.hpp"
#include "platform/process/file_lock.hpp"
#include "platform/process/process.hpp"
#include "protocol/json/write.hpp"
#include "protocol/operation.hpp"
#include "protocol/output.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace nuv::client {
namespace {

std::unexpected<std::string> failure(const Error& e) { return std::unexpected(error_to_string(e)); }

// Suspends only the calling coroutine; the thread of its executor is free for other work
// meanwhile.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

// Connect, shut down and wait for a running service, with the connect lock held; no change of `quitting`.
asio::awaitable<Result<void>> stop_running_service(AppState& state) {
    // Held until the coroutine ends, so no command can start a new service between the shutdown
    // request and the end of the wait.
    auto guard = co_await state.connect_lock.lock();
    auto client = co_await connect_service(state.data_directory);
    if (!client) co_return fail(client.error());
    // An empty client means that no service runs, which counts as stopped.
    if (!*client) co_return Result<void>{};
    auto reply = co_await send_request(*client, protocol::operation::Shutdown{}, SHUTDOWN_LIMIT);
    if (!reply) co_return fail(reply.error());
    // The connection is let go before the wait, which may take up to a minute.
    client->reset();
    co_return co_await wait_service_stopped(state.data_directory);
}

}  // namespace

// The slot starts with a closed client, so the first command takes the connecting branch of
// open_service without a null test.
AppState::AppState(platform::Desktop& app_, std::filesystem::path data_directory_, std::filesystem::path cli_executable_,
                   asio::any_io_executor runtime_, asio::any_io_executor blocking_)
    : app(app_),
      data_directory(std::move(data_directory_)),
      cli_executable(std::move(cli_executable_)),
      runtime(runtime_),
      blocking(blocking_),
      connect_lock(runtime_),
      service_(closed_service_client(runtime_)) {}

// The caller gets its own reference, so a client that set_service replaces meanwhile stays alive
// until the caller is done with it.
std::shared_ptr<ServiceClient> AppState::service() const {
    std::lock_guard lock(service_mutex_);
    return service_;
}

void AppState::set_service(std::shared_ptr<ServiceClient> client) {
    std::shared_ptr<ServiceClient> old;
    {
        std::lock_guard lock(service_mutex_);
        old = std::exchange(service_, std::move(client));
    }
    // `old` is released here, outside the slot's lock.
}

void emit_reload_events(platform::Desktop& app) {
    app.emit_event("data-changed", "null");
    app.emit_event("history-changed", "null");
    app.emit_event("settings-changed", "null");
}

namespace {

// The open connection, connecting (and starting the service) first when needed.
asio::awaitable<std::expected<std::shared_ptr<ServiceClient>, std::string>> open_service(AppState& state) {
    if (state.quitting) co_return std::unexpected(std::string(QUITTING));
    auto client = state.service();
    if (!client->open) {
        auto guard = co_await state.connect_lock.lock();
        // A quit or a move may have begun while this command waited for the lock, and starting a
        // service now would undo its stop.
        if (state.quitting) co_return std::unexpected(std::string(QUITTING));
        // Another command may have connected during the wait; the second look keeps this one from
        // connecting again.
        client = state.service();
        if (!client->open) {
            auto fresh = co_await ensure_service(state, client_build_info());
            if (!fresh) co_return failure(fresh.error());
            // The reply is used only as proof that the service answers. If it fails, the slot
            // keeps its closed client and the next command tries again.
            auto snapshot = co_await send_request(*fresh, protocol::operation::Snapshot{}, SNAPSHOT_LIMIT);
            if (!snapshot) co_return failure(snapshot.error());
            client = *fresh;
            state.set_service(client);
            // Sent after the new client is stored, so a listener that answers with a command finds
            // it there.
            emit_reload_events(state.app);
        }
    }
    // Connecting can take many seconds, so the flag is read once more before the request is sent.
    if (state.quitting) co_return std::unexpected(std::string(QUITTING));
    co_return client;
}

}  // namespace

asio::awaitable<std::expected<protocol::Output, std::string>> service_request_output(std::shared_ptr<AppState> state,
                                                                                    protocol::Operation operation) {
    // The connect lock is already released when this returns, so a long request does not hold up
    // other commands or a stop.
    auto client = co_await open_service(*state);
    if (!client) co_return std::unexpected(std::move(client.error()));
    auto reply = co_await send_request(std::move(*client), std::move(operation), COMMAND_REQUEST_LIMIT);
    if (!reply) co_return failure(reply.error());
    co_return std::move(*reply);
}

asio::awaitable<CommandResult> service_request(std::shared_ptr<AppState> state, protocol::Operation operation) {
    auto reply = co_await service_request_output(std::move(state), std::move(operation));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return output_to_value(std::move(*reply));
}

asio::awaitable<CommandResult> service_relay(std::shared_ptr<AppState> state, std::string operation) {
    auto client = co_await open_service(*state);
    if (!client) co_return std::unexpected(std::move(client.error()));
    auto reply = co_await send_request_text(std::move(*client), std::move(operation), COMMAND_REQUEST_LIMIT);
    if (!reply) co_return failure(reply.error());
    co_return std::move(*reply);
}

// Reuses, replaces or starts a service. A non-release build keeps a service with its own build id
// and replaces others that pass the protocol check. A release build replaces a service only when
// its version is lower than the CLI's: with CLI 1.3.0, a service 1.2.0 is stopped, while 1.3.0 or
// 1.4.0 is kept if it passes the build check.
asio::awaitable<Result<std::shared_ptr<ServiceClient>>> ensure_service(const AppState& state, const BuildInfo& own) {
    using R = Result<std::shared_ptr<ServiceClient>>;
    auto running = co_await connect_service(state.data_directory);
    if (!running) co_return running;
    std::shared_ptr<ServiceClient> r = std::move(*running);
    if (r) {
        BuildInfo s = build_info_of_service(r->info);
        // A protocol mismatch ends the attempt and leaves the running service alone, rather than
        // replacing it.
        if (auto c = check_protocol(s, own); !c) co_return fail(c.error());
        if (s.build_id == own.build_id && own.channel != "release") co_return R(std::move(r));
    }
    // The CLI is run on the blocking pool, with a time limit: the connect lock is held meanwhile.
    auto read_cli = [&state] { return read_cli_build_info(state.cli_executable); };
    auto cli = co_await run_blocking(state.blocking, read_cli);
    if (!cli) co_return fail(cli.error());
    // Checked before the shutdown below, so a CLI that does not fit never costs the user a running
    // service.
    if (auto c = check_service_build(*cli, own); !c) co_return fail(c.error());
    if (r) {
        BuildInfo s = build_info_of_service(r->info);
        // A non-release build that gets here has found a different build id, as an equal one has
        // already returned.
        bool stop = own.channel != "release";
        if (!stop) {
            auto vs = require_service_version(s);
            if (!vs) co_return fail(vs.error());
            auto vc = require_service_version(*cli);
            if (!vc) co_return fail(vc.error());
            auto order = compare_versions(*vs, *vc);
            if (!order) co_return fail(order.error());
            stop = *order == Ordering::Lower;
            if (!stop) {
                if (auto c = check_service_build(s, own); !c) co_return fail(c.error());
                co_return R(std::move(r));
            }
        }
        auto reply = co_await send_request(r, protocol::operation::Shutdown{}, SHUTDOWN_LIMIT);
        if (!reply) co_return fail(reply.error());
        r.reset();
        // Without this wait the polling below could find the record of the service that is just
        // ending.
        if (auto w = co_await wait_service_stopped(state.data_directory); !w) co_return fail(w.error());
    }
    // The directory must exist before the start, since the new process's standard error goes to a
    // file in it.
    if (auto made = create_data_directory(state.data_directory); !made) co_return fail(made.error());
    auto started = start_service(state.data_directory, state.cli_executable);
    if (!started) co_return fail(started.error());
    // 100 rounds with a pause of 100 ms each give the service about 10 seconds, plus the time the
    // connection attempts take.
    for (int round = 0; round < START_POLL_ROUNDS; ++round) {
        co_await sleep_for(START_POLL_INTERVAL);
        // Read before the look for the record: a service that wrote its record and ended is still found.
        const std::optional<std::uint32_t> ended = (*started)->exit_code();
        auto n = co_await connect_service(state.data_directory);
        if (!n) co_return n;
        if (!*n) {
            // A process that has ended will not serve: no point in polling on, and its own reason is shown.
            if (ended) {
                const auto lines = platform::last_lines_of_file(state.data_directory / SERVICE_STDERR_FILE,
                                                                START_FAILURE_LINES, START_FAILURE_BYTES);
                co_return fail(service_exited_text(*ended, lines));
            }
            continue;
        }
        // Compared with the CLI's build and not with `own`: the service that answers must match
        // the CLI that was just started, even if another process was quicker.
        if (auto c = check_service_build(build_info_of_service((*n)->info), *cli); !c) co_return fail(c.error());
        co_return n;
    }
    co_return fail("NUV 服务未能启动。请关闭使用此知识库的旧版本，或运行 nuv service serve 查看原因。");
}

// Empty output gets the shorter text, so the message does not end in a colon with nothing after
// it.
std::string service_exited_text(std::uint32_t exit_code, std::string_view last_lines) {
    if (last_lines.empty()) return fmt::format("NUV 服务启动后立即退出（退出码 {}）", exit_code);
    return fmt::format("NUV 服务启动后立即退出（退出码 {}），最后的错误输出：{}", exit_code, fmt::format("\n{}", last_lines));
}

Result<std::shared_ptr<const platform::ChildEnd>> start_service(const std::filesystem::path& data_directory,
                                                               const std::filesystem::path& cli) {
    platform::Command command{cli, {"service", "serve"}, {{DATA_DIR_VARIABLE, data_directory.string()}}, {}};
    // A failed start is returned to the caller with the CLI's path; a failed wait for the process
    // is only printed, through the callback.
    auto started = platform::spawn_detached(
        command, [](std::string error) { std::fprintf(stderr, "NUV 服务进程等待失败：%s\n", error.c_str()); },
        data_directory / SERVICE_STDERR_FILE);
    if (!started) return fail(Error(fmt::format("无法启动 NUV 服务：{}", cli.string()), started.error()));
    return std::move(*started);
}

// Needs both signs in the same round: the lock no longer held and the record gone. 1200 attempts
// with a pause of 50 ms allow about 60 seconds. The path is taken by value, so it stays valid
// while the coroutine is suspended.
asio::awaitable<Result<void>> wait_service_stopped(std::filesystem::path data_directory) {
    for (int attempt = 0; attempt < STOP_WAIT_ATTEMPTS; ++attempt) {
        auto lock = platform::probe_file_lock(data_directory / "cli-instance.lock");
        if (!lock) co_return fail(lock.error());
        if (*lock != platform::LockProbe::Held) {
            std::error_code ec;
            bool record = std::filesystem::exists(data_directory / ENDPOINT_FILE, ec);
            // A failed look must not pass for a missing record, so it ends the wait with an error.
            if (ec) co_return fail(ec.message());
            if (!record) co_return Result<void>{};
        }
        co_await sleep_for(STOP_WAIT_PAUSE);
    }
    co_return fail("NUV 服务停止超时，连接记录或实例锁仍未释放");
}

asio::awaitable<std::expected<void, std::string>> stop_service(std::shared_ptr<AppState> state) {
    // Only the path that set the flag clears it: a quit during a move of the data directory is refused.
    if (state->quitting.exchange(true)) co_return std::unexpected(std::string(QUITTING_OR_MIGRATING));
    // The flag is set before the lock is awaited, so a command that gets the lock first or next
    // sees it and gives up.
    auto stopped = co_await stop_running_service(*state);
    if (!stopped) {
        // Commands are let in again, and the next one reconnects if the connection has closed.
        state->quitting = false;
        co_return failure(stopped.error());
    }
    co_return std::expected<void, std::string>{};
}

CommandResult get_data_directory(AppState& state) {
    const std::string& dir = state.data_directory.native();
    // JSON text must be UTF-8, while a path here may hold other bytes; such a path is reported as
    // an error, not altered.
    if (!is_valid_utf8(dir)) return std::unexpected(std::string(json::INVALID_PATH_TEXT));
    return json::to_value(DataDirectoryInfo{dir, has_environment_override()});
}

CommandResult open_data_directory(AppState& state) {
    if (auto r = state.app.reveal(state.data_directory); !r) return failure(r.error());
    return json::Value(nullptr);
}

asio::awaitable<CommandResult> migrate_data_directory(std::shared_ptr<AppState> state, std::filesystem::path directory) {
    // Tested before `quitting` is touched, so this refusal has nothing to undo.
    if (has_environment_override())
        co_return std::unexpected(std::string("数据位置由环境变量指定，请移除 NUV_DATA_DIR / NUV_DESKTOP_DATA_DIR 后重启再调整"));
    if (state->quitting.exchange(true)) co_return std::unexpected(std::string(QUITTING_OR_MIGRATING));
    // Each failure after the flag was set must go through here, or commands would stay refused.
    // The service is not started again; the next command does that through open_service.
    auto give_up = [&](std::string text) {
        state->quitting = false;
        return std::unexpected(std::move(text));
    };
    // The service must be down before the CLI moves its files.
    if (auto stopped = co_await stop_running_service(*state); !stopped) co_return give_up(error_to_string(stopped.error()));
    platform::Command command{state->cli_executable,
                              {"service", "migrate", "--source", state->data_directory.string(), "--destination",
                               directory.string()},
                              {},
                              {}};
    auto migrate = [&command] { return platform::run_hidden_captured(command, MIGRATE_LIMIT); };
    auto run = co_await run_blocking(state->blocking, migrate);
    if (!run) co_return give_up(error_to_string(run.error()));
    if (run->exit_code != 0) co_return give_up(fmt::format("迁移失败：{}", trim_white_space(utf8_lossy(run->err))));
    // `quitting` stays set: `data_directory` is const and still names the old folder, so commands
    // are refused until the restart.
    state->app.request_restart();
    co_return json::Value(nullptr);
}

asio::awaitable<CommandResult> get_service_info(std::shared_ptr<AppState> state) {
    co_return co_await service_request(std::move(state), protocol::operation::Info{});
}

asio::awaitable<CommandResult> clear_all_data(std::shared_ptr<AppState> state) {
    // Success is reported only for the service's acknowledgement; any other reply is a failure.
    auto reply = co_await service_request_output(std::move(state), protocol::operation::ClearAllData{});
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (!std::holds_alternative<protocol::OutputUnit>(*reply)) co_return std::unexpected(std::string(CLEAR_NOT_ACKNOWLEDGED));
    co_return json::Value(nullptr);
}

}  // namespace nuv::client
