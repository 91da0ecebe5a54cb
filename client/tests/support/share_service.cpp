/*
 * Gives the client's share tests real servers on loopback: an HTTPS share service that keeps
 * uploads in memory, a scriptable HTTP server and a proxy that speaks SOCKS5 and CONNECT. In the
 * share service an upload is parsed and stored, a lookup hands out its digest, key and download
 * headers, and the download asks for those headers back; the faults set by a test bend single
 * steps. The servers let the system choose a port and read it back. Requests run on threads of
 * their own, so the stored shares, the request log and the proxy's records are kept under a mutex.
 * Each destructor waits for its threads before the object goes away.
 */
#include "client/tests/support/share_service.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <fmt/format.h>
#include <microhttpd.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "client/share/cipher.hpp"
#include "client/share/files.hpp"
#include "core/encoding.hpp"

namespace nuv::testing {
namespace {

// A self-signed certificate for the stand-in's host names.
std::pair<std::string, std::string> make_certificate() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* x = X509_new();
    // The version field counts from zero, so 2 means version 3, which the extensions below need.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    // Valid from an hour ago to a day ahead; the hour back allows for clocks that differ slightly.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("share.test"), -1, -1, 0);
    // Issuer and subject are the same name and the key signs itself, so clients can be given this
    // certificate as their CA file.
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:share.test,DNS:store.test,DNS:site.test,DNS:media.test,DNS:pics.test,DNS:localhost"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(x, ext, -1);
        // X509_add_ext stores a copy, so the extension made here still has to be freed.
        X509_EXTENSION_free(ext);
    }
    // Signing comes last: a field changed after it would no longer match the signature.
    X509_sign(x, key, EVP_sha256());
    auto pem = [](auto write) {
        BIO* b = BIO_new(BIO_s_mem());
        write(b);
        char* data = nullptr;
        // The pointer leads into the BIO's own buffer, so the text is copied out before the BIO is
        // freed.
        long n = BIO_get_mem_data(b, &data);
        std::string out(data, static_cast<std::size_t>(n));
        BIO_free(b);
        return out;
    };
    std::string cert = pem([&](BIO* b) { PEM_write_bio_X509(b, x); });
    std::string k = pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(x);
    EVP_PKEY_free(key);
    return {cert, k};
}

// The body of one request, gathered over several calls of the handler. It is allocated on the
// first call and freed by the completion callback that the constructor registers.
struct Upload {
    std::string body;
};

// A missing argument and an empty one both give an empty string; header_value does the same for
// headers.
std::string query_value(MHD_Connection* c, const char* key) {
    const char* v = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, key);
    return v ? v : "";
}
std::string header_value(MHD_Connection* c, const char* key) {
    const char* v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, key);
    return v ? v : "";
}

MHD_Result reply(MHD_Connection* c, int status, const std::string& body) {
    // The library copies the body, since callers pass temporaries that are gone before the answer
    // has been sent.
    MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(r, "Content-Type", "application/json");
    MHD_Result ok = MHD_queue_response(c, static_cast<unsigned>(status), r);
    // This drops only our reference; the queued response keeps its own until it has been sent.
    MHD_destroy_response(r);
    return ok;
}

