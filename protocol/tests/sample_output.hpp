#pragma once
// The samples of the reply (37 kinds), compiled once, in sample_output.cpp.

#include "protocol/output.hpp"
#include "protocol/tests/sample.hpp"

namespace nuv::protocol::samples {

extern template void Sampler::fill<Output>(Output&);
extern template void Sampler::emplace_alternative<Output>(Output&, std::size_t);

}  // namespace nuv::protocol::samples
