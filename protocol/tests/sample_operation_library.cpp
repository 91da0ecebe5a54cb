// The samples of the request kinds of the library, the access and the service's own actions (and of every kind
// of a shared layout).
#include "protocol/operation_kinds.hpp"
#include "protocol/tests/sample.hpp"

namespace nuv::protocol::samples {

#define NUV_SAMPLE_KIND(V) template void Sampler::fill<operation::V>(operation::V&);
#define NUV_SAMPLE_SHAPE_own(V)
#define NUV_SAMPLE_SHAPE_unit(V) NUV_SAMPLE_KIND(V)
#define NUV_SAMPLE_SHAPE_path(V) NUV_SAMPLE_KIND(V)
#define NUV_SAMPLE_SHAPE_profiles(V) NUV_SAMPLE_KIND(V)
#define NUV_SAMPLE_SHAPE_search(V) NUV_SAMPLE_KIND(V)
#define NUV_SAMPLE_SHAPE(V, W, S) NUV_SAMPLE_SHAPE_##S(V)
NUV_OPERATIONS(NUV_SAMPLE_SHAPE)
#undef NUV_SAMPLE_SHAPE
#undef NUV_SAMPLE_SHAPE_own
#undef NUV_SAMPLE_SHAPE_unit
#undef NUV_SAMPLE_SHAPE_path
#undef NUV_SAMPLE_SHAPE_profiles
#undef NUV_SAMPLE_SHAPE_search

NUV_SAMPLE_KIND(Api)
NUV_SAMPLE_KIND(AddRootWithOptions)
NUV_SAMPLE_KIND(AuthorizeIndexHistoryFile)
NUV_SAMPLE_KIND(GetIndexHistoryLog)
NUV_SAMPLE_KIND(ImportFiles)
NUV_SAMPLE_KIND(ListEntries)
NUV_SAMPLE_KIND(PreviewPdfPage)
NUV_SAMPLE_KIND(SaveDocument)
NUV_SAMPLE_KIND(SaveFolderIndexOptions)
NUV_SAMPLE_KIND(SetAccess)
NUV_SAMPLE_KIND(SetConversionWorkers)
NUV_SAMPLE_KIND(SetIndexPaused)
#undef NUV_SAMPLE_KIND

}  // namespace nuv::protocol::samples