// The parts of a multipart/form-data body: name -> (file name, content type, data).
struct Part {
    std::string file_name, content_type, data;
};
// Walks from one delimiter to the next and returns the parts found so far when the body ends early
// or is malformed. A header without a boundary gives an empty map, and a repeated name keeps the
// last part.
std::map<std::string, Part> parse_multipart(const std::string& content_type, const std::string& body) {
    std::map<std::string, Part> parts;
    auto b = content_type.find("boundary=");
    if (b == std::string::npos) return parts;
    // The boundary is taken to be the header's last parameter and unquoted. In the body each
    // delimiter carries two more dashes in front.
    std::string boundary = "--" + content_type.substr(b + 9);
    std::size_t at = body.find(boundary);
    while (at != std::string::npos) {
        std::size_t head = at + boundary.size();
        // Two dashes right after the delimiter mark the end of the body. Otherwise a line break
        // follows, which the next step skips.
        if (body.compare(head, 2, "--") == 0) break;
        head += 2;
        std::size_t head_end = body.find("\r\n\r\n", head);
        if (head_end == std::string::npos) break;
        std::string headers = body.substr(head, head_end - head);
        // The line break before a delimiter belongs to the delimiter and not to the data.
        // Searching for both together lets a binary part contain line breaks of its own.
        std::size_t next = body.find("\r\n" + boundary, head_end + 4);
        if (next == std::string::npos) break;
        Part p;
        p.data = body.substr(head_end + 4, next - head_end - 4);
        auto field = [&](const std::string& key) {
            // The text name=" also occurs inside filename=", so this relies on the name standing
            // before the file name. For the key name, the value begins 4 + 2 = 6 characters after
            // the match.
            auto k = headers.find(key + "=\"");
            if (k == std::string::npos) return std::string();
            auto e = headers.find('"', k + key.size() + 2);
            return headers.substr(k + key.size() + 2, e - k - key.size() - 2);
        };
        p.file_name = field("filename");
        if (auto t = headers.find("Content-Type: "); t != std::string::npos)
            p.content_type = headers.substr(t + 14, headers.find("\r\n", t) == std::string::npos ? std::string::npos
                                                                                               : headers.find("\r\n", t) - t - 14);
        parts[field("name")] = std::move(p);
        // Steps over the line break only, so that the next round starts exactly on the delimiter.
        at = next + 2;
    }
    return parts;
}

}  // namespace

