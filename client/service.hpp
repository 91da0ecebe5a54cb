#pragma once
// The application state that every service-backed command takes, and the common road of a command to the
// local service: connecting or starting it under the connect lock, checking builds, restoring a new
// connection, sending the request. Also starting, stopping and waiting for the service, moving the data
// directory, and the commands about the service and the data directory.

#include "client/async.hpp"
#include "client/build_info.hpp"
#include "client/connection.hpp"
#include "core/error.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/process/process.hpp"
#include "protocol/json/value.hpp"

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

// The reply is only named here: a unit that reads one includes protocol/output.hpp.
namespace nuv::protocol {
struct Output;
std::expected<json::Value, std::string> output_to_value(Output&& output);
}  // namespace nuv::protocol

namespace nuv::client {

inline constexpr std::chrono::seconds COMMAND_REQUEST_LIMIT{600};
inline constexpr std::chrono::seconds SNAPSHOT_LIMIT{30};
inline constexpr std::chrono::seconds SHUTDOWN_LIMIT{10};
inline constexpr int START_POLL_ROUNDS = 100;
inline constexpr std::chrono::milliseconds START_POLL_INTERVAL{100};
inline constexpr int STOP_WAIT_ATTEMPTS = 1200;
inline constexpr std::chrono::milliseconds STOP_WAIT_PAUSE{50};
// How long the CLI's "service migrate" and "service recover" may run before they are killed.
inline constexpr std::chrono::hours MIGRATE_LIMIT{2};


inline constexpr std::string_view QUITTING = "NUV 正在退出";
inline constexpr std::string_view QUITTING_OR_MIGRATING = "NUV 正在退出或迁移数据";
inline constexpr std::string_view CLEAR_NOT_ACKNOWLEDGED = "NUV 服务未确认清除数据";

// A command's outcome: its JSON result or the full text of its failure.
using CommandResult = std::expected<json::Value, std::string>;

struct AppState {
    AppState(platform::Desktop& app, std::filesystem::path data_directory, std::filesystem::path cli_executable,
             asio::any_io_executor runtime, asio::any_io_executor blocking);

    platform::Desktop& app;
    const std::filesystem::path data_directory;
    const std::filesystem::path cli_executable;
    asio::any_io_executor runtime;   // the asynchronous runtime's pool
    asio::any_io_executor blocking;  // the pool for blocking work (CLI runs)
    AsyncMutex connect_lock;
    std::atomic<bool> quitting{false};

    std::mutex cli_install_error_mutex;
    std::optional<std::string> cli_install_error;

    // The current connection; never empty (the closed placeholder until one is stored).
    std::shared_ptr<ServiceClient> service() const;
    void set_service(std::shared_ptr<ServiceClient> client);

private:
    mutable std::mutex service_mutex_;
    std::shared_ptr<ServiceClient> service_;
};

// Sends one operation over the open connection and gives the reply itself.
asio::awaitable<std::expected<protocol::Output, std::string>> service_request_output(std::shared_ptr<AppState> state,
                                                                                    protocol::Operation operation);

// Sends one operation over the open connection, connecting (and starting the service) first when needed.
asio::awaitable<CommandResult> service_request(std::shared_ptr<AppState> state, protocol::Operation operation);

// The same for an operation already written as JSON ({"operation": name, "args": {...}}): a command that only
// forwards its arguments writes its operation from its own record, without building the whole `Operation`, and
// gets the reply's payload as the service wrote it, without the whole `Output` (see send_request_text).
asio::awaitable<CommandResult> service_relay(std::shared_ptr<AppState> state, std::string operation);

// Connects to a service that passed the build checks, stopping an older one and starting one as needed.
// Called with the connect lock held.
asio::awaitable<Result<std::shared_ptr<ServiceClient>>> ensure_service(const AppState& state, const BuildInfo& own);

// What a started service writes to its standard error, in the data directory (emptied at each start).
inline constexpr std::string_view SERVICE_STDERR_FILE = "nuv-service-stderr.log";
// How much of it a failed start shows.
inline constexpr std::size_t START_FAILURE_LINES = 12;
inline constexpr std::size_t START_FAILURE_BYTES = 4096;

// Starts "<cli> service serve" detached, with NUV_DATA_DIR set to the data directory and its standard error
// in SERVICE_STDERR_FILE there; the result tells when the process has ended.
Result<std::shared_ptr<const platform::ChildEnd>> start_service(const std::filesystem::path& data_directory,
                                                               const std::filesystem::path& cli);

// The failure of a start whose process ended before it served: its exit code and the last lines it wrote
// to standard error.
std::string service_exited_text(std::uint32_t exit_code, std::string_view last_lines);

// Waits until the service of the data directory released its instance lock and removed its record.
asio::awaitable<Result<void>> wait_service_stopped(std::filesystem::path data_directory);

// The quit path's stop: refused while another stop or a move of the data directory runs; sets `quitting`,
// which stays set on success and is cleared on failure.
asio::awaitable<std::expected<void, std::string>> stop_service(std::shared_ptr<AppState> state);

// Commands.
CommandResult get_data_directory(AppState& state);
CommandResult open_data_directory(AppState& state);
asio::awaitable<CommandResult> migrate_data_directory(std::shared_ptr<AppState> state, std::filesystem::path directory);
asio::awaitable<CommandResult> get_service_info(std::shared_ptr<AppState> state);
asio::awaitable<CommandResult> clear_all_data(std::shared_ptr<AppState> state);

// The JSON value a command returns for a reply: its payload (null for the unit reply).
using protocol::output_to_value;

// Emits the three reload events: "data-changed", "history-changed", "settings-changed".
void emit_reload_events(platform::Desktop& app);

// Runs a blocking function on the blocking pool; the caller's task waits without holding a thread.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(asio::any_io_executor pool, F& f) {
    using T = std::invoke_result_t<F&>;
    OneShot<T> slot(co_await asio::this_coro::executor);
    auto tx = std::make_shared<typename OneShot<T>::Sender>(slot.sender());
    asio::post(pool, [&f, tx] { tx->send(f()); });
    co_return std::move(*co_await slot.receive());
}

}  // namespace nuv::client
