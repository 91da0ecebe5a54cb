// The samples of the request: the dispatch over its kinds; each kind's record is sampled in its family's unit.
#include "protocol/tests/sample_operation.hpp"

namespace nuv::protocol::samples {

template <>
void Sampler::emplace_alternative<Operation>(Operation& x, std::size_t index) {
    using Base = json::variant_base_t<Operation>;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((index == I ? (void)(static_cast<Base&>(x).emplace<I>(), fill(std::get<I>(static_cast<Base&>(x))))
                     : (void)0),
         ...);
    }(std::make_index_sequence<OPERATION_KIND_COUNT>{});
}

template void Sampler::fill<Operation>(Operation&);

}  // namespace nuv::protocol::samples