struct ShareServiceAccess {
    // libmicrohttpd calls this several times for one request: first with an empty con_cls, then
    // with pieces of the body, and at last with no data, when the answer is due.
    static MHD_Result handle(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                             const char* upload_data, size_t* upload_size, void** con_cls) {
        auto* self = static_cast<ShareServiceStandIn*>(cls);
        if (*con_cls == nullptr) {
            *con_cls = new Upload;
            return MHD_YES;
        }
        auto* up = static_cast<Upload*>(*con_cls);
        // Setting the size to zero tells the library that the whole piece was taken. No answer may
        // be queued yet.
        if (*upload_size > 0) {
            up->body.append(upload_data, *upload_size);
            *upload_size = 0;
            return MHD_YES;
        }
        std::string m = method, path = url;
        // Held until the answer is queued, because connections run on separate threads and share
        // the list. The replies copy their bodies, so nothing refers to the list after the
        // release.
        std::unique_lock lock(self->mutex_);
        // Logged before any fault applies, so a test can also count the requests that were made to
        // fail.
        self->requests_.push_back(m + " " + path);
        ShareFaults f = self->faults;
        if (path == "/share" && m == "POST") {
            // Both upload faults answer before the body is parsed, so a failed upload leaves no
            // share behind.
            if (f.upload_status) return reply(c, f.upload_status, "{}");
            if (f.upload_body) return reply(c, 200, *f.upload_body);
            auto parts = parse_multipart(header_value(c, "Content-Type"), up->body);
            // The same request id again is the same share.
            for (const auto& old : self->shares_)
                if (old.request_id == parts["requestId"].data)
                    return reply(c, 200, fmt::format(R"({{"code":"{}","name":"{}","size":{},"expiresAt":"{}"}})",
                                                     old.code, old.name, old.bytes.size(), f.expires_at));
            StoredShare s;
            // The first share gets ABCD2345. The digits 0 and 1 are replaced by Z, so the sixth,
            // numbered 2350, becomes ABCD235Z.
            s.code = fmt::format("ABCD{:04}", 2345 + self->next_code_++);
            for (char& ch : s.code)
                if (ch == '0' || ch == '1') ch = 'Z';
            s.name = parts["name"].data;
            s.request_id = parts["requestId"].data;
            // Both keys travel in headers, apart from the form that carries the package.
            s.request_key = header_value(c, "X-Share-Request-Key");
            s.encryption_key = header_value(c, "X-Share-Encryption-Key");
            s.bytes = parts["file"].data;
            bool file_ok = parts["file"].file_name == "package.enc" && parts["file"].content_type == "application/octet-stream";
            // The encryption key is handed out for AES-256, so it stands for 32 bytes; at six bits
            // a character these take 43 characters without padding. A missing file part is created
            // empty by the map lookup and therefore also ends in 400.
            if (!file_ok || s.request_key.size() != 43 || s.encryption_key.size() != 43) return reply(c, 400, "{}");
            // Built before the share is moved into the list, since its fields are no longer usable
            // after that.
            std::string body = (fmt::format(R"({{"code":"{}","name":"{}","size":{},"expiresAt":"{}"}})",
                                                                  s.code, s.name, s.bytes.size(), f.expires_at));
            self->shares_.push_back(std::move(s));
            return reply(c, 200, body);
        }
        if (path == "/share" && m == "GET") {
            if (f.lookup_status) return reply(c, f.lookup_status, "{}");
            if (f.lookup_body) return reply(c, 200, *f.lookup_body);
            std::string code = query_value(c, "code");
            for (const auto& s : self->shares_) {
                if (s.code != code) continue;
                auto bytes = client::as_bytes(s.bytes);
                std::string digest = sha256_hex(bytes);
                // Changes the first digit into another valid hex digit, so the digest is still
                // well formed and only the comparison with the content can fail.
                if (f.wrong_digest) digest[0] = digest[0] == 'a' ? 'b' : 'a';
                std::string url_text = f.download_url.empty() ? fmt::format("https://store.test/shares/{}/package.zip", code) : f.download_url;
                // A share without a key, which can only come in through put_share, is described
                // with a JSON null instead of a key object.
                std::string enc = s.encryption_key.empty()
                                      ? "null"
                                      : fmt::format(R"({{"algorithm":"AES-256-GCM","key":"{}"}})", s.encryption_key);
                // The stated size is shifted by size_delta while the bytes stay as they are, so
                // size and content can be made to disagree.
                return reply(c, 200,
                             fmt::format(R"({{"name":"{}","size":{},"sha256":"{}","download":{{"url":"{}","headers":{{"Authorization":"sig","x-oss-date":"d","x-oss-content-sha256":"UNSIGNED","x-oss-security-token":"t"}}}},"encryption":{}}})",
                                         s.name, static_cast<std::int64_t>(s.bytes.size()) + f.size_delta, digest,
                                         url_text, enc));
            }
            return reply(c, 404, "{}");
        }
        if (path.starts_with("/shares/") && m == "GET") {
            if (f.download_status) return reply(c, f.download_status, "");
            // The download succeeds only for a client that passes on the headers from the lookup
            // answer; these two stand for all of them.
            if (header_value(c, "authorization") != "sig" || header_value(c, "x-oss-security-token") != "t")
                return reply(c, 403, "");
            for (const auto& s : self->shares_) {
                if (path != "/shares/" + s.code + "/package.zip") continue;
                // The padding lengthens the download only. The lookup still states the size and
                // digest of the stored bytes.
                std::string body = s.bytes + std::string(f.pad_download, 'x');
                if (f.truncate_download) {
                    // Allocated on the heap because the library reads from it after this handler
                    // has returned. The last callback below deletes it together with the response.
                    auto* state = new std::pair<std::string, std::size_t>(body.substr(0, body.size() / 2), 0);
                    MHD_Response* r = MHD_create_response_from_callback(
                        body.size(), 4096,
                        [](void* cls, uint64_t, char* buf, size_t max) -> ssize_t {
                            auto* st = static_cast<std::pair<std::string, std::size_t>*>(cls);
                            // The response announces the full length, but only half is there: of
                            // 10 bytes, 5 are sent and then the connection is broken off. The
                            // client sees a cut transfer and not a short file.
                            if (st->second >= st->first.size()) return MHD_CONTENT_READER_END_WITH_ERROR;
                            std::size_t n = std::min(max, st->first.size() - st->second);
                            std::memcpy(buf, st->first.data() + st->second, n);
                            st->second += n;
                            return static_cast<ssize_t>(n);
                        },
                        state, [](void* cls) { delete static_cast<std::pair<std::string, std::size_t>*>(cls); });
                    MHD_Result ok = MHD_queue_response(c, 200, r);
                    MHD_destroy_response(r);
                    return ok;
                }
                return reply(c, 200, body);
            }
            return reply(c, 404, "");
        }
        if (path == "/share" && m == "DELETE") {
            if (f.cancel_status) return reply(c, f.cancel_status, "");
            std::string code = query_value(c, "code"), id = query_value(c, "requestId");
            for (auto it = self->shares_.begin(); it != self->shares_.end(); ++it) {
                // Code and request id both have to match; a mismatch in either looks like an
                // unknown share. Only then is the key compared, and a wrong one gives 403.
                if (it->code != code || it->request_id != id) continue;
                if (it->request_key != header_value(c, "X-Share-Request-Key")) return reply(c, 403, "");
                // Erasing invalidates the iterator, so the loop has to be left at once.
                self->shares_.erase(it);
                return reply(c, 204, "");
            }
            return reply(c, 404, "");
        }
        return reply(c, 404, "");
    }
};

