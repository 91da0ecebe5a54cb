// Every decimal text reads as the nearest double on every road (value reader, typed read from text and from a
// value, with and without a whole number beyond 64 bits beside it), and a number beyond the double range is
// refused with one message everywhere.

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "protocol/json/parse.hpp"
#include "protocol/json/text.hpp"

namespace nuv::json {
namespace {

// Feeds decimal texts to the JSON readers and compares each float result, bit for bit, with a
// reference double from the standard library. number_texts() supplies the inputs, and nearest()
// gives the wanted double, or nothing when the number is too large. The first test reads each text
// alone, in an array after BIG, and as an object member. BIG is 2^64, one above the largest
// unsigned 64-bit whole number, so it brings a number beyond 64 bits into the same document. The
// second test checks that broken texts are refused by parse, is_well_formed and read_text alike.
constexpr std::string_view BIG = "18446744073709551616";
constexpr std::string_view RANGE_MESSAGE = "Number too big to be stored in double";

// The double `text` stands for, or nothing when it lies beyond the double range (one that is too small for
// a double is zero, with its sign).
std::optional<double> nearest(const std::string& text) {
    double d = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), d);
    // from_chars reports the same error for a number too large and for one too small, and leaves d
    // unchanged, so strtod has to decide: 1e400 becomes infinity there and yields nothing, while
    // 1e-400 does not and yields a zero.
    if (error == std::errc::result_out_of_range) {
        const double rough = std::strtod(text.c_str(), nullptr);
        if (std::isinf(rough)) return std::nullopt;
        // The sign is taken from the text: -1e-400 has to give -0.0, because same() tells the two
        // zeros apart.
        return text[0] == '-' ? -0.0 : 0.0;
    }
    EXPECT_EQ(error, std::errc{}) << text;
    EXPECT_EQ(end, text.data() + text.size()) << text;
    return d;
}

// Compares the bytes, since == would take -0.0 and 0.0 as equal and hide a lost sign.
bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string digits(std::mt19937_64& random, std::size_t n) {
    std::string s;
    // The first digit is 1 to 9, because JSON allows no leading zero before further digits.
    s += static_cast<char>('1' + random() % 9);
    while (s.size() < n) s += static_cast<char>('0' + random() % 10);
    return s;
}

std::vector<std::string> number_texts() {
    std::vector<std::string> texts = {
        "3.14159265358979323846", "2.718281828459045235360287471352662497757", "0.1", "-0.0", "1e0", "1E+2",
        "1.000000000000001e-335", "1.0000000000000000000001e-340", "0." + std::string(400, '0'),
        "0." + std::string(400, '0') + "1", "0." + std::string(330, '0') + "1e10", "0e400", "-0e-400",
        "0.000000000000000000000000000000e999", std::string(30, '0').insert(0, "0.") + "e-5", "1e-400",
        "-1e-400", "4.9e-324", "5e-324", "2.4703282292062327e-324", "2.4703282292062328e-324",
        "2.2250738585072011e-308", "2.2250738585072014e-308", "1.7976931348623157e308",
        "1.7976931348623158e308", "1.7976931348623158079e308", "1.7976931348623159e308", "1.8e308", "9e308",
        "-9e308", "1e309", "1e400", "1e2147483648", "1e99999999999999999999", "0.1e-99999999999999999999",
        std::string(BIG), "-9223372036854775809", "1" + std::string(308, '0'), "1" + std::string(309, '0'),
        "9007199254740993", "9007199254740993.0", "123456789012345678901234567890e-10",
        "1" + std::string(400, '0') + "e-390", "0.5" + std::string(790, '0') + "1",
        "9007199254740992.5000000000000000000000000000001",
    };
    // The fixed seed gives the same texts on each run, so a failing one can be reproduced.
    std::mt19937_64 random(20240601);
    for (std::size_t n : {19u, 20u, 25u, 40u, 100u, 400u, 800u}) {
        for (int i = 0; i < 6; ++i) {
            std::string d = digits(random, n);
            // The point falls between 1 and n - 1, which leaves at least one digit on either side.
            // For n = 19 it is 1 to 18.
            const std::size_t point = 1 + random() % (n - 1);
            std::string text = d.substr(0, point) + "." + d.substr(point);
            // The remainder is cast to int before the subtraction, which in unsigned arithmetic
            // would wrap instead of going below zero. The exponent runs from -350 to 349, so both
            // ends of the double range can be crossed.
            const int exponent = static_cast<int>(random() % 700) - 350;
            // Of the six texts of each length, i = 1, 3 and 5 get an exponent and i = 2 and 5 a
            // minus sign, so the last one has both.
            if (i % 2 == 1) text += "e" + std::to_string(exponent);
            if (i % 3 == 2) text = "-" + text;
            texts.push_back(text);
        }
    }
    return texts;
}

// Records a failure and returns 0 for another kind, because a fatal ASSERT cannot be used in a
// function that returns a value.
double float_of(const Value& v) {
    if (v.is_float()) return v.as_float();
    ADD_FAILURE() << "not a float";
    return 0;
}

