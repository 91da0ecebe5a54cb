#include "protocol/json/write.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace nuv::json {
namespace {

std::string string_text(std::string_view s) {
    std::string out;
    write_string(out, s);
    return out;
}

std::string double_text(double d) {
    std::string out;
    write_double(out, d);
    return out;
}

std::string float_text(float f) {
    std::string out;
    write_float(out, f);
    return out;
}

TEST(JsonWrite, StringsEscapeExactlyWhatMustBeEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"a\"b", R"("a\"b")"},
        {"a\\b", R"("a\\b")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\0", 1), R"("\u0000")"},
        {"\x01\x1f\x0b\x1b", R"("\u0001\u001f\u000b\u001b")"},
        {"\x7f", "\"\x7f\""},
        {"/", R"("/")"},
        {"中文 é", "\"中文 é\""},
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        // Long runs on both sides of an escape, so the block-wise scan meets it in every lane.
        {"0123456789abcdef\"0123456789abcdef", R"("0123456789abcdef\"0123456789abcdef")"},
        {"01234567\n", R"("01234567\n")"},
        {"0123456\\", R"("0123456\\")"},
        {"中文中文中文中文\x1f中文", "\"中文中文中文中文\\u001f中文\""},
    };
    for (const auto& [text, written] : cases) EXPECT_EQ(string_text(text), written);

    // Every control character, each at every place of a sixteen-byte block.
    for (int c = 0; c < 0x20; ++c) {
        std::string expected;
        switch (c) {
        case '\b': expected = "\\b"; break;
        case '\t': expected = "\\t"; break;
        case '\n': expected = "\\n"; break;
        case '\f': expected = "\\f"; break;
        case '\r': expected = "\\r"; break;
        default: {
            static constexpr char HEX[] = "0123456789abcdef";
            expected = std::string("\\u00") + HEX[c >> 4] + HEX[c & 0xF];
        }
        }
        for (int at = 0; at < 17; ++at) {
            const std::string text = std::string(static_cast<std::size_t>(at), 'x') + static_cast<char>(c) + "yyyyyyyyyyyyyyyy";
            EXPECT_EQ(string_text(text), "\"" + std::string(static_cast<std::size_t>(at), 'x') + expected + "yyyyyyyyyyyyyyyy\"");
            EXPECT_EQ(first_to_escape(text), static_cast<std::size_t>(at));
        }
    }
    // Every character from U+0020 to U+00FF stands for itself (as its UTF-8 bytes), except the quotation mark
    // and the backslash.
    for (int c = 0x20; c < 0x100; ++c) {
        if (c == '"' || c == '\\') continue;
        const std::string text = c < 0x80 ? std::string(1, static_cast<char>(c))
                                          : std::string{static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        EXPECT_EQ(string_text(text), "\"" + text + "\"") << c;
    }
    std::string appended = "x";
    write_string(appended, "y");
    EXPECT_EQ(appended, R"(x"y")");
}

TEST(JsonWrite, LongStringsAreWrittenAsShortOnesAre) {
    // Long strings are escaped a block at a time: escapes and characters on and across the blocks' edges
    // come out as a byte-by-byte escape gives them.
    auto by_byte = [](std::string_view text) {
        std::string out = "\"";
        for (unsigned char c : text) {
            if (c == '"' || c == '\\') out += {'\\', static_cast<char>(c)};
            else if (c == '\n') out += "\\n";
            else if (c < 0x20) out += fmt::format("\\u{:04x}", c);
            else out += static_cast<char>(c);
        }
        return out + "\"";
    };
    for (std::size_t size : {4095u, 4096u, 4097u, 8192u, 20000u}) {
        std::string text(size, 'a');
        for (std::size_t at : {std::size_t{0}, std::size_t{4094}, std::size_t{4095}, std::size_t{4096}, size - 1})
            if (at < size) text[at] = '"';
        if (size > 4100) text.replace(4094, 3, "中");  // a character across the first edge
        for (std::size_t at = 100; at < size; at += 997) text[at] = static_cast<char>(at % 2 ? '\n' : '\x01');
        std::string out = "[";
        write_string(out, text);
        EXPECT_EQ(out, "[" + by_byte(text)) << size;
        EXPECT_EQ(first_to_escape(std::string_view(text).substr(1, 99)), 99u);
        // and one that is not UTF-8 takes back all of itself
        text[size / 2] = '\xff';
        out = "[";
        EXPECT_THROW(write_string(out, text), WriteError);
        EXPECT_EQ(out, "[");
    }
}