ShareServiceStandIn::ShareServiceStandIn() {
    std::tie(cert_, key_) = make_certificate();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address carries port 0, so the system picks a free port. Key and certificate are made
    // beforehand, as the daemon is given them at its start.
    daemon_ = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_TLS, 0, nullptr, nullptr,
        &ShareServiceAccess::handle, this, MHD_OPTION_HTTPS_MEM_KEY, key_.c_str(), MHD_OPTION_HTTPS_MEM_CERT,
        cert_.c_str(), MHD_OPTION_NOTIFY_COMPLETED,
        +[](void*, MHD_Connection*, void** con_cls, MHD_RequestTerminationCode) {
            // Runs when a request ends, whether it was answered or broken off, so an upload cut
            // short is freed too. Deleting a null pointer does nothing.
            delete static_cast<Upload*>(*con_cls);
            *con_cls = nullptr;
        },
        nullptr, MHD_OPTION_SOCK_ADDR, &addr, MHD_OPTION_END);
    // A constructor that throws gets no destructor call; at this point there is neither a daemon
    // nor a file to remove.
    if (daemon_ == nullptr) throw std::runtime_error("the share service stand-in did not start");
    port_ = MHD_get_daemon_info(static_cast<MHD_Daemon*>(daemon_), MHD_DAEMON_INFO_BIND_PORT)->port;
    // Process id and port together keep the files of servers running at the same time apart.
    ca_file_ = std::filesystem::temp_directory_path() / fmt::format("nuv-share-ca-{}-{}.pem", ::getpid(), port_);
    std::ofstream(ca_file_) << cert_;
}

ShareServiceStandIn::~ShareServiceStandIn() {
    // Stopping joins the connection threads, so no handler can touch the members after this line.
    MHD_stop_daemon(static_cast<MHD_Daemon*>(daemon_));
    std::error_code ec;
    std::filesystem::remove(ca_file_, ec);
}

client::ShareService ShareServiceStandIn::service() const {
    client::ShareService s;
    s.endpoint = "https://share.test/share";
    s.share_host = "share.test";
    s.storage_host = "store.test";
    s.connect_to = {fmt::format("share.test:443:127.0.0.1:{}", port_), fmt::format("store.test:443:127.0.0.1:{}", port_)};
    s.ca_file = ca_file_.string();
    return s;
}

// Returns a copy taken under the lock, so a test can inspect it while requests go on.
std::vector<StoredShare> ShareServiceStandIn::shares() const {
    std::lock_guard lock(mutex_);
    return shares_;
}
std::vector<std::string> ShareServiceStandIn::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}
// Puts a share in place without an upload. Nothing is checked or generated: the caller supplies
// the code, and keys of other lengths or an empty key are accepted.
void ShareServiceStandIn::put_share(StoredShare share) {
    std::lock_guard lock(mutex_);
    shares_.push_back(std::move(share));
}

// ---- plain HTTP ----

