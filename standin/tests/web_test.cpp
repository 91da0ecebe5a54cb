// The stand-in's web server for browsers, driven over HTTP as a browser drives it.

#include "protocol/json/parse.hpp"
#include "standin/tests/harness.hpp"
#include "standin/log.hpp"
#include "standin/web_access.hpp"
#include "standin/web_encoding.hpp"
#include "standin/web_server.hpp"

#include <brotli/decode.h>
#include <curl/curl.h>
#include <zlib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace nuv::standin::testing {
namespace {

namespace op = protocol::operation;
namespace aa = protocol::api_action;

// What one request brought back. The methods read the stored text anew at each call, so a reply
// can be copied and asked in any order.
struct HttpReply {
    long status = 0;
    std::string body;
    std::string headers;  // as received, one "Name: value" line each
    // The value of a header, or none.
    std::optional<std::string> header(std::string_view name) const {
        // Walks the header text line by line and gives the first line whose name matches without
        // regard to case. The size check comes first because it keeps line[name.size()] and the
        // comparison inside the line. For "Content-Length: 12" the colon stands at index 14, the
        // length of the name, and the value is "12" after the leading space is dropped.
        std::size_t at = 0;
        while (at < headers.size()) {
            std::size_t end = headers.find("\r\n", at);
            // A last line without its line end runs to the end of the text; "at" then passes the
            // size and the loop stops.
            if (end == std::string::npos) end = headers.size();
            std::string_view line = std::string_view(headers).substr(at, end - at);
            if (line.size() > name.size() && line[name.size()] == ':' &&
                std::equal(name.begin(), name.end(), line.begin(),
                           [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
                std::string_view value = line.substr(name.size() + 1);
                while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
                return std::string(value);
            }
            at = end + 2;
        }
        return std::nullopt;
    }
    // A body that is no JSON gives a default value instead of a failure, so the find calls of the
    // tests decide what is missing.
    json::Value json() const {
        auto v = json::parse(body);
        return v ? std::move(*v) : json::Value();
    }
    // The message inside the reply's "error" object. Without one it gives a marker with the whole
    // body, which makes a failed comparison readable; OperationsTakeTheSocketsRoad also looks for
    // the start of that marker to tell whether an error reply came at all.
    std::string error() const {
        auto v = json();
        const json::Value* e = v.find("error");
        const json::Value* m = e ? e->find("message") : nullptr;
        return m && m->is_string() ? m->as_string() : std::string("<no error reply: ") + body + ">";
    }
};

// Write callback for bodies and header lines alike, with the target string as its user pointer. It
// has to return the number of bytes it was given: libcurl takes another number as a failed write
// and ends the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// The server of a running stand-in, with the code and a tab id a signed-in page would send.
class Web {
public:
    // Reads the port from the record that the running service wrote, so the service must be
    // started before. A constructor cannot use ASSERT, hence the EXPECT and the second check:
    // without a record the port stays 0 and the requests that follow fail.
    explicit Web(const fs::path& data) : data_(data) {
        auto record = json::parse(read_file(data / WEB_RECORD_FILE));
        EXPECT_TRUE(record && record->find("port")) << "no web record";
        if (record && record->find("port")) port = record->find("port")->as_uint();
        base = "http://127.0.0.1:" + std::to_string(port);
    }

    // Reads the access file again at each call, so after a rotation it gives the new code. A test
    // that needs the old one must keep its own copy.
    std::string code() const {
        auto access = json::parse(read_file(data_ / WEB_ACCESS_FILE));
        return access && access->find("code") ? access->find("code")->as_string() : std::string();
    }
    // The headers hold the code as it is at this call. The tab id is a fixed one, so requests
    // signed with this list count as one tab.
    std::vector<std::string> signed_in() const {
        return {"Authorization: Bearer " + code(), "X-Nuv-Tab: 6f1c7a52-3b1e-4c8e-9f0a-1d2e3f405162"};
    }

    // One transfer on a handle of its own, so no connection or option carries over to the next
    // call. A transfer that fails is reported by the EXPECT and leaves the status at 0 unless a
    // status line had arrived.
    HttpReply request(const std::string& method, const std::string& path, const std::vector<std::string>& headers,
                  const std::optional<std::string>& body = std::nullopt) const {
        CURL* curl = curl_easy_init();
        HttpReply reply;
        curl_slist* list = nullptr;
        for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
        std::string url = base + path;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // Replaces just the word sent as the method. How curl treats the body is set apart from
        // it, by NOBODY and POSTFIELDS below.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &collect);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
        // Without this curl would wait for the body that Content-Length announces, and a reply to
        // HEAD never carries one.
        if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
        // Keeps a proxy named in the environment out of the way: the requests must reach the
        // loopback address directly.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        if (body) {
            // libcurl keeps the pointer and does not copy the bytes, so the body has to live until
            // the transfer is done. The size is given on its own because an upload may hold zero
            // bytes, at which curl would otherwise end the body.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        }
        CURLcode done = curl_easy_perform(curl);
        EXPECT_EQ(done, CURLE_OK) << curl_easy_strerror(done);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
        curl_slist_free_all(list);
        curl_easy_cleanup(curl);
        return reply;
    }
    HttpReply get(const std::string& path, const std::vector<std::string>& headers) const {
        return request("GET", path, headers);
    }
    // An empty header list stands for the signed-in headers. A request that is to go out with no
    // headers at all must therefore use request(), as the check of POST on /web/session does.
    HttpReply post(const std::string& path, const std::string& body, std::vector<std::string> headers = {}) const {
        if (headers.empty()) headers = signed_in();
        return request("POST", path, headers, body);
    }
    HttpReply operation(const std::string& body) const { return post("/web/operation", body); }

    // Sends raw request text (for headers and bodies curl would not send as given) and returns the reply's
    // text up to the end of its body (by its Content-Length), or what came before the connection ended.
    std::string raw_reply(const std::string& text) const {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<std::uint16_t>(port));
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
            ::close(fd);
            return {};
        }
        // send may take a part of the text, so the rest is offered again. The server may refuse
        // and close before it has read everything: MSG_NOSIGNAL turns the broken connection into
        // an error instead of a signal that would end the test program, and the reply is still
        // read afterwards.
        for (std::size_t sent = 0; sent < text.size();) {
            ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        std::string got;
        char buffer[4096];
        // Tells whether the reply is whole: the blank line has come and as many bytes after it as
        // Content-Length says. With the blank line at offset 100 and a length of 30 that is 134
        // bytes. A header found after the blank line belongs to the body and is not counted;
        // without the header the reply ends at the blank line.
        auto complete = [&] {
            std::size_t end = got.find("\r\n\r\n");
            if (end == std::string::npos) return false;
            std::size_t length = 0;
            if (auto at = got.find("Content-Length: "); at != std::string::npos && at < end)
                length = std::stoul(got.substr(at + 16));
            return got.size() >= end + 4 + length;
        };
        // The check comes before each read because the server may keep the connection open after
        // its reply: one more read would then wait for bytes that do not come.
        for (ssize_t n; !complete() && (n = ::read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
        ::close(fd);
        return got;
    }
    // The status code of the raw request's reply, or -1.
    int raw_status(const std::string& text) const {
        // The status is cut from a fixed place: "HTTP/1.1 " takes nine characters, so in "HTTP/1.1
        // 413 ..." the digits start at index 9. A shorter text, such as the empty one after a
        // failed connect, gives -1.
        std::string got = raw_reply(text);
        return got.size() > 12 ? std::stoi(got.substr(9, 3)) : -1;
    }

    std::uint64_t port = 0;
    std::string base;

private:
    fs::path data_;
};

// Gives each test a service of its own on a fresh folder, with two ways in: "web" speaks HTTP as a
// page does, and api() goes over the service's socket as the desktop does. Tests use the second to
// make a change from outside the web server and the first to see its effect.
class StandinWeb : public ::testing::Test {
protected:
    void SetUp() override {
        // libcurl's global state is set up before a test starts an EventReader, whose thread uses
        // curl beside the test's own.
        curl_global_init(CURL_GLOBAL_DEFAULT);
        s.start();
        // Web reads the port from the record in its constructor, so it can be made only after the
        // start.
        web.emplace(s.data());
    }
    // Connects at the first call and keeps the client for later ones, so tests that use HTTP alone
    // open no socket connection.
    Result<Reply> api(protocol::ApiAction action) {
        if (!client) client = s.connect(rt);
        return request(rt, client, op::Api{std::move(action)});
    }
    // The order matters: s takes its path from dir, and members are destroyed from the last to the
    // first, so the client goes before the runtime it was connected with and the folder goes last.
    TempDir dir;
    Standin s{dir.path()};
    Runtime rt;
    std::shared_ptr<client::ServiceClient> client;
    std::optional<Web> web;
};

TEST_F(StandinWeb, SessionWithRightWrongAndNoCodeAndTheCodeChanges) {
    const std::string code = web->code();
    ASSERT_EQ(code.size(), 24u);
    auto mode = fs::status(s.data() / WEB_ACCESS_FILE).permissions();
    EXPECT_EQ(mode & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

    struct Case {
        std::vector<std::string> headers;
        long status;
    };
    // The scheme's name is matched without regard to case, the code in full: its first 23 of 24
    // characters are refused like any wrong code. A session needs no tab id, so the code is the
    // one thing that differs here.
    for (const auto& c : std::vector<Case>{{{}, 401},
                                           {{"Authorization: Bearer wrong"}, 401},
                                           {{"Authorization: Bearer " + code.substr(0, 23)}, 401},
                                           {{"Authorization: Basic " + code}, 401},
                                           {{"Authorization: Bearer " + code}, 200},
                                           {{"Authorization: bearer " + code}, 200}}) {
        auto r = web->get("/web/session", c.headers);
        EXPECT_EQ(r.status, c.status) << (c.headers.empty() ? "no code" : c.headers[0]);
        if (c.status == 401) {
            EXPECT_EQ(r.error(), "访问码不正确");
        } else {
            EXPECT_EQ(r.body, R"({"access_code_required":true})");
        }
    }

    // The access change of the web-access page, through the web server itself: the code as it is now.
    auto now = web->operation(R"({"operation":"api","args":{"action":{"action":"web_code"}}})");
    EXPECT_EQ(now.status, 200);
    EXPECT_EQ(now.body, R"({"code":")" + code + R"("})");

    // Rotating over the socket: the old code stops working at once, the new one works.
    auto rotated = api(aa::WebRotateCode{});
    ASSERT_TRUE(rotated) << error_to_string(rotated.error());
    auto value = rotated->value();
    ASSERT_TRUE(value && value->find("code"));
    const std::string fresh = value->find("code")->as_string();
    // Three things must agree after a rotation: the code in the reply is a new one, the access
    // file holds the same one, and the running server already goes by it without a restart.
    EXPECT_NE(fresh, code);
    EXPECT_EQ(fresh, web->code());
    EXPECT_EQ(web->get("/web/session", {"Authorization: Bearer " + code}).status, 401);
    EXPECT_EQ(web->get("/web/session", {"Authorization: Bearer " + fresh}).status, 200);

    // No code required: the session opens without one, and requests need only the tab.
    auto off = web->operation(R"({"operation":"api","args":{"action":{"action":"web_set_access_code","required":false}}})");
    EXPECT_EQ(off.status, 200);
    EXPECT_EQ(off.body, R"({"code":null})");
    auto open = web->get("/web/session", {});
    EXPECT_EQ(open.status, 200);
    EXPECT_EQ(open.body, R"({"access_code_required":false})");
    // The list is not empty, so post() does not add the code: the request goes out with the tab id
    // alone.
    EXPECT_EQ(web->post("/web/operation", R"({"operation":"list_roots"})", {"X-Nuv-Tab: t-1"}).status, 200);
    // The socket side must report the same state as the web server, and the address it gives out
    // must be the one these requests use.
    auto status = api(aa::Status{});
    ASSERT_TRUE(status);
    auto status_value = status->value();
    ASSERT_TRUE(status_value);
    EXPECT_EQ(status_value->find("web_access_code_required")->as_bool(), false);
    EXPECT_EQ(status_value->find("local_url")->as_string(), web->base);

    auto on = api(aa::WebSetAccessCode{true});
    ASSERT_TRUE(on);
    EXPECT_EQ(web->get("/web/session", {}).status, 401);

    // The code is a secret: it is in no log line.
    std::string log = read_file(s.data() / LOG_FILE);
    // An empty log would make the two searches below pass without proving anything.
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(log.find(code), std::string::npos);
    EXPECT_EQ(log.find(fresh), std::string::npos);
}

// Sends operations as the interface does and checks three outcomes: a plain result with 200, a
// failure of the single operation with 400 or 404 and a message, and 401 when the request lacks
// its tab or code. The page treats the last one as the end of its session, so an ordinary failure
// must not come back as 401.
TEST_F(StandinWeb, OperationsTakeTheSocketsRoad) {
    auto settings = web->operation(R"({"operation":"get_settings"})");
    EXPECT_EQ(settings.status, 200);
    EXPECT_TRUE(settings.json().find("language")) << settings.body;
    // The frame's start load, with the arguments as the interface sends them.
    for (const auto* body : {R"({"operation":"list_roots"})", R"({"operation":"get_index_status"})",
                             R"({"operation":"list_files"})", R"({"operation":"removed_directories"})",
                             R"({"operation":"list_notes","args":{"scope":null}})",
                             R"({"operation":"list_conversations"})", R"({"operation":"list_drafts"})",
                             R"({"operation":"get_settings","args":{}})", R"({"operation":"info"})"}) {
        auto r = web->operation(body);
        EXPECT_EQ(r.status, 200) << body << " -> " << r.body;
    }
    // No folder has been added in this test, so the result is an empty list and not an error or
    // null.
    EXPECT_EQ(web->operation(R"({"operation":"list_roots"})").body, "[]");
    auto library = web->operation(R"({"operation":"web_library"})");
    EXPECT_EQ(library.status, 200);
    // The path is compared in its canonical form, since the temporary folder may itself be reached
    // through a link. fs::canonical throws for a path that does not exist, so the library folder
    // must be there by now as well.
    EXPECT_EQ(library.json().as_string(), fs::canonical(s.data() / "web-library").string()) << library.body;

    // An unknown operation is an ordinary failure with an error reply, not the end of the session.
    auto unknown = web->operation(R"({"operation":"open_settings_window"})");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.error(), "未知操作：open_settings_window");
    // The closing brace is left out, so this fails as JSON. The next request is whole JSON with a
    // number where a path belongs; both get 400 with the same opening words.
    auto malformed = web->operation(R"({"operation":"list_roots")");
    EXPECT_EQ(malformed.status, 400);
    EXPECT_TRUE(malformed.error().starts_with("操作请求无效：")) << malformed.body;
    auto bad_args = web->operation(R"({"operation":"delete_draft","args":{"path":3}})");
    EXPECT_EQ(bad_args.status, 400);
    EXPECT_TRUE(bad_args.error().starts_with("操作请求无效：")) << bad_args.body;
    // No folder is indexed here, so this path lies in none. The second check asks that the refusal
    // carries a message.
    auto refused = web->operation(R"({"operation":"read_document","args":{"path":"/etc/passwd"}})");
    EXPECT_EQ(refused.status, 400);
    EXPECT_FALSE(refused.error().starts_with("<no error reply")) << refused.body;

    // The settings saved as the frame saves them (its keys in snake case).
    auto saved = web->operation(R"({"operation":"save_settings","args":{"settings":)" + settings.body +
                                R"(,"answer_key":"","qip_key":"","mcp_credentials":{},"mineru_key":""}})");
    EXPECT_EQ(saved.status, 200) << saved.body;

    // Without the tab or the code: 401, which ends the page's session.
    const std::string code = web->code();
    struct Case {
        std::vector<std::string> headers;
        const char* what;
    };
    for (const auto& c : std::vector<Case>{{{"Authorization: Bearer " + code}, "no tab"},
                                           {{"Authorization: Bearer " + code, "X-Nuv-Tab: "}, "empty tab"},
                                           {{"Authorization: Bearer " + code, "X-Nuv-Tab: a b"}, "tab with a space"},
                                           {{"X-Nuv-Tab: t-1"}, "no code"},
                                           {{"X-Nuv-Tab: t-1", "Authorization: Bearer x"}, "wrong code"}}) {
        // The case lists all hold at least one header, so post() sends them as they are. The
        // stream route is asked with the same headers and must answer with 401 too; had it opened
        // a stream, the call would last until curl's 60-second limit.
        auto r = web->post("/web/operation", R"({"operation":"list_roots"})", c.headers);
        EXPECT_EQ(r.status, 401) << c.what;
        EXPECT_EQ(r.error(), "请重新连接网页服务") << c.what;
        EXPECT_EQ(web->get("/web/events", c.headers).status, 401) << c.what;
    }
    // Here the sign-in is in order, so the refusal is about the method alone.
    EXPECT_EQ(web->request("GET", "/web/operation", web->signed_in()).status, 405);
    EXPECT_EQ(web->request("POST", "/web/session", {}, "").status, 405);
}

// A page of another site can make a browser send requests to this port, but the browser then names
// that site in Host or Origin. The server therefore checks both names, for the page itself as well
// as for operations.
TEST_F(StandinWeb, OnlyThisMachinesNamesAndOrigins) {
    std::string port = std::to_string(web->port);
    auto signed_in = web->signed_in();
    struct Case {
        std::string header;
        long status;
    };
    for (const auto& c : std::vector<Case>{{"Host: attacker.example:" + port, 403},
                                           {"Host: 127.0.0.1", 403},
                                           {"Host: 127.0.0.1:1" + port, 403},
                                           {"Host: localhost:" + port, 200},
                                           {"Host: [::1]:" + port, 200},
                                           {"Origin: http://attacker.example", 403},
                                           {"Origin: null", 403},
                                           {"Origin: http://127.0.0.1:" + port, 200},
                                           {"Origin: http://localhost:" + port, 200}}) {
        // A fresh copy for each case: the sign-in stays right and one header is under test, so a
        // 403 comes from that header.
        auto headers = signed_in;
        headers.push_back(c.header);
        auto r = web->post("/web/operation", R"({"operation":"list_roots"})", headers);
        EXPECT_EQ(r.status, c.status) << c.header;
        if (c.status == 403) {
            EXPECT_EQ(r.error(), "网页服务只接受本机地址的请求");
        }
        // The page needs no code, yet it goes through the same check of names.
        EXPECT_EQ(web->get("/", {c.header}).status, c.status == 403 ? 403 : 200) << c.header;
    }
}

// A path that may be a view of the interface gets the page, while a path that looks like a file
// must exist. The two have to stay apart: a page sent with 200 in place of a script would reach
// the browser as broken code instead of a missing file.
TEST_F(StandinWeb, ThePageIsMarkedForBrowserMode) {
    auto page = web->get("/", {});
    if (page.status == 503) GTEST_SKIP() << "the interface is not built (web/dist)";
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<html data-nuv-web"), std::string::npos);
    EXPECT_EQ(web->get("/files/some/view", {}).body, page.body);  // the page's own routes
    EXPECT_EQ(web->get("/favicon.png", {}).status, 200);
    // A file that is not there is not answered with the page.
    for (const char* missing : {"/assets/index-missing.js", "/assets/missing", "/missing.css", "/favicon.ico"}) {
        auto r = web->get(missing, {});
        EXPECT_EQ(r.status, 404) << missing;
        EXPECT_EQ(r.body.find("<html"), std::string::npos) << missing;
    }
    // HEAD: the reply of GET without its body, its length included.
    for (const char* path : {"/", "/favicon.png"}) {
        auto got = web->get(path, {});
        auto head = web->request("HEAD", path, {});
        EXPECT_EQ(head.status, 200) << path;
        // Neither request names an encoding, so both speak of the uncompressed form and the
        // lengths can be compared.
        EXPECT_EQ(head.header("Content-Length").value_or("<none>"), std::to_string(got.body.size())) << path;
        EXPECT_TRUE(head.body.empty()) << path;
    }
    EXPECT_EQ(web->get("/../../etc/passwd", {}).body.find("root:"), std::string::npos);
    EXPECT_EQ(web->get("/%2e%2e/%2e%2e/etc/passwd", {}).body.find("root:"), std::string::npos);
}

// Unpacks in one call into a buffer of the expected size. "got" goes in as the room there is and
// comes back as the bytes written. Data that is broken or needs more room gives the marker text,
// which then fails the comparison with the plain file.
std::string brotli_decoded(const std::string& packed, std::size_t size) {
    std::string out(size, '\0');
    std::size_t got = size;
    if (BrotliDecoderDecompress(packed.size(), reinterpret_cast<const std::uint8_t*>(packed.data()), &got,
                                reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS)
        return "<not Brotli>";
    out.resize(got);
    return out;
}

// Unpacks one gzip stream in a single call. The result is the marker unless the stream reached its
// end, so a cut or longer stream cannot pass for the right one.
std::string gzip_decoded(const std::string& packed, std::size_t size) {
    z_stream z{};
    // 15 is zlib's largest window and the added 16 asks for a gzip header and trailer, so a bare
    // zlib stream is refused here.
    if (inflateInit2(&z, 16 + 15) != Z_OK) return "<no zlib>";
    // One byte more than expected: a stream that unpacks to one byte too many shows up as a longer
    // string, and a still longer one runs out of room and does not reach Z_STREAM_END.
    std::string out(size + 1, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int r = inflate(&z, Z_FINISH);
    // total_out is read while the stream state is still valid, before inflateEnd releases it.
    out.resize(z.total_out);
    inflateEnd(&z);
    return r == Z_STREAM_END ? out : "<not gzip>";
}

// Asks the two deciding functions directly, without a server. Brotli wins over gzip when both are
// accepted, and a result of none means that the file goes out as it is.
TEST(StandinWebEncoding, TheCodingFollowsAcceptEncoding) {
    const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
        {"", std::nullopt},
        {"identity", std::nullopt},
        {"gzip, deflate, br, zstd", "br"},
        {"gzip", "gzip"},
        {"GZIP;q=0.5", "gzip"},
        {"br;q=0, gzip", "gzip"},
        {"br;q=0, gzip;q=0", std::nullopt},
        {"*", "br"},
        {"*;q=0, gzip", "gzip"},
        {"br;q=nonsense, gzip", "gzip"},
        {" deflate ,  br ; q=0.8 ", "br"},
    };
    // Traced through the list: "br;q=0, gzip" rules Brotli out and leaves gzip; "*;q=0, gzip"
    // keeps gzip because a coding's own entry counts before the star; "br;q=nonsense, gzip" treats
    // the unreadable weight as no offer. Letter case and spaces make no difference.
    for (const auto& [header, expected] : cases) EXPECT_EQ(chosen_encoding(header), expected) << header;
    // The type is recognised with its charset parameter attached. The second list holds types that
    // do not go out compressed, among them formats that are packed already, where another pass
    // would gain little.
    for (std::string_view type : {"text/javascript; charset=utf-8", "text/css; charset=utf-8", "text/html; charset=utf-8",
                                  "application/json", "image/svg+xml", "application/wasm"})
        EXPECT_TRUE(compressible_type(type)) << type;
    for (std::string_view type : {"image/png", "font/woff2", "application/octet-stream", "image/jpeg"})
        EXPECT_FALSE(compressible_type(type)) << type;
}

// Text goes out Brotli- or gzip-compressed as the browser accepts it, the same bytes once unpacked, the same
// form again for the next request; images and fonts as they are.
TEST_F(StandinWeb, FilesGoOutCompressedAsTheBrowserAccepts) {
    // Without the header curl asks for no encoding, so this is the plain form. It must carry Vary
    // all the same: a cache that stored it could otherwise hand it to a browser for which the
    // other form was meant, or the reverse.
    auto plain = web->get("/", {});
    if (plain.status == 503) GTEST_SKIP() << "the interface is not built (web/dist)";
    ASSERT_EQ(plain.status, 200);
    EXPECT_FALSE(plain.header("Content-Encoding"));
    EXPECT_EQ(plain.header("Vary").value_or("<none>"), "Accept-Encoding");
    const auto script_at = plain.body.find("/assets/index-");
    ASSERT_NE(script_at, std::string::npos);
    // The script's full name is known only from the page, so it is cut out there: from
    // "/assets/index-" up to the closing quote, which turns src="/assets/index-ab12.js" into
    // /assets/index-ab12.js.
    const std::string script = plain.body.substr(script_at, plain.body.find('"', script_at) - script_at);
    for (const std::string path : {std::string("/"), script}) {
        const auto raw = web->get(path, {"Accept-Encoding: identity"});
        ASSERT_EQ(raw.status, 200) << path;
        EXPECT_FALSE(raw.header("Content-Encoding")) << path;
        // Curl unpacks a body only when told to by an option of its own. Here the header is set by
        // hand, so br.body holds the packed bytes as they were sent.
        const auto br = web->get(path, {"Accept-Encoding: gzip, deflate, br"});
        EXPECT_EQ(br.header("Content-Encoding").value_or("<none>"), "br") << path;
        EXPECT_LT(br.body.size(), raw.body.size()) << path;
        // The plain size is the room for unpacking, so a result that is too long fails as well as
        // a wrong one.
        EXPECT_EQ(brotli_decoded(br.body, raw.body.size()), raw.body) << path;
        // A different header that leads to the same coding must give the same bytes again.
        EXPECT_EQ(web->get(path, {"Accept-Encoding: br"}).body, br.body) << path;
        const auto gz = web->get(path, {"Accept-Encoding: gzip"});
        EXPECT_EQ(gz.header("Content-Encoding").value_or("<none>"), "gzip") << path;
        EXPECT_EQ(gzip_decoded(gz.body, raw.body.size()), raw.body) << path;
        // HEAD announces the length of what GET sends.
        const auto head = web->request("HEAD", path, {"Accept-Encoding: br"});
        // The length is that of the packed form, not of the file: HEAD has to go through the same
        // choice of encoding as GET.
        EXPECT_EQ(head.header("Content-Length").value_or("<none>"), std::to_string(br.body.size())) << path;
        EXPECT_EQ(head.header("Content-Encoding").value_or("<none>"), "br") << path;
    }
    const auto icon = web->get("/favicon.png", {"Accept-Encoding: br, gzip"});
    EXPECT_EQ(icon.status, 200);
    // The browser accepts both codings here, so it is the file's type that keeps the image as it
    // is.
    EXPECT_FALSE(icon.header("Content-Encoding"));
}

// The pages of the reading-level reader and of the note converter are no pages of the interface: not marked,
// framed by this server's pages only, sandboxed so that their origin is opaque, and fetching nothing.
TEST_F(StandinWeb, TheFramedPagesHaveTheirOwnPolicies) {
    for (const char* folder : {"/reader/", "/importer/"}) {
        SCOPED_TRACE(folder);
        const std::string index = std::string(folder) + "index.html";
        auto framed = web->get(index, {});
        if (framed.status == 503 || framed.status == 404) GTEST_SKIP() << "the interface is not built (web/dist)";
        ASSERT_EQ(framed.status, 200);
        EXPECT_EQ(framed.body.find("data-nuv-web"), std::string::npos);
        // This header can only forbid frames or allow them by the framing page's origin as a
        // whole; here the policy's frame-ancestors does that work, and a DENY as on the main page
        // would keep the reader from being shown at all.
        EXPECT_FALSE(framed.header("X-Frame-Options"));
        const std::string policy = framed.header("Content-Security-Policy").value_or("");
        EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
        EXPECT_NE(policy.find("frame-ancestors 'self'"), std::string::npos) << policy;
        // Where connect-src is absent the browser falls back to default-src, which is 'none', so
        // scripts in the frame can fetch nothing. A connect-src added later would open that up.
        EXPECT_EQ(policy.find("connect-src"), std::string::npos) << policy;
        // The sandbox allows scripts but not the same origin. That is what makes the frame's
        // origin opaque, so its scripts cannot act as the interface.
        EXPECT_TRUE(policy.ends_with("sandbox allow-scripts")) << policy;
        // Its sandboxed frame has an opaque origin, which its requests name as "null": admitted for the framed
        // pages' files alone.
        EXPECT_EQ(web->get(index, {"Origin: null"}).status, 200);
        // The exception for "null" covers reading these files: a POST to the same address is
        // refused for its origin.
        EXPECT_EQ(web->post(index, "", {"Origin: null"}).status, 403);
    }
    // The same origin is refused everywhere else tried here: the page, a plain file and the
    // session.
    EXPECT_EQ(web->get("/", {"Origin: null"}).status, 403);
    EXPECT_EQ(web->get("/favicon.png", {"Origin: null"}).status, 403);
    EXPECT_EQ(web->get("/web/session", {"Origin: null"}).status, 403);
    // The interface's own page keeps its policy: never framed, no plug-in, base or form target of a text's own.
    auto page = web->get("/", {});
    EXPECT_EQ(page.header("X-Frame-Options").value_or(""), "DENY");
    const std::string policy = page.header("Content-Security-Policy").value_or("");
    for (const char* directive : {"frame-ancestors 'none'", "object-src 'none'", "base-uri 'none'", "form-action 'none'"})
        EXPECT_NE(policy.find(directive), std::string::npos) << directive << " in " << policy;
}

// A folder's pass runs in the background after "add_root": waits until no folder is pending or being indexed.
template <class Web>
void wait_for_passes(Web& web) {
    // Up to 2000 rounds with a pause of 10 ms, so at least 20 seconds before it gives up. It looks
    // for the two unfinished states in the reply's text; a failed pass is neither of them and ends
    // the wait too. Running out of rounds marks the test as failed but lets it go on.
    for (int i = 0; i < 2000; ++i) {
        const std::string listed = web.operation(R"({"operation":"list_roots"})").body;
        if (listed.find(R"("status":"pending")") == std::string::npos && listed.find(R"("status":"indexing")") == std::string::npos)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the folder passes did not end";
}

// Prepares an indexed folder with two traps, a link that leads out of it and a hidden folder, then
// checks what an upload may do: make a new file and the folders above it, and nothing else. After
// the refusals the disk is checked as well, since a right status alone would not show that nothing
// was written.
TEST_F(StandinWeb, UploadsStayInsideTheirIndexedFolder) {
    fs::path library = dir.path() / "library";
    write_file(library / "notes" / "a.md", "# A\n\nalpha text\n");
    fs::path outside = dir.path() / "outside";
    fs::create_directories(outside);
    fs::create_symlink(outside, library / "notes" / "escape");
    fs::create_directories(library / "notes" / ".config");
    auto added = web->operation(R"({"operation":"add_root","args":{"path":")" + library.string() + R"("}})");
    ASSERT_EQ(added.status, 200) << added.body;
    // The first pass is let finish, so that the uploads meet a folder that is fully indexed and
    // b.md can be traced to its upload.
    wait_for_passes(*web);

    auto upload = [&](const std::string& folder, const std::string& path, const std::string& bytes) {
        CURL* curl = curl_easy_init();
        // Both parts are escaped and travel in the query. That keeps "&" and "/" from being read
        // as part of the address, and a ".." reaches the server as written, since curl tidies dot
        // parts only in an address's path. The escaped strings belong to curl and are given back
        // with curl_free.
        char* f = curl_easy_escape(curl, folder.c_str(), 0);
        char* p = curl_easy_escape(curl, path.c_str(), 0);
        std::string query = std::string("/web/upload?folder=") + f + "&path=" + p;
        curl_free(f);
        curl_free(p);
        curl_easy_cleanup(curl);
        auto headers = web->signed_in();
        headers.push_back("Content-Type: application/octet-stream");
        return web->post(query, bytes, headers);
    };

    auto stored = upload((library / "notes").string(), "new/deeper/b.md", "# B\n\nbravo uploaded\n");
    // 201 tells that a file was made. The folders "new" and "deeper" did not exist before, so the
    // upload made them too.
    EXPECT_EQ(stored.status, 201) << stored.body;
    EXPECT_EQ(read_file(library / "notes" / "new" / "deeper" / "b.md"), "# B\n\nbravo uploaded\n");
    EXPECT_EQ(stored.json().find("path")->as_string(), (library / "notes" / "new" / "deeper" / "b.md").string());
    // It is indexed at once.
    auto files = web->operation(R"({"operation":"list_files"})");
    EXPECT_NE(files.body.find("b.md"), std::string::npos) << files.body;

    // What is there stays: no upload replaces a file.
    auto again = upload((library / "notes").string(), "new/deeper/b.md", "other");
    // 409 tells this from a refused path: the target is allowed but taken. The first contents must
    // still be there afterwards.
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.error(), "同名文件已存在：new/deeper/b.md");
    EXPECT_EQ(read_file(library / "notes" / "new" / "deeper" / "b.md"), "# B\n\nbravo uploaded\n");

    struct Case {
        std::string folder, path;
        long status;
        const char* what;
    };
    // The statuses follow a rule: 400 when the request itself is malformed (no folder, or a path
    // with a "..", ".", empty, hidden or absolute part), 403 when the path is well formed but the
    // place is not one to write to. So ".config/autostart/evil.desktop" gives 400, while
    // "x.desktop" sent to the existing .config folder gives 403.
    for (const auto& c : std::vector<Case>{
             {(library / "notes").string(), "../../outside/x.md", 400, "a .. part"},
             {(library / "notes").string(), "new/../x.md", 400, "a .. part inside"},
             {(library / "notes").string(), "/etc/x.md", 400, "an absolute path"},
             {(library / "notes").string(), "", 400, "no path"},
             {(library / "notes").string(), "a//b.md", 400, "an empty part"},
             {(library / "notes").string(), "escape/x.md", 403, "a link out of the folder"},
             {(library / "notes" / "escape").string(), "x.md", 403, "a linked folder outside"},
             {outside.string(), "x.md", 403, "a folder that is not indexed"},
             {dir.path().string(), "library/x.md", 403, "the folder above the indexed one"},
             {"", "x.md", 400, "no folder"},
             // Hidden files and folders: a login would run what lands in .config/autostart.
             {(library / "notes").string(), ".config/autostart/evil.desktop", 400, "a hidden folder made"},
             {(library / "notes").string(), ".bashrc", 400, "a hidden file"},
             {(library / "notes").string(), "new/.x.md", 400, "a hidden file deeper"},
             {(library / "notes").string(), "./x.md", 400, "a . part"},
             {(library / "notes" / ".config").string(), "x.desktop", 403, "a hidden folder that is there"}}) {
        auto r = upload(c.folder, c.path, "payload");
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    }
    // Both ways out through the link, and the folder named directly, end here: the refusal must
    // come before a file or folder is made.
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(dir.path() / "x.md"));
    EXPECT_TRUE(fs::is_empty(library / "notes" / ".config")) << "a hidden folder gets nothing";
    EXPECT_FALSE(fs::exists(library / "notes" / ".bashrc"));

    // Nor does a saved document or an import make one.
    write_file(dir.path() / "evil.desktop", "[Desktop Entry]\n");
    // Saving and importing have their own messages but the same status. The import names a file
    // that exists, so what is refused is the hidden target folder and not a missing source.
    for (const auto& [body, text] : std::vector<std::pair<std::string, std::string>>{
             {R"({"operation":"save_document","args":{"path":")" + (library / "notes" / ".config" / "x.desktop").string() +
                  R"(","body":"x"}})",
              "文档路径无效"},
             {R"({"operation":"save_document","args":{"path":")" + (library / "notes" / ".bashrc").string() +
                  R"(","body":"x"}})",
              "文档路径无效"},
             {R"({"operation":"import_files","args":{"root":")" + (library / "notes" / ".config").string() +
                  R"(","paths":[")" + (dir.path() / "evil.desktop").string() + R"("]}})",
              "导入文件路径无效"}}) {
        auto r = web->operation(body);
        EXPECT_EQ(r.status, 403) << body << ": " << r.body;
        EXPECT_EQ(r.error(), text);
    }
    EXPECT_TRUE(fs::is_empty(library / "notes" / ".config"));
    // The same folder with a plain name is accepted, which shows that the refusals above were
    // about the hidden names.
    auto saved = web->operation(R"({"operation":"save_document","args":{"path":")" + (library / "notes" / "c.md").string() +
                                R"(","body":"# C"}})");
    EXPECT_EQ(saved.status, 200) << saved.body;
    // No temporary file is left behind by a refused or a completed upload.
    for (const auto& e : fs::recursive_directory_iterator(library))
        EXPECT_EQ(e.path().filename().string().find(".upload-"), std::string::npos) << e.path();
}

