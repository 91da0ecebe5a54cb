#pragma once
// One request to the local service: 91 kinds, each named on the wire by its snake-case name and numbered by
// its place in the table of protocol/operation_kinds.hpp. Written {"operation": name, "args": {...}}, and {"operation": name} alone for
// the 26 kinds without arguments; read also from the array [name or number, args].
//
// The table is the only list of the kinds: the alternatives of `Operation`, its wire names, its variant names
// and `OperationKind` all come from it.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "protocol/agent_artifacts.hpp"
#include "protocol/chat_import_args.hpp"
#include "protocol/cli_command.hpp"
#include "protocol/conversation_args.hpp"
#include "protocol/explore_args.hpp"
#include "protocol/json/record.hpp"
#include "protocol/online_import.hpp"
#include "protocol/operation_kinds.hpp"
#include "protocol/settings_args.hpp"

namespace nuv::protocol {

namespace operation {
template <class Ignored, class... A>
struct VariantOf {
    using type = std::variant<A...>;
};
}  // namespace operation

enum class OperationKind : std::uint8_t {
#define NUV_OPERATION_KIND(V, W, S) V,
    NUV_OPERATIONS(NUV_OPERATION_KIND)
#undef NUV_OPERATION_KIND
};

#define NUV_OPERATION_TYPE(V, W, S) , operation::V
struct Operation : operation::VariantOf<void NUV_OPERATIONS(NUV_OPERATION_TYPE)>::type {
    using variant::variant;

    // Copying, moving and destroying visit every kind: compiled once (operation.cpp, operation_copy.cpp,
    // operation_assign.cpp).
    Operation() = default;
    Operation(const Operation&);
    Operation(Operation&&) noexcept(std::is_nothrow_move_constructible_v<variant>);
    Operation& operator=(const Operation&);
    Operation& operator=(Operation&&) noexcept(std::is_nothrow_move_assignable_v<variant>);
    ~Operation();

    // A request of each kind from its record, and the comparison: also compiled once (operation_from.cpp,
    // operation_compare.cpp), where the variant's own would compile an index of the 91 kinds in every unit.
#define NUV_OPERATION_FROM(V, W, S) Operation(operation::V op);
    NUV_OPERATIONS(NUV_OPERATION_FROM)
#undef NUV_OPERATION_FROM
    friend bool operator==(const Operation& a, const Operation& b);

    // Makes this a request of kind number `kind` (below OPERATION_KIND_COUNT) with its record's defaults and
    // gives the record's address, for the readers to fill in place (operation_from.cpp).
    void* emplace_default(std::size_t kind);
};
#undef NUV_OPERATION_TYPE

// Named by its wire name; the array form may give the kind's number instead, from any source.
#define NUV_OPERATION_WIRE(V, W, S) , W
constexpr auto json_describe(const Operation*) {
    return json::adjacent<Operation>("Operation", "operation", "args" NUV_OPERATIONS(NUV_OPERATION_WIRE))
        .order_numbers_in_arrays();
}
#undef NUV_OPERATION_WIRE

inline constexpr std::size_t OPERATION_KIND_COUNT = std::variant_size_v<json::variant_base_t<Operation>>;
static_assert(OPERATION_KIND_COUNT == 91);

// The wire names in kind order.
inline constexpr const auto& OPERATION_NAMES = json::description_of<Operation>.names;

inline constexpr std::array<std::string_view, OPERATION_KIND_COUNT> OPERATION_VARIANT_NAMES = {
#define NUV_OPERATION_VARIANT_NAME(V, W, S) "Operation::" #V,
    NUV_OPERATIONS(NUV_OPERATION_VARIANT_NAME)
#undef NUV_OPERATION_VARIANT_NAME
};

constexpr std::size_t index_of(OperationKind kind) { return static_cast<std::size_t>(kind); }
inline OperationKind kind_of(const Operation& op) { return static_cast<OperationKind>(op.index()); }
constexpr std::string_view wire_name(OperationKind kind) { return OPERATION_NAMES[index_of(kind)]; }
constexpr std::string_view variant_name(OperationKind kind) { return OPERATION_VARIANT_NAMES[index_of(kind)]; }

// True for the kinds without arguments.
bool is_unit_kind(OperationKind kind);

// The kind of a wire name (exact, case included), else "unknown variant `x`, expected one of …".
std::expected<OperationKind, std::string> operation_kind_named(std::string_view name);
// The kind numbered `index`, else "invalid value: integer `91`, expected variant index 0 <= i < 91".
std::expected<OperationKind, std::string> operation_kind_at(std::uint64_t index);

}  // namespace nuv::protocol

// Compiled once: the dispatch over the kinds in protocol/codecs/operation*.cpp, the kinds of a shared layout in
// protocol/codecs/operation_kinds.cpp, each kind of its own argument record in its family's unit.
NUV_JSON_EXTERN_CODECS(protocol::Operation)
