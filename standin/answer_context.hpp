#pragma once
// What the stand-in reports of an answer's context: it calls no model, so it can only estimate the input the
// answer was made from, and names the terms it searched by as the question used for retrieval.

#include "protocol/conversation.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nuv::standin {

// A tokenizer's estimate for a text: a token per CJK (or other non-ASCII) character, and one per four bytes
// of ASCII text (rounded up), as common tokenizers come out on average.
std::uint64_t estimated_tokens(std::string_view text);

// The context of an extract answer within the budget `limit`: the estimate of its input (the question, the
// earlier turns of its conversation and the evidence), no tokens reported by a model, and the time taken.
protocol::AnswerContext extract_answer_context(std::uint64_t limit, const std::vector<protocol::Message>& earlier,
                                               std::string_view question,
                                               const std::vector<protocol::Candidate>& evidence,
                                               std::uint64_t elapsed_ms);

// Whole milliseconds since `start`.
std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start);

// The question as the stand-in searched for it: its terms, separated by spaces.
std::string retrieval_question(const std::vector<std::string>& terms);

}  // namespace nuv::standin
