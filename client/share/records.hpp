#pragma once
// What the desktop exchanges with the share service: the endpoint and its hosts, the reply records, the local
// share settings record, the share code and the check of a download request.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/http/url.hpp"
#include "core/error.hpp"
#include "protocol/json/record.hpp"

namespace nuv::client {

// Where the share service lives. The built-in values name the maker's service; tests point them at a loopback
// stand-in (`connect_to` maps a host:port to another, `ca_file` adds a trusted certificate).
struct ShareService {
    std::string endpoint = "https://share.nuv.app/share";
    std::string share_host = "share.nuv.app";
    std::string storage_host = "nuv-share.oss-cn-hangzhou.aliyuncs.com";
    std::vector<std::string> connect_to;  // curl CONNECT_TO entries, "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT"
    std::string ca_file;
};
const ShareService& default_share_service();

struct UploadedShare {
    std::string code;
    std::string name;
    std::uint64_t size = 0;
    std::string expires_at;
};
constexpr auto json_describe(const UploadedShare*) {
    using U = UploadedShare;
    return json::record<U>("UploadedShare", json::field("code", &U::code), json::field("name", &U::name),
                           json::field("size", &U::size), json::field("expiresAt", &U::expires_at))
        .no_array_form();
}

struct DownloadRequest {
    std::string url;
    std::optional<std::map<std::string, std::string>> headers;  // null or absent: none
};
constexpr auto json_describe(const DownloadRequest*) {
    using D = DownloadRequest;
    return json::record<D>("DownloadRequest", json::field("url", &D::url),
                           json::field("headers", &D::headers))
        .no_array_form();
}

struct EncryptionInfo {
    std::string algorithm;
    std::string key;
};
constexpr auto json_describe(const EncryptionInfo*) {
    using E = EncryptionInfo;
    return json::record<E>("EncryptionInfo", json::field("algorithm", &E::algorithm), json::field("key", &E::key))
        .no_array_form();
}

struct DownloadInfo {
    std::string name;
    std::uint64_t size = 0;
    std::string sha256;
    DownloadRequest download;
    std::optional<EncryptionInfo> encryption;
};
constexpr auto json_describe(const DownloadInfo*) {
    using D = DownloadInfo;
    return json::record<D>("DownloadInfo", json::field("name", &D::name), json::field("size", &D::size),
                           json::field("sha256", &D::sha256), json::field("download", &D::download),
                           json::field("encryption", &D::encryption).skip_absent())
        .no_array_form();
}

struct ShareSettings {
    std::string directory;
    bool clipboard = true;
    friend bool operator==(const ShareSettings&, const ShareSettings&) = default;
};
constexpr auto json_describe(const ShareSettings*) {
    using S = ShareSettings;
    return json::record<S>("ShareSettings", json::field("directory", &S::directory),
                           json::field("clipboard", &S::clipboard));
}

// The 8-character share code found in `text`, or "请输入有效的 8 位分享码".
Result<std::string> parse_share_code(std::string_view text);

struct CheckedDownloadRequest {
    Url url;
    std::string url_text;
    std::map<std::string, std::string> headers;  // the four signed headers, lower-case names
};

// The download must point at the service's own store over HTTPS with exactly the four signed headers.
Result<CheckedDownloadRequest> check_share_download_request(DownloadRequest request,
                                                             const ShareService& service = default_share_service());

// No control bytes other than tab, no DEL.
bool valid_header_value(std::string_view value);

// The status table of the share endpoint.
std::string share_status_text(long status);

}  // namespace nuv::client