PlainHttpServer::PlainHttpServer(std::function<PlainResponse(const PlainRequest&)> h, bool tls) : handler(std::move(h)) {
    // The lambda captures nothing, so the plus sign can turn it into the plain function pointer
    // that the C library takes. The server itself arrives through cls.
    auto access = +[](void* cls, MHD_Connection* c, const char* url, const char* method, const char*, const char*,
                      size_t* upload_size, void** con_cls) -> MHD_Result {
        // The pointer only marks that the first call has been made. Nothing is allocated, so no
        // completion callback is needed to free it.
        if (*con_cls == nullptr) {
            *con_cls = reinterpret_cast<void*>(1);
            return MHD_YES;
        }
        // The request body is thrown away; the handler sees only method, path and headers.
        if (*upload_size > 0) {
            *upload_size = 0;
            return MHD_YES;
        }
        auto* self = static_cast<PlainHttpServer*>(cls);
        PlainRequest req{method, url, {}};
        MHD_get_connection_values(
            c, MHD_HEADER_KIND,
            +[](void* out, MHD_ValueKind, const char* k, const char* v) -> MHD_Result {
                std::string key = k;
                // Lowercase names let a test look headers up without regard to how the client
                // wrote them. A header sent twice keeps its last value.
                for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                (*static_cast<std::map<std::string, std::string>*>(out))[key] = v ? v : "";
                return MHD_YES;
            },
            &req.headers);
        // Runs on the connection's thread and without a lock, so a handler that changes shared
        // data while several connections are open has to guard it itself.
        PlainResponse res = self->handler(req);
        MHD_Response* r = nullptr;
        if (res.unknown_length || res.break_after || res.pause_after) {
            // The body from a reader: of unknown length, cut off or paused where the test asks.
            struct Body {
                std::string bytes;
                // Where sending stops. It is below the size of the bytes only when the answer is
                // to be cut off.
                std::size_t end;
                std::optional<std::size_t> pause_at;
                std::chrono::milliseconds pause;
            };
            // The limit is capped at the body's size, so a break placed past the end sends the
            // body in full and ends normally.
            auto* body = new Body{res.body, res.break_after ? std::min(*res.break_after, res.body.size()) : res.body.size(),
                                  res.pause_after, res.pause};
            r = MHD_create_response_from_callback(
                res.unknown_length ? MHD_SIZE_UNKNOWN : res.body.size(), 4096,
                +[](void* cls, std::uint64_t pos, char* buf, std::size_t max) -> ssize_t {
                    auto* b = static_cast<Body*>(cls);
                    // With 10 bytes and a break after 4, position 4 reports an error and the
                    // connection breaks. Without a break, end equals the size and the stream
                    // closes properly.
                    if (pos >= b->end) return b->end < b->bytes.size() ? MHD_CONTENT_READER_END_WITH_ERROR
                                                                       : MHD_CONTENT_READER_END_OF_STREAM;
                    std::size_t limit = b->end;
                    if (b->pause_at) {
                        // With a pause at 4, the first calls are limited to bytes 0 to 3. The call
                        // at position 4 then sleeps once and clears the pause, so the rest flows
                        // without further limits.
                        if (pos >= *b->pause_at) {
                            // One connection per thread: waiting here holds up only this answer.
                            std::this_thread::sleep_for(b->pause);
                            b->pause_at.reset();
                        } else {
                            limit = std::min(limit, *b->pause_at);
                        }
                    }
                    std::size_t n = std::min<std::size_t>(max, limit - pos);
                    std::memcpy(buf, b->bytes.data() + pos, n);
                    return static_cast<ssize_t>(n);
                },
                body, +[](void* cls) { delete static_cast<Body*>(cls); });
        } else {
            // Copied because the response object from the handler is gone once this function
            // returns.
            r = MHD_create_response_from_buffer(res.body.size(), res.body.data(), MHD_RESPMEM_MUST_COPY);
        }
        for (const auto& [k, v] : res.headers) MHD_add_response_header(r, k.c_str(), v.c_str());
        MHD_Result ok = MHD_queue_response(c, static_cast<unsigned>(res.status), r);
        MHD_destroy_response(r);
        return ok;
    };
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (tls) {
        // Each TLS server makes its own key pair, so its CA file does not fit any other server.
        std::tie(cert_, key_) = make_certificate();
        daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_TLS, 0,
                                   nullptr, nullptr, access, this, MHD_OPTION_HTTPS_MEM_KEY, key_.c_str(),
                                   MHD_OPTION_HTTPS_MEM_CERT, cert_.c_str(), MHD_OPTION_SOCK_ADDR, &addr, MHD_OPTION_END);
    } else {
        daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION, 0, nullptr, nullptr,
                                   access, this, MHD_OPTION_SOCK_ADDR, &addr, MHD_OPTION_END);
    }
    if (daemon_ == nullptr) throw std::runtime_error("the plain HTTP server did not start");
    port_ = MHD_get_daemon_info(static_cast<MHD_Daemon*>(daemon_), MHD_DAEMON_INFO_BIND_PORT)->port;
    if (tls) {
        ca_file_ = (std::filesystem::temp_directory_path() / fmt::format("nuv-plain-ca-{}-{}.pem", ::getpid(), port_)).string();
        std::ofstream(ca_file_) << cert_;
    }
}

