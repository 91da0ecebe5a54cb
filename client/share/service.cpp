/*
 * Runs the upload, lookup, download and cancel exchanges over an HttpClient passed in by the
 * caller. Each one builds a request with its own body limits or handling, sends it, and turns
 * transport failures and unwanted statuses into texts for the user. The results chain together:
 * lookup gives a DownloadInfo, its download request must become a CheckedDownloadRequest, and
 * download_package then takes both. Cancelling needs the request id and request key that were sent
 * with the upload. No state is kept between calls.
 */
#include "client/share/service.hpp"

#include "core/encoding.hpp"
#include "protocol/json/text.hpp"

namespace nuv::client {

HttpRequest share_service_request(const ShareService& service, std::string method,
                                  const std::vector<std::pair<std::string, std::string>>& query) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = service.endpoint;
    // The endpoint must not carry a query of its own, since "?" is added here. Values are encoded
    // at this point, so callers pass them raw.
    if (!query.empty()) r.url += "?" + form_urlencode(query);
    return r;
}

Result<UploadedShare> upload_package(const HttpClient& client, const ShareService& service,
                                     const PreparedShare& share,
                                     std::shared_ptr<const std::vector<std::uint8_t>> package,
                                     std::function<void(const Progress&)> on_progress,
                                     const std::atomic<bool>* cancel) {
    HttpRequest r = share_service_request(service, "POST");
    r.headers = {{"X-Share-Request-Key", share.request_key},
                 {"X-Share-Encryption-Key", encode_share_key(share.encryption_key)}};
    r.form = {form_text("requestId", share.id), form_text("name", share.name),
              form_file("file", std::move(package), "package.enc", "application/octet-stream")};
    r.max_body = 1 << 20;
    // Replies outside 2xx are reported from the status alone, so their bodies are not wanted.
    r.read_body_for = [](long status) { return status >= 200 && status <= 299; };
    r.on_progress = std::move(on_progress);
    r.cancel = cancel;
    auto reply = client.send(std::move(r));
    if (!reply) {
        if (reply.error().kind == HttpFailure::BodyTooLarge)
            return fail(Error("分享服务返回无效数据", Error("the reply is too large")));
        return fail("上传失败，请检查网络后重试");
    }
    if (reply->status < 200 || reply->status > 299) return fail(share_status_text(reply->status));
    // The blank test must come first: for an empty or all-space body the search gives npos, which
    // cannot be used as an index. A reply that starts with anything but "{", such as an array, is
    // refused before parsing.
    if (reply->body.find_first_not_of(" \t\r\n") == std::string::npos || reply->body[reply->body.find_first_not_of(" \t\r\n")] != '{')
        return fail(Error("分享服务返回无效数据", Error("expected a JSON object")));
    auto uploaded = json::read_text<UploadedShare>(reply->body);
    if (!uploaded) return fail(Error("分享服务返回无效数据", Error(uploaded.error().to_string())));
    return std::move(*uploaded);
}

Result<DownloadInfo> lookup_share(const HttpClient& client, const ShareService& service, const std::string& code) {
    HttpRequest r = share_service_request(service, "GET", {{"code", code}});
    r.max_body = 32768;
    // Exactly 200 is accepted here, unlike the 2xx range of upload and download; a 204 ends in the
    // general failure text.
    r.read_body_for = [](long status) { return status == 200; };
    auto reply = client.send(std::move(r));
    if (!reply) {
        switch (reply.error().kind) {
            case HttpFailure::BodyTooLarge: return fail("分享信息过大");
            case HttpFailure::Transfer: return fail("读取分享信息失败");
            default: return fail("无法连接分享服务");
        }
    }
    if (reply->status != 200) return fail(share_status_text(reply->status));
    auto info = json::read_text<DownloadInfo>(reply->body);
    if (!info) return fail("分享信息无效");
    return std::move(*info);
}

Result<Bytes> download_package(const HttpClient& client, const CheckedDownloadRequest& request,
                               const DownloadInfo& info, const std::atomic<bool>* cancel) {
    HttpRequest r;
    // The checked text is sent as it stands, with the headers that passed the same check.
    r.url = request.url_text;
    for (const auto& [k, v] : request.headers) r.headers.emplace_back(k, v);
    r.max_body = MAX_SHARE_PACKAGE;
    r.read_body_for = [](long status) { return status >= 200 && status <= 299; };
    r.cancel = cancel;
    auto reply = client.send(std::move(r));
    if (!reply) {
        switch (reply.error().kind) {
            case HttpFailure::BodyTooLarge: return fail("分享文件超过大小限制");
            case HttpFailure::Transfer: return fail("下载中断，请重试");
            default: return fail("下载失败，请重试");
        }
    }
    if (reply->status < 200 || reply->status > 299) return fail(share_status_text(reply->status));
    Bytes bytes(reply->body.begin(), reply->body.end());
    // The length is compared first, so a package of the wrong size is not hashed. The digest is
    // compared as text, so info.sha256 must use the letter case that sha256_hex writes.
    if (bytes.size() != info.size || sha256_hex(bytes) != info.sha256) return fail("下载文件校验失败，请重试");
    return bytes;
}

Result<void> cancel_share_request(const HttpClient& client, const ShareService& service, const std::string& code,
                                  const std::string& request_id, const std::string& request_key) {
    // The key goes into a header, so one with a line break or another control byte is refused
    // before a request is built.
    if (!valid_header_value(request_key)) return fail("failed to parse header value");
    HttpRequest r = share_service_request(service, "DELETE", {{"code", code}, {"requestId", request_id}});
    r.headers = {{"X-Share-Request-Key", request_key}};
    r.on_body = [](std::span<const std::uint8_t>) { return true; };  // the body is not kept
    auto reply = client.send(std::move(r));
    if (!reply) return fail("取消分享失败，请检查网络后重试");
    if (reply->status >= 200 && reply->status <= 299) return {};
    // share_status_text has no entry for 403 and would give the general text, so it is handled
    // first. A 404 still counts as a failure: cancelling a share that is already gone reports it
    // as unavailable.
    if (reply->status == 403) return fail("无法验证此分享的管理权限");
    return fail(share_status_text(reply->status));
}

}  // namespace nuv::client
