#pragma once
// The samples of the request (91 kinds) and the reply (37 kinds), compiled once, in sample_operation.cpp and
// sample_output.cpp, for the tests that take them (operation, output, frame).

#include "protocol/operation.hpp"
#include "protocol/output.hpp"
#include "protocol/tests/sample.hpp"

namespace nuv::protocol::samples {

extern template void Sampler::fill<Operation>(Operation&);
extern template void Sampler::emplace_alternative<Operation>(Operation&, std::size_t);
extern template void Sampler::fill<Output>(Output&);
extern template void Sampler::emplace_alternative<Output>(Output&, std::size_t);

}  // namespace nuv::protocol::samples
