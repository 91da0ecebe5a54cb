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

#include "protocol/operation_kinds.hpp"
#include "src/app/feature.hpp"
#include "src/app/signature.hpp"

namespace nuv::app::rows {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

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

// An operation written as JSON, as the request's writer writes it, or the text of why it cannot be.
using OperationText = std::expected<std::string, std::string>;

// The operation of kind `Op` as JSON (protocol::operation_json), or the text of why it cannot travel.
template <class Op>
OperationText operation_text(const Op& op) {
    auto text = protocol::operation_json(op);
    if (!text) return std::unexpected(fmt::format("NUV 服务写入失败：{}", text.error().what()));
    return std::move(*text);
}

// Reads the fields in order into the operation's record, stopping at the first failure, and writes it.
template <class Op, class... F>
OperationText read_operation(json::CommandArgs& args, const F&... fields) {
    Op op{};
    std::optional<std::string> failure;
    ((failure ? void() : void(failure = read_field(args, op, fields))), ...);
    if (failure) return std::unexpected(std::move(*failure));
    return operation_text(op);
}

// Takes the application state and sends the written operation; the payload is the answer, or what `after`
// makes of it. One task for every forwarding command (src/app/commands.cpp): the whole `Operation` is never
// built, and no row compiles a task of its own.
asio::awaitable<CommandResult> relay(std::shared_ptr<Call> call, OperationText operation, AfterReply after);

// Sends one operation that a body wrote itself (operation_text), as a forwarded one is sent, and gives the
// reply's payload. Name the text before the co_await: g++ 12 mishandles temporaries in a co_await expression.
asio::awaitable<CommandResult> send_operation(std::shared_ptr<client::AppState> state, OperationText operation);

// A forwarding command with local work on the reply: `after` answers in its place.
template <class Op, class A, class... F>
CommandRow service_then(const Forward<Op, A, F...>& forward, AfterReply after) {
    return CommandRow{forward.name, Run::Async, {}, [after, fields = forward.fields](std::shared_ptr<Call> call) {
                          OperationText operation = apply_pack(
                              [&](const auto&... f) { return read_operation<Op>(call->args, f...); }, fields);
                          return relay(std::move(call), std::move(operation), after);
                      }};
}

// A command that sends the local service the operation of `forward` with its arguments and answers the reply's
// payload.
template <class Op, class A, class... F>
CommandRow service(const Forward<Op, A, F...>& forward) {
    return service_then(forward, AfterReply{});
}

// The rows of a list of forwarded commands, in its order.
template <class... S>
std::vector<CommandRow> service_rows(const Pack<S...>& specs) {
    return apply_pack([](const S&... s) { return std::vector<CommandRow>{service(s)...}; }, specs);
}

inline CommandRow sync(std::string_view name, SyncBody body) { return CommandRow{name, Run::Sync, std::move(body), {}}; }
inline CommandRow async(std::string_view name, AsyncBody body) {
    return CommandRow{name, Run::Async, {}, std::move(body)};
}
// The row of a command with a body of its own, named by its signature.
template <class A, class... R>
CommandRow sync(const Local<A, R...>& signature, SyncBody body) {
    return sync(signature.name, std::move(body));
}
template <class A, class... R>
CommandRow async(const Local<A, R...>& signature, AsyncBody body) {
    return async(signature.name, std::move(body));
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
