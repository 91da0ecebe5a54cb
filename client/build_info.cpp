/*
 * Parses and orders semantic versions, and decides whether a service build may work with this
 * client. An identity comes either from the client's own constants or from running the CLI and
 * reading its JSON output. Service checks go from the broadest mismatch to the narrowest:
 * protocol, channel, build id, then version order. Version comparison parses both texts strictly
 * before ranking them, so a malformed version becomes an error and not an arbitrary order. Apart
 * from the client's own identity, which is built once, the functions share no state.
 */
#include "client/build_info.hpp"

#include "client/text.hpp"
#include "protocol/json/path.hpp"

#include "platform/process/process.hpp"
#include "protocol/json/text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <vector>

#ifndef NUV_BUILD_ID
#define NUV_BUILD_ID "release-0000000000000000"
#endif

namespace nuv::client {
namespace {

constexpr std::string_view NO_VERSION = "NUV 服务未提供版本号，无法安全判断升级顺序。请更新 CLI 并重启服务。";

// Empty text is not numeric, so an empty version part is rejected before its first character is
// read.
bool is_numeric(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Keeps empty parts: "1..2" gives three parts and "" gives one empty part. The parser relies on
// this to refuse a trailing "-", "+" or dot.
std::vector<std::string> split_dots(std::string_view s) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        auto dot = s.find('.', start);
        parts.emplace_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion v;
    std::string_view rest = text;
    // Build metadata is cut off first because it may itself contain "-": in "1.0.0+a-b" the dash
    // must not start a pre-release.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        v.build = split_dots(rest.substr(plus + 1));
        rest = rest.substr(0, plus);
        for (auto id : v.build)
            if (id.empty() || id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                                  std::string_view::npos)
                return fail(fmt::format("invalid build metadata in version `{}`", text));
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        v.pre = split_dots(rest.substr(dash + 1));
        rest = rest.substr(0, dash);
        for (auto id : v.pre) {
            if (id.empty() || id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                                  std::string_view::npos)
                return fail(fmt::format("invalid pre-release identifier in version `{}`", text));
            // Only all-digit identifiers are held to this: "0" and "0a" pass, "01" fails. Build
            // metadata has no such rule.
            if (is_numeric(id) && id.size() > 1 && id[0] == '0')
                return fail(fmt::format("leading zero in pre-release identifier of version `{}`", text));
        }
    }
    const auto core = split_dots(rest);
    if (core.size() != 3) return fail(fmt::format("expected major.minor.patch in version `{}`", text));
    std::uint64_t* out[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        std::string_view part = core[i];
        if (!is_numeric(part)) return fail(fmt::format("invalid version number `{}` in `{}`", part, text));
        if (part.size() > 1 && part[0] == '0')
            return fail(fmt::format("leading zero in version number `{}` of `{}`", part, text));
        // The part is already known to be all digits, so the remaining failure is a value beyond
        // 64 bits, such as 18446744073709551616.
        auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), *out[i]);
        if (ec != std::errc()) return fail(fmt::format("version number `{}` of `{}` is too large", part, text));
    }
    return v;
}

namespace {

int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        bool an = is_numeric(a[i]), bn = is_numeric(b[i]);
        int c = 0;
        if (an && bn) {
            // Pre-release numbers carry no leading zeros, so the longer one is larger and equal
            // lengths compare as text: 9 ranks below 10. Nothing is converted, so no length can
            // overflow.
            c = a[i].size() != b[i].size() ? (a[i].size() < b[i].size() ? -1 : 1) : a[i].compare(b[i]);
        } else if (an != bn) {
            c = an ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
        } else {
            c = a[i].compare(b[i]);
        }
        if (c != 0) return c < 0 ? -1 : 1;
    }
    // When all shared identifiers match, the shorter list ranks lower: "alpha" comes before
    // "alpha.1".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

