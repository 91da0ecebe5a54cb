#include "platform/shell/headless/http_server.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace nuv::shell::headless {
namespace {

struct Fetched {
    long status = 0;
    std::string headers;
    std::string body;
};

std::size_t append_to(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// One request with libcurl; `host` replaces the Host header.
Fetched fetch(std::uint16_t port, const std::string& target, const std::vector<std::string>& headers = {},
              const std::string& method = "GET", const std::string& body = {}) {
    Fetched out;
    CURL* curl = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(port) + target;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    if (method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (!body.empty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append_to);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &append_to);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &out.headers);
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK) << url;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return out;
}

TEST(HttpServer, PassesRequestsAndAnswersThroughUnchanged) {
    std::mutex mutex;
    HttpRequest seen;
    auto server = HttpServer::start([&](HttpRequest&& request) -> HttpAnswer {
        std::lock_guard lock(mutex);
        seen = request;
        HttpResponse response;
        response.status = 206;
        response.headers = {{"Content-Type", "text/plain"}, {"Content-Range", "bytes 0-1/9"}, {"Content-Length", "99"}};
        response.body = "ab";
        return response;
    });
    ASSERT_TRUE(server) << error_to_string(server.error());
    auto got = fetch((*server)->port(), "/a%20b/c?x=%41&y", {"Range: items=+5-", "X-Two: 2"}, "POST", "payload");
    EXPECT_EQ(got.status, 206);
    EXPECT_EQ(got.body, "ab");
    EXPECT_NE(got.headers.find("Content-Range: bytes 0-1/9"), std::string::npos) << got.headers;
    EXPECT_NE(got.headers.find("Content-Length: 2"), std::string::npos) << got.headers;
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/a%20b/c?x=%41&y");
    EXPECT_EQ(seen.path, "/a%20b/c");
    EXPECT_EQ(seen.query, "x=%41&y");
    EXPECT_EQ(seen.body, "payload");
    ASSERT_TRUE(seen.header("range"));
    EXPECT_EQ(*seen.header("RANGE"), "items=+5-");
    EXPECT_EQ(*seen.header("x-two"), "2");
}

TEST(HttpServer, HeadAnnouncesTheGivenLengthWithoutBody) {
    auto server = HttpServer::start([&](HttpRequest&& request) -> HttpAnswer {
        HttpResponse response;
        EXPECT_EQ(request.method, "HEAD");
        response.headers = {{"Content-Type", "video/mp4"}};
        response.head_length = 5000;
        return response;
    });
    ASSERT_TRUE(server);
    auto got = fetch((*server)->port(), "/clip", {}, "HEAD");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "");
    EXPECT_NE(got.headers.find("Content-Length: 5000"), std::string::npos) << got.headers;
}

TEST(HttpServer, HandlersMayBlockWhileOthersAreServed) {
    std::promise<void> release;
    auto released = release.get_future().share();
    auto server = HttpServer::start([&](HttpRequest&& request) -> HttpAnswer {
        if (request.path == "/slow") released.wait();
        HttpResponse response;
        response.body = request.path;
        return response;
    });
    ASSERT_TRUE(server);
    auto port = (*server)->port();
    auto slow = std::async(std::launch::async, [&] { return fetch(port, "/slow"); });
    EXPECT_EQ(fetch(port, "/fast").body, "/fast");
    release.set_value();
    EXPECT_EQ(slow.get().body, "/slow");
}

TEST(HttpServer, StreamsPiecesUntilTheSourceEnds) {
    std::atomic<bool> closed = false;
    auto server = HttpServer::start([&](HttpRequest&&) -> HttpAnswer {
        auto count = std::make_shared<int>(0);
        HttpStream stream;
        stream.headers = {{"Content-Type", "text/event-stream"}};
        stream.next = [count]() -> std::optional<std::string> {
            if (*count == 3) return std::nullopt;
            return "data: " + std::to_string((*count)++) + "\n\n";
        };
        stream.closed = [&] { closed = true; };
        return stream;
    });
    ASSERT_TRUE(server);
    auto got = fetch((*server)->port(), "/events");
    EXPECT_EQ(got.body, "data: 0\n\ndata: 1\n\ndata: 2\n\n");
    (*server)->stop();
    EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace nuv::shell::headless