// A browser page makes folders only in the web library: a new top folder there is indexed at once, a folder
// inside it goes into an indexed folder of the library; names are one plain part; nothing is replaced.
TEST_F(StandinWeb, FoldersAreMadeOnlyInTheWebLibrary) {
    auto library = web->operation(R"({"operation":"web_library"})").json().as_string();
    auto make = [&](const std::string& args) { return web->operation(R"({"operation":"create_web_folder","args":)" + args + "}"); };
    // A null parent asks for a top folder in the library. The name is not ASCII, so it also has to
    // pass through JSON and the file system unchanged.
    auto made = make(R"({"name":"笔记","parent":null})");
    ASSERT_EQ(made.status, 200) << made.body;
    const fs::path top = fs::path(library) / "笔记";
    EXPECT_EQ(made.json().as_string(), top.string());
    EXPECT_TRUE(fs::is_directory(top));
    EXPECT_NE(web->operation(R"({"operation":"list_roots"})").body.find(top.string()), std::string::npos);
    // With a parent given, that parent must be an indexed folder of the library; "top" became one
    // by the request before, which the list of roots has just shown.
    auto inner = make(R"({"name":"inner","parent":")" + top.string() + R"("})");
    ASSERT_EQ(inner.status, 200) << inner.body;
    EXPECT_TRUE(fs::is_directory(top / "inner"));

    fs::path outside = dir.path() / "outside";
    fs::create_directories(outside);
    // This folder is indexed on purpose: the 403 for it below then means that it lies outside the
    // library, not that it is unknown.
    ASSERT_EQ(web->operation(R"({"operation":"add_root","args":{"path":")" + outside.string() + R"("}})").status, 200);
    wait_for_passes(*web);
    fs::create_symlink(outside, top / "link");
    struct Case {
        std::string args;
        long status;
        const char* what;
    };
    // Bad names give 400, a taken one 409 and a parent that is not allowed 403. The link stands
    // inside the library and leads to an indexed folder, yet is refused, so it is the real place
    // that counts. The library itself is no parent either: top folders are asked for with null.
    for (const auto& c : std::vector<Case>{
             {R"({"name":"笔记","parent":null})", 409, "a folder of that name"},
             {R"({"name":"a/b","parent":null})", 400, "a name of two parts"},
             {R"({"name":"..","parent":null})", 400, "a name that leaves the folder"},
             {R"({"name":".config","parent":null})", 400, "a hidden name"},
             {R"({"name":"","parent":null})", 400, "no name"},
             {R"({"name":3})", 400, "a name that is no text"},
             {R"({"name":"x","parent":")" + outside.string() + R"("})", 403, "an indexed folder outside the library"},
             {R"({"name":"x","parent":")" + (top / "link").string() + R"("})", 403, "a link out of the library"},
             {R"({"name":"x","parent":")" + library + R"("})", 403, "the library itself, which is not indexed"}}) {
        auto r = make(c.args);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    }
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(fs::path(library) / "x"));
}

