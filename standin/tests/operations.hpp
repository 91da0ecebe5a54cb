#pragma once
// Requests of any kind, for the test that sends every kind. Each travels written by its own record's codec;
// the whole `Operation` is not compiled.

#include "standin/tests/harness.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuv::standin::testing {

// A request written as JSON and whether it starts folder passes.
struct OperationRequest {
    OperationJson json;
    bool pass = false;
};
template <class Op>
OperationRequest operation_request(const Op& op) {
    return {protocol::operation_json(op), starts_pass(op)};
}

// The wire names of the request kinds, in kind order.
const std::vector<std::string_view>& operation_names();
// The request of kind `kind` (below operation_names().size()) with its arguments at their defaults.
OperationRequest default_operation(std::size_t kind);
// The wire name that a request written as JSON names, or none where it names none.
std::optional<std::string> operation_name_of(std::string_view json);
// The reply to the request, once the folder passes it starts have ended (as `request`).
Result<Reply> request_operation(Runtime& rt, const std::shared_ptr<client::ServiceClient>& c, OperationRequest op,
                                std::chrono::seconds limit = 30s);

}  // namespace nuv::standin::testing