// Each width of vectors the processor has, made the one in use in turn; the widest is restored after.
template <class F>
void for_each_vector_width(F&& f) {
    const detail::Vectors widest = detail::vectors();
    for (detail::Vectors v : {detail::Vectors::Baseline, detail::Vectors::Avx2, detail::Vectors::Avx512}) {
        if (!detail::use_vectors(v)) continue;
        SCOPED_TRACE(static_cast<int>(v));
        f();
    }
    detail::use_vectors(widest);
}

// The escape of one byte as the writer must give it.
std::string escape_of(unsigned char c) {
    switch (c) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case '\b': return "\\b";
        case '\t': return "\\t";
        case '\n': return "\\n";
        case '\f': return "\\f";
        case '\r': return "\\r";
        default: break;
    }
    if (c < 0x20) return fmt::format("\\u{:04x}", c);
    return std::string(1, static_cast<char>(c));
}

TEST(JsonWrite, EveryVectorWidthEscapesAtEveryPlace) {
    // Lengths on both sides of the 8-, 16-, 32- and 64-byte blocks, an escape at each place, plain bytes
    // (ASCII, or Chinese where the block has room) around it.
    const std::size_t lengths[] = {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 129};
    std::vector<unsigned char> escaped;
    for (int c = 0; c < 0x20; ++c) escaped.push_back(static_cast<unsigned char>(c));
    escaped.push_back('"');
    escaped.push_back('\\');
    for_each_vector_width([&] {
        for (std::size_t size : lengths) {
            for (std::size_t at = 0; at < size; ++at) {
                for (unsigned char c : escaped) {
                    std::string text(size, 'x');
                    text[at] = static_cast<char>(c);
                    if (size >= 8 && at >= 4) text.replace(0, 3, "中");  // and bytes above 0x7F before it
                    const std::string expected = "\"" + text.substr(0, at) + escape_of(c) + text.substr(at + 1) + "\"";
                    std::string out = "[";
                    write_string(out, text);
                    ASSERT_EQ(out, "[" + expected) << size << " " << at << " " << int(c);
                    ASSERT_EQ(first_to_escape(text), at);
                    ASSERT_EQ(string_size_bound(text), size + 2 + 5);
                    ASSERT_GE(string_size_bound(text), expected.size());
                    // The frame's lines escape pieces through the same scan.
                    std::string piece(6 * size, '\0');
                    piece.resize(static_cast<std::size_t>(put_escaped(piece.data(), text) - piece.data()));
                    ASSERT_EQ(piece, expected.substr(1, expected.size() - 2));
                }
            }
            // Nothing to escape: the whole text stands, and its bound is its size and quotes.
            const std::string plain(size, '\x7f');
            EXPECT_EQ(first_to_escape(plain), size);
            EXPECT_EQ(string_size_bound(plain), size + 2);
            std::string out;
            write_string(out, plain);
            EXPECT_EQ(out, "\"" + plain + "\"");
        }
        // Every escape at once: the bound is exact for the controls written as \u00xx.
        const std::string controls(40, '\x01');
        std::string out;
        write_string(out, controls);
        EXPECT_EQ(out.size(), string_size_bound(controls));
    });
}

