#pragma once
// The building blocks of the command table's rows: a command that forwards its arguments to the local
// service as one operation, a local body on the main thread or as a task, and a row whose body is not there
// yet.

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "protocol/operation.hpp"
#include "src/app/commands.hpp"

namespace nuv::app::rows {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// One argument of a forwarded operation: its key in the page's arguments and the member of the operation's
// record it fills. An optional argument that is absent or null leaves the member at its default.
template <class Op, class M>
struct Field {
    std::string_view key;
    M Op::*member;
    bool optional;
};
template <class Op, class M>
Field<Op, M> req(std::string_view key, M Op::*member) {
    return {key, member, false};
}
template <class Op, class M>
Field<Op, M> opt(std::string_view key, M Op::*member) {
    return {key, member, true};
}

// Reads one field into the operation; the failure text names the key and the command.
template <class Op, class M>
std::optional<std::string> read_field(json::CommandArgs& args, Op& op, const Field<Op, M>& f) {
    if constexpr (is_optional<M>::value) {
        auto v = args.get_optional<typename M::value_type>(f.key);
        if (!v) return error_to_string(v.error());
        op.*f.member = std::move(*v);
    } else {
        if (f.optional) {
            auto v = args.get_optional<M>(f.key);
            if (!v) return error_to_string(v.error());
            if (*v) op.*f.member = std::move(**v);
        } else {
            auto v = args.get<M>(f.key);
            if (!v) return error_to_string(v.error());
            op.*f.member = std::move(*v);
        }
    }
    return std::nullopt;
}

// What a forwarding command does with the reply's payload before it answers: the call, the application state
// and the payload.
using AfterReply = std::function<asio::awaitable<CommandResult>(std::shared_ptr<Call>,
                                                                std::shared_ptr<client::AppState>, json::Value)>;

// Reads the fields in order, stopping at the first failure, then takes the application state and sends the
// one operation; the payload is the answer, or what `after` makes of it.
template <class Op, class... F>
asio::awaitable<CommandResult> forward_task(std::shared_ptr<Call> call, AfterReply after, F... fields) {
    Op op{};
    std::optional<std::string> failure;
    ((failure ? void() : void(failure = read_field(call->args, op, fields))), ...);
    if (failure) co_return std::unexpected(std::move(*failure));
    auto state = app_state_argument(call->app, call->command);
    if (!state) co_return std::unexpected(std::move(state.error()));
    protocol::Operation operation(std::move(op));  // named: g++ 12 mishandles temporaries in co_await
    auto app_state = std::move(*state);
    auto reply = co_await client::service_request(app_state, std::move(operation));
    if (!reply || !after) co_return reply;
    co_return co_await after(std::move(call), std::move(app_state), std::move(*reply));
}

// A command that sends the local service the operation `Op` with the listed arguments and answers the
// reply's payload.
template <class Op, class... F>
CommandRow service(std::string_view name, F... fields) {
    return CommandRow{name, Run::Async, {}, [fields...](std::shared_ptr<Call> call) {
                          return forward_task<Op>(std::move(call), AfterReply{}, fields...);
                      }};
}

// A forwarding command with local work on the reply: `after` answers in its place.
template <class Op, class... F>
CommandRow service_then(std::string_view name, AfterReply after, F... fields) {
    return CommandRow{name, Run::Async, {}, [after, fields...](std::shared_ptr<Call> call) {
                          return forward_task<Op>(std::move(call), after, fields...);
                      }};
}

inline CommandRow sync(std::string_view name, SyncBody body) { return CommandRow{name, Run::Sync, std::move(body), {}}; }
inline CommandRow async(std::string_view name, AsyncBody body) {
    return CommandRow{name, Run::Async, {}, std::move(body)};
}

// Adds a feature module's rows to the table.
inline void add_rows(std::vector<CommandRow>& table, std::vector<CommandRow> rows) {
    for (CommandRow& row : rows) table.push_back(std::move(row));
}

// A row whose body another part of the program provides: it answers that the command is not available yet.
inline CommandRow unavailable(std::string_view name, Run run) {
    if (run == Run::Sync)
        return sync(name, [](Call& call) -> CommandResult { return std::unexpected(not_yet_available(call.command)); });
    return async(name, [](std::shared_ptr<Call> call) -> asio::awaitable<CommandResult> {
        co_return std::unexpected(not_yet_available(call->command));
    });
}

}  // namespace nuv::app::rows
