#pragma once
// Arguments of the explore requests (the relation graph of a folder's documents, a document's neighbours, the
// evidence behind one edge) and of the note requests (saving an answer as a note file, listing, reading and
// checking notes). Documents are named by the service's signed identifiers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/json/record.hpp"

namespace nuv::protocol::operation {

struct ExploreOverview {
    std::string scope;  // the folder explored
    std::string query;
    std::vector<std::int64_t> visible;
    friend bool operator==(const ExploreOverview&, const ExploreOverview&) = default;
};
constexpr auto json_describe(const ExploreOverview*) {
    using A = ExploreOverview;
    return json::struct_variant<A>("Operation::ExploreOverview", json::field("scope", &A::scope),
                                   json::field("query", &A::query), json::field("visible", &A::visible))
        .no_array_form();
}

// `request_id` names the computation for cancel_query.
struct ExploreGraph {
    std::string scope;
    std::string request_id;
    friend bool operator==(const ExploreGraph&, const ExploreGraph&) = default;
};
constexpr auto json_describe(const ExploreGraph*) {
    using A = ExploreGraph;
    return json::struct_variant<A>("Operation::ExploreGraph", json::field("scope", &A::scope),
                                   json::field("request_id", &A::request_id))
        .no_array_form();
}

struct ExploreNeighbors {
    std::string scope;
    std::int64_t center_id = 0;
    std::optional<std::string> snapshot;
    std::uint64_t offset = 0;  // into the neighbour list; a reply gives the next one
    std::string request_id;
    friend bool operator==(const ExploreNeighbors&, const ExploreNeighbors&) = default;
};
constexpr auto json_describe(const ExploreNeighbors*) {
    using A = ExploreNeighbors;
    return json::struct_variant<A>("Operation::ExploreNeighbors", json::field("scope", &A::scope),
                                   json::field("center_id", &A::center_id), json::field("snapshot", &A::snapshot),
                                   json::field("offset", &A::offset), json::field("request_id", &A::request_id))
        .no_array_form();
}

// The edge's snapshot and documents, copied from the graph.
struct ExploreEvidence {
    std::string scope;
    std::string snapshot;
    std::int64_t source = 0;
    std::int64_t target = 0;
    friend bool operator==(const ExploreEvidence&, const ExploreEvidence&) = default;
};
constexpr auto json_describe(const ExploreEvidence*) {
    using A = ExploreEvidence;
    return json::struct_variant<A>("Operation::ExploreEvidence", json::field("scope", &A::scope),
                                   json::field("snapshot", &A::snapshot), json::field("source", &A::source),
                                   json::field("target", &A::target))
        .no_array_form();
}

// Saves the answer at `message_index` of a conversation as a note; none in `target` or `file_name` leaves the
// choice to the service; `remember` keeps `target` for later notes.
struct SaveNote {
    std::string conversation_id;
    std::uint64_t message_index = 0;
    std::optional<std::string> target;
    std::optional<std::string> file_name;
    std::optional<std::string> expected_hash;
    bool remember = false;
    friend bool operator==(const SaveNote&, const SaveNote&) = default;
};
constexpr auto json_describe(const SaveNote*) {
    using A = SaveNote;
    return json::struct_variant<A>("Operation::SaveNote", json::field("conversation_id", &A::conversation_id),
                                   json::field("message_index", &A::message_index),
                                   json::field("target", &A::target), json::field("file_name", &A::file_name),
                                   json::field("expected_hash", &A::expected_hash),
                                   json::field("remember", &A::remember))
        .no_array_form();
}

struct ListNotes {
    std::optional<std::string> scope;  // none: every note
    friend bool operator==(const ListNotes&, const ListNotes&) = default;
};
constexpr auto json_describe(const ListNotes*) {
    return json::struct_variant<ListNotes>("Operation::ListNotes", json::field("scope", &ListNotes::scope))
        .no_array_form();
}

// Notes whose sources the service checks again.
struct VerifyNotes {
    std::vector<std::string> paths;
    friend bool operator==(const VerifyNotes&, const VerifyNotes&) = default;
};
constexpr auto json_describe(const VerifyNotes*) {
    return json::struct_variant<VerifyNotes>("Operation::VerifyNotes", json::field("paths", &VerifyNotes::paths))
        .no_array_form();
}

}  // namespace nuv::protocol::operation

// Compiled once, in protocol/codecs/explore_args.cpp.
NUV_JSON_EXTERN_CODECS(
    protocol::operation::ExploreOverview, protocol::operation::ExploreGraph, protocol::operation::ExploreNeighbors,
    protocol::operation::ExploreEvidence, protocol::operation::SaveNote, protocol::operation::ListNotes,
    protocol::operation::VerifyNotes)
