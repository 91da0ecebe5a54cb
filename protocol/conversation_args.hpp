#pragma once
// Arguments of the question-and-answer requests: editing a conversation and replacing its messages, running a
// question, folding a document, summarising search hits, cancelling a running request and answering a
// tool-approval prompt. Running requests are named by the id their caller chose.

#include <optional>
#include <string>
#include <vector>

#include "protocol/candidate.hpp"
#include "protocol/conversation.hpp"
#include "protocol/json/record.hpp"
#include "protocol/query.hpp"

namespace nuv::protocol::operation {

// A title and a deletion mark; none leaves that part unchanged.
struct EditConversation {
    std::string id;
    std::optional<std::string> title;
    std::optional<bool> deleted;
    friend bool operator==(const EditConversation&, const EditConversation&) = default;
};
constexpr auto json_describe(const EditConversation*) {
    using A = EditConversation;
    return json::struct_variant<A>("Operation::EditConversation", json::field("id", &A::id),
                                   json::field("title", &A::title), json::field("deleted", &A::deleted))
        .no_array_form();
}

// The conversation's complete new message list.
struct ReplaceMessages {
    std::string id;
    std::vector<Message> messages;
    friend bool operator==(const ReplaceMessages&, const ReplaceMessages&) = default;
};
constexpr auto json_describe(const ReplaceMessages*) {
    using A = ReplaceMessages;
    return json::struct_variant<A>("Operation::ReplaceMessages", json::field("id", &A::id),
                                   json::field("messages", &A::messages))
        .no_array_form();
}

struct RunQuery {
    Query query;
    friend bool operator==(const RunQuery&, const RunQuery&) = default;
};
constexpr auto json_describe(const RunQuery*) {
    return json::struct_variant<RunQuery>("Operation::RunQuery", json::field("query", &RunQuery::query))
        .no_array_form();
}

struct FoldDocument {
    std::string id;
    protocol::FoldDocument document;
    friend bool operator==(const FoldDocument&, const FoldDocument&) = default;
};
constexpr auto json_describe(const FoldDocument*) {
    using A = FoldDocument;
    return json::struct_variant<A>("Operation::FoldDocument", json::field("id", &A::id),
                                   json::field("document", &A::document))
        .no_array_form();
}

// Search hits to summarise, in the order given, as the answer to `question`.
struct SummarizeSearch {
    std::string id;
    std::string question;
    std::vector<Candidate> results;
    friend bool operator==(const SummarizeSearch&, const SummarizeSearch&) = default;
};
constexpr auto json_describe(const SummarizeSearch*) {
    using A = SummarizeSearch;
    return json::struct_variant<A>("Operation::SummarizeSearch", json::field("id", &A::id),
                                   json::field("question", &A::question), json::field("results", &A::results))
        .no_array_form();
}

struct CancelQuery {
    std::string id;
    friend bool operator==(const CancelQuery&, const CancelQuery&) = default;
};
constexpr auto json_describe(const CancelQuery*) {
    return json::struct_variant<CancelQuery>("Operation::CancelQuery", json::field("id", &CancelQuery::id))
        .no_array_form();
}

struct ResolveToolApproval {
    std::string id;  // of the approval the event asked for
    bool allow = false;
    friend bool operator==(const ResolveToolApproval&, const ResolveToolApproval&) = default;
};
constexpr auto json_describe(const ResolveToolApproval*) {
    using A = ResolveToolApproval;
    return json::struct_variant<A>("Operation::ResolveToolApproval", json::field("id", &A::id),
                                   json::field("allow", &A::allow))
        .no_array_form();
}

}  // namespace nuv::protocol::operation

// Compiled once, in protocol/codecs/conversation_args.cpp.
NUV_JSON_EXTERN_CODECS(
    protocol::operation::EditConversation, protocol::operation::ReplaceMessages, protocol::operation::RunQuery,
    protocol::operation::FoldDocument, protocol::operation::SummarizeSearch, protocol::operation::CancelQuery,
    protocol::operation::ResolveToolApproval)
