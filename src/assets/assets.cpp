/*
 * Serves the application's pages and their resources from an in-memory table of Brotli-packed
 * records. A request path is percent-decoded, repaired to valid UTF-8 and normalised to a table
 * key; the record is then unpacked and given a content type and, for HTML, a content security
 * policy. The main route falls back to the start page for unknown paths, while the reader and
 * importer routes stay within one folder and answer 404. All lookups share one index, built on
 * first use and read-only afterwards, so no set-up call is needed.
 */
#include "src/assets/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "core/encoding.hpp"
#include "src/assets/table.hpp"
#include "src/config/policy.hpp"

namespace nuv::assets {

namespace {

// The static is initialised once, even when several threads make the first call. It stores
// pointers into ASSET_RECORDS rather than copies, and emplace keeps the first record if a path
// occurs twice.
const std::unordered_map<std::string_view, const AssetRecord*>& index() {
    static const auto map = [] {
        std::unordered_map<std::string_view, const AssetRecord*> m;
        m.reserve(ASSET_COUNT);
        for (std::size_t i = 0; i < ASSET_COUNT; ++i) m.emplace(ASSET_RECORDS[i].path, &ASSET_RECORDS[i]);
        return m;
    }();
    return map;
}

// Decodes in a single pass: "%41" gives 4 * 16 + 1 = 65, 'A', while "%2541" gives "%41" and is not
// decoded again. An escape that is cut short or has a non-hex digit stays as it was written, and
// '+' is not turned into a space.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Invalid UTF-8 sequences become U+FFFD, one for each maximal invalid part.
std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        // The smallest code point that needs n bytes. It catches overlong forms: E0 80 80 decodes
        // to 0, below 0x800, and is rejected. Lead bytes that match no range keep n at 0 and are
        // invalid at once.
        std::uint32_t min = 0;
        if (c < 0x80) n = 1;
        else if (c >= 0xc2 && c <= 0xdf) n = 2, min = 0x80;
        else if (c >= 0xe0 && c <= 0xef) n = 3, min = 0x800;
        else if (c >= 0xf0 && c <= 0xf4) n = 4, min = 0x10000;
        bool ok = n > 0 && i + n <= s.size();
        // The mask keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for two, three or
        // four bytes. E7 BB BF starts with 7, becomes 0x1FB and ends as 0x7EFF.
        std::uint32_t cp = n == 1 ? c : (c & (0xff >> (n + 1)));
        for (std::size_t k = 1; ok && k < n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80) ok = false;
            else cp = (cp << 6) | (d & 0x3f);
        }
        // F4 is a valid lead byte, yet F4 90 80 80 decodes to 0x110000, past the last code point;
        // surrogates are refused as well.
        if (ok && n > 1 && (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))) ok = false;
        if (ok) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            // Stepping over the bad byte keeps the loop moving, and decoding resumes at the next
            // byte that can start a character: E2 82 41 gives U+FFFD and then 'A'.
            ++i;
            while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) ++i;
        }
    }
    return out;
}

// Splits at either slash, drops empty components and puts '/' before the rest: "a//b\c/" becomes
// "/a/b/c", and an empty path becomes "/". "." and ".." are kept as ordinary names.
std::string key_of(std::string_view path) {
    std::string key;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) {
            key += '/';
            key.append(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return key.empty() ? std::string("/") : key;
}

}  // namespace

// Unpacks a fresh copy on every call; nothing is cached. An unknown key and a record that fails to
// unpack both give nullopt.
std::optional<std::string> find_asset(std::string_view key) {
    const auto& m = index();
    auto it = m.find(key);
    if (it == m.end()) return std::nullopt;
    const AssetRecord& r = *it->second;
    std::string out(r.size, '\0');
    // Goes in as the room in the buffer and comes back as the number of bytes written, so
    // comparing it with r.size afterwards also rejects output that is too short.
    std::size_t size = r.size;
    if (BrotliDecoderDecompress(r.packed_size, ASSET_BLOB + r.offset, &size,
                                reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        size != r.size)
        return std::nullopt;
    return out;
}

// Looks at the index alone, without unpacking, so find_asset can still fail for a key reported
// here.
bool has_asset(std::string_view key) { return index().contains(key); }

std::vector<std::string_view> asset_paths() {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < ASSET_COUNT; ++i) out.push_back(ASSET_RECORDS[i].path);
    return out;
}

// The shared script hashes come first, then those listed for this page. A key without an entry of
// its own still gets the shared ones.
std::vector<std::string_view> page_script_hashes(std::string_view key) {
    std::vector<std::string_view> out(SCRIPT_ASSET_HASHES.begin(), SCRIPT_ASSET_HASHES.end());
    for (const PageHashes& page : PAGE_HASHES)
        if (page.path == key) out.insert(out.end(), page.scripts.begin(), page.scripts.end());
    return out;
}

// The match is case-sensitive, so ".PNG" falls through to the generic type. Every entry has a
// single, leading dot, so at most one can match and their order does not matter.
std::string_view content_type_of(std::string_view key) {
    static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"}, {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
        {".gif", "image/gif"}, {".svg", "image/svg+xml"}, {".webp", "image/webp"}, {".ico", "image/x-icon"},
        {".woff2", "font/woff2"}, {".woff", "font/woff"}, {".ttf", "font/ttf"}, {".otf", "font/otf"},
        {".txt", "text/plain; charset=utf-8"}, {".md", "text/markdown; charset=utf-8"},
        {".wasm", "application/wasm"}, {".map", "application/json"},
    };
    for (const auto& [ext, type] : TYPES)
        if (key.ends_with(ext)) return type;
    return "application/octet-stream";
}

