#pragma once
// The command dispatcher and the command table: every command that a page may invoke, by exact name, with
// where it runs (inside the dispatcher on the main thread, or as a task of the runtime) and its body.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shell.hpp"
#include "protocol/json/args.hpp"
#include "src/app/app.hpp"

namespace nuv::app {

enum class Run { Sync, Async };

// One call of a command: its arguments and where it came from.
struct Call {
    App& app;
    std::string command;
    std::string window_label;
    json::CommandArgs args;
    shell::Channel::Send channel_sender;
};

using SyncBody = std::function<CommandResult(Call&)>;
using AsyncBody = std::function<asio::awaitable<CommandResult>(std::shared_ptr<Call>)>;

struct CommandRow {
    std::string_view name;
    Run run;
    SyncBody sync;    // for Run::Sync
    AsyncBody async;  // for Run::Async
};

// The 142 commands, in one list.
const std::vector<CommandRow>& command_table();
// The row of a name, compared byte for byte; nullptr for any other name.
const CommandRow* find_command(std::string_view name);

// Handles one invocation: false (and the invocation dropped unanswered) for a name that is not a command.
// A synchronous command has answered when this returns; an asynchronous one answers from its task.
bool dispatch_command(App& app, shell::Invocation invocation);

// The answer of a command whose body another part of the program provides and that is not there yet.
std::string not_yet_available(std::string_view command);

}  // namespace nuv::app
