#pragma once
// The four exchanges with the share service on the share client: upload, lookup, download and cancel, with
// the texts the share commands report.

#include <atomic>
#include <functional>
#include <string>

#include "client/http/client.hpp"
#include "client/share/builder.hpp"
#include "client/share/records.hpp"
#include "core/error.hpp"

namespace nuv::client {

// A request to the share endpoint with `method` and the query `pairs`.
HttpRequest share_service_request(const ShareService& service, std::string method,
                                  const std::vector<std::pair<std::string, std::string>>& query = {});

// POST of "requestId", "name" and "package.enc"; the reply read as `UploadedShare`.
Result<UploadedShare> upload_package(const HttpClient& client, const ShareService& service,
                                     const PreparedShare& share,
                                     std::shared_ptr<const std::vector<std::uint8_t>> package,
                                     std::function<void(const Progress&)> on_progress = {},
                                     const std::atomic<bool>* cancel = nullptr);

// GET ?code=…; the reply (at most 32768 bytes) read as `DownloadInfo`.
Result<DownloadInfo> lookup_share(const HttpClient& client, const ShareService& service, const std::string& code);

// GET of the checked address with its four headers; at most 52428836 bytes, then the length and digest check.
Result<Bytes> download_package(const HttpClient& client, const CheckedDownloadRequest& request,
                               const DownloadInfo& info, const std::atomic<bool>* cancel = nullptr);

// DELETE ?code=…&requestId=… with the request key.
Result<void> cancel_share_request(const HttpClient& client, const ShareService& service, const std::string& code,
                                  const std::string& request_id, const std::string& request_key);

}  // namespace nuv::client