TEST(JsonWrite, EveryVectorWidthFindsTextThatIsNotUtf8AtEveryPlace) {
    // A bad byte, a lone continuation, a cut sequence and a surrogate at each place of texts around the blocks.
    const std::string faults[] = {"\xff", "\x80", "\xe4\xb8", "\xed\xa0\x80", "\xc0\xaf"};
    for_each_vector_width([&] {
        for (std::size_t size : {15u, 16u, 17u, 31u, 32u, 33u, 64u}) {
            for (std::size_t at = 0; at < size; ++at) {
                for (const std::string& fault : faults) {
                    std::string text(size, 'a');
                    text.replace(at, std::min(fault.size(), size - at), fault.substr(0, size - at));
                    const bool cut = at + fault.size() > size;  // a cut lead byte is a fault as well
                    (void)cut;
                    std::string out = "[";
                    ASSERT_THROW(write_string(out, text), WriteError) << size << " " << at;
                    ASSERT_EQ(out, "[");
                    // Inside a whole write, among strings that are checked together: the same error text,
                    // with the offset of the byte in the written text.
                    const Value v(Array{"中文", Value(Object{{"k", text}}), "后"});
                    const auto written = try_to_text(v);
                    ASSERT_FALSE(written.has_value());
                    const std::size_t offset = std::string_view(R"(["中文",{"k":")").size() + at;
                    ASSERT_EQ(std::string(written.error().what()),
                              fmt::format("cannot write JSON: a string is not UTF-8 (byte 0x{:02x} at offset {} of "
                                          "the text)",
                                          static_cast<unsigned char>(text[at]), offset));
                }
            }
        }
    });
    // U+2028 and U+2029 are written as they stand, like every other character above U+001F.
    std::string out;
    write_string(out, "a\u2028b\u2029");
    EXPECT_EQ(out, "\"a\u2028b\u2029\"");
}

TEST(JsonWrite, LongWritesCheckTheirStringsTogether) {
    // Many strings with Chinese text, so the check runs over several stretches; a fault far into the text
    // fails the whole write with its own offset, and nothing stays behind.
    Array items;
    std::string expected = "[";
    for (int i = 0; i < 4000; ++i) {
        const std::string s = fmt::format("第{}项 item {}", i, i);
        items.emplace_back(s);
        if (i > 0) expected += ',';
        expected += "\"" + s + "\"";
        if (i % 100 == 0) {
            items.emplace_back(std::string(30000, 'a'));  // a plain stretch between them
            expected += ",\"" + std::string(30000, 'a') + "\"";
        }
    }
    expected += ']';
    Value v(std::move(items));
    EXPECT_EQ(to_text(v), expected);
    for (std::size_t at : {std::size_t{5}, std::size_t{2000}, std::size_t{3999}}) {
        Value bad = v;
        std::string& s = bad.as_array()[at].as_string();
        s.back() = '\xe4';
        std::string out = "kept";
        try {
            write_value(out, bad);
            ADD_FAILURE() << at;
        } catch (const WriteError& e) {
            const std::string good = to_text(Value(Array(v.as_array().begin(), v.as_array().begin() + static_cast<std::ptrdiff_t>(at))));
            const std::size_t offset = good.size() + s.size();  // `[` or `,`, the quote and the text before
            EXPECT_EQ(std::string(e.what()),
                      fmt::format("cannot write JSON: a string is not UTF-8 (byte 0xe4 at offset {} of the text)", offset));
        }
        EXPECT_EQ(out, "kept");
    }
}

