#pragma once
// File-system paths as JSON strings, and writing that can fail.
//
// A path is written as its text. A path that is not valid Unicode (on Linux: bytes that are not UTF-8) has no
// JSON form: `try_to_text` and `try_to_value` refuse such a value, with "path contains invalid UTF-8
// characters", before anything is written. The plain writers, which cannot fail, put such a path down with
// U+FFFD in place of each invalid sequence; callers that may hold foreign paths use the checked ones.
//
// Which types can hold a path is known at compile time, so checking a record without paths costs nothing.
// A hand-written codec whose type may hold a path declares `static constexpr bool write_may_fail = true;` and
// a `static bool writable(const T&, std::string& error)`.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/json/record.hpp"

namespace nuv::json {

// True when `text` is valid UTF-8.
bool is_valid_utf8(std::string_view text) noexcept;
// `text` with each invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

inline constexpr std::string_view INVALID_PATH_TEXT = "path contains invalid UTF-8 characters";

template <>
struct Codec<std::filesystem::path> {
    static constexpr bool write_may_fail = true;

    template <class N>
    static bool read(N v, std::filesystem::path& out, Reader& r) {
        if (v.kind() != Kind::String) return r.invalid_type(v, expecting());
        std::string text;
        v.take_string(text);
        out = std::filesystem::path(std::move(text));
        return true;
    }
    static void write(std::string& out, const std::filesystem::path& p) { write_string(out, text_of(p)); }
    static Value to_value(const std::filesystem::path& p) { return Value(text_of(p)); }
    static std::string expecting() { return "path string"; }
    static bool writable(const std::filesystem::path& p, std::string& error) {
        if (is_valid_utf8(p.native())) return true;
        error = std::string(INVALID_PATH_TEXT);
        return false;
    }

private:
    static std::string text_of(const std::filesystem::path& p) {
        if (is_valid_utf8(p.native())) return p.native();
        return utf8_lossy(p.native());
    }
};

struct WriteError {
    std::string message;
    friend bool operator==(const WriteError&, const WriteError&) = default;
};

namespace detail {

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};
template <class T>
struct is_text_map : std::false_type {};
template <class T>
struct is_text_map<std::map<std::string, T>> : std::true_type {};

template <class T>
consteval bool write_may_fail() {
    if constexpr (requires { Codec<T>::write_may_fail; }) {
        return Codec<T>::write_may_fail;
    } else if constexpr (is_vector<T>::value || is_optional<T>::value) {
        return write_may_fail<typename T::value_type>();
    } else if constexpr (is_text_map<T>::value) {
        return write_may_fail<typename T::mapped_type>();
    } else if constexpr (is_pair<T>::value) {
        return write_may_fail<typename T::first_type>() || write_may_fail<typename T::second_type>();
    } else if constexpr (DescribedRecord<T>) {
        return []<class... F>(const std::tuple<F...>*) {
            return (write_may_fail<typename F::member_type>() || ...);
        }(static_cast<const std::remove_cvref_t<decltype(description_of<T>.fields)>*>(nullptr));
    } else if constexpr (DescribedTagged<T>) {
        return []<class... A>(const std::variant<A...>*) {
            return (write_may_fail<A>() || ...);
        }(static_cast<const variant_base_t<T>*>(nullptr));
    } else {
        return false;
    }
}

template <class T>
bool writable(const T& x, std::string& error) {
    if constexpr (!write_may_fail<T>()) {
        return true;
    } else if constexpr (requires { Codec<T>::writable(x, error); }) {
        return Codec<T>::writable(x, error);
    } else if constexpr (is_vector<T>::value) {
        for (const auto& e : x)
            if (!writable(e, error)) return false;
        return true;
    } else if constexpr (is_optional<T>::value) {
        return !x || writable(*x, error);
    } else if constexpr (is_text_map<T>::value) {
        for (const auto& [key, value] : x)
            if (!writable(value, error)) return false;
        return true;
    } else if constexpr (is_pair<T>::value) {
        return writable(x.first, error) && writable(x.second, error);
    } else if constexpr (DescribedRecord<T>) {
        return std::apply([&](const auto&... f) { return (writable(x.*f.member, error) && ...); },
                          description_of<T>.fields);
    } else {
        static_assert(DescribedTagged<T>);
        return std::visit([&](const auto& alt) { return writable(alt, error); },
                          static_cast<const variant_base_t<T>&>(x));
    }
}

}  // namespace detail

// Whether every path that `x` holds can be written; the error names the first that cannot.
template <class T>
std::expected<void, WriteError> check_writable(const T& x) {
    std::string error;
    if (!detail::writable(x, error)) return std::unexpected(WriteError{std::move(error)});
    return {};
}

// Appends `x` as compact JSON, or fails without writing anything.
template <class T>
std::expected<void, WriteError> try_write(std::string& out, const T& x) {
    if (auto ok = check_writable(x); !ok) return ok;
    Codec<T>::write(out, x);
    return {};
}

template <class T>
std::expected<std::string, WriteError> try_to_text(const T& x) {
    if (auto ok = check_writable(x); !ok) return std::unexpected(std::move(ok.error()));
    return to_text(x);
}

template <class T>
std::expected<Value, WriteError> try_to_value(const T& x) {
    if (auto ok = check_writable(x); !ok) return std::unexpected(std::move(ok.error()));
    return to_value(x);
}

}  // namespace nuv::json