TEST(JsonNumbers, EveryRoadGivesTheNearestDouble) {
    for (const std::string& text : number_texts()) {
        SCOPED_TRACE(text);
        const std::optional<double> want = nearest(text);
        const std::string beside = "[" + std::string(BIG) + "," + text + "]";
        const std::string in_object = "{\"a\":" + text + "}";

        auto root = parse(text);
        auto array = parse(beside);
        auto object = parse(in_object);
        auto typed = read_text<double>(text);
        auto typed_beside = read_text<std::vector<double>>(beside);
        // A number beyond the double range makes a text not well formed, even though its grammar
        // is right.
        EXPECT_EQ(is_well_formed(text), want.has_value());
        EXPECT_EQ(is_well_formed(beside), want.has_value());
        if (!want) {
            for (auto* e : {&root, &array, &object}) {
                ASSERT_FALSE(e->has_value());
                EXPECT_EQ(e->error().message, RANGE_MESSAGE);
            }
            EXPECT_FALSE(typed.has_value());
            EXPECT_FALSE(typed_beside.has_value());
            EXPECT_EQ(parse(text).error().to_string(), std::string(RANGE_MESSAGE) + " at line 1 column 1");
            // The position is that of the refused number, not of BIG: the bracket is column 1, the
            // 20 digits of BIG are columns 2 to 21, the comma is 22 and the text starts at 23.
            EXPECT_EQ(array.error().position, (TextPosition{1, static_cast<std::uint32_t>(BIG.size() + 3)}));
            continue;
        }
        // Whole numbers within 64 bits keep their kind; everything else is a float.
        if (root && !root->is_float()) {
            EXPECT_EQ(std::string_view(text).find_first_of(".eE"), std::string_view::npos);
            // In the present list only 9007199254740993 ends here. The same number written with .0
            // goes on as a float.
            continue;
        }
        // These are fatal because the lines below dereference all five results.
        ASSERT_TRUE(root) << root.error().to_string();
        ASSERT_TRUE(array) << array.error().to_string();
        ASSERT_TRUE(object) << object.error().to_string();
        ASSERT_TRUE(typed) << typed.error().to_string();
        ASSERT_TRUE(typed_beside) << typed_beside.error().to_string();
        EXPECT_TRUE(same(float_of(*root), *want)) << float_of(*root) << " vs " << *want;
        EXPECT_TRUE(same(float_of(array->as_array()[1]), *want));
        EXPECT_TRUE(same(float_of(object->as_object()[0].value), *want));
        EXPECT_TRUE(same(*typed, *want)) << *typed;
        EXPECT_TRUE(same(typed_beside->at(1), *want));
        // The value is moved out of root, so root must not be used after this line.
        auto from_value = read_value<double>(std::move(*root));
        ASSERT_TRUE(from_value);
        EXPECT_TRUE(same(*from_value, *want));

        // The error texts quote the number as read.
        const std::string quoted =
            "invalid type: floating point `" + shortest_float_text(*want) + "`, expected a string at line 1 column ";
        EXPECT_EQ(read_text<std::string>(text).error().to_string(), quoted + "1");
        // BIG comes first here and is the element that fails, so the message quotes it whatever
        // the text is. The next check swaps the two to have the text itself quoted at column 2.
        EXPECT_EQ(read_text<std::vector<std::string>>(beside).error().to_string(), "invalid type: floating point `1.8446744073709552e19`, expected a string at line 1 column 2");
        EXPECT_EQ(read_text<std::vector<std::string>>("[" + text + "," + std::string(BIG) + "]").error().to_string(),
                  quoted + "2");
    }
}

// Invalid texts whose numbers once made the second reader fail or read past the text.
TEST(JsonNumbers, InvalidTextsAroundNumbersAreRefused) {
    // Several of these numbers are accepted by the test above, so the refusal has to come from
    // what surrounds them: a trailing comma or a missing bracket. The strings that end in \xe2,
    // \xf0 or \xf0\x9f stop inside a UTF-8 sequence, and the last six break the number grammar or
    // its place in the array.
    const std::string refused[] = {
        "[1.000000000000001e-335,]",
        "{\"a\":1.0000000000000000000001e-340,}",
        "[0." + std::string(400, '0') + ",]",
        "[18446744073709551616,1.0000000000000000000001e-340,]",
        "[18446744073709551616,1e-99999999999999999999",
        "\"aaaaaaaaaaaaaaaaaaaa\xe2",
        "\"aaaaaaaaaaaaaaaaaaaa\xf0",
        "[18446744073709551616,\"\xf0\x9f",
        "[1.5.5]",
        "[-]",
        "[-01]",
        "[1e]",
        "[.5]",
        "[+1]",
    };
    for (const std::string& text : refused) {
        EXPECT_FALSE(parse(text).has_value()) << text;
        EXPECT_FALSE(is_well_formed(text)) << text;
        EXPECT_FALSE(read_text<Value>(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace nuv::json
