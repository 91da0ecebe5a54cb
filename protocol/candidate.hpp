#pragma once
// Evidence hits: a passage that the local service retrieved for a question or a search, with the exact spans
// of the passage in its document's text and the figures that belong to it. One JSON form serves the
// service's messages, the interface's values and the requests that carry candidates back.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/json/record.hpp"

namespace nuv::protocol {

// The exact place of a passage: UTF-8 byte offsets (end exclusive) and lines and columns counted from 1.
struct SourceSpan {
    std::uint64_t start_byte = 0;
    std::uint64_t end_byte = 0;
    std::uint64_t start_line = 0;
    std::uint64_t start_column = 0;
    std::uint64_t end_line = 0;
    std::uint64_t end_column = 0;

    friend bool operator==(const SourceSpan&, const SourceSpan&) = default;
};

constexpr auto json_describe(const SourceSpan*) {
    using S = SourceSpan;
    return json::record<S>("SourceSpan", json::field("start_byte", &S::start_byte),
                           json::field("end_byte", &S::end_byte), json::field("start_line", &S::start_line),
                           json::field("start_column", &S::start_column), json::field("end_line", &S::end_line),
                           json::field("end_column", &S::end_column));
}

// An image that belongs to a passage.
struct FigureRef {
    std::string id;
    std::string path;
    std::string caption;
    std::optional<std::uint32_t> page;

    friend bool operator==(const FigureRef&, const FigureRef&) = default;
};

constexpr auto json_describe(const FigureRef*) {
    using F = FigureRef;
    return json::record<F>("FigureRef", json::field("id", &F::id), json::field("path", &F::path),
                           json::field("caption", &F::caption).or_default(),
                           json::field("page", &F::page).skip_absent().optional_at_end());
}

// [start, end] of a passage in its document's text, in UTF-8 bytes.
using SourceRange = std::pair<std::uint64_t, std::uint64_t>;

struct Candidate {
    std::int64_t id = 0;           // the passage in the service's index; 0 in candidates the interface builds
    std::int64_t document_id = 0;  // the passage's document in the service's index
    std::string path;              // the indexed document (for a converted file, its Markdown rendition)
    std::optional<std::string> source_path;  // the user's file the indexed document was converted from
    std::string title;
    std::string heading;
    std::string content;  // Markdown
    std::uint64_t start_line = 0;
    std::uint64_t end_line = 0;  // inclusive
    std::vector<SourceRange> source_ranges;
    std::vector<SourceSpan> source_spans;
    std::vector<FigureRef> figures;
    bool table_row = false;  // the passage is one row of a Markdown table
    double bm25 = 0;
    double score = 0;
    std::optional<double> previous_score;
    std::uint64_t order = 0;
    std::string hash;  // content hash of the document version the passage was taken from

    friend bool operator==(const Candidate&, const Candidate&) = default;
};

// The two scores are written as null when not finite; they read null back as not-a-number so that a
// conversation holding such a hit can be read again. An array that ends early is reported at the first
// required field it misses, the optional ones before it taking none.
constexpr auto json_describe(const Candidate*) {
    using C = Candidate;
    return json::record<C>("Candidate", json::field("id", &C::id), json::field("document_id", &C::document_id),
                           json::field("path", &C::path),
                           json::field("source_path", &C::source_path).skip_absent().optional_at_end(),
                           json::field("title", &C::title), json::field("heading", &C::heading),
                           json::field("content", &C::content), json::field("start_line", &C::start_line),
                           json::field("end_line", &C::end_line), json::field("source_ranges", &C::source_ranges),
                           json::field("source_spans", &C::source_spans).or_default(),
                           json::field("figures", &C::figures).skip_empty(),
                           json::field("table_row", &C::table_row).when_true(),
                           json::field("bm25", &C::bm25).null_as_nan(), json::field("score", &C::score).null_as_nan(),
                           json::field("previous_score", &C::previous_score).skip_absent().optional_at_end(),
                           json::field("order", &C::order), json::field("hash", &C::hash));
}

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/candidate.cpp.
NUV_JSON_EXTERN_CODECS(protocol::SourceSpan, protocol::FigureRef, protocol::Candidate)
