#include "src/app/commands.hpp"

#include <fmt/format.h>

#include <unordered_map>

#include "protocol/json/parse.hpp"
#include "protocol/json/write.hpp"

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
    std::string text;
    text.reserve(128);
    json::write_value(text, *result);
    responder.resolve(std::move(text));
}

asio::awaitable<void> run_async(const CommandRow* row, std::shared_ptr<Call> call, shell::Responder responder) {
    CommandResult result = co_await row->async(call);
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
        answer(invocation.responder, row->sync(*call));
        return true;
    }
    asio::co_spawn(app.tasks(), run_async(row, std::move(call), std::move(invocation.responder)), asio::detached);
    return true;
}

}  // namespace nuv::app
