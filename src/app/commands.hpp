#pragma once
// The command dispatcher and the command table: every command that a page may invoke, by exact name, with
// where it runs (inside the dispatcher on the main thread, or as a task of the runtime) and its body. The
// table holds the application's own rows and those of every feature module (src/app/feature.hpp).

#include <string_view>
#include <vector>

#include "platform/shell/shell.hpp"
#include "src/app/feature.hpp"

namespace nuv::app {

// The 142 commands, in one list.
const std::vector<CommandRow>& command_table();
// The row of a name, compared byte for byte; nullptr for any other name.
const CommandRow* find_command(std::string_view name);

// Handles one invocation: false (and the invocation dropped unanswered) for a name that is not a command.
// A synchronous command has answered when this returns; an asynchronous one answers from its task.
bool dispatch_command(App& app, shell::Invocation invocation);

}  // namespace nuv::app
