// The codecs of the records of protocol/conversation_args.hpp.
#include "protocol/conversation_args.hpp"

#include "protocol/json/compiled.hpp"

// Compiles the argument codecs of seven requests; operation::FoldDocument here is a different type
// from protocol::FoldDocument, whose codec is in query.cpp.
NUV_JSON_COMPILE_CODECS(
    protocol::operation::EditConversation, protocol::operation::ReplaceMessages, protocol::operation::RunQuery,
    protocol::operation::FoldDocument, protocol::operation::SummarizeSearch, protocol::operation::CancelQuery,
    protocol::operation::ResolveToolApproval)
