#include "protocol/json/text.hpp"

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
    for (std::size_t at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 2)) {
        if (at + 2 == text.size()) return true;
        switch (text[at + 2]) {
            case ',': case ']': case '}': case ' ': case '\n': case '\r': case '\t': return true;
            default: break;
        }
    }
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
