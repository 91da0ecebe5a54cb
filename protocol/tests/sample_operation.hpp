#pragma once
// The samples of the request (91 kinds): `Operation` in sample_operation.cpp, and each kind's record in its
// family's unit (sample_operation_<family>.cpp), so that no unit compiles the samples of every record.

#include "protocol/operation.hpp"
#include "protocol/tests/sample.hpp"

namespace nuv::protocol::samples {

extern template void Sampler::fill<Operation>(Operation&);
// Emplaces the kind in place: constructing the variant from each of 91 indexes would cost more to compile than
// all the rest of the samples.
template <>
void Sampler::emplace_alternative<Operation>(Operation& x, std::size_t index);

#define NUV_SAMPLE_KIND_EXTERN(V, W, S) extern template void Sampler::fill<operation::V>(operation::V&);
NUV_OPERATIONS(NUV_SAMPLE_KIND_EXTERN)
#undef NUV_SAMPLE_KIND_EXTERN

}  // namespace nuv::protocol::samples