TEST(JsonWrite, SizeBoundsHoldWhatIsWritten) {
    const std::pair<std::uint64_t, std::size_t> uints[] = {
        {0, 1}, {9, 1}, {10, 2}, {99, 2}, {100, 3}, {999999, 6}, {1000000, 7}, {(1ULL << 63) - 1, 19},
        {9999999999999999999ULL, 19}, {10000000000000000000ULL, 20}, {UINT64_MAX, 20}};
    for (const auto& [n, size] : uints) {
        EXPECT_EQ(uint_size(n), size) << n;
        std::string out;
        write_uint(out, n);
        EXPECT_EQ(out.size(), size);
    }
    for (std::int64_t n : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{-10}, std::int64_t{42}, INT64_MIN, INT64_MAX}) {
        std::string out;
        write_int(out, n);
        EXPECT_EQ(int_size(n), out.size()) << n;
    }
    for (double d : {-1.2345678901234567e-5, -0.0000123456789012345, -1.7976931348623157e308, -5e-324,
                     -123456789012345.67, 1e16}) {
        std::string out;
        write_double(out, d);
        EXPECT_LE(out.size(), DOUBLE_SIZE_BOUND) << out;
    }
    // Estimates are exact for small values of plain text (a float counts as the most it can take) and near
    // for long lists, of which they look at a few elements.
    Value v;
    v.push("k", Array{Value(), true, false, Value(-2), Value("s"), Value(Array{}), Value(Object{})});
    v.push("中", Object{{"k", UINT64_MAX}});
    for (const Value& x : {v, Value(), Value(Array{}), Value(Object{}), Value(""), Value(Array{1, 2, 3})})
        EXPECT_EQ(value_size_estimate(x), to_text(x).size()) << to_text(x);
    EXPECT_EQ(value_size_estimate(Value(2.5)), DOUBLE_SIZE_BOUND);
    Array hits;
    for (int i = 0; i < 5000; ++i) hits.emplace_back(Object{{"name", std::string(static_cast<std::size_t>(i % 97), 'n')}, {"rank", i}});
    const Value list(std::move(hits));
    const auto written = static_cast<double>(to_text(list).size());
    EXPECT_NEAR(static_cast<double>(value_size_estimate(list)), written, written / 8);
}

TEST(JsonWrite, IntegersArePlainDecimal) {
    std::string out;
    write_uint(out, 0);
    out += ' ';
    write_uint(out, std::numeric_limits<std::uint64_t>::max());
    out += ' ';
    write_int(out, -1);
    out += ' ';
    write_int(out, std::numeric_limits<std::int64_t>::min());
    out += ' ';
    write_int(out, 42);
    EXPECT_EQ(out, "0 18446744073709551615 -1 -9223372036854775808 42");
}

