#pragma once
// Typed reading and writing of JSON: the reading context, its error texts and the codecs of the built-in kinds.
//
// A codec for type T provides
//   static bool read(Value& v, T& out, Reader& r);     consumes v (strings are moved out); false on failure, error in r
//   static void write(std::string& out, const T& x);   appends compact JSON
//   static Value to_value(const T& x);
//   static std::string expecting();                     the expectation named in error texts
// Described records, enumerations and tagged enumerations get theirs from record.hpp.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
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

// How a value that was found is named in "invalid type: …" and "invalid value: …".
std::string describe_unexpected(const Value& v);
// The shortest text of a double that reads back to the same value, with a point or an exponent (2.0, 0.5, 1e20).
std::string shortest_float_text(double d);
// `a` or `b`; `a`; one of `a`, `b`, `c`.
std::string expected_names(std::span<const std::string_view> names);

class Reader {
public:
    explicit Reader(Source source, std::string_view text = {}) : source_(source), text_(text) {}

    Source source() const noexcept { return source_; }
    const ReadError& error() const& noexcept { return error_; }
    ReadError&& error() && noexcept { return std::move(error_); }

    bool fail(const Value& at, std::string message);
    bool invalid_type(const Value& found, std::string_view expected);
    bool invalid_value(const Value& found, std::string_view expected);
    bool invalid_length(const Value& at, std::size_t length, std::string_view expected);
    bool missing_field(const Value& at, std::string_view key);
    bool duplicate_field(const Value& at, std::string_view key);
    bool unknown_variant(const Value& at, std::string_view name, std::span<const std::string_view> names);
    // The expectation for surplus elements of an array form of `fields` fields.
    std::string surplus_expectation(std::size_t fields) const;

private:
    Source source_;
    std::string_view text_;
    ReadError error_;
};

template <class T, class Enable = void>
struct Codec;

// ---- booleans, numbers, texts ----

template <>
struct Codec<bool> {
    static bool read(Value& v, bool& out, Reader& r) {
        if (!v.is_bool()) return r.invalid_type(v, expecting());
        out = v.as_bool();
        return true;
    }
    static void write(std::string& out, bool b) { out += b ? "true" : "false"; }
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
template <class I>
bool read_integer(Value& v, I& out, Reader& r, std::string_view expected) {
    if (v.is_uint()) {
        std::uint64_t n = v.as_uint();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return r.invalid_value(v, expected);
        out = static_cast<I>(n);
        return true;
    }
    if (v.is_int()) {
        std::int64_t n = v.as_int();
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
    static bool read(Value& v, I& out, Reader& r) { return read_integer(v, out, r, integer_name<I>()); }
    static void write(std::string& out, I n) {
        if constexpr (std::is_signed_v<I>) write_int(out, n);
        else write_uint(out, n);
    }
    static Value to_value(I n) { return Value(n); }
    static std::string expecting() { return std::string(integer_name<I>()); }
};

template <>
struct Codec<double> {
    static bool read(Value& v, double& out, Reader& r) {
        if (v.is_float()) out = v.as_float();
        else if (v.is_uint()) out = static_cast<double>(v.as_uint());
        else if (v.is_int()) out = static_cast<double>(v.as_int());
        else return r.invalid_type(v, expecting());
        return true;
    }
    static void write(std::string& out, double d) { write_double(out, d); }
    static Value to_value(double d) { return Value(d); }
    static std::string expecting() { return "f64"; }
};

template <>
struct Codec<float> {
    static bool read(Value& v, float& out, Reader& r) {
        if (v.is_float()) out = static_cast<float>(v.as_float());
        else if (v.is_uint()) out = static_cast<float>(v.as_uint());
        else if (v.is_int()) out = static_cast<float>(v.as_int());
        else return r.invalid_type(v, expecting());
        return true;
    }
    static void write(std::string& out, float f) { write_float(out, f); }
    // The interface sees the float's own shortest form, as the text writer writes it.
    static Value to_value(float f);
    static std::string expecting() { return "f32"; }
};

template <>
struct Codec<std::string> {
    static bool read(Value& v, std::string& out, Reader& r) {
        if (!v.is_string()) return r.invalid_type(v, expecting());
        out = std::move(v.as_string());
        return true;
    }
    static void write(std::string& out, const std::string& s) { write_string(out, s); }
    static Value to_value(const std::string& s) { return Value(s); }
    static std::string expecting() { return "a string"; }
};

// A free JSON value passes through unchanged.
template <>
struct Codec<Value> {
    static bool read(Value& v, Value& out, Reader&) {
        out = std::move(v);
        return true;
    }
    static void write(std::string& out, const Value& v) { write_value(out, v); }
    static Value to_value(const Value& v) { return v; }
    static std::string expecting() { return "any valid JSON value"; }
};

// ---- lists, optional values, maps ----

template <class T>
struct Codec<std::vector<T>> {
    static bool read(Value& v, std::vector<T>& out, Reader& r) {
        if (!v.is_array()) return r.invalid_type(v, expecting());
        Array& a = v.as_array();
        out.clear();
        out.resize(a.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!Codec<T>::read(a[i], out[i], r)) return false;
        return true;
    }
    static void write(std::string& out, const std::vector<T>& list) {
        out += '[';
        bool first = true;
        for (const T& x : list) {
            if (!first) out += ',';
            first = false;
            Codec<T>::write(out, x);
        }
        out += ']';
    }
    static Value to_value(const std::vector<T>& list) {
        Array a;
        a.reserve(list.size());
        for (const T& x : list) a.push_back(Codec<T>::to_value(x));
        return Value(std::move(a));
    }
    static std::string expecting() { return "a sequence"; }
};

template <class T>
struct Codec<std::optional<T>> {
    static bool read(Value& v, std::optional<T>& out, Reader& r) {
        if (v.is_null()) {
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
    static Value to_value(const std::optional<T>& x) { return x ? Codec<T>::to_value(*x) : Value(); }
    static std::string expecting() { return Codec<T>::expecting(); }
};

// Maps keyed by text: written in ascending order of the keys' bytes; on reading, the last value of a key wins.
template <class T>
struct Codec<std::map<std::string, T>> {
    using Map = std::map<std::string, T>;
    static bool read(Value& v, Map& out, Reader& r) {
        if (!v.is_object()) return r.invalid_type(v, expecting());
        out.clear();
        for (Member& m : v.as_object()) {
            T value{};
            if (!Codec<T>::read(m.value, value, r)) return false;
            out.insert_or_assign(std::move(m.key), std::move(value));
        }
        return true;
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
    static Value to_value(const Map& map) {
        Object o;
        o.reserve(map.size());
        for (const auto& [key, value] : map) o.push_back(Member{key, Codec<T>::to_value(value)});
        return Value(std::move(o));
    }
    static std::string expecting() { return "a map"; }
};

}  // namespace nuv::json
