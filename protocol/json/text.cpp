#include "protocol/json/text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nuv::json {

Value DomNode::take_value() const {
    switch (kind()) {
        case Kind::Null: return Value();
        case Kind::Bool: return Value(get_bool());
        case Kind::UInt: return Value(get_uint());
        case Kind::Int: return Value(get_int());
        case Kind::Float: return Value(get_float());
        case Kind::String: return Value(string_view());
        case Kind::Array: {
            Array items;
            items.reserve(size_hint());
            elements([&](DomNode child) {
                items.push_back(child.take_value());
                return true;
            });
            return Value(std::move(items));
        }
        case Kind::Object: {
            Object members;
            members.reserve(size_hint());
            this->members([&](std::string_view key, DomNode child) {
                members.push_back(Member{std::string(key), child.take_value()});
                return true;
            });
            return Value(std::move(members));
        }
    }
    return Value();
}

namespace detail {

namespace {

constexpr std::size_t MAX_LEVELS = 127;
// Above this size a read gives the parser's buffers back rather than keeping them for the thread's life.
constexpr std::size_t KEEP_CAPACITY = std::size_t{64} << 20;

struct ThreadParser {
    simdjson::dom::parser parser;
    bool in_use = false;
};

thread_local ThreadParser thread_parser;

}  // namespace

bool may_hold_negative_zero(std::string_view text) noexcept {
    const char* const p = text.data();
    const std::size_t n = text.size();
    // Whether the "-0" before `at` ends there, as a number does.
    const auto ends_number = [&](std::size_t at) {
        if (at == n) return true;
        switch (p[at]) {
            case ',': case ']': case '}': case ' ': case '\n': case '\r': case '\t': return true;
            default: return false;
        }
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen places at a time: a minus sign with a zero behind it (the minus signs of a reply's negative
    // numbers are many, so a search from each one would restart a scan per number).
    for (; i + 17 <= n; i += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        auto found = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(here, _mm_set1_epi8('-')), _mm_cmpeq_epi8(next, _mm_set1_epi8('0')))));
        for (; found != 0; found &= found - 1)
            if (ends_number(i + static_cast<std::size_t>(__builtin_ctz(found)) + 2)) return true;
    }
#endif
    for (; i + 1 < n; ++i)
        if (p[i] == '-' && p[i + 1] == '0' && ends_number(i + 2)) return true;
    return false;
}

TextTree::TextTree(std::string_view text, bool padded) {
    if (!thread_parser.in_use) {
        thread_parser.in_use = true;
        parser_ = &thread_parser.parser;
    } else {
        parser_ = new simdjson::dom::parser();
        owned_ = true;
    }
    if (parser_->max_depth() != MAX_LEVELS && parser_->allocate(text.size(), MAX_LEVELS) != simdjson::SUCCESS) return;
    ok_ = parser_->parse(text.data(), text.size(), !padded).get(root_) == simdjson::SUCCESS;
}

TextTree::~TextTree() {
    if (owned_) {
        delete parser_;
        return;
    }
    if (parser_->capacity() > KEEP_CAPACITY) thread_parser.parser = simdjson::dom::parser();
    thread_parser.in_use = false;
}

}  // namespace detail

bool is_well_formed(std::string_view text) {
    {
        detail::TextTree tree(text);
        if (tree.ok()) return true;
    }
    // What simdjson refuses may still be JSON (whole numbers beyond 64 bits): our reader decides.
    return parse(text, ParseOptions{Duplicates::Keep, false}).has_value();
}

}  // namespace nuv::json