TEST(JsonWrite, DoublesTakeTheirShortestForm) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {-1.0, "-1.0"},
        {0.1, "0.1"},
        {12.34, "12.34"},
        {100.0, "100.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {1234567890123456.0, "1234567890123456.0"},
        {12345678901234567.0, "1.2345678901234568e16"},
        {123456789012345678.0, "1.2345678901234568e17"},
        {1e21, "1e21"},
        {1.234e33, "1.234e33"},
        {123456.789, "123456.789"},
        {0.001234, "0.001234"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {0.000012, "0.000012"},
        {0.000001, "1e-6"},
        {0.0000012, "1.2e-6"},
        {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {-2.5e-10, "-2.5e-10"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [d, text] : cases) EXPECT_EQ(double_text(d), text) << text;
}

TEST(JsonWrite, FloatsTakeTheFloatsOwnShortestForm) {
    const std::pair<float, const char*> cases[] = {
        {0.1f, "0.1"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {1.0f, "1.0"},
        {0.7f, "0.7"},
        {16777216.0f, "16777216.0"},
        {1e12f, "1000000000000.0"},
        {1e13f, "1e13"},
        {1e14f, "1e14"},
        {1.5e13f, "1.5e13"},
        {123456.79f, "123456.79"},
        {0.00001f, "0.00001"},
        {0.000001f, "0.000001"},
        {1e-7f, "1e-7"},
        {3.4028235e38f, "3.4028235e38"},
        {1e-45f, "1e-45"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& [f, text] : cases) EXPECT_EQ(float_text(f), text) << text;
}

TEST(JsonWrite, ValuesAreCompactWithMembersInTheOrderHeld) {
    Value v;
    v.push("z", 1);
    v.push("a", Array{Value(), true, false, Value(-2), Value(2.5), Value("s"), Value(Array{}), Value(Object{})});
    v.push("z", Object{{"k", UINT64_MAX}});
    v.push("f", 3.0);
    EXPECT_EQ(to_text(v), R"({"z":1,"a":[null,true,false,-2,2.5,"s",[],{}],"z":{"k":18446744073709551615},"f":3.0})");
    EXPECT_EQ(to_text(Value()), "null");
    EXPECT_EQ(to_text(Value(std::nan(""))), "null");

    std::string out = "prefix:";
    write_value(out, Value(Array{1, 2}));
    EXPECT_EQ(out, "prefix:[1,2]");
}

TEST(JsonWrite, DeepValuesDoNotExhaustTheStack) {
    Value deep = 1;
    for (int i = 0; i < 100000; ++i) {
        Array outer;
        outer.push_back(std::move(deep));
        deep = Value(std::move(outer));
    }
    const std::string text = to_text(deep);
    EXPECT_EQ(text.size(), 200001u);
    EXPECT_EQ(text.substr(0, 3), "[[[");
    // Release it iteratively as well.
    while (deep.is_array()) {
        Value inner = std::move(deep.as_array()[0]);
        deep = std::move(inner);
    }
}

TEST(JsonWrite, TextThatIsNotUtf8FailsTheWrite) {
    const std::string bad[] = {"\xff", "a\x80", "\xc0\xaf", "\xc1\xbf", "\xe0\x80\xaf", "\xed\xa0\x80",
                               "\xe2\x82", "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80",
                               "long enough to fill a word \xe2\x82 then more"};
    for (const std::string& text : bad) {
        SCOPED_TRACE(text);
        std::string out = "[";
        EXPECT_THROW(write_string(out, text), WriteError);
        EXPECT_EQ(out, "[");  // nothing of the string is left behind
        const Value values[] = {Value(text), Value(Object{{text, 1}}), Value(Array{Value(Object{{"k", text}})})};
        for (const Value& v : values) {
            auto written = try_to_text(v);
            ASSERT_FALSE(written.has_value());
            EXPECT_NE(std::string(written.error().what()).find("is not UTF-8"), std::string::npos);
        }
    }
    auto good = try_to_text(Value(Object{{"中\u00e9\U0001F600", "\u007f\u0080\U0010FFFF"}}));
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(*good, "{\"中\u00e9\U0001F600\":\"\u007f\u0080\U0010FFFF\"}");
    EXPECT_EQ(std::string(try_to_text(Value(Array{"ok", "ab\xff"})).error().what()),
              "cannot write JSON: a string is not UTF-8 (byte 0xff at offset 9 of the text)");
    // A whole write takes back all it wrote.
    std::string out = "kept";
    EXPECT_THROW(write_value(out, Value(Array{"ok", "\xff"})), WriteError);
    EXPECT_EQ(out, "kept");
}

TEST(JsonWrite, DeepBuiltValuesCopyAndDestroyWithoutRecursion) {
    Value deep = "leaf";
    for (int i = 0; i < 1000000; ++i) {
        Value outer;
        if (i % 2 == 0) {
            outer.push(std::move(deep)).set_offset(static_cast<std::uint32_t>(i));
            outer.push(Value(i));
        } else {
            outer.push("k", std::move(deep));
            outer.push("n", Value(i));
        }
        deep = std::move(outer);
    }
    Value copy = deep;
    EXPECT_EQ(to_text(copy), to_text(deep));
    EXPECT_EQ(copy.as_object()[0].value.as_array()[0].offset(), 999998u);
    Value assigned;
    assigned = copy;
    EXPECT_EQ(to_text(assigned).size(), to_text(deep).size());
}

}  // namespace
}  // namespace nuv::json
