#pragma once
// What a question carries to the service (`Query`), and a rendered document handed over to be folded into
// reading levels (`FoldDocument` with its sections and units). The interface's "query" and "document"
// arguments are read with these same descriptions and forwarded unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/json/record.hpp"

namespace nuv::protocol {

struct Query {
    std::string id;        // chosen by the caller; progress and tool-approval events name it, cancel_query stops it
    std::string kind;      // "ask", "ask_help", "deep_search"; any text is carried
    std::string question;
    std::vector<std::string> scope;       // empty: no scope chosen
    std::vector<std::string> references;  // paths named in the question
    std::string model;
    std::optional<std::string> conversation_id;  // none: a new conversation, or none at all
    std::optional<std::uint64_t> replace_from;   // the message asked again, counted from 0; none: append
    std::optional<std::uint64_t> page;
    std::vector<std::string> images;  // chat image ids
    friend bool operator==(const Query&, const Query&) = default;
};

constexpr auto json_describe(const Query*) {
    using Q = Query;
    return json::record<Q>("Query", json::field("id", &Q::id), json::field("kind", &Q::kind),
                           json::field("question", &Q::question), json::field("scope", &Q::scope),
                           json::field("references", &Q::references), json::field("model", &Q::model),
                           json::field("conversation_id", &Q::conversation_id),
                           json::field("replace_from", &Q::replace_from), json::field("page", &Q::page),
                           json::field("images", &Q::images).or_default());
}

// One block of text of a document: a paragraph, a list item or a caption, cut into sentences.
struct FoldUnit {
    std::uint64_t id = 0;  // unique within the document
    std::string kind;
    std::vector<std::string> sentences;
    friend bool operator==(const FoldUnit&, const FoldUnit&) = default;
};

constexpr auto json_describe(const FoldUnit*) {
    using U = FoldUnit;
    return json::record<U>("FoldUnit", json::field("id", &U::id), json::field("kind", &U::kind),
                           json::field("sentences", &U::sentences));
}

// A heading and what follows it up to the next heading; section 0 holds the text before the first heading.
struct FoldSection {
    std::uint64_t id = 0;
    std::string title;
    std::uint64_t depth = 0;  // the heading's level, 1 to 6
    std::vector<FoldUnit> units;
    std::vector<std::string> tables;  // one text per table: rows by line feed, cells by " | "
    friend bool operator==(const FoldSection&, const FoldSection&) = default;
};

constexpr auto json_describe(const FoldSection*) {
    using S = FoldSection;
    return json::record<S>("FoldSection", json::field("id", &S::id), json::field("title", &S::title),
                           json::field("depth", &S::depth), json::field("units", &S::units),
                           json::field("tables", &S::tables));
}

struct FoldDocument {
    std::string title;
    std::vector<FoldSection> sections;
    friend bool operator==(const FoldDocument&, const FoldDocument&) = default;
};

constexpr auto json_describe(const FoldDocument*) {
    using D = FoldDocument;
    return json::record<D>("FoldDocument", json::field("title", &D::title), json::field("sections", &D::sections));
}

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/query.cpp.
NUV_JSON_EXTERN_CODECS(protocol::Query, protocol::FoldUnit, protocol::FoldSection, protocol::FoldDocument)
