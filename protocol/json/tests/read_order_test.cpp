// The typed reader's shortcuts: members matched expected-next-first, the tree's numbers read in place, and the
// scan for -0 that sends a text to the exact reader. Each must give what the plain reading gives.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/json/record.hpp"
#include "protocol/json/text.hpp"

namespace order {

using namespace nuv;

// Names of equal lengths and names that are prefixes of others, so a match must compare the whole name.
struct Member {
    std::string ab;
    std::string ba;
    std::uint64_t a = 0;
    std::int64_t abc = 0;
    double b = 0;
    std::vector<std::uint64_t> list;
    friend bool operator==(const Member&, const Member&) = default;
};
constexpr auto json_describe(const Member*) {
    using M = Member;
    return json::record<M>("Member", json::field("ab", &M::ab), json::field("ba", &M::ba), json::field("a", &M::a),
                           json::field("abc", &M::abc), json::field("b", &M::b), json::field("list", &M::list))
        .deny_unknown_fields();
}

std::string error_of(std::string_view text) {
    auto r = json::read_text<Member>(text);
    return r ? std::string("(read)") : r.error().to_string();
}

}  // namespace order

namespace {

using namespace nuv;
using order::Member;

TEST(ReadOrder, EveryOrderOfTheMembersReadsTheSame) {
    const std::array<std::string, 6> members = {R"("ab":"x\"y")", R"("ba":"中文")", R"("a":18446744073709551615)",
                                                R"("abc":-9223372036854775808)", R"("b":-2.5e-3)", R"("list":[0,1,2])"};
    const Member expected{"x\"y", "中文", std::numeric_limits<std::uint64_t>::max(),
                          std::numeric_limits<std::int64_t>::min(), -2.5e-3, {0, 1, 2}};
    std::array<std::size_t, 6> order = {0, 1, 2, 3, 4, 5};
    int orders = 0;
    do {
        std::string text = "{";
        for (std::size_t i : order) text += (text.size() > 1 ? "," : "") + members[i];
        text += "}";
        auto r = json::read_text<Member>(text);
        ASSERT_TRUE(r) << text << ": " << r.error().to_string();
        EXPECT_EQ(*r, expected) << text;
        ++orders;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(orders, 720);
}

TEST(ReadOrder, RepeatedAndUnknownMembersAreRefusedWhereverTheyStand) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        // A repeat of the member just read, of the one expected next, and of one read long before.
        {R"({"ab":"x","ab":"y","ba":"","a":1,"abc":2,"b":3,"list":[]})", "duplicate field `ab` at line 1 column 16"},
        {R"({"ab":"x","ba":"","ba":"","a":1,"abc":2,"b":3,"list":[]})", "duplicate field `ba` at line 1 column 24"},
        {R"({"ab":"x","ba":"","a":1,"abc":2,"b":3,"list":[],"ab":"z"})", "duplicate field `ab` at line 1 column 54"},
        {R"({"b":3,"abc":2,"a":1,"ba":"","ab":"x","list":[],"b":4})", "duplicate field `b` at line 1 column 53"},
        // Unknown names that share a length or a beginning with a field's.
        {R"({"ab":"x","bb":"","a":1,"abc":2,"b":3,"list":[]})",
         "unknown field `bb`, expected one of `ab`, `ba`, `a`, `abc`, `b`, `list` at line 1 column 16"},
        {R"({"ab":"x","ba":"","a":1,"abcd":2,"b":3,"list":[]})",
         "unknown field `abcd`, expected one of `ab`, `ba`, `a`, `abc`, `b`, `list` at line 1 column 32"},
        {R"({"AB":"x"})", "unknown field `AB`, expected one of `ab`, `ba`, `a`, `abc`, `b`, `list` at line 1 column 7"},
        // An empty name is passed over: it stands for "no enclosing tag" to the unknown-member check.
        {R"({"":"x"})", "missing field `ab` at line 1 column 1"},
        // An escaped name is the name it stands for.
        {R"({"\u0061b":"x","ab":"y"})", "duplicate field `ab` at line 1 column 21"},
        // Missing members after members out of order.
        {R"({"list":[],"b":1,"ab":"x"})", "missing field `ba` at line 1 column 1"},
        // Numbers at and past their limits.
        {R"({"ab":"","ba":"","a":18446744073709551616,"abc":0,"b":0,"list":[]})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 22"},
        {R"({"ab":"","ba":"","a":-1,"abc":0,"b":0,"list":[]})",
         "invalid value: integer `-1`, expected u64 at line 1 column 22"},
        {R"({"ab":"","ba":"","a":0,"abc":9223372036854775808,"b":0,"list":[]})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 30"},
        {R"({"ab":"","ba":"","a":0,"abc":1.0,"b":0,"list":[]})",
         "invalid type: floating point `1.0`, expected i64 at line 1 column 30"},
        {R"({"ab":"","ba":"","a":-0,"abc":0,"b":0,"list":[]})",
         "invalid type: floating point `-0.0`, expected u64 at line 1 column 22"},
    };
    for (const Case& c : cases) EXPECT_EQ(order::error_of(c.text), c.error) << c.text;
}

TEST(ReadOrder, MinusZeroIsFoundAtEveryPlaceOfTheScan) {
    // The scan looks at sixteen places at a time: a -0 ends a number at every offset and at the very end, and a
    // -0 that goes on (-01, -0.5, -0e1, inside a name) does not count.
    for (std::size_t pad = 0; pad < 40; ++pad) {
        const std::string spaces(pad, ' ');
        for (const char* end : {",", "]", "}", " ", "\n", "\r", "\t", ""}) {
            const std::string text = spaces + "-0" + end;
            EXPECT_TRUE(json::detail::may_hold_negative_zero(text)) << pad << " [" << text << "]";
        }
        for (const char* other : {"-01", "-0.5", "-0e1", "-0x", "-", "0", "- 0", "--", "-1"}) {
            const std::string text = spaces + other;
            EXPECT_FALSE(json::detail::may_hold_negative_zero(text)) << pad << " [" << text << "]";
        }
        // Read through: the -0 gives a float -0.0 wherever it stands.
        const std::string doc = "[" + spaces + "1,2.5,-0]";
        auto r = json::read_text<std::vector<double>>(doc);
        ASSERT_TRUE(r) << doc;
        ASSERT_EQ(r->size(), 3u);
        EXPECT_TRUE(std::signbit((*r)[2])) << doc;
        EXPECT_EQ(json::read_text<std::vector<std::int64_t>>(doc).error().to_string().substr(0, 29),
                  "invalid type: floating point ")
            << doc;
    }
}

}  // namespace
