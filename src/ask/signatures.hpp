/*
 * Declares the conversation commands once, as compile-time data from which both the command rows
 * and the module's published signatures are taken. Each entry ties a command name to an operation
 * type, to the members its arguments fill and, where there is one, to the type of the reply.
 * Module then offers the finished pack under a name, together with the feature that turns it into
 * rows. Because arguments are given as member pointers, renaming a member of an operation breaks
 * the build here and does not silently drop an argument.
 */
#pragma once
// The commands of questions and conversations as the interface sees them: the arguments each reads and what
// it answers. conversation_rows() builds the rows from these; tools/records writes the interface's wrappers
// from them.

#include <vector>

#include "protocol/conversation.hpp"
#include "protocol/documents.hpp"
#include "protocol/explore.hpp"
#include "protocol/fold.hpp"
#include "protocol/note.hpp"
#include "protocol/conversation_args.hpp"
#include "protocol/explore_args.hpp"
#include "protocol/operation_kinds.hpp"
#include "protocol/settings_args.hpp"
#include "protocol/query_output.hpp"
#include "src/app/signature.hpp"

namespace nuv::conversations::signatures {

namespace op = protocol::operation;
using namespace app::rows;

// The text in req or opt is the argument's name as the page writes it, and the pointer is the
// member it goes to. The two can differ: "requestId" fills request_id and "centerId" fills
// center_id, so changing the text changes what the pages must send, while renaming the member does
// not. req marks an argument that must be there, opt one that may be left out: edit_conversation
// with an id and a title alone leaves `deleted` unset. A row without a second template argument,
// such as cancel_query, declares no reply type. A new command needs just a row in this pack.
inline constexpr auto FORWARDED = make_pack(
    // Asking: the question record is read whole and sent as read; its id names the question in the service's
    // events and in "cancel_query".
    forward<op::RunQuery, protocol::QueryOutput>("run_query", req("query", &op::RunQuery::query)),
    forward<op::CancelQuery>("cancel_query", req("id", &op::CancelQuery::id)),
    forward<op::ResolveToolApproval>("resolve_tool_approval", req("id", &op::ResolveToolApproval::id),
                                     req("allow", &op::ResolveToolApproval::allow)),
    forward<op::SummarizeSearch, protocol::SearchSummary>("summarize_search", req("id", &op::SummarizeSearch::id),
                                                          req("question", &op::SummarizeSearch::question),
                                                          req("results", &op::SummarizeSearch::results)),

    // Conversations.
    forward<op::ListConversations, std::vector<protocol::Conversation>>("list_conversations"),
    forward<op::EditConversation>("edit_conversation", req("id", &op::EditConversation::id),
                                  opt("title", &op::EditConversation::title),
                                  opt("deleted", &op::EditConversation::deleted)),
    forward<op::ClearConversations>("clear_conversations"),
    // The conversation as the service stored it after the change.
    forward<op::ReplaceMessages, protocol::Conversation>("replace_messages", req("id", &op::ReplaceMessages::id),
                                                         req("messages", &op::ReplaceMessages::messages)),

    // Reading levels.
    forward<op::FoldDocument, protocol::FoldResult>("fold_document", req("id", &op::FoldDocument::id),
                                                    req("document", &op::FoldDocument::document)),

    // The document graph.
    forward<op::ExploreOverview, protocol::ExploreOverview>("explore_overview",
                                                            req("scope", &op::ExploreOverview::scope),
                                                            req("query", &op::ExploreOverview::query),
                                                            req("visible", &op::ExploreOverview::visible)),
    forward<op::ExploreGraph, protocol::ExploreGraph>("explore_graph", req("scope", &op::ExploreGraph::scope),
                                                      req("requestId", &op::ExploreGraph::request_id)),
    forward<op::ExploreNeighbors, protocol::ExploreNeighbors>(
        "explore_neighbors", req("scope", &op::ExploreNeighbors::scope),
        req("centerId", &op::ExploreNeighbors::center_id), opt("snapshot", &op::ExploreNeighbors::snapshot),
        req("offset", &op::ExploreNeighbors::offset), req("requestId", &op::ExploreNeighbors::request_id)),
    forward<op::ExploreEvidence, protocol::ExploreEvidence>("explore_evidence",
                                                            req("scope", &op::ExploreEvidence::scope),
                                                            req("snapshot", &op::ExploreEvidence::snapshot),
                                                            req("source", &op::ExploreEvidence::source),
                                                            req("target", &op::ExploreEvidence::target)),

    // Notes.
    forward<op::SaveNote, protocol::NoteDetail>("save_note", req("conversationId", &op::SaveNote::conversation_id),
                                                req("messageIndex", &op::SaveNote::message_index),
                                                opt("target", &op::SaveNote::target),
                                                opt("fileName", &op::SaveNote::file_name),
                                                opt("expectedHash", &op::SaveNote::expected_hash),
                                                req("remember", &op::SaveNote::remember)),
    forward<op::ListNotes, std::vector<protocol::NoteSummary>>("list_notes", opt("scope", &op::ListNotes::scope)),
    forward<op::GetNote, protocol::NoteDetail>("get_note", req("path", &op::GetNote::path)),
    forward<op::VerifyNotes>("verify_notes", req("paths", &op::VerifyNotes::paths)),

    // Drafts.
    forward<op::PutDraft>("put_draft", req("draft", &op::PutDraft::draft)),
    forward<op::ListDrafts, std::vector<protocol::Draft>>("list_drafts"),
    forward<op::DeleteDraft>("delete_draft", req("path", &op::DeleteDraft::path)));

// Module publishes ALL, while conversation_rows() reads FORWARDED. The two are equal now; a
// signature added to ALL alone would be published without a row to carry it out, so
// conversation_rows() has to be extended along with it.
inline constexpr auto ALL = FORWARDED;

}  // namespace nuv::conversations::signatures

namespace nuv::conversations {

// Questions, conversations, notes and drafts: a module of the command table (app::ModuleList).
struct Module {
    // The same text stands as the feature's name in conversations.cpp; the two are written
    // separately and have to be kept equal.
    static constexpr std::string_view NAME = "conversations";
    // A reference to the pack, not a copy. ALL is an inline constant, so the translation units
    // that include this header refer to one object.
    static constexpr const auto& SIGNATURES = signatures::ALL;
    // The reference returned is to a constant with static storage, so callers may keep it for the
    // whole run and must not free it.
    static const app::Feature& feature();
};

}  // namespace nuv::conversations
