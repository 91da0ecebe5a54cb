/*
 * Orders two version strings: parse splits and validates each, then compare_versions goes through
 * the three numbers and after them the pre-release identifiers. Text after a plus is validated but
 * dropped, so it never affects the order. A string that does not parse makes the comparison fail
 * instead of being ranked.
 */
#include "cli/install/version.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nuv::cli {
namespace {

struct Version {
    std::uint64_t core[3]{};
    // Views into the text given to parse, which must outlive this Version.
    std::vector<std::string_view> pre;
};

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool identifier_ok(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    return true;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // The step past the end closes the last piece. Empty pieces are kept, so a..b gives three and
    // validation can refuse the middle one.
    for (std::size_t i = 0; i <= s.size(); ++i)
        if (i == s.size() || s[i] == sep) {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

std::optional<Version> parse(std::string_view text) {
    // The plus part is cut first because it may hold hyphens: in 1.0.0+a-b the hyphen starts no
    // pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto id : split(text.substr(plus + 1), '.'))
            if (!identifier_ok(id)) return std::nullopt;
        text = text.substr(0, plus);
    }
    Version v;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = split(text.substr(dash + 1), '.');
        for (auto id : v.pre)
            if (!identifier_ok(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
        text = text.substr(0, dash);
    }
    auto parts = split(text, '.');
    if (parts.size() != 3) return std::nullopt;
    for (int i = 0; i < 3; ++i) {
        auto p = parts[i];
        // Any number of 19 digits fits in 64 bits, so stoull cannot overflow.
        if (!all_digits(p) || (p.size() > 1 && p[0] == '0') || p.size() > 19) return std::nullopt;
        v.core[i] = std::stoull(std::string(p));
    }
    return v;
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) {
        // Without leading zeros the longer number is the larger: 9 ranks below 10, which a text
        // comparison would reverse. Nothing is converted, so length has no limit.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a <=> b;
    }
    if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
    return a <=> b;
}

}  // namespace

Result<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
    auto va = parse(a), vb = parse(b);
    if (!va || !vb) return fail("NUV 版本号无效");
    for (int i = 0; i < 3; ++i)
        if (va->core[i] != vb->core[i]) return va->core[i] <=> vb->core[i];
    // A version with pre-release identifiers ranks below the same version without.
    if (va->pre.empty() && vb->pre.empty()) return std::strong_ordering::equal;
    if (va->pre.empty()) return std::strong_ordering::greater;
    if (vb->pre.empty()) return std::strong_ordering::less;
    for (std::size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i)
        if (auto c = compare_identifiers(va->pre[i], vb->pre[i]); c != 0) return c;
    // The shared identifiers are all equal here, so the longer list ranks higher: 1.0.0-rc is
    // below 1.0.0-rc.1.
    return va->pre.size() <=> vb->pre.size();
}

}  // namespace nuv::cli
