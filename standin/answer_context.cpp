// The stand-in's own accounting of an answer's context (see answer_context.hpp).
#include "standin/answer_context.hpp"

namespace nuv::standin {

// Counts UTF-8 bytes in one pass without decoding. "你好 ok" has two non-ASCII characters and three
// ASCII bytes: 2 + (3 + 3) / 4 = 3 tokens. Empty text gives 0.
std::uint64_t estimated_tokens(std::string_view text) {
    std::uint64_t ascii = 0;
    std::uint64_t others = 0;
    for (unsigned char c : text) {
        if (c < 0x80) ++ascii;
        else if ((c & 0xc0) != 0x80) ++others;  // the first byte of a character
    }
    return others + (ascii + 3) / 4;
}

protocol::AnswerContext extract_answer_context(std::uint64_t limit, const std::vector<protocol::Message>& earlier,
                                               std::string_view question,
                                               const std::vector<protocol::Candidate>& evidence,
                                               std::uint64_t elapsed_ms) {
    protocol::AnswerContext context;
    context.limit = limit;
    // Each text is rounded up separately, so the sum can exceed the estimate for the joined text.
    // Titles and headings of the evidence are not counted.
    std::uint64_t input = estimated_tokens(question);
    for (const auto& m : earlier) input += estimated_tokens(m.question) + estimated_tokens(m.answer);
    for (const auto& c : evidence) input += estimated_tokens(c.content);
    context.estimated_input = input;
    context.elapsed_ms = elapsed_ms;
    return context;
}

std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
    // The steady clock is unaffected by changes of the system time. A start in the future gives 0
    // instead of wrapping round to a huge unsigned value.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// {"backup", "disk"} gives "backup disk"; no terms give an empty string.
std::string retrieval_question(const std::vector<std::string>& terms) {
    std::string out;
    for (const auto& term : terms) {
        if (!out.empty()) out += ' ';
        out += term;
    }
    return out;
}

}  // namespace nuv::standin