Ordering ordering_of(int c) { return c < 0 ? Ordering::Lower : c > 0 ? Ordering::Higher : Ordering::Equal; }

}  // namespace

const BuildInfo& client_build_info() {
    static const BuildInfo own{"1.0.1", NUV_BUILD_ID, "release", PROTOCOL_VERSION};
    return own;
}

Result<BuildInfo> read_cli_build_info(const std::filesystem::path& cli, std::chrono::milliseconds limit) {
    auto run = platform::run_hidden_captured(platform::Command{cli, {"--build-info"}, {}, {}}, limit);
    if (!run) return fail(Error(fmt::format("无法检查 NUV 服务构建：{}", cli.string()), run.error()));
    // A failing CLI's own error output goes into the message, made valid UTF-8 first.
    if (run->exit_code != 0) return fail(fmt::format("无法检查 NUV 服务构建：{}", utf8_lossy(run->err)));
    auto info = json::read_text<BuildInfo>(run->out);
    if (!info) return fail(Error("NUV 服务文件缺少构建身份，请重新构建", Error(info.error().to_string())));
    return *info;
}

Result<void> check_protocol(const BuildInfo& candidate, const BuildInfo& reference) {
    if (candidate.protocol_version != reference.protocol_version)
        return fail("NUV 服务协议不兼容，请升级桌面端和 CLI；现有服务未修改");
    if (candidate.channel != reference.channel)
        return fail(fmt::format("NUV 服务构建类型为 {}，当前客户端为 {}。请使用相同构建，或通过 NUV_DATA_DIR 隔离开发数据。",
                                candidate.channel, reference.channel));
    return {};
}

Result<void> check_service_build(const BuildInfo& candidate, const BuildInfo& reference) {
    NUV_TRY(check_protocol(candidate, reference));
    if (candidate.build_id == reference.build_id) return {};
    // Testing the candidate alone is enough, since check_protocol has already required equal
    // channels.
    if (candidate.channel != "release") return fail("NUV 服务文件与当前客户端构建不同，请使用同一批开发产物");
    if (!candidate.version || !reference.version) return fail(std::string(NO_VERSION));
    auto order = NUV_TRY(compare_versions(*candidate.version, *reference.version));
    if (order == Ordering::Lower)
        return fail(fmt::format("NUV 服务版本 {} 低于客户端要求的 {}，请升级 CLI；现有服务未修改", *candidate.version,
                                *reference.version));
    return {};
}

Result<std::string> require_service_version(const BuildInfo& info) {
    if (!info.version) return fail(std::string(NO_VERSION));
    return *info.version;
}

Result<Ordering> compare_versions(std::string_view a, std::string_view b) {
    auto va = parse_semantic_version(a);
    if (!va) return fail(Error("NUV 版本号无效", va.error()));
    auto vb = parse_semantic_version(b);
    if (!vb) return fail(Error("NUV 版本号无效", vb.error()));
    if (auto order = version_precedence(*va, *vb); order != Ordering::Equal) return order;
    // Build metadata only breaks ties, with an absent list lowest: 1.0.0 ranks below 1.0.0+1.
    return ordering_of(compare_identifiers(va->build, vb->build));
}

Ordering version_precedence(const SemanticVersion& a, const SemanticVersion& b) {
    for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
        if (x != y) return x < y ? Ordering::Lower : Ordering::Higher;
    // A release outranks its own pre-releases: 1.0.0-rc.1 is below 1.0.0. This must be settled
    // before the lists are compared, where an empty list would rank lowest.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? Ordering::Higher : Ordering::Lower;
    return ordering_of(compare_identifiers(a.pre, b.pre));
}

std::string SemanticVersion::text() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    auto join = [&out](char lead, const std::vector<std::string>& ids) {
        // An empty list adds nothing, not even its lead character.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            out += i == 0 ? lead : '.';
            out += ids[i];
        }
    };
    join('-', pre);
    join('+', build);
    return out;
}

}  // namespace nuv::client
