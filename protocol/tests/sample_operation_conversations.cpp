// The samples of the request kinds of the conversations, the exploration, the notes and the chat imports.
#include "protocol/chat_import_args.hpp"
#include "protocol/conversation_args.hpp"
#include "protocol/explore_args.hpp"
#include "protocol/operation_kinds.hpp"
#include "protocol/tests/sample.hpp"

namespace nuv::protocol::samples {

// Each line emits the one definition that the extern declarations in sample_operation.hpp rely on.
// A kind with a layout of its own must be listed in exactly one family unit: left out, the samples
// of the request don't link; the kinds of a shared layout are instantiated in
// sample_operation_library.cpp.
#define NUV_SAMPLE_KIND(V) template void Sampler::fill<operation::V>(operation::V&);
NUV_SAMPLE_KIND(GetChatImportSchedule)
NUV_SAMPLE_KIND(SaveChatImportSchedule)
NUV_SAMPLE_KIND(ListChatSessions)
NUV_SAMPLE_KIND(PreviewChatImport)
NUV_SAMPLE_KIND(ImportChatSessions)
NUV_SAMPLE_KIND(EditConversation)
NUV_SAMPLE_KIND(ReplaceMessages)
NUV_SAMPLE_KIND(RunQuery)
NUV_SAMPLE_KIND(FoldDocument)
NUV_SAMPLE_KIND(SummarizeSearch)
NUV_SAMPLE_KIND(CancelQuery)
NUV_SAMPLE_KIND(ResolveToolApproval)
NUV_SAMPLE_KIND(ExploreOverview)
NUV_SAMPLE_KIND(ExploreGraph)
NUV_SAMPLE_KIND(ExploreNeighbors)
NUV_SAMPLE_KIND(ExploreEvidence)
NUV_SAMPLE_KIND(SaveNote)
NUV_SAMPLE_KIND(ListNotes)
NUV_SAMPLE_KIND(VerifyNotes)
#undef NUV_SAMPLE_KIND

}  // namespace nuv::protocol::samples