PlainHttpServer::~PlainHttpServer() {
    MHD_stop_daemon(static_cast<MHD_Daemon*>(daemon_));
    // The name stays empty without TLS, and then there is no file to remove.
    if (!ca_file_.empty()) {
        std::error_code ec;
        std::filesystem::remove(ca_file_, ec);
    }
}

// ---- proxy ----

namespace {

// Loops because recv may hand over fewer bytes than asked for. Returns false when the peer closes
// or an error comes first; asking for zero bytes succeeds without reading.
bool read_exact(int fd, void* buf, std::size_t n) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}
void send_all(int fd, std::string_view s) {
    while (!s.empty()) {
        // MSG_NOSIGNAL turns writing to a closed connection into an error instead of a signal that
        // would end the test process. The rest of the text is then dropped silently.
        ssize_t w = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
        if (w <= 0) return;
        s.remove_prefix(static_cast<std::size_t>(w));
    }
}
// Tries the addresses of the host in turn and returns the first connected socket, which the caller
// has to close, or -1 if the name does not resolve or no address accepts.
int connect_to(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return -1;
    int fd = -1;
    for (addrinfo* p = list; p && fd < 0; p = p->ai_next) {
        fd = ::socket(p->ai_family, p->ai_socktype, p->ai_protocol);
        if (fd >= 0 && ::connect(fd, p->ai_addr, p->ai_addrlen) != 0) {
            ::close(fd);
            // Back to -1 so that the loop goes on to the next address.
            fd = -1;
        }
    }
    freeaddrinfo(list);
    return fd;
}
// Copies bytes both ways until one side closes or fails, or until nothing has arrived for 30
// seconds. It closes neither socket; that is left to the callers.
void relay(int a, int b) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buf[16384];
    while (::poll(fds, 2, 30000) > 0) {
        for (int i = 0; i < 2; ++i) {
            // Hang-ups and errors are read too: recv then returns zero or less, which ends the
            // relay instead of spinning on the same event.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            send_all(fds[1 - i].fd, std::string_view(buf, static_cast<std::size_t>(n)));
        }
    }
}

}  // namespace

TestProxy::TestProxy(std::optional<std::pair<std::string, std::string>> credentials) : credentials_(std::move(credentials)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    // The address was bound with port 0, so the port actually chosen is asked for here.
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accept_thread_ = std::thread([this] {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            // Waits at most 100 milliseconds at a time, so that the loop notices stop_ soon even
            // when no client connects.
            if (::poll(&p, 1, 100) <= 0) continue;
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            // Each connection gets a thread that owns its socket and closes it however serve
            // returns. The lock guards the list against the destructor.
            workers_.emplace_back([this, fd] {
                serve(fd);
                ::close(fd);
            });
        }
    });
}

TestProxy::~TestProxy() {
    stop_ = true;
    // Once the accepting thread has ended, no worker can be added, and the list taken below is
    // complete.
    accept_thread_.join();
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // The workers are joined outside the lock, because a worker may still need the mutex to
        // record its request. A relay that is still open holds up the join until a side closes or
        // its 30 seconds of silence run out.
        workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
}

std::vector<std::string> TestProxy::seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