// A photo arrives as raw bytes with its name in the query. The reply describes the stored copy,
// and the test follows that record back to the disk: the image itself, and beside it a small JSON
// file that keeps the name the user gave.
TEST_F(StandinWeb, ChatImagesAreStoredAsTheDesktopStoresThem) {
    // A 2 x 1 PNG.
    const unsigned char png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x7b, 0x40, 0xe8, 0xdd, 0x00, 0x00, 0x00,
        0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xf8, 0xcf, 0x00, 0x04, 0xff, 0x01, 0x07, 0x00, 0x01, 0xff,
        0x3d, 0x7d, 0x8c, 0x49, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    std::string bytes(reinterpret_cast<const char*>(png), sizeof png);
    // A name without an ending is accepted too: there is nothing that could disagree with the
    // contents.
    for (const auto* name : {"snap.png", "photo"}) {
        auto r = web->post(std::string("/web/chat-image?name=") + name, bytes);
        ASSERT_EQ(r.status, 200) << r.body;
        auto record = r.json();
        EXPECT_EQ(record.find("name")->as_string(), name);
        EXPECT_EQ(record.find("width")->as_uint(), 2u);
        EXPECT_EQ(record.find("height")->as_uint(), 1u);
        fs::path stored = record.find("path")->as_string();
        EXPECT_EQ(stored.parent_path(), s.data() / "chat-images");
        EXPECT_EQ(stored.filename().string(), record.find("id")->as_string());
        EXPECT_TRUE(fs::exists(stored));
        // replace_extension changes "stored" itself, so this has to come after the checks of the
        // image file.
        EXPECT_EQ(read_file(stored.replace_extension(".json")), std::string(R"({"name":")") + name + "\"}");
    }
    auto text = web->post("/web/chat-image?name=notes.txt", "just text");
    EXPECT_EQ(text.status, 400);
    EXPECT_EQ(text.error(), "请选择 JPG、PNG、WebP、GIF、BMP、TIFF 或 HEIC 照片");
    // These are the PNG bytes from above under a .jpg name: the contents are good, so it is the
    // disagreement between the two that is refused.
    auto mismatch = web->post("/web/chat-image?name=a.jpg", bytes);
    EXPECT_EQ(mismatch.status, 400);
    EXPECT_EQ(mismatch.error(), "照片内容与扩展名不符");
}

