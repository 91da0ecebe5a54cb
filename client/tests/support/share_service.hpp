#pragma once
// Test stand-ins on loopback: the share service (upload, lookup, download from its "store", cancel) over TLS
// with a certificate made for the run, with scripted faults; a plain HTTP server for redirect and resolver
// tests; and a CONNECT / SOCKS5 proxy that records what it was asked to reach.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/share/records.hpp"

namespace nuv::testing {

struct StoredShare {
    std::string code, name, request_id, request_key, encryption_key;
    std::string bytes;
};

struct ShareFaults {
    int upload_status = 0;    // answer the upload with this status (0: normal)
    int lookup_status = 0;
    int download_status = 0;
    int cancel_status = 0;
    std::optional<std::string> upload_body;   // replaces the upload reply body
    std::optional<std::string> lookup_body;   // replaces the lookup reply body
    std::int64_t size_delta = 0;              // added to the announced size
    bool wrong_digest = false;
    bool truncate_download = false;           // the download breaks off half-way
    std::uint64_t pad_download = 0;           // bytes appended to the download
    std::string download_url;                 // replaces the download address
    std::string expires_at = "2999-01-01T00:00:00Z";
};

class ShareServiceStandIn {
public:
    ShareServiceStandIn();
    ~ShareServiceStandIn();

    // The service configuration that reaches this stand-in (hosts share.test and store.test).
    client::ShareService service() const;
    std::uint16_t port() const { return port_; }

    ShareFaults faults;
    std::vector<StoredShare> shares() const;
    std::vector<std::string> requests() const;  // "METHOD target" in order
    void put_share(StoredShare share);          // a share uploaded elsewhere

private:
    friend struct ShareServiceAccess;
    void* daemon_ = nullptr;
    std::uint16_t port_ = 0;
    std::filesystem::path ca_file_;
    mutable std::mutex mutex_;
    std::vector<StoredShare> shares_;
    std::vector<std::string> requests_;
    std::string cert_, key_;
    int next_code_ = 0;
};

// A plain HTTP server whose handler sees the method, target and request headers.
struct PlainRequest {
    std::string method, target;
    std::map<std::string, std::string> headers;  // lower-case names
};
struct PlainResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool unknown_length = false;            // sent without Content-Length (chunked)
    std::optional<std::size_t> break_after;  // the full length announced, the connection closed after this many bytes
    std::optional<std::size_t> pause_after;  // the sending stops this long after this many bytes, then goes on
    std::chrono::milliseconds pause{0};
};
// With `tls`, it answers https under the stand-in certificate (hosts share.test, store.test, site.test,
// media.test, pics.test and localhost), whose bundle is `ca_file()`.
class PlainHttpServer {
public:
    explicit PlainHttpServer(std::function<PlainResponse(const PlainRequest&)> handler, bool tls = false);
    ~PlainHttpServer();
    std::uint16_t port() const { return port_; }
    const std::string& ca_file() const { return ca_file_; }
    std::function<PlainResponse(const PlainRequest&)> handler;

private:
    void* daemon_ = nullptr;
    std::uint16_t port_ = 0;
    std::string cert_, key_, ca_file_;
};

// A proxy on loopback speaking HTTP CONNECT and SOCKS5 (no authentication, or a user name and password).
class TestProxy {
public:
    explicit TestProxy(std::optional<std::pair<std::string, std::string>> credentials = std::nullopt);
    ~TestProxy();
    std::uint16_t port() const { return port_; }
    // "CONNECT host:port" or "SOCKS5 host:port", with "auth user:password" when given.
    std::vector<std::string> seen() const;

private:
    void serve(int fd);
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::optional<std::pair<std::string, std::string>> credentials_;
    std::atomic<bool> stop_{false};
    std::thread accept_thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
    std::vector<std::thread> workers_;
};

}  // namespace nuv::testing