// "/docs/" becomes "docs" and is tried as "/docs", "/docs.html" and "/docs/index.html", the exact
// name first. "/" leaves an empty path and asks for index.html.
std::string resolve_request_key(std::string_view request_path) {
    std::string_view raw = request_path;
    if (raw.ends_with('/')) raw.remove_suffix(1);
    std::string path = utf8_lossy(percent_decode(raw));
    if (path.starts_with('/')) path.erase(0, 1);
    if (path.empty()) path = "index.html";
    for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
        std::string key = key_of(candidate);
        if (has_asset(key)) return key;
    }
    // The fallback is not looked up here; if the table lacks it, find_asset gives nullopt in
    // serve_asset.
    return "/index.html";
}

std::optional<shell::Asset> serve_asset(std::string_view request_path) {
    const std::string key = resolve_request_key(request_path);
    auto body = find_asset(key);
    if (!body) return std::nullopt;
    // The type follows the resolved key, not the request: "/docs" has no extension, but the page
    // found for it does.
    shell::Asset asset{std::move(*body), std::string(content_type_of(key)), {}};
    if (key.ends_with(".html")) asset.content_security_policy = config::page_policy(key, page_script_hashes(key));
    return asset;
}

namespace {

using PagePolicy = std::string (*)(std::string_view own_origin);

// Unlike resolve_request_key, this tries no other names and has no fallback. The folder must begin
// with '/' and not end with one, since key_of builds keys in that form and the prefix test below
// would otherwise refuse every request.
std::optional<shell::Asset> serve_folder_asset(std::string_view folder, PagePolicy policy, std::string_view request_path,
                                               std::string_view own_origin) {
    std::string path = utf8_lossy(percent_decode(request_path));
    if (path.starts_with('/')) path.erase(0, 1);
    if (path.empty()) path = "index.html";
    // Components are joined as they are: "." and ".." name no file of the table, so nothing outside the
    // folder is reached.
    const std::string key = key_of(std::string(folder) + "/" + path);
    // The prefix test needs something after the folder: a request for "///" normalises to the bare
    // folder name and is refused.
    if (!key.starts_with(std::string(folder) + "/") || !has_asset(key)) return std::nullopt;
    auto body = find_asset(key);
    if (!body) return std::nullopt;
    shell::Asset asset{std::move(*body), std::string(content_type_of(key)), {}};
    if (key.ends_with(".html")) asset.content_security_policy = policy(own_origin);
    return asset;
}

}  // namespace

std::optional<shell::Asset> serve_reader_asset(std::string_view request_path, std::string_view own_origin) {
    return serve_folder_asset(READER_FOLDER, config::reader_policy, request_path, own_origin);
}

std::optional<shell::Asset> serve_importer_asset(std::string_view request_path, std::string_view own_origin) {
    return serve_folder_asset(IMPORTER_FOLDER, config::importer_policy, request_path, own_origin);
}

namespace {

// "http://<host>" of a Host header that is a plain name or address with a port, else "".
std::string origin_of_host(std::optional<std::string_view> host) {
    if (!host || host->empty() || host->size() > 255) return {};
    for (char c : *host) {
        // The origin is handed to the page policy, and in such a policy a space or ';' would begin
        // a new source or directive. Brackets and colons are let through for hosts like
        // "[::1]:8080". The cast matters because isalnum is undefined for negative values.
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']'))
            return {};
    }
    return "http://" + std::string(*host);
}

using FolderServer = std::optional<shell::Asset> (*)(std::string_view request_path, std::string_view own_origin);

shell::SchemeResponse folder_scheme_response(const shell::SchemeRequest& request, FolderServer serve) {
    const std::string& method = request.method;
    if (method != "GET" && method != "HEAD") return shell::SchemeResponse{405, {{"Allow", "GET, HEAD"}}, {}};
    // A missing or refused Host header does not fail the request; the policy is then built with an
    // empty origin.
    auto asset = serve(request.path, origin_of_host(shell::find_header(request.headers, "Host")));
    if (!asset) return shell::SchemeResponse{404, {{"Content-Type", "text/plain; charset=utf-8"}}, "not found"};
    shell::SchemeResponse response{200, {{"Content-Type", asset->mime_type}}, {}};
    if (!asset->content_security_policy.empty())
        response.headers.emplace_back("Content-Security-Policy", asset->content_security_policy);
    // The length is taken before the body is moved out below, and it is set for HEAD too, which
    // reports the size GET would send but carries no body.
    response.headers.emplace_back("Content-Length", std::to_string(asset->body.size()));
    if (method == "GET") response.body = std::move(asset->body);
    return response;
}

}  // namespace

shell::SchemeResponse reader_scheme_response(const shell::SchemeRequest& request) {
    return folder_scheme_response(request, serve_reader_asset);
}

shell::SchemeResponse importer_scheme_response(const shell::SchemeRequest& request) {
    return folder_scheme_response(request, serve_importer_asset);
}

}  // namespace nuv::assets
