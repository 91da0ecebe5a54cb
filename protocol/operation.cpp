#include "protocol/operation.hpp"

namespace nuv::protocol {

namespace {

template <std::size_t... I>
constexpr std::array<bool, sizeof...(I)> unit_kinds(std::index_sequence<I...>) {
    return {json::UnitAlternative<std::variant_alternative_t<I, json::variant_base_t<Operation>>>...};
}
constexpr auto UNIT_KINDS = unit_kinds(std::make_index_sequence<OPERATION_KIND_COUNT>{});

// The wire name that a relayed request takes from its record is the table's, for every kind.
template <std::size_t... I>
constexpr bool wire_names_agree(std::index_sequence<I...>) {
    return ((operation_wire_name<std::variant_alternative_t<I, json::variant_base_t<Operation>>> ==
             OPERATION_NAMES[I]) && ...);
}
static_assert(wire_names_agree(std::make_index_sequence<OPERATION_KIND_COUNT>{}));

}  // namespace

// Each special member visits all 91 kinds, so they are shared out over three units: here the move and the end,
// in operation_copy.cpp the copies, in operation_assign.cpp the move assignment.
Operation::Operation(Operation&&) noexcept(std::is_nothrow_move_constructible_v<variant>) = default;
Operation::~Operation() = default;

bool is_unit_kind(OperationKind kind) { return UNIT_KINDS[index_of(kind)]; }

std::expected<OperationKind, std::string> operation_kind_named(std::string_view name) {
    for (std::size_t i = 0; i < OPERATION_NAMES.size(); ++i)
        if (OPERATION_NAMES[i] == name) return static_cast<OperationKind>(i);
    return std::unexpected("unknown variant `" + std::string(name) + "`, expected " +
                           json::expected_names(OPERATION_NAMES));
}

std::expected<OperationKind, std::string> operation_kind_at(std::uint64_t index) {
    if (index < OPERATION_KIND_COUNT) return static_cast<OperationKind>(index);
    return std::unexpected("invalid value: integer `" + std::to_string(index) +
                           "`, expected variant index 0 <= i < " + std::to_string(OPERATION_KIND_COUNT));
}

}  // namespace nuv::protocol