TEST_F(StandinWeb, BodiesHaveLimits) {
    // Sends the head of a request that announces a body and then no body at all. An answer can
    // come only if the server judges by the announced length; one that first waited for the bytes
    // would leave this read waiting.
    auto head = [&](const std::string& path, std::uint64_t length) {
        std::string text = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(web->port) + "\r\n";
        for (const auto& h : web->signed_in()) text += h + "\r\n";
        text += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
        return web->raw_status(text);
    };
    // Each route has its own limit, tried with one byte too many. For photos that is 20 x
    // 1,048,576 = 20,971,520 bytes, plus one.
    EXPECT_EQ(head("/web/operation", MAX_OPERATION_BODY + 1), 413);
    EXPECT_EQ(head("/web/chat-image?name=a.png", 20'971'521), 413);
    EXPECT_EQ(head("/web/upload?folder=/tmp&path=a", MAX_UPLOAD_BODY + 1), 413);
    // The largest number 64 bits can hold: if the server added anything to it before comparing,
    // the sum would wrap round to a small number and pass.
    EXPECT_EQ(head("/web/operation", 18'446'744'073'709'551'615ull), 413);
    // Within the limit the request is read and answered.
    auto photo = web->post("/web/chat-image?name=a.png", std::string(1000, 'x'));
    // A thousand letters are no photo, so 400 shows that the body was read and judged by its
    // contents rather than its size.
    EXPECT_EQ(photo.status, 400);
}

