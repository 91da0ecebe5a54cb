#pragma once
// Typed reading and writing of JSON: the reading context, its error texts and the codecs of the built-in kinds.
//
// A codec for type T provides
//   template <class N> static bool read(N node, T& out, Reader& r);
//                                                      false on failure, with the error in r
//   static void write(std::string& out, const T& x);   appends compact JSON
//   static Value to_value(const T& x);
//   static std::string expecting();                     the expectation named in error texts
//   static std::size_t size_estimate(const T& x);      optional: about the bytes write(x) appends, which the
//                                                       outermost write reserves at once (see written_size_estimate)
// Described records, enumerations and tagged enumerations get theirs from record.hpp.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "protocol/json/parse.hpp"
#include "protocol/json/value.hpp"
#include "protocol/json/write.hpp"

namespace nuv::json {

// Where the JSON being read came from; the two differ in a few reading rules.
enum class Source : std::uint8_t {
    Text,   // JSON text (service replies, files): repeated keys are seen, errors carry positions
    Value,  // a JSON value (the interface's arguments): a repeated key holds its last occurrence
};

// A node is what a codec reads from: a handle on one JSON value of some tree. ValueNode reads our own Value
// (and moves its strings out, consuming it); the text reader has a faster one over its parser's tree.
//   kind(), get_bool(), get_uint(), get_int(), get_float(), string_view(), take_string(out),
//   size_hint(), elements(f) and members(f) (f returns false to stop; the call then returns false),
//   take_value() and offset() (NO_OFFSET where unknown).
struct ValueNode {
    Value* v;

