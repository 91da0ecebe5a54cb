/*
 * Holds plain value records and, beside each, a json_describe overload that pairs JSON keys with
 * members for the codecs declared at the end. Documents and edges are the building blocks: the
 * graph and the neighbour page hold lists of both, while the evidence record holds two documents
 * and a list of passage pairs. A new member also needs its field in json_describe, or equality
 * would compare it while the JSON form leaves it out.
 */
#pragma once
// The document graph of a folder scope: documents linked by the words they share, pages of a document's
// neighbours, and the passage pairs that explain a link. Every field is required and always written.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/candidate.hpp"
#include "protocol/json/record.hpp"

namespace nuv::protocol {

// Appears in the overview, graph, neighbour and evidence records alike, so a change to its fields
// changes the JSON form of all four.
struct ExploreDocument {
    // Numbers and flags in these records have initialisers, so a default-constructed record never
    // holds indeterminate values.
    std::int64_t id = 0;  // requests name the document by it
    std::string path;
    std::string name;
    std::string hash;
    std::string file_type;

    friend bool operator==(const ExploreDocument&, const ExploreDocument&) = default;
};

constexpr auto json_describe(const ExploreDocument*) {
    using D = ExploreDocument;
    // The quoted names are the JSON keys. Renaming a member leaves the format alone, but changing
    // a quoted name breaks exchange with a peer that still uses the old one.
    return json::record<D>("ExploreDocument", json::field("id", &D::id), json::field("path", &D::path),
                           json::field("name", &D::name), json::field("hash", &D::hash),
                           json::field("file_type", &D::file_type));
}

// Carries a number and a hash for each end instead of whole ExploreDocument records, so names and
// paths have to come from the document lists sent with the edges.
struct ExploreEdge {
    std::int64_t source = 0;
    std::int64_t target = 0;
    std::string source_hash;
    std::string target_hash;
    double score = 0;
    std::vector<std::string> terms;
    std::string snapshot;  // the link snapshot; an explore_evidence request passes it back

    // Compares the score as a double, and not-a-number never equals itself. An edge with an
    // infinite score is written with null, reads back as not-a-number, and then differs even from
    // its own copy. The same holds for a graph or neighbour page that contains such an edge.
    friend bool operator==(const ExploreEdge&, const ExploreEdge&) = default;
};

// The score is written as null when not finite and reads null back as not-a-number.
constexpr auto json_describe(const ExploreEdge*) {
    using E = ExploreEdge;
    return json::record<E>("ExploreEdge", json::field("source", &E::source), json::field("target", &E::target),
                           json::field("source_hash", &E::source_hash), json::field("target_hash", &E::target_hash),
                           json::field("score", &E::score).null_as_nan(), json::field("terms", &E::terms),
                           json::field("snapshot", &E::snapshot));
}

// Both sides are full Candidate records held by value, so a pair can be used without looking
// anything up in the graph.
struct EvidencePair {
    Candidate left;
    Candidate right;
    std::vector<std::string> terms;

    friend bool operator==(const EvidencePair&, const EvidencePair&) = default;
};

constexpr auto json_describe(const EvidencePair*) {
    using P = EvidencePair;
    return json::record<P>("EvidencePair", json::field("left", &P::left), json::field("right", &P::right),
                           json::field("terms", &P::terms));
}

// Lists documents without edges; ExploreGraph is the record that adds links for a scope.
struct ExploreOverview {
    std::string scope;
    std::int64_t version = 0;
    std::string algorithm;
    // A count of its own: nothing here ties it to the length of either document list, so neither
    // should be assumed to have this many elements.
    std::uint64_t total = 0;
    std::vector<ExploreDocument> documents;
    std::vector<ExploreDocument> known_documents;
    bool indexing = false;
    bool partial = false;

    friend bool operator==(const ExploreOverview&, const ExploreOverview&) = default;
};

constexpr auto json_describe(const ExploreOverview*) {
    using O = ExploreOverview;
    return json::record<O>("ExploreOverview", json::field("scope", &O::scope), json::field("version", &O::version),
                           json::field("algorithm", &O::algorithm), json::field("total", &O::total),
                           json::field("documents", &O::documents),
                           json::field("known_documents", &O::known_documents),
                           json::field("indexing", &O::indexing), json::field("partial", &O::partial));
}

struct ExploreGraph {
    std::string scope;
    std::int64_t version = 0;
    // Stands beside the snapshot that each edge carries. These records do not check that the two
    // agree.
    std::string snapshot;
    std::vector<ExploreDocument> documents;
    std::vector<ExploreEdge> edges;

    friend bool operator==(const ExploreGraph&, const ExploreGraph&) = default;
};

constexpr auto json_describe(const ExploreGraph*) {
    using G = ExploreGraph;
    return json::record<G>("ExploreGraph", json::field("scope", &G::scope), json::field("version", &G::version),
                           json::field("snapshot", &G::snapshot), json::field("documents", &G::documents),
                           json::field("edges", &G::edges));
}

// One page of neighbours around a document. The center has its own field, apart from the documents
// list, and the paging state travels in the same record as the results.
struct ExploreNeighbors {
    std::int64_t version = 0;
    std::string algorithm;
    std::string snapshot;
    ExploreDocument center;
    std::vector<ExploreDocument> documents;
    std::vector<ExploreEdge> edges;
    std::uint64_t total = 0;
    bool has_more = false;
    // Always holds a number, 0 by default, so it cannot signal the end of the list by being
    // absent. Test has_more first: with has_more false, a 0 here is no request to start again from
    // the beginning.
    std::uint64_t next_offset = 0;
    bool candidate_limit_reached = false;

    friend bool operator==(const ExploreNeighbors&, const ExploreNeighbors&) = default;
};

constexpr auto json_describe(const ExploreNeighbors*) {
    using N = ExploreNeighbors;
    return json::record<N>("ExploreNeighbors", json::field("version", &N::version),
                           json::field("algorithm", &N::algorithm), json::field("snapshot", &N::snapshot),
                           json::field("center", &N::center), json::field("documents", &N::documents),
                           json::field("edges", &N::edges), json::field("total", &N::total),
                           json::field("has_more", &N::has_more), json::field("next_offset", &N::next_offset),
                           json::field("candidate_limit_reached", &N::candidate_limit_reached));
}

// Left and right occur at two levels: here they are whole documents, while inside each element of
// pairs they are passages. An empty pairs list is still a valid value and is written as an empty
// array.
struct ExploreEvidence {
    std::int64_t version = 0;
    std::string algorithm;
    ExploreDocument left;
    ExploreDocument right;
    std::vector<EvidencePair> pairs;

    friend bool operator==(const ExploreEvidence&, const ExploreEvidence&) = default;
};

constexpr auto json_describe(const ExploreEvidence*) {
    using E = ExploreEvidence;
    return json::record<E>("ExploreEvidence", json::field("version", &E::version),
                           json::field("algorithm", &E::algorithm), json::field("left", &E::left),
                           json::field("right", &E::right), json::field("pairs", &E::pairs));
}

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/explore.cpp.
NUV_JSON_EXTERN_CODECS(
    protocol::ExploreDocument, protocol::ExploreEdge, protocol::EvidencePair, protocol::ExploreOverview,
    protocol::ExploreGraph, protocol::ExploreNeighbors, protocol::ExploreEvidence)
