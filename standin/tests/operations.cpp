/*
 * Expands the one list NUV_OPERATIONS into two tables, wire names and makers of default requests,
 * so an index into one fits the other. A test can thus walk the kinds by number, and the list
 * alone decides what it covers. The request made travels as JSON with its pass flag, which goes
 * along to `request_json`.
 */
#include "standin/tests/operations.hpp"

#include "protocol/agent_artifacts.hpp"
#include "protocol/chat_import_args.hpp"
#include "protocol/cli_command.hpp"
#include "protocol/conversation_args.hpp"
#include "protocol/explore_args.hpp"
#include "protocol/json/parse.hpp"
#include "protocol/online_import.hpp"
#include "protocol/settings_args.hpp"

#include <functional>

namespace nuv::standin::testing {

const std::vector<std::string_view>& operation_names() {
#define NUV_OPERATION_NAME(V, W, S) W,
    static const std::vector<std::string_view> names{NUV_OPERATIONS(NUV_OPERATION_NAME)};
#undef NUV_OPERATION_NAME
    return names;
}

OperationRequest default_operation(std::size_t kind) {
#define NUV_OPERATION_DEFAULT(V, W, S) [] { return operation_request(protocol::operation::V{}); },
    // Captureless lambdas convert to plain function pointers, so each call builds its request
    // anew.
    static const std::vector<OperationRequest (*)()> defaults{NUV_OPERATIONS(NUV_OPERATION_DEFAULT)};
#undef NUV_OPERATION_DEFAULT
    // `at` throws std::out_of_range for a kind past the list.
    return defaults.at(kind)();
}

std::optional<std::string> operation_name_of(std::string_view json) {
    auto value = json::parse(json);
    if (!value) return std::nullopt;
    const json::Value* name = value->find("operation");
    // A name that is not a string counts as none: {"operation":5} gives nullopt, as does text that
    // does not parse.
    if (!name || !name->is_string()) return std::nullopt;
    // Copied, since `value` ends with this call.
    return std::string(name->as_string());
}

Result<Reply> request_operation(Runtime& rt, const std::shared_ptr<client::ServiceClient>& c, OperationRequest op,
                                std::chrono::seconds limit) {
    // Only the JSON is moved from, so `op.pass` is still good in the same call, whatever the order
    // of evaluation.
    return request_json(rt, c, std::move(op.json), op.pass, limit);
}

}  // namespace nuv::standin::testing
