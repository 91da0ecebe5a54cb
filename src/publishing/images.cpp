/*
 * Downloads pictures and decides whether given bytes are an acceptable picture. Requests go
 * through the client built here, whose redirects pass image_redirect_policy; fetch_remote_image
 * sorts the response into a failure or a body and hands the body to check_image_bytes, which names
 * the kind from its leading bytes. Failures carry a flag and a status beside the message, and
 * image_failure_text uses these to pick the text to show. read_file_limited stands apart and loads
 * files from disk.
 */
#include "src/publishing/images.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include "client/share/files.hpp"
#include "core/encoding.hpp"
#include "src/imports/vips_library.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <cstring>

namespace nuv::publishing {
namespace {

std::string_view reason_phrase(long status) {
    switch (status) {
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

ImageFetchError plain_failure(std::string message) { return ImageFetchError{Error(std::move(message))}; }

ImageFetchError http_failure(const client::HttpError& e, const std::string& url) {
    // Answered before the general text is built, so this message carries no address. With `http`
    // set and status 0, image_failure_text still shows it as 连接失败.
    if (e.kind == client::HttpFailure::NotPublic) return ImageFetchError{Error(std::string(client::NOT_PUBLIC_TEXT)), true, 0};
    std::string what;
    switch (e.kind) {
        case client::HttpFailure::Timeout: what = "operation timed out"; break;
        case client::HttpFailure::BadRequest: what = "builder error"; break;
        default: what = "error sending request"; break;
    }
    std::string text = fmt::format("{} for url ({})", what, client::redact_url(url));
    if (!e.detail.empty() && e.detail != what) text += ": " + e.detail;
    return ImageFetchError{Error(std::move(text)), true, 0};
}

// The length test comes first, so a short buffer gives false and substr never gets a start beyond
// the end.
bool bytes_at(std::string_view b, std::size_t at, std::string_view sig) {
    return b.size() >= at + sig.size() && b.substr(at, sig.size()) == sig;
}

}  // namespace

Result<ImageFetchClient> build_image_fetch_client(const ImageFetchSettings& settings) {
    client::HttpClientOptions o;
    o.connect_timeout = settings.total_timeout;
    o.total_timeout = settings.total_timeout;
    o.proxy = std::nullopt;
    o.public_only = settings.public_only;
    o.connect_to = settings.connect_to;
    o.ca_file = settings.ca_file;
    o.redirects.max_follow = 4;
    o.redirects.follow = image_redirect_policy;
    return std::make_shared<const client::HttpClient>(std::move(o));
}

bool is_plain_https_url(const client::Url& url) {
    return url.scheme == "https" && !url.host.empty() && !url.port && !url.has_user && url.user.empty() &&
           !url.has_password;
}

bool image_redirect_policy(const client::Url& next, unsigned visited) {
    return visited < 5 && is_plain_https_url(next);
}

// fetch_remote_image does not check the address itself, so this test covers the first request; the
// redirect policy applies the same test to later hops.
ImageFetch download_public_image(const client::HttpClient& client, const client::Url& url) {
    if (!is_plain_https_url(url)) return std::unexpected(plain_failure("图片地址无效"));
    client::HttpRequest request;
    request.url = url.text();
    return fetch_remote_image(client, std::move(request));
}

ImageFetch fetch_remote_image(const client::HttpClient& client, client::HttpRequest request) {
    request.method = "GET";
    request.headers.insert(request.headers.begin(), client::Header{"Accept", "*/*"});
    request.max_body = IMAGE_LIMIT;
    // The body of an error response is not asked for: the status alone decides the failure.
    request.read_body_for = [](long status) { return status >= 200 && status <= 299; };
    // Copied now because the request is moved into send, and the failure texts still need the
    // address.
    const std::string url = request.url;
    auto response = client.send(std::move(request));
    if (!response) {
        // Kept apart from other client failures: `http` stays false, so image_failure_text gives
        // the size message, not 连接失败.
        if (response.error().kind == client::HttpFailure::BodyTooLarge)
            return std::unexpected(plain_failure("图片超过 8 MiB"));
        return std::unexpected(http_failure(response.error(), url));
    }
    const long status = response->status;
    if (status >= 400 && status <= 599) {
        std::string text = fmt::format("HTTP status {} error ({} {}) for url ({})", status < 500 ? "client" : "server",
                                       status, reason_phrase(status), client::redact_url(url));
        return std::unexpected(ImageFetchError{Error(std::move(text)), true, status});
    }
    if (status < 200 || status > 299) return std::unexpected(plain_failure("图片请求失败"));
    auto kind = check_image_bytes(response->body);
    if (!kind) return std::unexpected(ImageFetchError{std::move(kind.error())});
    return FetchedImage{std::move(response->body), std::move(*kind)};
}

Result<std::string> check_image_bytes(std::string_view b) {
    // An AVIF file opens with a four-byte box length, so its "ftyp" marker and brand start at byte
    // 4. This kind returns before a libvips loader is chosen.
    if (bytes_at(b, 4, "ftypavif") || bytes_at(b, 4, "ftypavis")) return std::string("avif");
    using Loader = decltype(imports::VipsLibrary::pngload_buffer);
    std::string kind;
    Loader imports::VipsLibrary::*load = nullptr;
    if (bytes_at(b, 0, "\x89PNG\r\n\x1a\n")) kind = "png", load = &imports::VipsLibrary::pngload_buffer;
    else if (bytes_at(b, 0, "\xff\xd8\xff")) kind = "jpg", load = &imports::VipsLibrary::jpegload_buffer;
    else if (bytes_at(b, 0, "GIF87a") || bytes_at(b, 0, "GIF89a")) kind = "gif", load = &imports::VipsLibrary::gifload_buffer;
    else if (bytes_at(b, 0, "RIFF") && bytes_at(b, 8, "WEBP")) kind = "webp", load = &imports::VipsLibrary::webpload_buffer;
    else return fail("图片格式不支持");
    // Fetched after the signature test, so unknown data is refused without needing libvips.
    const imports::VipsLibrary& vips = *NUV_TRY(imports::vips_library());
    // The loaders are lazy: this reads the header alone, no pixel is decoded.
    imports::Image image;
    // libvips does not copy the buffer, so `b` must stay alive while `image` is in use; the
    // trailing nullptr ends the loader's variable option list.
    if ((vips.*load)(const_cast<char*>(b.data()), b.size(), &image.p, nullptr) != 0 || image.p == nullptr)
        return fail(vips.failure("图片无法解码"));
    // A negative result becomes 0 and is refused like an empty size. The 64-bit product cannot
    // overflow for two int values: 8000 by 6000 gives exactly 48,000,000 and passes, 8001 by 6000
    // gives 48,006,000 and is refused.
    const auto width = static_cast<std::uint64_t>(std::max(0, vips.image_get_width(image.p)));
    const auto height = static_cast<std::uint64_t>(std::max(0, vips.image_get_height(image.p)));
    if (width == 0 || height == 0 || width * height > 48'000'000) return fail("图片尺寸异常");
    return kind;
}

std::string image_failure_text(const ImageFetchError& failure) {
    if (failure.http)
        return failure.status ? fmt::format("{} {}", failure.status, reason_phrase(failure.status)) : "连接失败";
    return failure.error.message();
}

Result<std::string> read_file_limited(const std::filesystem::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    // A stream does not promise to set errno, so EIO is used when it is 0.
    if (!in) return fail(client::io_error_from_errno(errno ? errno : EIO));
    std::string out;
    char buf[65536];
    // The last short read sets the fail bit, yet its bytes count, hence the gcount test. The
    // result is not trimmed to `limit`: with a limit of 100, a 70,000-byte file yields the 65,536
    // bytes of the first read.
    while ((in.read(buf, sizeof buf) || in.gcount() > 0) && out.size() <= limit)
        out.append(buf, static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return fail(client::io_error_from_errno(EIO));
    return out;
}

}  // namespace nuv::publishing
