// A request of each kind from its record (see operation.hpp): emplaced, so that no constructor of the variant
// from an index is compiled for each of the 91 kinds.
#include "protocol/operation.hpp"

namespace nuv::protocol {

#define NUV_OPERATION_FROM(V, W, S)                                                                \
    Operation::Operation(operation::V op) {                                                        \
        static_cast<json::variant_base_t<Operation>&>(*this).emplace<index_of(OperationKind::V)>(std::move(op)); \
    }
NUV_OPERATIONS(NUV_OPERATION_FROM)
#undef NUV_OPERATION_FROM

void* Operation::emplace_default(std::size_t kind) {
    auto& base = static_cast<json::variant_base_t<Operation>&>(*this);
    void* made = nullptr;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((kind == I && (made = &base.emplace<I>(), true)) || ...);
    }(std::make_index_sequence<OPERATION_KIND_COUNT>{});
    return made;
}

}  // namespace nuv::protocol