// HTTP as browsers and curl expect it: a 405 names the methods the route takes and a 401 the scheme, one
// connection serves request after request, and a chunked body past the limit is refused with 413 and the
// reason.
TEST_F(StandinWeb, HttpAsClientsExpectIt) {
    struct Case {
        std::string method, path;
        std::vector<std::string> headers;
        long status;
        std::string header, value;
    };
    const std::string bearer = "Bearer realm=\"nuv\"";
    // Each case has just the sign-in that leads to the refusal meant: the first is signed in and
    // fails on its method, the last has the right code and lacks the tab. The header must match in
    // full, so "GET, HEAD" for the page also fixes the order.
    for (const auto& c : std::vector<Case>{
             {"GET", "/web/operation", web->signed_in(), 405, "Allow", "POST"},
             {"POST", "/web/session", {}, 405, "Allow", "GET"},
             {"PUT", "/web/events", web->signed_in(), 405, "Allow", "GET"},
             {"DELETE", "/", {}, 405, "Allow", "GET, HEAD"},
             {"GET", "/web/session", {"Authorization: Bearer wrong"}, 401, "WWW-Authenticate", bearer},
             {"POST", "/web/operation", {"X-Nuv-Tab: t-1"}, 401, "WWW-Authenticate", bearer},
             {"GET", "/web/events", {"Authorization: Bearer " + web->code()}, 401, "WWW-Authenticate", bearer}}) {
        auto body = c.method == "POST" ? std::optional<std::string>(R"({"operation":"list_roots"})") : std::nullopt;
        auto r = web->request(c.method, c.path, c.headers, body);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(r.header(c.header).value_or("<none>"), c.value) << c.method << " " << c.path;
    }

    // One connection, request after request: pages, the session, operations, refusals.
    CURL* curl = curl_easy_init();
    curl_slist* signed_in = nullptr;
    for (const auto& h : web->signed_in()) signed_in = curl_slist_append(signed_in, h.c_str());
    std::string sink;
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    struct Step {
        const char* path;
        const char* body;  // POST when set
        long status;
    };
    int round = 0;
    // The refusals stand in the middle on purpose: after a 404 the next request must still go over
    // the same connection, so an error reply may not close it or leave part of a body unread.
    for (const Step& step : {Step{"/", nullptr, 200}, Step{"/web/session", nullptr, 200},
                             Step{"/web/operation", R"({"operation":"list_roots"})", 200},
                             Step{"/web/operation", R"({"operation":"no_such_thing"})", 404},
                             Step{"/web/session", nullptr, 200}, Step{"/web/operation", "[", 400}}) {
        std::string url = web->base + step.path;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, signed_in);
        // The handle remembers its last method. A body switches it to POST, and the next step
        // without one has to switch it back to GET, or it would be sent as a POST again.
        if (step.body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, step.body);
        else curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        ASSERT_EQ(curl_easy_perform(curl), CURLE_OK) << step.path;
        long status = 0, connects = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // Counts the connections the last transfer had to open: 0 means that the old one was used
        // again. The first round is left out below, since it has to open one.
        curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
        bool unbuilt = std::string(step.path) == "/" && status == 503;  // web/dist not built: also fine here
        if (!unbuilt) {
            EXPECT_EQ(status, step.status) << step.path;
        }
        if (round++ > 0) {
            EXPECT_EQ(connects, 0) << "a new connection for " << step.path;
        }
    }
    curl_slist_free_all(signed_in);
    curl_easy_cleanup(curl);

    // A chunked body tells its length only by its end: past the limit it is refused with 413 and the reason.
    auto chunked = [&](const std::string& path, std::size_t chunks) {
        std::string text = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(web->port) + "\r\n";
        for (const auto& h : web->signed_in()) text += h + "\r\n";
        text += "Transfer-Encoding: chunked\r\n\r\n";
        const std::string chunk(1 << 20, 'x');
        // The length before a chunk is hexadecimal: 100000 is 1,048,576, the 1 << 20 bytes of the
        // chunk. The two must be changed together.
        for (std::size_t i = 0; i < chunks; ++i) text += "100000\r\n" + chunk + "\r\n";
        return web->raw_reply(text + "0\r\n\r\n");
    };
    // 21 chunks make 22,020,096 bytes, past the limit of 20,971,520. One chunk, as tried after it,
    // stays within and is refused with 400 for its contents.
    std::string refused = chunked("/web/chat-image?name=a.png", 21);
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 413")) << refused.substr(0, 200);
    EXPECT_NE(refused.find("照片不得超过 20 MiB"), std::string::npos) << refused.substr(0, 400);
    std::string read = chunked("/web/chat-image?name=a.png", 1);
    EXPECT_TRUE(read.starts_with("HTTP/1.1 400")) << read.substr(0, 200);
}

