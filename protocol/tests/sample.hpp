#pragma once
// Test helpers for described records: a generated sample with every member set (optional members present,
// lists holding one element), the round trip (write, read on both roads, write again gives the same text),
// and a table runner for refusals.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/json/parse.hpp"
#include "protocol/json/record.hpp"
#include "protocol/json/text.hpp"

namespace nuv::protocol::samples {

using json::is_pair;
using json::is_vector;
template <class T>
using is_string_map = json::is_text_map<T>;

template <class T>
concept VariantLike = requires(const T& t) { json::variant_base_of(t); };

// Fills every member with a value of its own: texts with escapes and Chinese, integers counting up, floats
// with a fraction, the last enumerator, and (for tagged types) the alternative `counter` picks.
class Sampler {
public:
    explicit Sampler(std::uint64_t counter = 1) : n_(counter) {}

    // Defined below, out of the class, so that a unit can take the samples of a type from another
    // (sample_kinds.hpp: the request and the reply).
    template <class T>
    void fill(T& x);
    template <class T>
    void emplace_alternative(T& x, std::size_t index);

private:
    std::uint64_t n_;
};

template <class T>
void Sampler::fill(T& x) {
    const std::uint64_t n = n_++;
    if constexpr (std::is_same_v<T, std::string>) {
        x = "样本 \"" + std::to_string(n) + "\"\n";
    } else if constexpr (std::is_same_v<T, bool>) {
        x = true;
    } else if constexpr (std::is_integral_v<T>) {
        if constexpr (sizeof(T) == 1) x = static_cast<T>(n % 100 + 1);
        else if constexpr (std::is_signed_v<T>) x = -static_cast<T>(n * 1000 + 7);
        else x = static_cast<T>(n * 1000 + 7);
    } else if constexpr (std::is_floating_point_v<T>) {
        x = static_cast<T>(n) + 0.25;
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        x = "/样本/" + std::to_string(n) + " \"目录\"";
    } else if constexpr (std::is_same_v<T, json::Value>) {
        x = json::parse(R"({"z":[1,"二",null],"a":{"b":false,"c":-2.5}})").value();
    } else if constexpr (json::is_optional<T>::value) {
        x.emplace();
        fill(*x);
    } else if constexpr (is_vector<T>::value) {
        x.clear();
        fill(x.emplace_back());
    } else if constexpr (is_pair<T>::value) {
        fill(x.first);
        fill(x.second);
    } else if constexpr (is_string_map<T>::value) {
        std::string key;
        fill(key);
        fill(x[key]);
    } else if constexpr (json::DescribedNames<T>) {
        x = static_cast<T>(json::description_of<T>.names.size() - 1);
    } else if constexpr (json::DescribedRecord<T>) {
        apply_pack([&](const auto&... f) { (fill(x.*f.member), ...); }, json::description_of<T>.fields);
    } else if constexpr (VariantLike<T>) {
        using Base = json::variant_base_t<T>;
        emplace_alternative<T>(x, n % std::variant_size_v<Base>);
    } else if constexpr (std::is_enum_v<T>) {
        x = T{};  // an enumeration with a reader of its own: its first value
    } else if constexpr (requires { x.message; }) {
        fill(x.message);
    } else {
        static_assert(std::is_empty_v<T>, "no sample for this member type");
    }
}

template <class T>
void Sampler::emplace_alternative(T& x, std::size_t index) {
    using Base = json::variant_base_t<T>;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        // Through T's own move assignment (the request and reply types compile theirs once, in the library).
        ((index == I ? (void)(x = T(std::in_place_index<I>), fill(std::get<I>(static_cast<Base&>(x))))
                     : (void)0),
         ...);
    }(std::make_index_sequence<std::variant_size_v<Base>>{});
}

template <class T>
T sample(std::uint64_t counter = 1) {
    T x{};
    Sampler(counter).fill(x);
    return x;
}

// Write, read from the text and from the interface's value, write again: the same text each time, and the
// interface's value is the written text's value.
template <class T>
void expect_round_trip(const T& x) {
    const std::string text = json::to_text(x);
    auto from_text = json::read_text<T>(text);
    ASSERT_TRUE(from_text) << text << "\n" << from_text.error().to_string();
    EXPECT_EQ(json::to_text(*from_text), text);
    const json::Value value = json::to_value(x);
    EXPECT_EQ(value, json::parse(text).value()) << text;
    auto from_value = json::read_value<T>(json::Value(value));
    ASSERT_TRUE(from_value) << text << "\n" << from_value.error().message;
    EXPECT_EQ(json::to_text(*from_value), text);
}

// Round trips of the generated sample and of the default value.
template <class... T>
void expect_round_trips() {
    (expect_round_trip(sample<T>()), ...);
    (expect_round_trip(T{}), ...);
}

// Round trips of one sample of every alternative of a tagged type.
template <class V>
void expect_every_alternative_round_trips() {
    constexpr std::size_t N = std::variant_size_v<json::variant_base_t<V>>;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                V x{};
                Sampler(I + 1).emplace_alternative(x, I);
                SCOPED_TRACE("alternative " + std::to_string(I));
                expect_round_trip(x);
            }(),
            ...);
    }(std::make_index_sequence<N>{});
}

struct Refusal {
    const char* text;
    const char* error;  // the reader's message, without the position
};

// Each text is refused with its message on the text road, and with the same message on the value road, where
// surplus elements are named "fewer elements in array".
template <class T>
void expect_refusals(std::span<const Refusal> cases) {
    static const std::regex SURPLUS("[0-9]+ elements? in sequence");
    for (const Refusal& c : cases) {
        auto r = json::read_text<T>(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message, c.error) << c.text;
        auto parsed = json::parse(c.text, {json::Duplicates::Keep, false});
        if (!parsed) continue;
        auto v = json::read_value<T>(std::move(*parsed));
        ASSERT_FALSE(v) << "value road: " << c.text;
        EXPECT_EQ(v.error().message, std::regex_replace(c.error, SURPLUS, "fewer elements in array"))
            << "value road: " << c.text;
    }
}

// `text` with the first `part` taken out.
inline std::string without(std::string text, std::string_view part) {
    if (auto at = text.find(part); at != std::string::npos) text.erase(at, part.size());
    return text;
}

// Reads `text` and writes it again.
template <class T>
std::string rewritten(std::string_view text) {
    auto r = json::read_text<T>(text);
    if (!r) return "refused: " + r.error().to_string();
    return json::to_text(*r);
}

}  // namespace nuv::protocol::samples
