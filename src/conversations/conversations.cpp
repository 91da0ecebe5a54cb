/*
 * Builds the command rows for questions, conversations, reading levels, the document graph, notes
 * and drafts. Each row ties a command name to one protocol operation type, and its req and opt
 * entries tie an argument key to the member of that operation which the argument belongs to. The
 * rows carry no logic of their own and share no state, so a command's interface can be read from
 * its row alone. A change to an operation's members has to be followed here by hand.
 */
#include "src/conversations/conversations.hpp"

#include "src/app/rows.hpp"

namespace nuv::conversations {

namespace op = protocol::operation;
using namespace app::rows;

// The list is built afresh on each call, and the vector keeps the order written here. The
// operation types and member pointers are checked by the compiler, so a renamed member stops the
// build. The command names and keys are plain strings: a misspelt one still compiles and shows
// only when a caller uses the command.
std::vector<app::CommandRow> conversation_rows() {
    // Key and member are given separately because their spellings can differ: "requestId" goes
    // with request_id, "centerId" with center_id. Whether a key is req or opt belongs to the row,
    // not to the key: "snapshot" is opt for explore_neighbors but req for explore_evidence, and
    // "scope" is opt for list_notes but req in the explore rows. A row with nothing after its
    // name, such as list_drafts, binds no arguments.
    return {
        // Asking: the question record is read whole and sent as read; its id names the question in the
        // service's events and in "cancel_query".
        service<op::RunQuery>("run_query", req("query", &op::RunQuery::query)),
        service<op::CancelQuery>("cancel_query", req("id", &op::CancelQuery::id)),
        service<op::ResolveToolApproval>("resolve_tool_approval", req("id", &op::ResolveToolApproval::id),
                                         req("allow", &op::ResolveToolApproval::allow)),
        service<op::SummarizeSearch>("summarize_search", req("id", &op::SummarizeSearch::id),
                                     req("question", &op::SummarizeSearch::question),
                                     req("results", &op::SummarizeSearch::results)),

        // Conversations.
        service<op::ListConversations>("list_conversations"),
        service<op::EditConversation>("edit_conversation", req("id", &op::EditConversation::id),
                                      opt("title", &op::EditConversation::title),
                                      opt("deleted", &op::EditConversation::deleted)),
        service<op::ClearConversations>("clear_conversations"),
        service<op::ReplaceMessages>("replace_messages", req("id", &op::ReplaceMessages::id),
                                     req("messages", &op::ReplaceMessages::messages)),

        // Reading levels.
        service<op::FoldDocument>("fold_document", req("id", &op::FoldDocument::id),
                                  req("document", &op::FoldDocument::document)),

        // The document graph.
        service<op::ExploreOverview>("explore_overview", req("scope", &op::ExploreOverview::scope),
                                     req("query", &op::ExploreOverview::query),
                                     req("visible", &op::ExploreOverview::visible)),
        service<op::ExploreGraph>("explore_graph", req("scope", &op::ExploreGraph::scope),
                                  req("requestId", &op::ExploreGraph::request_id)),
        service<op::ExploreNeighbors>("explore_neighbors", req("scope", &op::ExploreNeighbors::scope),
                                      req("centerId", &op::ExploreNeighbors::center_id),
                                      opt("snapshot", &op::ExploreNeighbors::snapshot),
                                      req("offset", &op::ExploreNeighbors::offset),
                                      req("requestId", &op::ExploreNeighbors::request_id)),
        service<op::ExploreEvidence>("explore_evidence", req("scope", &op::ExploreEvidence::scope),
                                     req("snapshot", &op::ExploreEvidence::snapshot),
                                     req("source", &op::ExploreEvidence::source),
                                     req("target", &op::ExploreEvidence::target)),

        // Notes.
        service<op::SaveNote>("save_note", req("conversationId", &op::SaveNote::conversation_id),
                              req("messageIndex", &op::SaveNote::message_index), opt("target", &op::SaveNote::target),
                              opt("fileName", &op::SaveNote::file_name),
                              opt("expectedHash", &op::SaveNote::expected_hash),
                              req("remember", &op::SaveNote::remember)),
        service<op::ListNotes>("list_notes", opt("scope", &op::ListNotes::scope)),
        service<op::GetNote>("get_note", req("path", &op::GetNote::path)),
        service<op::VerifyNotes>("verify_notes", req("paths", &op::VerifyNotes::paths)),

        // Drafts.
        service<op::PutDraft>("put_draft", req("draft", &op::PutDraft::draft)),
        service<op::ListDrafts>("list_drafts"),
        service<op::DeleteDraft>("delete_draft", req("path", &op::DeleteDraft::path)),
    };
}

}  // namespace nuv::conversations
