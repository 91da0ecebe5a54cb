// The samples of the request kinds of the settings and the drafts.
#include "protocol/operation_kinds.hpp"
#include "protocol/settings_args.hpp"
#include "protocol/tests/sample.hpp"

namespace nuv::protocol::samples {

#define NUV_SAMPLE_KIND(V) template void Sampler::fill<operation::V>(operation::V&);
NUV_SAMPLE_KIND(PutDraft)
NUV_SAMPLE_KIND(TestProxyConnection)
NUV_SAMPLE_KIND(TestMineru)
NUV_SAMPLE_KIND(ClearMineruKey)
NUV_SAMPLE_KIND(SaveSettings)
NUV_SAMPLE_KIND(ClearModelKey)
NUV_SAMPLE_KIND(TestModel)
NUV_SAMPLE_KIND(ListAnswerModels)
NUV_SAMPLE_KIND(TestMcp)
#undef NUV_SAMPLE_KIND

}  // namespace nuv::protocol::samples
