// Numbers as the writer lays them out. Floats are written from their shortest digits through fmt's Dragonbox;
// the text must be the one that the standard library's shortest scientific form, laid out in the service's way,
// gives (as it was written before). Lists of whole numbers are written in parts of their own; the text must be
// the elements' texts between brackets and commas.

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/json/codec.hpp"
#include "protocol/json/write.hpp"

namespace {

using namespace nuv::json;

// The layout of std::to_chars's shortest scientific text ("-1.234e+05"), the reference for write_double and
// write_float: without exponent up to `max_kk` digits before the point, and down to `min_kk` exclusive.
template <class F>
std::string reference(F x, int max_kk, int min_kk) {
    if (!std::isfinite(x)) return "null";
    char buf[64];
    const char* end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific).ptr;
    const char* p = buf;
    std::string o;
    if (*p == '-') {
        o += '-';
        ++p;
    }
    std::string digits(1, *p++);
    if (*p == '.') {
        ++p;
        while (*p != 'e') digits += *p++;
    }
    ++p;
    const bool negative_exponent = *p++ == '-';
    int e = 0;
    std::from_chars(p, end, e);
    if (negative_exponent) e = -e;
    const int n = static_cast<int>(digits.size());
    const int kk = e + 1;
    const int k = kk - n;
    if (0 <= k && kk <= max_kk) {
        o += digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
    } else if (0 < kk && kk <= max_kk) {
        o += digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
    } else if (min_kk < kk && kk <= 0) {
        o += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
    } else {
        o += digits[0];
        if (n > 1) o += "." + digits.substr(1);
        o += "e" + std::to_string(kk - 1);
    }
    return o;
}

std::string written(double d) {
    std::string out;
    write_double(out, d);
    return out;
}
std::string written(float f) {
    std::string out;
    write_float(out, f);
    return out;
}

// A small deterministic generator (splitmix64).
struct Bits {
    std::uint64_t state = 20261227;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
};

TEST(WriteNumber, DoublesAsTheShortestScientificFormLaidOut) {
    std::vector<double> cases = {0.0, -0.0, 1.0, -1.0, 0.1, 0.2, 0.3, 1e16, 1e15, 9999999999999998.0, 1e17, 1e-5,
                                 1e-4, 1.5e-7, 12.34, 123456789012345.67, 5e-324, -5e-324, 2.2250738585072014e-308,
                                 2.2250738585072009e-308, 1.7976931348623157e308, -1.7976931348623157e308,
                                 9007199254740993.0, 0.30000000000000004, 12.75, 100.0, 4.35, 1e21, 1e22, 1e23};
    // Powers of two (the uneven interval below them) and their neighbours, across every exponent.
    for (int e = -1074; e <= 1023; ++e) {
        const double p = std::ldexp(1.0, e);
        cases.insert(cases.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, INFINITY)});
    }
    // Powers of ten and their neighbours, where the layout changes.
    for (int e = -30; e <= 30; ++e) {
        const double p = std::pow(10.0, e);
        cases.insert(cases.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, INFINITY), -p});
    }
    Bits bits;
    for (int i = 0; i < 300000; ++i) cases.push_back(std::bit_cast<double>(bits.next()));
    // Numbers of the kind replies hold: scores and weights in [0, 1), times in milliseconds.
    for (int i = 0; i < 100000; ++i) {
        const double unit = static_cast<double>(bits.next() >> 11) * (1.0 / 9007199254740992.0);
        cases.insert(cases.end(), {unit, 1.0 - unit * 1e-5, unit * 1000.0, std::round(unit * 1e6) / 100.0});
    }
    int failures = 0;
    for (double d : cases) {
        const std::string expected = reference(d, 16, -5);
        const std::string got = written(d);
        if (got != expected && ++failures <= 10) ADD_FAILURE() << std::bit_cast<std::uint64_t>(d) << ": " << got << " vs " << expected;
    }
    EXPECT_EQ(failures, 0);
}

TEST(WriteNumber, FloatsAsTheShortestScientificFormLaidOut) {
    std::vector<float> cases = {0.0f, -0.0f, 1.0f, 0.1f, 1e-7f, 1e13f, 1e12f, 3.4028235e38f, 1.4e-45f, 1.17549435e-38f};
    for (int e = -149; e <= 127; ++e) {
        const float p = std::ldexp(1.0f, e);
        cases.insert(cases.end(), {p, std::nextafter(p, 0.0f), std::nextafter(p, INFINITY)});
    }
    Bits bits;
    for (int i = 0; i < 300000; ++i) cases.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits.next())));
    int failures = 0;
    for (float f : cases) {
        const std::string expected = reference(f, 13, -6);
        const std::string got = written(f);
        if (got != expected && ++failures <= 10) ADD_FAILURE() << std::bit_cast<std::uint32_t>(f) << ": " << got << " vs " << expected;
    }
    EXPECT_EQ(failures, 0);
}

template <class I>
std::string elementwise(const std::vector<I>& list) {
    std::string text = "[";
    for (std::size_t i = 0; i < list.size(); ++i) text += (i > 0 ? "," : "") + std::to_string(list[i]);
    return text + "]";
}

template <class I>
void expect_lists_of() {
    constexpr I low = std::numeric_limits<I>::min();
    constexpr I high = std::numeric_limits<I>::max();
    std::vector<std::vector<I>> lists = {{}, {0}, {low}, {high}, {low, high, 0, 1, static_cast<I>(high / 2)}};
    // Lists around the parts' length, of the widest numbers (the most room a part takes) and of small ones.
    for (std::size_t n : {255, 256, 257, 512, 1000}) {
        std::vector<I> wide(n, low), small(n);
        for (std::size_t i = 0; i < n; ++i) small[i] = static_cast<I>(i % 100);
        lists.push_back(wide);
        lists.push_back(small);
    }
    for (const auto& list : lists) {
        // Behind other text, as inside a record.
        std::string out = "{\"k\":";
        Codec<std::vector<I>>::write(out, list);
        EXPECT_EQ(out, "{\"k\":" + elementwise(list)) << list.size();
    }
}

TEST(WriteNumber, ListsOfWholeNumbersAsTheirElements) {
    expect_lists_of<std::uint8_t>();
    expect_lists_of<std::int16_t>();
    expect_lists_of<std::uint32_t>();
    expect_lists_of<std::int64_t>();
    expect_lists_of<std::uint64_t>();
    // Nested lists, as a match's ranges.
    std::vector<std::vector<std::uint64_t>> ranges = {{1, 2}, {}, {18446744073709551615u}};
    std::string out;
    Codec<std::vector<std::vector<std::uint64_t>>>::write(out, ranges);
    EXPECT_EQ(out, "[[1,2],[],[18446744073709551615]]");
}

}  // namespace
