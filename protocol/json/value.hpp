#pragma once
// The owned JSON value of the toolkit.
//
// Numbers keep the kind they were written in: a whole number >= 0 that fits 64 bits is UInt, a negative one
// that fits 64 bits is Int, and everything else (a fraction, an exponent, a whole number outside 64 bits) is
// Float. Objects keep their members in document order, repeated keys included.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace nuv::json {

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

// Byte offset of a value in the text it was read from; NO_OFFSET for values that were built or read from a
// source without positions.
inline constexpr std::uint32_t NO_OFFSET = std::numeric_limits<std::uint32_t>::max();

class Value {
public:
    // The constructors are defined below Member, which the variant needs complete.
    Value() noexcept;
    Value(std::nullptr_t) noexcept;
    Value(bool b) noexcept;
    template <std::integral I>
        requires(!std::same_as<I, bool> && !std::same_as<I, char>)
    Value(I n) noexcept;
    Value(double d) noexcept;
    Value(std::string s) noexcept;
    Value(std::string_view s);
    Value(const char* s);
    Value(Array a) noexcept;
    Value(Object o) noexcept;

    // Copying and destruction take no more of the call stack however deep the value nests.
    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value();

    Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
    bool is_null() const noexcept { return kind() == Kind::Null; }
    bool is_bool() const noexcept { return kind() == Kind::Bool; }
    bool is_uint() const noexcept { return kind() == Kind::UInt; }
    bool is_int() const noexcept { return kind() == Kind::Int; }
    bool is_float() const noexcept { return kind() == Kind::Float; }
    bool is_number() const noexcept { return is_uint() || is_int() || is_float(); }
    bool is_string() const noexcept { return kind() == Kind::String; }
    bool is_array() const noexcept { return kind() == Kind::Array; }
    bool is_object() const noexcept { return kind() == Kind::Object; }

    // Accessors; calling one for another kind is a programming error (std::bad_variant_access).
    bool as_bool() const { return std::get<bool>(data_); }
    std::uint64_t as_uint() const { return std::get<std::uint64_t>(data_); }
    std::int64_t as_int() const { return std::get<std::int64_t>(data_); }
    double as_float() const { return std::get<double>(data_); }
    const std::string& as_string() const { return std::get<std::string>(data_); }
    std::string& as_string() { return std::get<std::string>(data_); }
    const Array& as_array() const { return std::get<Array>(data_); }
    Array& as_array() { return std::get<Array>(data_); }
    const Object& as_object() const { return std::get<Object>(data_); }
    Object& as_object() { return std::get<Object>(data_); }

    // The first member named `key` of an object, or nullptr (also when this is no object).
    const Value* find(std::string_view key) const noexcept;
    Value* find(std::string_view key) noexcept;

    // Appends a member to an object (a null value becomes an empty object first) and returns its value.
    Value& push(std::string key, Value value);
    // Appends an element to an array (a null value becomes an empty array first) and returns it.
    Value& push(Value value);

    std::uint32_t offset() const noexcept { return offset_; }
    void set_offset(std::uint32_t offset) noexcept { offset_ = offset; }

    // Structural equality: same kinds, same members in the same order. Offsets are not compared.
    friend bool operator==(const Value& a, const Value& b) noexcept;

private:
    static constexpr std::size_t FIRST_CONTAINER = 6;  // the index of Array in the variant
    void copy_nested(const Value& other);
    void release_nested() noexcept;

    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
    std::uint32_t offset_ = NO_OFFSET;
};

struct Member {
    std::string key;
    Value value;
    friend bool operator==(const Member&, const Member&) = default;
};

inline Value::Value() noexcept = default;
inline Value::Value(std::nullptr_t) noexcept {}
inline Value::Value(bool b) noexcept : data_(b) {}
template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
inline Value::Value(I n) noexcept {
    if constexpr (std::is_signed_v<I>) {
        if (n < 0) data_ = static_cast<std::int64_t>(n);
        else data_ = static_cast<std::uint64_t>(n);
    } else {
        data_ = static_cast<std::uint64_t>(n);
    }
}
inline Value::Value(double d) noexcept : data_(d) {}
inline Value::Value(std::string s) noexcept : data_(std::move(s)) {}
inline Value::Value(std::string_view s) : data_(std::string(s)) {}
inline Value::Value(const char* s) : data_(std::string(s)) {}
inline Value::Value(Array a) noexcept : data_(std::move(a)) {}
inline Value::Value(Object o) noexcept : data_(std::move(o)) {}

inline Value::Value(const Value& other) : offset_(other.offset_) {
    if (other.data_.index() < FIRST_CONTAINER) data_ = other.data_;
    else copy_nested(other);
}
inline Value::Value(Value&& other) noexcept = default;
inline Value& Value::operator=(Value&& other) noexcept = default;
inline Value& Value::operator=(const Value& other) {
    if (this != &other) *this = Value(other);
    return *this;
}
inline Value::~Value() {
    if (data_.index() >= FIRST_CONTAINER) release_nested();
}

}  // namespace nuv::json
