// The samples of the frame (see sample_frame.hpp).
#include "protocol/tests/sample_frame.hpp"

namespace nuv::protocol::samples {

template void Sampler::fill<Frame>(Frame&);
template void Sampler::emplace_alternative<Frame>(Frame&, std::size_t);

}  // namespace nuv::protocol::samples
