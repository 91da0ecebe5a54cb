/*
 * Turns pasted text into a share code, and the download request of a share reply into one that is
 * ready to send. Both checks stop at the first broken rule with a text for the user, and on
 * success hand back a new, normalised value: an upper-case code, or a parsed URL with lower-case
 * header names. The built-in service record is the one piece of shared state, constant and created
 * on first use.
 */
#include "client/share/records.hpp"

#include <algorithm>
#include <cctype>

namespace nuv::client {

const ShareService& default_share_service() {
    static const ShareService service;
    return service;
}

// Upper-casing comes first, so one spelling of the Latin label and of the prefix is enough. "share
// code: nuv-abcd2345." loses its label, then "NUV-", stops at the full stop and gives "ABCD2345".
Result<std::string> parse_share_code(std::string_view input) {
    auto refuse = [] { return fail("请输入有效的 8 位分享码"); };
    std::string text(trim_unicode_white_space(input));
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::string_view rest = text;
    for (std::string_view label : {std::string_view("分享码："), std::string_view("分享码:"),
                                   std::string_view("SHARE CODE:")}) {
        if (rest.starts_with(label)) {
            rest = trim_unicode_white_space(rest.substr(label.size()));
            break;
        }
    }
    auto words = split_white_space(rest, "");
    std::string_view run = words.empty() || !rest.starts_with(words.front()) ? std::string_view() : words.front();
    if (run.size() >= 4 && run.starts_with("NUV-")) run.remove_prefix(4);
    std::size_t n = 0;
    // isalnum depends on the locale, so the second test keeps the run to ASCII. A ninth letter or
    // digit is counted too, which makes a longer word fail the length test instead of being cut to
    // eight.
    while (n < run.size() && std::isalnum(static_cast<unsigned char>(run[n])) && static_cast<unsigned char>(run[n]) < 0x80)
        ++n;
    run = run.substr(0, n);
    constexpr std::string_view ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    if (run.size() != 8) return refuse();
    for (char c : run)
        if (ALPHABET.find(c) == std::string_view::npos) return refuse();
    return std::string(run);
}

namespace {

bool valid_header_name(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        bool token = std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
        if (!token || c >= 0x80) return false;
    }
    return true;
}

}  // namespace

bool valid_header_value(std::string_view value) {
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

Result<CheckedDownloadRequest> check_share_download_request(DownloadRequest request, const ShareService& service) {
    auto bad_url = [] { return fail("分享下载地址无效"); };
    auto url = parse_url(request.url);
    if (!url) return bad_url();
    if (url->scheme != "https") return bad_url();
    if (url->host.empty() || (url->host != service.storage_host && url->host != service.share_host)) return bad_url();
    if ((url->has_user && !url->user.empty()) || url->has_password) return bad_url();
    if (url->port) return bad_url();
    if (url->query || url->fragment) return bad_url();
    // In "/shares/package.zip" one slash ends the prefix and also starts the suffix tested next.
    if (!url->path.starts_with("/shares/") && url->path != "/shares/package.zip") return bad_url();
    if (!url->path.ends_with("/package.zip") || url->path.size() < std::string_view("/shares/package.zip").size())
        return bad_url();
    static constexpr std::string_view SIGNED[] = {"authorization", "x-oss-date", "x-oss-content-sha256",
                                                  "x-oss-security-token"};
    CheckedDownloadRequest out;
    for (auto& [name, value] : request.headers.value_or(std::map<std::string, std::string>{})) {  // the map keeps ascending byte order of the names
        std::string lower = name;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (std::find(std::begin(SIGNED), std::end(SIGNED), lower) == std::end(SIGNED))
            return fail("分享下载请求头无效");
        if (!valid_header_name(name) || !valid_header_value(value)) return fail("分享下载请求头无效");
        // Keys are lower case, so "Authorization" beside "authorization" is a duplicate. With
        // unknown names and repeats refused, a count of four below proves that each signed header
        // is present.
        if (!out.headers.emplace(lower, std::move(value)).second) return fail("分享下载请求头重复");
    }
    if (out.headers.size() != 4) return fail("分享下载请求头不完整");
    // Take the text before the URL is moved from.
    out.url_text = url->text();
    out.url = std::move(*url);
    return out;
}

// A status without its own line gets the general text, so a caller with a special meaning for one,
// such as 403 on cancel, must test it first.
std::string share_status_text(long status) {
    switch (status) {
        case 404: return "分享不可用或已过期";
        case 413: return "分享文件不能超过 50 MB";
        case 429: return "请求过于频繁，请稍后重试";
        default: return "分享服务请求失败，请稍后重试";
    }
}

}  // namespace nuv::client
