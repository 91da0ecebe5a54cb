// The samples of every request kind (see sample_kinds.hpp).
#include "protocol/tests/sample_kinds.hpp"

namespace nuv::protocol::samples {

template void Sampler::fill<Operation>(Operation&);
template void Sampler::emplace_alternative<Operation>(Operation&, std::size_t);

}  // namespace nuv::protocol::samples
