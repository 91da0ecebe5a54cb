#include "src/app/commands.hpp"

#include <fmt/format.h>

#include <unordered_map>

#include "client/text.hpp"
#include "protocol/json/parse.hpp"
#include "protocol/json/write.hpp"
#include "src/app/rows.hpp"

namespace nuv::app {

std::string not_yet_available(std::string_view command) {
    return fmt::format("命令 {} 尚不可用：这项功能还没有接入", command);
}

const CommandRow* find_command(std::string_view name) {
    static const auto index = [] {
        std::unordered_map<std::string_view, const CommandRow*> m;
        for (const CommandRow& row : command_table()) m.emplace(row.name, &row);
        return m;
    }();
    auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

namespace {

void answer(shell::Responder& responder, CommandResult result) {
    if (!result) return responder.reject(std::move(result.error()));
    auto text = json::try_to_text(*result);
    if (!text) {
        // JSON carries only UTF-8 and a name read from disk need not be: such a name is answered with U+FFFD
        // for each byte that is no part of UTF-8, as the shell answers a chosen file.
        client::make_utf8_lossy(*result);
        text = json::try_to_text(*result);
    }
    responder.resolve(std::move(*text));
}

// A command whose work had to write JSON of a text that is not UTF-8 fails with that reason; the application
// goes on.
CommandResult not_json(const json::WriteError& e) {
    return std::unexpected(error_to_string(client::not_utf8_json(e.what())));
}

asio::awaitable<void> run_async(const CommandRow* row, std::shared_ptr<Call> call, shell::Responder responder) {
    CommandResult result;
    try {
        result = co_await row->async(call);
    } catch (const json::WriteError& e) {
        result = not_json(e);
    }
    answer(responder, std::move(result));
}

}  // namespace

bool dispatch_command(App& app, shell::Invocation invocation) {
    const CommandRow* row = find_command(invocation.command);
    if (row == nullptr) return false;
    if (invocation.window_label == "main") {
        std::lock_guard lock(app.quit_watch.mutex);
        app.quit_watch.page_answered = true;
    }
    // The shell hands over arguments that its strict reader took as JSON; a repeated key keeps its last value.
    // Arguments that are not an object hold no key: each argument read reports its key as missing, and a
    // command without arguments runs.
    auto parsed = json::parse(invocation.args, json::ParseOptions{json::Duplicates::LastWins, false});
    if (!parsed) {
        invocation.responder.reject(
            fmt::format("invalid args for command `{}`: {}", invocation.command, parsed.error().to_string()));
        return true;
    }
    auto call = std::make_shared<Call>(Call{app, invocation.command, invocation.window_label,
                                            json::CommandArgs(invocation.command, std::move(*parsed)),
                                            invocation.channel_sender});
    if (row->run == Run::Sync) {
        CommandResult result;
        try {
            result = row->sync(*call);
        } catch (const json::WriteError& e) {
            result = not_json(e);
        }
        answer(invocation.responder, std::move(result));
        return true;
    }
    asio::co_spawn(app.tasks(), run_async(row, std::move(call), std::move(invocation.responder)), asio::detached);
    return true;
}

namespace rows {

asio::awaitable<CommandResult> send_operation(std::shared_ptr<client::AppState> state, OperationText operation) {
    if (!operation) co_return std::unexpected(std::move(operation.error()));
    co_return co_await client::service_relay(std::move(state), std::move(*operation));
}

asio::awaitable<CommandResult> relay(std::shared_ptr<Call> call, OperationText operation, AfterReply after) {
    if (!operation) co_return std::unexpected(std::move(operation.error()));
    auto state = app_state_argument(call->app, call->command);
    if (!state) co_return std::unexpected(std::move(state.error()));
    auto app_state = std::move(*state);
    auto reply = co_await client::service_relay(app_state, std::move(*operation));
    if (!reply || !after) co_return reply;
    co_return co_await after(std::move(call), std::move(app_state), std::move(*reply));
}

}  // namespace rows

}  // namespace nuv::app