// A GET /web/events read on a thread of its own until it ends or is stopped.
class EventReader {
public:
    EventReader(const Web& web, std::vector<std::string> headers) : headers_(std::move(headers)) {
        // The address is copied into the thread's function, so the thread does not depend on the
        // Web object. The headers are read from the member, which is filled before the thread
        // starts.
        thread_ = std::thread([this, url = web.base + "/web/events"] {
            CURL* curl = curl_easy_init();
            curl_slist* list = nullptr;
            for (const auto& h : headers_) list = curl_slist_append(list, h.c_str());
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
            curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
            // The plus sign turns the lambda into a plain function pointer. curl_easy_setopt takes
            // any kind of argument and would not convert the lambda by itself.
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t n, void* self) {
                auto* r = static_cast<EventReader*>(self);
                std::lock_guard lock(r->mutex_);
                r->text_.append(data, size * n);
                // Any number other than the bytes received makes curl end the transfer, so 0 stops
                // the stream when data arrives after the stop was asked for.
                return r->stop_.load() ? std::size_t(0) : size * n;
            });
            // Curl calls the progress function only when this is switched off. It is called about
            // once a second even when no data comes, so a silent stream can be stopped too.
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stop_);
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION,
                             +[](void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
                                 // A value other than 0 makes curl give up the transfer.
                                 return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0;
                             });
            // Returns when the server ends the stream, when it refuses it, or when a callback
            // stops it. There is no time limit, since a stream has no natural end, and the result
            // is not looked at because an ending is expected in all three cases.
            curl_easy_perform(curl);
            curl_slist_free_all(list);
            curl_easy_cleanup(curl);
            ended_ = true;
        });
    }
    ~EventReader() {
        // The flag must be set before the join: with the stream still open the thread would
        // otherwise not return. The join in turn keeps the members alive until the callbacks are
        // done with them.
        stop_ = true;
        thread_.join();
    }
    // Waits (bounded) until the text has arrived.
    bool wait_for(std::string_view what) {
        return wait([&] {
            std::lock_guard lock(mutex_);
            return text_.find(what) != std::string::npos;
        });
    }
    // Tells that the thread is done with its transfer. Before the destructor nothing sets the stop
    // flag, so a true result means that the server or the connection ended it.
    bool wait_ended() {
        return wait([&] { return ended_.load(); });
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    template <class F>
    static bool wait(F&& done) {
        // At most 1000 looks with 10 ms between them, about ten seconds. The condition takes the
        // lock itself and lets it go before the pause, so the reader can go on appending.
        for (int i = 0; i < 1000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    std::vector<std::string> headers_;
    std::mutex mutex_;
    std::string text_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    // Started in the constructor's body, when the flags, the mutex and the text already exist.
    std::thread thread_;
};

// Replies, failures and events that hold a name that is not UTF-8 show it with U+FFFD; a request whose name is
// not UTF-8 is refused with the reason; the server goes on serving.
TEST_F(StandinWeb, NamesThatAreNotUtf8) {
    // The byte FF can stand nowhere in UTF-8; EF BF BD is the encoding of U+FFFD. Below, FF is
    // used in names on the disk and SHOWN in what the page sends and receives.
    const std::string FF = "\xff", SHOWN = "\xef\xbf\xbd";
    fs::path kb = dir.path() / ("kb" + FF);
    write_file(kb / (FF + "name.md"), "alpha words\n");
    write_file(kb / "latin1.txt", "caf\xe9 text\n");
    const std::string shown_kb = (dir.path() / ("kb" + SHOWN)).string();
    EventReader events(*web, web->signed_in());
    // The stream is open before the folder is added, so the events of its first pass cannot go by
    // unseen.
    ASSERT_TRUE(events.wait_for(": connected\n\n"));
    // JSON carries text, so the page can name the folder only as it was shown. The service has to
    // find the real folder on the disk from that name, here and in the requests below.
    auto added = web->operation(R"({"operation":"add_root","args":{"path":")" + shown_kb + R"("}})");
    ASSERT_EQ(added.status, 200) << added.body;
    EXPECT_TRUE(events.wait_for(R"({"event":"index-progress","payload":{"path":")" + shown_kb + "\""));
    wait_for_passes(*web);

    struct Case {
        std::string body;
        long status;
        std::string holds;
    };
    // Listing and reading work with the shown names, and a byte in a file's contents that is not
    // UTF-8 is shown the same way. authorize_path is the exception: it refuses the name with 400
    // and gives the reason.
    for (const auto& c : std::vector<Case>{
             {R"({"operation":"list_entries","args":{"path":")" + shown_kb + R"("}})", 200, "\"" + SHOWN + "name.md\""},
             {R"({"operation":"list_files"})", 200, shown_kb + "/" + SHOWN + "name.md"},
             {R"({"operation":"read_document","args":{"path":")" + shown_kb + "/" + SHOWN + R"(name.md"}})", 200,
              "alpha words"},
             {R"({"operation":"read_document","args":{"path":")" + shown_kb + R"(/latin1.txt"}})", 200,
              "\"body\":\"caf" + SHOWN + " text\\n\",\"hash\""},
             {R"({"operation":"authorize_path","args":{"path":")" + shown_kb + "/" + SHOWN + R"(name.md"}})", 400,
              "名称不是 UTF-8 文本：" + shown_kb},
         }) {
        auto r = web->operation(c.body);
        EXPECT_EQ(r.status, c.status) << c.body << " -> " << r.body;
        EXPECT_NE(r.body.find(c.holds), std::string::npos) << c.body << " -> " << r.body;
    }

    // An upload into the folder named as shown lands in the folder itself.
    CURL* curl = curl_easy_init();
    char* folder = curl_easy_escape(curl, shown_kb.c_str(), 0);
    auto uploaded = web->post(std::string("/web/upload?folder=") + folder + "&path=new.md", "uploaded\n");
    curl_free(folder);
    curl_easy_cleanup(curl);
    EXPECT_EQ(uploaded.status, 201) << uploaded.body;
    EXPECT_EQ(uploaded.json().find("path") ? uploaded.json().find("path")->as_string() : "", shown_kb + "/new.md");
    // Read through the real name: the file must be in the folder that exists, not in a new one
    // whose name holds U+FFFD.
    EXPECT_EQ(read_file(kb / "new.md"), "uploaded\n");

    // Names in the address: the route, an upload's target and a photo's name.
    for (const auto& [path, shown] : std::vector<std::pair<std::string, std::string>>{
             {"/web/%FF", "/web/" + SHOWN},
             {"/web/chat-image?name=%FF.png", SHOWN + ".png"},
             {"/web/upload?folder=%2Ftmp&path=%FFx.md", SHOWN + "x.md"}}) {
        auto r = web->post(path, "bytes");
        EXPECT_EQ(r.status, 400) << path;
        EXPECT_EQ(r.error(), "名称不是 UTF-8 文本：" + shown) << path;
    }
    EXPECT_EQ(web->operation(R"({"operation":"list_roots"})").status, 200);
    EXPECT_TRUE(platform::pid_alive(s.pid()));
}

TEST_F(StandinWeb, EventsReachTheStream) {
    EventReader events(*web, web->signed_in());
    EXPECT_TRUE(events.wait_for(": connected\n\n"));
    // A change made over the socket is broadcast to the browser too.
    write_file(dir.path() / "library" / "a.md", "alpha\n");
    if (!client) client = s.connect(rt);
    auto added = request(rt, client, op::AddRoot{(dir.path() / "library").string()});
    ASSERT_TRUE(added) << error_to_string(added.error());
    // The search includes the blank line that ends the block, so the event has arrived whole. For
    // the progress event just the beginning is compared, as what follows depends on the folder.
    EXPECT_TRUE(events.wait_for("data: {\"event\":\"data-changed\",\"payload\":null}\n\n"));
    EXPECT_TRUE(events.wait_for("data: {\"event\":\"index-progress\",\"payload\":{\"path\":"));
    // Every block is a comment or one data line, each ended by a blank line.
    std::string received = events.text();
    std::size_t at = 0;
    // Cuts the text at the blank lines. A last part without one is left out, since the copy may
    // have been taken while a block was still arriving.
    while (at < received.size()) {
        auto end = received.find("\n\n", at);
        if (end == std::string::npos) break;
        std::string block = received.substr(at, end - at);
        EXPECT_TRUE(block.starts_with(": ") || block.starts_with("data: {")) << block;
        EXPECT_EQ(block.find('\n'), std::string::npos) << block;
        at = end + 2;
    }
}

TEST_F(StandinWeb, AStreamEndsWhenTheCodeChanges) {
    // Kept from before the rotation: signed_in() reads the code at each call and would give the
    // new one afterwards.
    auto old_headers = web->signed_in();
    EventReader events(*web, old_headers);
    ASSERT_TRUE(events.wait_for(": connected\n\n"));
    ASSERT_TRUE(api(aa::WebRotateCode{}));
    // The stream was accepted with a code that no longer holds, so the server has to end it by
    // itself. A check at the opening alone would leave it running.
    EXPECT_TRUE(events.wait_ended());
    // Connecting again with the old code is refused; with the new one it works.
    EXPECT_EQ(web->get("/web/events", old_headers).status, 401);
    EventReader again(*web, web->signed_in());
    EXPECT_TRUE(again.wait_for(": connected\n\n"));
}

TEST_F(StandinWeb, StoppingTheServiceEndsTheStreamsAndRemovesTheRecord) {
    ASSERT_TRUE(fs::exists(s.data() / WEB_RECORD_FILE));
    EventReader events(*web, web->signed_in());
    // Waits until the stream is really open: stopped earlier, the test could end without having
    // tried an open stream.
    ASSERT_TRUE(events.wait_for(": connected\n\n"));
    auto mode = fs::status(s.data() / WEB_RECORD_FILE).permissions();
    EXPECT_EQ(mode & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    auto stop = s.cli({"service", "stop"});
    EXPECT_EQ(stop.exit_code, 0u) << stop.err;
    // Checked right after the command returns, so the record must be gone by the time "stop"
    // reports success. One left behind would point clients to a port nobody serves.
    EXPECT_FALSE(fs::exists(s.data() / WEB_RECORD_FILE));
    EXPECT_TRUE(events.wait_ended());
    // The access code stays for the next start.
    EXPECT_TRUE(fs::exists(s.data() / WEB_ACCESS_FILE));
}

}  // namespace
}  // namespace nuv::standin::testing
