#pragma once
// The commands of questions and conversations: asking (with progress, tool approvals and cancelling), search
// summaries, the conversation list and its edits, replacing a conversation's messages, folding documents
// into reading levels, exploring the document graph, notes and drafts. Each reads its arguments strictly,
// sends the local service one operation of its own name and answers the payload of the reply.
//
// Work that the page may abandon (questions, summaries, folds, graph computations) runs at the service
// under an id the page chose ("id", or "requestId" for graph requests): the service names it in its
// "query-progress", "document-fold-progress" and "tool-approval" events, which the event bridge hands to
// the windows unchanged, and "cancel_query" with that id stops it. The request itself is bounded by the
// common request path's limit; when it passes, the request is withdrawn at the service.

#include <vector>

#include "src/app/feature.hpp"

namespace nuv::conversations {

std::vector<app::CommandRow> conversation_rows();

}  // namespace nuv::conversations
