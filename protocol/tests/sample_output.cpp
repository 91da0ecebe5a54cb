// The samples of every reply kind (see sample_output.hpp).
#include "protocol/tests/sample_output.hpp"

namespace nuv::protocol::samples {

template void Sampler::fill<Output>(Output&);
template void Sampler::emplace_alternative<Output>(Output&, std::size_t);

}  // namespace nuv::protocol::samples