// Handles one client connection. The first byte tells the protocols apart: 5 opens a SOCKS5
// greeting, and anything else is read as the start of an HTTP request. Returning early simply
// drops the client, since the worker closes the socket.
void TestProxy::serve(int fd) {
    unsigned char first = 0;
    if (!read_exact(fd, &first, 1)) return;
    auto record = [&](std::string s) {
        std::lock_guard lock(mutex_);
        seen_.push_back(std::move(s));
    };
    if (first == 0x05) {
        unsigned char n = 0;
        if (!read_exact(fd, &n, 1)) return;
        std::string methods(n, '\0');
        if (!read_exact(fd, methods.data(), n)) return;
        std::string auth;
        if (credentials_) {
            // With credentials set, a client that does not offer the password method (2) is turned
            // away with FF. The explicit length here and below matters for replies that contain
            // zero bytes, at which a plain literal would end.
            if (methods.find('\x02') == std::string::npos) return send_all(fd, std::string("\x05\xFF", 2));
            send_all(fd, std::string("\x05\x02", 2));
            // The login comes as a version byte, then name and password, each behind a length
            // byte. The version is read only to get past it.
            unsigned char ver = 0, ul = 0, pl = 0;
            if (!read_exact(fd, &ver, 1) || !read_exact(fd, &ul, 1)) return;
            std::string user(ul, '\0');
            if (!read_exact(fd, user.data(), ul) || !read_exact(fd, &pl, 1)) return;
            std::string pass(pl, '\0');
            if (!read_exact(fd, pass.data(), pl)) return;
            bool ok = user == credentials_->first && pass == credentials_->second;
            send_all(fd, std::string(ok ? "\x01\x00" : "\x01\x01", 2));
            // A refused login ends here and leaves no record, unlike a refused CONNECT, which is
            // recorded before its check.
            if (!ok) return;
            auth = " auth " + user + ":" + pass;
        } else {
            send_all(fd, std::string("\x05\x00", 2));
        }
        unsigned char head[4];
        if (!read_exact(fd, head, 4)) return;
        std::string host;
        // The last byte of the head gives the address type: 1 for four address bytes, 3 for a name
        // behind a length byte. Other values are read as a 16-byte IPv6 address.
        if (head[3] == 1) {
            unsigned char a[4];
            if (!read_exact(fd, a, 4)) return;
            host = fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]);
        } else if (head[3] == 3) {
            unsigned char l = 0;
            if (!read_exact(fd, &l, 1)) return;
            host.resize(l);
            if (!read_exact(fd, host.data(), l)) return;
        } else {
            unsigned char a[16];
            if (!read_exact(fd, a, 16)) return;
            char buf[INET6_ADDRSTRLEN];
            inet_ntop(AF_INET6, a, buf, sizeof buf);
            host = buf;
        }
        unsigned char pb[2];
        if (!read_exact(fd, pb, 2)) return;
        // The high byte comes first: 01 BB gives 256 + 187 = 443.
        std::uint16_t port = static_cast<std::uint16_t>((pb[0] << 8) | pb[1]);
        // Recorded before connecting, so a target that cannot be reached shows up too. The host is
        // kept as the client sent it, which tells a test whether the name was resolved before or
        // behind the proxy.
        record(fmt::format("SOCKS5 {}:{}{}", host, port, auth));
        int up = connect_to(host, port);
        if (up < 0) return send_all(fd, std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
        send_all(fd, std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
        relay(fd, up);
        ::close(up);
        return;
    }
    // The byte read for telling the protocols apart is the first letter of the request, so it is
    // put back in front.
    std::string head(1, static_cast<char>(first));
    // The head is read byte by byte so that nothing after the blank line is swallowed; those bytes
    // already belong to the tunnel.
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
    if (!head.starts_with("CONNECT ")) return send_all(fd, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
    // "CONNECT " has 8 characters, so the target runs from there to the next space: share.test:443
    // in "CONNECT share.test:443 HTTP/1.1".
    std::string target = head.substr(8, head.find(' ', 8) - 8);
    std::string auth;
    if (auto p = head.find("Proxy-Authorization: Basic "); p != std::string::npos) {
        // The header name with "Basic " is 27 characters long; the rest up to the line's end is
        // the encoded pair. If it does not decode, auth stays empty, as if nothing had been sent.
        std::string b64 = head.substr(p + 27, head.find("\r\n", p) - p - 27);
        auto decoded = base64_decode(b64);
        if (decoded) auth = " auth " + std::string(decoded->begin(), decoded->end());
    }
    record("CONNECT " + target + auth);
    // Compares the recorded text as a whole, so name and password have to match together. Without
    // configured credentials, whatever the client sends is recorded and let through.
    if (credentials_ && auth != " auth " + credentials_->first + ":" + credentials_->second)
        return send_all(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"t\"\r\nContent-Length: 0\r\n\r\n");
    // The last colon separates the port, as an IPv6 address has colons of its own: [::1]:443
    // splits into [::1] and 443, and the brackets are then taken off for the lookup.
    auto colon = target.rfind(':');
    std::string host = target.substr(0, colon);
    if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
    int up = connect_to(host, static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1))));
    if (up < 0) return send_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    // Sent only once the target is connected, since the client starts its own traffic as soon as
    // it reads the 200.
    send_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
    relay(fd, up);
    ::close(up);
}

}  // namespace nuv::testing
