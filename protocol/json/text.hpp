#pragma once
// Typed reading of JSON text: service replies, package files and other documents.
//
// Repeated keys are seen (a repeated field is refused), and errors end with " at line L column C". The text is
// read on simdjson's document tree straight into the record; when that fails, the text is read again into our
// own Value with positions, whose verdict stands: the refusal then names the place, and texts the tree refuses
// (whole numbers beyond 64 bits, which parse() reads as floats) still read.

#include <expected>
#include <string>
#include <string_view>

// simdjson's result types set off GCC's uninitialised-use analysis where they are inlined; the code is sound.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <simdjson.h>
#pragma GCC diagnostic pop

#include "protocol/json/record.hpp"

namespace nuv::json {

// The bytes of room that read_padded_text needs behind a text: the parser reads the text where it is.
inline constexpr std::size_t TEXT_PADDING = simdjson::SIMDJSON_PADDING;

// A node over simdjson's document tree. Strings are copied out; offsets are unknown.
//
// The accessors are flattened: simdjson's own (plain inline functions in its header) would otherwise be called
// out of line for every number and string of a reply, each checking the element's type again.
struct DomNode {
    simdjson::dom::element e;

    [[gnu::flatten]] Kind kind() const noexcept {
        using T = simdjson::dom::element_type;
        switch (e.type()) {
            case T::ARRAY: return Kind::Array;
            case T::OBJECT: return Kind::Object;
            case T::INT64: return e.get_int64().value_unsafe() < 0 ? Kind::Int : Kind::UInt;
            case T::UINT64: return Kind::UInt;
            case T::DOUBLE: return Kind::Float;
            case T::STRING: return Kind::String;
            case T::BOOL: return Kind::Bool;
            case T::NULL_VALUE: break;
        }
        return Kind::Null;
    }
    [[gnu::flatten]] bool get_bool() const { return e.get_bool().value_unsafe(); }
    [[gnu::flatten]] std::uint64_t get_uint() const {
        if (e.type() == simdjson::dom::element_type::UINT64) return e.get_uint64().value_unsafe();
        return static_cast<std::uint64_t>(e.get_int64().value_unsafe());
    }
    [[gnu::flatten]] std::int64_t get_int() const { return e.get_int64().value_unsafe(); }
    [[gnu::flatten]] double get_float() const { return e.get_double().value_unsafe(); }
    [[gnu::flatten]] std::string_view string_view() const { return e.get_string().value_unsafe(); }
    void take_string(std::string& out) const { out.assign(string_view()); }
    [[gnu::flatten]] std::size_t size_hint() const {
        if (e.type() == simdjson::dom::element_type::ARRAY) return array().size();
        return object().size();
    }
    template <class F>
    bool elements(F&& f) const {
        for (simdjson::dom::element child : array())
            if (!f(DomNode{child})) return false;
        return true;
    }
    template <class F>
    bool members(F&& f) const {
        for (simdjson::dom::key_value_pair kv : object())
            if (!f(kv.key, DomNode{kv.value})) return false;
        return true;
    }
    Value take_value() const;
    std::uint32_t offset() const noexcept { return NO_OFFSET; }

private:
    // Copies of the handles: the result objects that carry them are temporaries.
    simdjson::dom::array array() const {
        simdjson::dom::array a;
        [[maybe_unused]] auto error = e.get_array().get(a);  // the kind was checked
        return a;
    }
    simdjson::dom::object object() const {
        simdjson::dom::object o;
        [[maybe_unused]] auto error = e.get_object().get(o);  // the kind was checked
        return o;
    }
};

namespace detail {

// True when `text` may hold the number -0 outside a string. simdjson's tree cannot tell -0 (a float, as the
// service's reader takes it) from 0, so such texts are read by our reader alone. Strings that merely look like
// it cost only speed.
bool may_hold_negative_zero(std::string_view text) noexcept;

// Parses `text` with this thread's document parser (127 levels at most). The tree lives until the next call on
// the same thread; a nested call while a tree is in use gets a parser of its own through `TextTree`.
class TextTree {
public:
    // `padded`: TEXT_PADDING bytes behind the text may be read, so it is parsed without a copy.
    explicit TextTree(std::string_view text, bool padded = false);
    ~TextTree();
    TextTree(const TextTree&) = delete;
    TextTree& operator=(const TextTree&) = delete;

    bool ok() const noexcept { return ok_; }
    DomNode root() const noexcept { return DomNode{root_}; }

private:
    simdjson::dom::parser* parser_ = nullptr;
    bool owned_ = false;
    bool ok_ = false;
    simdjson::dom::element root_;
};

}  // namespace detail

// True when `text` is one well-formed JSON value (the same rules as parse()), checked without building a tree.
bool is_well_formed(std::string_view text);

// Reads a T from JSON text; with `padded`, TEXT_PADDING bytes behind the text may be read.
template <class T>
std::expected<T, ReadError> read_text(std::string_view text, bool padded = false) {
    if (!detail::may_hold_negative_zero(text)) {
        detail::TextTree tree(text, padded);
        if (tree.ok()) {
            Reader r(Source::Text, text);
            T out{};
            if (Codec<T>::read(tree.root(), out, r)) return out;
        }
    }
    auto parsed = parse(text, ParseOptions{Duplicates::Keep, true});
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    Reader r(Source::Text, text);
    T out{};
    if (!Codec<T>::read(ValueNode{&*parsed}, out, r)) return std::unexpected(std::move(r).error());
    return out;
}

}  // namespace nuv::json
