#pragma once
// Pictures of published and subscribed documents: the image-fetch client (no proxy, public addresses only,
// plain https redirects, 12 seconds), the downloads with their 8 MiB limit and the picture check.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/http/client.hpp"
#include "client/http/url.hpp"
#include "core/encoding.hpp"
#include "core/error.hpp"

namespace nuv::publishing {

inline constexpr std::size_t IMAGE_LIMIT = 8 * 1024 * 1024;

// How the image-fetch client reaches the network. The defaults are the product's; tests point the client at
// loopback stand-ins.
struct ImageFetchSettings {
    bool public_only = true;
    std::vector<std::string> connect_to;  // curl CONNECT_TO entries
    std::string ca_file;                  // an extra trusted certificate bundle
    std::chrono::milliseconds total_timeout{12'000};
};

using ImageFetchClient = std::shared_ptr<const client::HttpClient>;
Result<ImageFetchClient> build_image_fetch_client(const ImageFetchSettings& settings = {});

// https, a host, no port other than the default, no user name or password.
bool is_plain_https_url(const client::Url& url);
// Follows at most four redirects, and only to plain https addresses.
bool image_redirect_policy(const client::Url& next, unsigned visited);

struct FetchedImage {
    std::string bytes;
    std::string kind;  // "png", "jpg", "gif", "webp" or "avif"
};
// A failed fetch; `http` marks a failure of the HTTP client itself (`status` set for a status error).
struct ImageFetchError {
    Error error;
    bool http = false;
    long status = 0;
};
using ImageFetch = std::expected<FetchedImage, ImageFetchError>;

// The address check ("图片地址无效"), then a GET on the client.
ImageFetch download_public_image(const client::HttpClient& client, const client::Url& url);
// Sends a prepared request: status rules, the 8 MiB limit, then the picture check.
ImageFetch fetch_remote_image(const client::HttpClient& client, client::HttpRequest request);

// The kind name of the picture, or why it is refused ("图片格式不支持", "图片尺寸异常", a decoder's text).
Result<std::string> check_image_bytes(std::string_view bytes);

// "404 Not Found" for a status failure, "连接失败" for another failure of the HTTP client, otherwise the
// error's message.
std::string image_failure_text(const ImageFetchError& failure);

// A file's bytes; reading stops once more than `limit` bytes are held.
Result<std::string> read_file_limited(const std::filesystem::path& path, std::size_t limit = SIZE_MAX);

}  // namespace nuv::publishing
