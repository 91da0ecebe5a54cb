#pragma once
// The local service's answer to a question or a search (terms, hits, trace, the updated conversation and the
// page position) and to a search summary.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/answer_context.hpp"
#include "protocol/candidate.hpp"
#include "protocol/conversation.hpp"
#include "protocol/json/record.hpp"

namespace nuv::protocol {

// The page position of a paged result; `page` counts from 1.
struct SearchPagination {
    std::uint64_t total = 0;
    std::uint64_t page = 0;
    std::uint64_t page_size = 0;

    friend bool operator==(const SearchPagination&, const SearchPagination&) = default;
};

constexpr auto json_describe(const SearchPagination*) {
    using P = SearchPagination;
    return json::record<P>("SearchPagination", json::field("total", &P::total), json::field("page", &P::page),
                           json::field("page_size", &P::page_size));
}

struct Term {
    std::string term;
    double score = 0;
    std::string kind;

    friend bool operator==(const Term&, const Term&) = default;
};

// The score is written as null when not finite and reads null back as not-a-number.
constexpr auto json_describe(const Term*) {
    return json::record<Term>("Term", json::field("term", &Term::term),
                              json::field("score", &Term::score).null_as_nan(), json::field("kind", &Term::kind));
}

// One retrieval hop.
struct Trace {
    std::uint64_t hop = 0;
    std::vector<std::int64_t> candidates;  // candidate ids
    std::vector<Term> terms;
    std::vector<std::int64_t> evidence;  // candidate ids kept as evidence

    friend bool operator==(const Trace&, const Trace&) = default;
};

constexpr auto json_describe(const Trace*) {
    using T = Trace;
    return json::record<T>("Trace", json::field("hop", &T::hop), json::field("candidates", &T::candidates),
                           json::field("terms", &T::terms), json::field("evidence", &T::evidence));
}

struct QueryOutput {
    std::vector<std::string> terms;
    std::uint64_t elapsed_ms = 0;
    std::vector<Candidate> results;
    std::vector<Trace> trace;
    std::optional<Conversation> conversation;  // after a question, the new message last
    std::optional<SearchPagination> pagination;

    friend bool operator==(const QueryOutput&, const QueryOutput&) = default;
};

constexpr auto json_describe(const QueryOutput*) {
    using Q = QueryOutput;
    return json::record<Q>("QueryOutput", json::field("terms", &Q::terms), json::field("elapsed_ms", &Q::elapsed_ms),
                           json::field("results", &Q::results), json::field("trace", &Q::trace),
                           json::field("conversation", &Q::conversation), json::field("pagination", &Q::pagination));
}

struct SearchSummary {
    std::string text;  // Markdown; citations refer to `evidence` by position
    std::vector<Candidate> evidence;
    AnswerContext context;

    friend bool operator==(const SearchSummary&, const SearchSummary&) = default;
};

constexpr auto json_describe(const SearchSummary*) {
    using S = SearchSummary;
    return json::record<S>("SearchSummary", json::field("text", &S::text), json::field("evidence", &S::evidence),
                           json::field("context", &S::context));
}

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/query_output.cpp.
NUV_JSON_EXTERN_CODECS(
    protocol::SearchPagination, protocol::Term, protocol::Trace, protocol::QueryOutput, protocol::SearchSummary)
