/*
 * Turns the pictures a Markdown body refers to into an upload set and a body that points at them.
 * prepare_publish_images checks the arguments and the caller, then takes the distinct destinations
 * in turn: a digest found in "known" gives the name without loading, another https address is
 * downloaded, and a relative path is resolved below the publish folder and authorized before it is
 * read. Loaded bytes go through one `accept` step, which holds the limits. Edits are gathered in
 * the loop and applied after it, so a failing picture ends the call without a partial answer.
 */
#include "src/publishing/publish_images.hpp"

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <fmt/format.h>

#include "client/share/files.hpp"
#include "core/encoding.hpp"
#include "platform/paths.hpp"
#include "src/publishing/images.hpp"
#include "src/publishing/markdown_images.hpp"
#include "src/publishing/records.hpp"
#include "src/publishing/subscriptions.hpp"

namespace nuv::publishing {
namespace fs = std::filesystem;
namespace {

// Both limits count the distinct pictures loaded in one call, by raw bytes rather than by their
// longer Base64 text; names taken from "known" do not count.
constexpr std::size_t DOCUMENT_IMAGES_LIMIT = 16 * 1024 * 1024;
constexpr std::size_t DOCUMENT_IMAGES_COUNT = 500;

// A "%" without two hex digits after it stays as written, so this cannot fail: "a%20b" becomes "a
// b" and "50%" is unchanged. The result may hold a zero byte, which the caller tests for.
std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        int hi = 0, lo = 0;
        if (s[i] == '%' && i + 2 < s.size() && (hi = hex_digit(s[i + 1])) >= 0 &&
            (lo = hex_digit(s[i + 2])) >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The local rules: where a relative destination leads inside the publish folder, and that it may be published.
Result<fs::path> resolve_local_image(std::string_view destination, const fs::path& document, const fs::path& root) {
    if (!destination.empty() && (destination.front() == '/' || destination.front() == '\\'))
        return fail("请使用发布文件夹内的相对图片路径");
    if (destination.find_first_of(":\\") != std::string_view::npos) return fail("请使用发布文件夹内的相对图片路径");
    if (!document.is_absolute()) return fail("文档路径无效");
    // Resolved as a relative URL reference against the document: query and fragment are no part of the file.
    std::string_view reference = destination.substr(0, destination.find_first_of("?#"));
    // Decoded after the cut at "?" or "#" and before the folder check: "a%23b.png?x" names the
    // file "a#b.png", and "%2E%2E/" counts as a step up just like "../".
    std::string decoded = percent_decode(reference);
    if (decoded.find('\0') != std::string::npos) return fail("图片路径无效");
    const fs::path file = (document.parent_path() / decoded).lexically_normal();
    // An empty destination, or one such as "?x", leaves the document's folder with a trailing
    // separator and ends here.
    if (file.empty() || !file.has_filename()) return fail("图片路径无效");
    if (!platform::path_within(file, root)) return fail("图片超出发布目录");

    // Each step below the folder is looked at by itself, since a link in the middle would lead
    // elsewhere although the path's text stays inside. The publish folder itself is not tested:
    // the first check is on root plus one part.
    fs::path walked = root;
    for (const fs::path& part : file.lexically_relative(root)) {
        if (part.native().starts_with(".")) return fail("不能发布隐藏图片");
        walked /= part;
        std::error_code ec;
        auto st = fs::symlink_status(walked, ec);
        if (ec) return fail(client::io_error(ec));
        if (st.type() == fs::file_type::symlink) return fail("不能发布链接指向的文件");
    }
    std::string ext = file.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::set<std::string> EXTENSIONS = {".png", ".jpg", ".jpeg", ".gif", ".webp"};
    if (!EXTENSIONS.contains(ext)) return fail("图片格式不支持");
    std::error_code ec;
    auto st = fs::status(file, ec);
    if (ec) return fail(client::io_error(ec));
    if (st.type() != fs::file_type::regular) return fail("图片无效或超过 8 MiB");
    auto size = fs::file_size(file, ec);
    if (ec) return fail(client::io_error(ec));
    if (size > IMAGE_LIMIT) return fail("图片无效或超过 8 MiB");
    return file;
}

}  // namespace

Result<json::Value> prepare_publish_images(json::CommandArgs& args, const Caller& caller, const ChannelEnvironment& env) {
    auto root_text = NUV_TRY(json::string_command_arg(args, "root"));
    auto path_text = NUV_TRY(json::string_command_arg(args, "path"));
    auto code = json::string_command_arg(args, "code");
    if (!code) return fail(std::move(code.error()));
    auto body = json::string_command_arg(args, "body");
    if (!body) return fail(std::move(body.error()));
    auto known = args.get<std::map<std::string, std::string>>("known");
    if (!known) return fail(std::move(known.error()));

    const fs::path root = fs::path(root_text).lexically_normal();
    const fs::path document = fs::path(path_text).lexically_normal();
    if (!caller.is_main_window() || !platform::path_within(document, root)) return fail("发布目录无效");
    // The code goes into every rewritten address unescaped: it must be a site code, not Markdown.
    if (!is_channel_code(*code)) return fail("网站无效");

    auto client = build_image_fetch_client(env.fetch);
    if (!client) return fail(std::move(client.error()));

    PublishImages out;
    std::set<std::string> names;
    std::vector<Replacement> replacements;
    std::size_t total = 0;

    // Accepts a loaded picture and gives its name.
    auto accept = [&](std::string bytes) -> Result<std::string> {
        if (bytes.size() > IMAGE_LIMIT) return fail("图片格式不支持或超过 8 MiB");
        auto kind = NUV_TRY(check_image_bytes(bytes));
        if (kind == "avif") return fail("图片格式不支持或超过 8 MiB");
        std::string name = sha256_hex(bytes);
        // Returns before the totals are touched, so the same bytes under two destinations count
        // and are stored once. Four different pictures of 5 MiB make 20 MiB and fail at the
        // fourth.
        if (names.contains(name)) return name;
        total += bytes.size();
        if (total > DOCUMENT_IMAGES_LIMIT || names.size() >= DOCUMENT_IMAGES_COUNT)
            return fail("单篇文档的图片过多或超过 16 MiB");
        names.insert(name);
        out.images.emplace(name, base64_encode(bytes));
        return name;
    };

    for (const ImageOccurrences& entry : collect_markdown_images(*body)) {
        const std::string& destination = entry.destination;
        if (destination.starts_with("data:image/")) continue;
        const std::string digest = sha256_hex(destination);
        const bool https = destination.size() >= 8 && destination.starts_with("https://");
        std::string name;
        // Only https destinations are looked up; a local file is read on each call, as its content
        // can change under the same path.
        if (auto it = https ? known->find(digest) : known->end(); it != known->end()) {
            name = it->second;
        } else if (https) {
            auto url = NUV_TRY(client::parse_url(destination));
            auto fetched = download_public_image(**client, url);
            if (!fetched) return fail("无法下载正文图片，请检查图片链接和格式");
            auto accepted = NUV_TRY(accept(std::move(fetched->bytes)));
            name = std::move(accepted);
        } else {
            auto file = resolve_local_image(destination, document, root);
            if (!file) return fail(Error(fmt::format("无法读取图片 {}", destination), std::move(file.error())));
            if (!env.authorize_path) return fail("NUV 服务不可用");
            auto authorized = NUV_TRY(env.authorize_path(file->string()));
            // The file is read only when the answer repeats the very path that was asked for.
            if (!authorized.is_string() || authorized.as_string() != file->string())
                return fail("图片路径与授权路径不一致");
            auto bytes = NUV_TRY(read_file_limited(*file, IMAGE_LIMIT));
            auto accepted = NUV_TRY(accept(std::move(bytes)));
            name = std::move(accepted);
        }
        if (https) out.remote.emplace(digest, name);  // one entry per distinct destination
        const std::string text = fmt::format("({}/{}/media/{})", env.public_origin, *code, name);
        for (const ImageRange& r : entry.ranges) replacements.push_back({r.start, r.end, text});
    }

    // The ranges index the unchanged body and are grouped by destination, not in document order,
    // so no edit may be made before all are collected.
    out.body = apply_replacements(std::move(*body), std::move(replacements));
    return json::to_value(out);
}

}  // namespace nuv::publishing
