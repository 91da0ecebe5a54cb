#pragma once
// The samples of the frame (its six kinds, the events' among them), compiled once, in sample_frame.cpp.

#include "protocol/frame.hpp"
#include "protocol/tests/sample_kinds.hpp"

namespace nuv::protocol::samples {

extern template void Sampler::fill<Frame>(Frame&);
extern template void Sampler::emplace_alternative<Frame>(Frame&, std::size_t);

}  // namespace nuv::protocol::samples
