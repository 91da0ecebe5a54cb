#pragma once
// The token-budget accounting of one model call of the local service: the budget, what was estimated and
// reported, what was left out to fit, and the summary that stood in for older conversation turns.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/json/record.hpp"

namespace nuv::protocol {

struct ContextSummary {
    std::string text;
    std::uint64_t covered_turns = 0;

    friend bool operator==(const ContextSummary&, const ContextSummary&) = default;
};

constexpr auto json_describe(const ContextSummary*) {
    return json::record<ContextSummary>("ContextSummary", json::field("text", &ContextSummary::text),
                                        json::field("covered_turns", &ContextSummary::covered_turns));
}

struct AnswerContext {
    std::uint64_t limit = 0;  // the context budget, in tokens
    std::uint64_t reserved_output = 0;
    std::uint64_t estimated_input = 0;
    std::uint64_t omitted_sources = 0;
    std::uint64_t omitted_history = 0;
    std::optional<std::uint64_t> input_tokens;  // as the model reported them
    std::optional<std::uint64_t> output_tokens;
    std::optional<std::uint64_t> elapsed_ms;
    std::optional<std::uint64_t> generation_ms;
    std::optional<ContextSummary> summary;
    std::optional<std::string> summary_error;

    friend bool operator==(const AnswerContext&, const AnswerContext&) = default;
};

// The array form may end after `output_tokens`.
constexpr auto json_describe(const AnswerContext*) {
    using A = AnswerContext;
    return json::record<A>("AnswerContext", json::field("limit", &A::limit),
                           json::field("reserved_output", &A::reserved_output),
                           json::field("estimated_input", &A::estimated_input),
                           json::field("omitted_sources", &A::omitted_sources),
                           json::field("omitted_history", &A::omitted_history),
                           json::field("input_tokens", &A::input_tokens),
                           json::field("output_tokens", &A::output_tokens),
                           json::field("elapsed_ms", &A::elapsed_ms).or_default(),
                           json::field("generation_ms", &A::generation_ms).or_default(),
                           json::field("summary", &A::summary).skip_absent().optional_at_end(),
                           json::field("summary_error", &A::summary_error).skip_absent().optional_at_end());
}

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/answer_context.cpp.
NUV_JSON_EXTERN_CODECS(protocol::ContextSummary, protocol::AnswerContext)