    Kind kind() const noexcept { return v->kind(); }
    bool get_bool() const { return v->as_bool(); }
    std::uint64_t get_uint() const { return v->as_uint(); }
    std::int64_t get_int() const { return v->as_int(); }
    double get_float() const { return v->as_float(); }
    std::string_view string_view() const { return v->as_string(); }
    void take_string(std::string& out) const { out = std::move(v->as_string()); }
    std::size_t size_hint() const { return v->is_array() ? v->as_array().size() : v->as_object().size(); }
    template <class F>
    bool elements(F&& f) const {
        for (Value& e : v->as_array())
            if (!f(ValueNode{&e})) return false;
        return true;
    }
    template <class F>
    bool members(F&& f) const {
        for (Member& m : v->as_object())
            if (!f(std::string_view(m.key), ValueNode{&m.value})) return false;
        return true;
    }
    Value take_value() const { return std::move(*v); }
    std::uint32_t offset() const noexcept { return v->offset(); }
};

// How a value that was found is named in "invalid type: …" and "invalid value: …".
std::string describe_string(std::string_view text);  // string "text", escaped
std::string describe_unexpected(const Value& v);
// The shortest text of a double that reads back to the same value, with a point or an exponent (2.0, 0.5, 1e20).
std::string shortest_float_text(double d);
// `a` or `b`; `a`; one of `a`, `b`, `c`.
std::string expected_names(std::span<const std::string_view> names);

template <class N>
std::string describe(const N& n) {
    switch (n.kind()) {
        case Kind::Null: return "null";
        case Kind::Bool: return n.get_bool() ? "boolean `true`" : "boolean `false`";
        case Kind::UInt: return "integer `" + std::to_string(n.get_uint()) + "`";
        case Kind::Int: return "integer `" + std::to_string(n.get_int()) + "`";
        case Kind::Float: return "floating point `" + shortest_float_text(n.get_float()) + "`";
        case Kind::String: return describe_string(n.string_view());
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return "value";
}

class Reader {
public:
    explicit Reader(Source source, std::string_view text = {}) : source_(source), text_(text) {}

    Source source() const noexcept { return source_; }
    const ReadError& error() const& noexcept { return error_; }
    ReadError&& error() && noexcept { return std::move(error_); }

    // Each returns false, for `return r.invalid_type(…)`.
    bool fail(std::uint32_t offset, std::string message);
    template <class N>
    bool invalid_type(const N& found, std::string_view expected) {
        return fail(found.offset(), "invalid type: " + describe(found) + ", expected " + std::string(expected));
    }
    template <class N>
    bool invalid_value(const N& found, std::string_view expected) {
        return fail(found.offset(), "invalid value: " + describe(found) + ", expected " + std::string(expected));
    }
    template <class N>
    bool invalid_length(const N& at, std::size_t length, std::string_view expected) {
        return fail(at.offset(), "invalid length " + std::to_string(length) + ", expected " + std::string(expected));
    }
    template <class N>
    bool missing_field(const N& at, std::string_view key) {
        return fail(at.offset(), "missing field `" + std::string(key) + "`");
    }
    template <class N>
    bool duplicate_field(const N& at, std::string_view key) {
        return fail(at.offset(), "duplicate field `" + std::string(key) + "`");
    }
    template <class N>
    bool unknown_variant(const N& at, std::string_view name, std::span<const std::string_view> names) {
        return fail(at.offset(), "unknown variant `" + std::string(name) + "`, expected " + expected_names(names));
    }
    // The expectation for surplus elements of an array form of `fields` fields.
    std::string surplus_expectation(std::size_t fields) const;

private:
    Source source_;
    std::string_view text_;
    ReadError error_;
};

template <class T, class Enable = void>
struct Codec;

// About the bytes that writing x appends, so the outermost write can reserve its output once (see
// reserve_for_write): exact for numbers, flags and texts without escapes, the most a float can take, and for a
// long list or map the mean of a few elements spread over it times its length. A codec without size_estimate
// counts as this guess.
inline constexpr std::size_t UNESTIMATED_SIZE = 16;
template <class T>
std::size_t written_size_estimate(const T& x) {
    if constexpr (requires { Codec<T>::size_estimate(x); }) return Codec<T>::size_estimate(x);
    else return UNESTIMATED_SIZE;
}


// ---- booleans, numbers, texts ----

template <>
struct Codec<bool> {
    template <class N>
    static bool read(N v, bool& out, Reader& r) {
        if (v.kind() != Kind::Bool) return r.invalid_type(v, expecting());
        out = v.get_bool();
        return true;
    }
    static void write(std::string& out, bool b) { out += b ? "true" : "false"; }
    static std::size_t size_estimate(bool b) noexcept { return b ? 4 : 5; }
    static Value to_value(bool b) { return Value(b); }
    static std::string expecting() { return "a boolean"; }
};

template <class I>
constexpr std::string_view integer_name() {
    constexpr bool s = std::is_signed_v<I>;
    switch (sizeof(I)) {
        case 1: return s ? "i8" : "u8";
        case 2: return s ? "i16" : "u16";
        case 4: return s ? "i32" : "u32";
        default: return s ? "i64" : "u64";
    }
}

// Reads a whole number of type I; `expected` names the width in error texts.
template <class I, class N>
bool read_integer(N v, I& out, Reader& r, std::string_view expected) {
    const Kind kind = v.kind();
    if (kind == Kind::UInt) {
        std::uint64_t n = v.get_uint();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return r.invalid_value(v, expected);
        out = static_cast<I>(n);
        return true;
    }
    if (kind == Kind::Int) {
        std::int64_t n = v.get_int();
        if constexpr (std::is_unsigned_v<I>) {
            return r.invalid_value(v, expected);
        } else {
            if (n < static_cast<std::int64_t>(std::numeric_limits<I>::min())) return r.invalid_value(v, expected);
            out = static_cast<I>(n);
            return true;
        }
    }
    return r.invalid_type(v, expected);
}

template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct Codec<I> {
    template <class N>
    static bool read(N v, I& out, Reader& r) { return read_integer(v, out, r, integer_name<I>()); }
    static void write(std::string& out, I n) {
        if constexpr (std::is_signed_v<I>) write_int(out, n);
        else write_uint(out, n);
    }
    static std::size_t size_estimate(I n) noexcept {
        if constexpr (std::is_signed_v<I>) return int_size(n);
        else return uint_size(n);
    }
    static Value to_value(I n) { return Value(n); }
    static std::string expecting() { return std::string(integer_name<I>()); }
};

template <>
struct Codec<double> {
    template <class N>
    static bool read(N v, double& out, Reader& r) {
        const Kind kind = v.kind();
        if (kind == Kind::Float) out = v.get_float();
        else if (kind == Kind::UInt) out = static_cast<double>(v.get_uint());
        else if (kind == Kind::Int) out = static_cast<double>(v.get_int());
        else return r.invalid_type(v, expecting());
        return true;
    }
    static void write(std::string& out, double d) { write_double(out, d); }
    static std::size_t size_estimate(double) noexcept { return DOUBLE_SIZE_BOUND; }
    static Value to_value(double d) { return Value(d); }
    static std::string expecting() { return "f64"; }
};

template <>
struct Codec<float> {
    template <class N>
    static bool read(N v, float& out, Reader& r) {
        const Kind kind = v.kind();
        if (kind == Kind::Float) out = static_cast<float>(v.get_float());
        else if (kind == Kind::UInt) out = static_cast<float>(v.get_uint());
        else if (kind == Kind::Int) out = static_cast<float>(v.get_int());
        else return r.invalid_type(v, expecting());
        return true;
    }
    static void write(std::string& out, float f) { write_float(out, f); }
    static std::size_t size_estimate(float) noexcept { return DOUBLE_SIZE_BOUND; }
    // The interface sees the float's own shortest form, as the text writer writes it.
    static Value to_value(float f);
    static std::string expecting() { return "f32"; }
};

template <>
struct Codec<std::string> {
    template <class N>
    static bool read(N v, std::string& out, Reader& r) {
        if (v.kind() != Kind::String) return r.invalid_type(v, expecting());
        v.take_string(out);
        return true;
    }
    static void write(std::string& out, const std::string& s) { write_string(out, s); }
    static std::size_t size_estimate(const std::string& s) noexcept { return s.size() + 2; }
    static Value to_value(const std::string& s) { return Value(s); }
    static std::string expecting() { return "a string"; }
};

// A free JSON value passes through unchanged.
template <>
struct Codec<Value> {
    template <class N>
    static bool read(N v, Value& out, Reader&) {
        out = v.take_value();
        return true;
    }
    static void write(std::string& out, const Value& v) { write_value(out, v); }
    static std::size_t size_estimate(const Value& v) noexcept { return value_size_estimate(v); }
    static Value to_value(const Value& v) { return v; }
    static std::string expecting() { return "any valid JSON value"; }
};

// ---- lists, optional values, maps ----

// Writes a list of whole numbers as Codec<I> writes each, with one reservation for up to 256 of them rather than
// three appends a number (a reply holds many short lists of small numbers).
template <class I>
void write_integer_list(std::string& out, const I* items, std::size_t n) {
    constexpr std::size_t MOST = 21;  // a sign and twenty digits, or a comma and twenty digits
    constexpr std::size_t PART = 256;
    out += '[';
    for (std::size_t from = 0; from < n; from += PART) {
        const std::size_t to = std::min(n, from + PART);
        const std::size_t start = out.size();
        out.resize_and_overwrite(start + (to - from) * (MOST + 1), [&](char* buf, std::size_t) {
            char* o = buf + start;
            for (std::size_t i = from; i < to; ++i) {
                if (i > 0) *o++ = ',';
                o = std::to_chars(o, o + MOST, items[i]).ptr;
            }
            return static_cast<std::size_t>(o - buf);
        });
    }
    out += ']';
}

template <class T>
struct Codec<std::vector<T>> {
    template <class N>
    static bool read(N v, std::vector<T>& out, Reader& r) {
        if (v.kind() != Kind::Array) return r.invalid_type(v, expecting());
        out.clear();
        out.reserve(v.size_hint());
        return v.elements([&](N e) { return Codec<T>::read(e, out.emplace_back(), r); });
    }
    static void write(std::string& out, const std::vector<T>& list) {
        if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) {
            write_integer_list(out, list.data(), list.size());
            return;
        }
        out += '[';
        bool first = true;
        for (const T& x : list) {
            if (!first) out += ',';
            first = false;
            Codec<T>::write(out, x);
        }
        out += ']';
    }
    static std::size_t size_estimate(const std::vector<T>& list) {
        // brackets and commas, and the elements
        return 1 + (list.empty() ? 1 : list.size()) +
               sampled_size(list.size(), [&](std::size_t i) { return written_size_estimate(list[i]); });
    }
    static Value to_value(const std::vector<T>& list) {
        Array a;
        a.reserve(list.size());
        for (const T& x : list) a.push_back(Codec<T>::to_value(x));
        return Value(std::move(a));
    }
    static std::string expecting() { return "a sequence"; }
};

// A pair is a JSON array of exactly two elements, first then second.
template <class A, class B>
struct Codec<std::pair<A, B>> {
    template <class N>
    static bool read(N v, std::pair<A, B>& out, Reader& r) {
        if (v.kind() != Kind::Array) return r.invalid_type(v, expecting());
        std::size_t count = 0;
        bool ok = v.elements([&](N e) {
            const std::size_t i = count++;
            if (i == 0) return Codec<A>::read(e, out.first, r);
            if (i == 1) return Codec<B>::read(e, out.second, r);
            return true;
        });
        if (!ok) return false;
        if (count < 2) return r.invalid_length(v, count, expecting());
        if (count > 2) return r.invalid_length(v, count, r.surplus_expectation(2));
        return true;
    }
    static void write(std::string& out, const std::pair<A, B>& x) {
        out += '[';
        Codec<A>::write(out, x.first);
        out += ',';
        Codec<B>::write(out, x.second);
        out += ']';
    }
    static std::size_t size_estimate(const std::pair<A, B>& x) {
        return 3 + written_size_estimate(x.first) + written_size_estimate(x.second);
    }
    static Value to_value(const std::pair<A, B>& x) {
        Array a;
        a.reserve(2);
        a.push_back(Codec<A>::to_value(x.first));
        a.push_back(Codec<B>::to_value(x.second));
        return Value(std::move(a));
    }
    static std::string expecting() { return "a tuple of size 2"; }
};

template <class T>
struct Codec<std::optional<T>> {
    template <class N>
    static bool read(N v, std::optional<T>& out, Reader& r) {
        if (v.kind() == Kind::Null) {
            out.reset();
            return true;
        }
        if (!out) out.emplace();
        return Codec<T>::read(v, *out, r);
    }
    static void write(std::string& out, const std::optional<T>& x) {
        if (x) Codec<T>::write(out, *x);
        else out += "null";
    }
    static std::size_t size_estimate(const std::optional<T>& x) { return x ? written_size_estimate(*x) : 4; }
    static Value to_value(const std::optional<T>& x) { return x ? Codec<T>::to_value(*x) : Value(); }
    static std::string expecting() { return Codec<T>::expecting(); }
};

// Maps keyed by text: written in ascending order of the keys' bytes; on reading, the last value of a key wins.
template <class T>
struct Codec<std::map<std::string, T>> {
    using Map = std::map<std::string, T>;
    template <class N>
    static bool read(N v, Map& out, Reader& r) {
        if (v.kind() != Kind::Object) return r.invalid_type(v, expecting());
        out.clear();
        return v.members([&](std::string_view key, N value_node) {
            T value{};
            if (!Codec<T>::read(value_node, value, r)) return false;
            out.insert_or_assign(std::string(key), std::move(value));
            return true;
        });
    }
    static void write(std::string& out, const Map& map) {
        out += '{';
        bool first = true;
        for (const auto& [key, value] : map) {
            if (!first) out += ',';
            first = false;
            write_string(out, key);
            out += ':';
            Codec<T>::write(out, value);
        }
        out += '}';
    }
    static std::size_t size_estimate(const Map& map) {
        // The first few members stand for all of them.
        std::size_t n = 0, seen = 0;
        for (auto it = map.begin(); it != map.end() && seen < ESTIMATE_SAMPLES; ++it, ++seen)
            n += it->first.size() + 3 + written_size_estimate(it->second);
        return 1 + (map.empty() ? 1 : map.size()) + (seen == 0 ? 0 : n / seen * map.size());
    }
    static Value to_value(const Map& map) {
        Object o;
        o.reserve(map.size());
        for (const auto& [key, value] : map) o.push_back(Member{key, Codec<T>::to_value(value)});
        return Value(std::move(o));
    }
    static std::string expecting() { return "a map"; }
};

}  // namespace nuv::json
