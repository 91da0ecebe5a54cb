/*
 * Runs HTTP exchanges over loopback and checks both what a handler was given and what the client
 * got back. A handler returns a complete response or a stream pulled piece by piece; an optional
 * second callback sees the request head first and can refuse it or cap its body. Handlers run
 * while the test thread waits in a fetch, so state shared with them is guarded and declared before
 * the server.
 */
#include "platform/shell/headless/http_server.hpp"
#include "platform/shell/headless/tests/loopback_fetch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace nuv::shell::headless {
namespace {

TEST(HttpServer, PassesRequestsAndAnswersThroughUnchanged) {
    std::mutex mutex;
    HttpRequest seen;
    auto server = HttpServer::start([&](HttpRequest&& request) -> HttpAnswer {
        std::lock_guard lock(mutex);
        seen = request;
        HttpResponse response;
        response.status = 206;
        // The body has two bytes, so the server has to replace this 99 with its own count, which
        // the client sees as 2.
        response.headers = {{"Content-Type", "text/plain"}, {"Content-Range", "bytes 0-1/9"}, {"Content-Length", "99"}};
        response.body = "ab";
        return response;
    });
    ASSERT_TRUE(server) << error_to_string(server.error());
    // The escapes must arrive untouched: %41 would become A if anything decoded it.
    auto got = fetch((*server)->port(), {.target = "/a%20b/c?x=%41&y", .headers = {"Range: items=+5-", "X-Two: 2"}, .method = "POST", .body = "payload"});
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
        // A HEAD answer carries no body to measure, so its length is given apart.
        response.head_length = 5000;
        return response;
    });
    ASSERT_TRUE(server);
    auto got = fetch((*server)->port(), {.target = "/clip", .method = "HEAD"});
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
    auto slow = std::async(std::launch::async, [&] { return fetch(port, {.target = "/slow"}); });
    // If handlers ran one at a time, this fetch could wait behind the slow one until libcurl's 30
    // second limit. The slow handler is released only afterwards.
    EXPECT_EQ(fetch(port, {.target = "/fast"}).body, "/fast");
    release.set_value();
    EXPECT_EQ(slow.get().body, "/slow");
}

TEST(HttpServer, StreamsPiecesUntilTheSourceEnds) {
    std::atomic<bool> closed = false;
    auto server = HttpServer::start([&](HttpRequest&&) -> HttpAnswer {
        // The counter is shared with next, which is called after the handler has returned. Three
        // calls give pieces 0 to 2 and the fourth ends the stream.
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
    auto got = fetch((*server)->port(), {.target = "/events"});
    EXPECT_EQ(got.body, "data: 0\n\ndata: 1\n\ndata: 2\n\n");
    (*server)->stop();
    // Read after stop(), so the check does not rest on closed having run by the time the client
    // has its last byte.
    EXPECT_TRUE(closed);
}

TEST(HttpServer, RequestsAreScreenedBeforeTheirBodyIsRead) {
    std::atomic<int> handled = 0;
    auto server = HttpServer::start(
        [&](HttpRequest&& request) -> HttpAnswer {
            ++handled;
            HttpResponse response;
            response.body = request.body;
            return response;
        },
        [](const HttpRequest& head) {
            if (head.path == "/refused") return HttpAdmission{.refusal = HttpResponse{.status = 403, .headers = {}, .body = {}, .head_length = {}}, .max_body = 0};
            return HttpAdmission{.refusal = std::nullopt, .max_body = 10};
        });
    ASSERT_TRUE(server);
    const auto port = (*server)->port();
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    };
    // The first two cases send only a head, so the status must be decided without the body. The
    // chunked one announces no total: its size 14 is hexadecimal, 20 bytes against a limit of 10.
    const Case cases[] = {
        {"refused, 300 MB announced and not sent", "POST /refused HTTP/1.1\r\nHost: x\r\nContent-Length: 300000000\r\n\r\n", "HTTP/1.1 403"},
        {"300 MB announced and not sent", "POST /taken HTTP/1.1\r\nHost: x\r\nContent-Length: 300000000\r\n\r\n", "HTTP/1.1 413"},
        {"a chunked body beyond the limit", "POST /taken HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n14\r\n01234567890123456789\r\n0\r\n\r\n", "HTTP/1.1 413"},
    };
    for (const auto& c : cases) EXPECT_EQ(status_line(port, c.request).substr(0, 12), c.status) << c.what;
    // Exactly ten bytes still fit the limit, and this is the one request that reaches the handler.
    EXPECT_EQ(fetch(port, {.target = "/taken", .method = "POST", .body = "0123456789"}).body, "0123456789");
    EXPECT_EQ(handled, 1);
}

TEST(HttpServer, ManyHalfOpenConnectionsBlockOnlyTheirOwnClient) {
    auto server = HttpServer::start([&](HttpRequest&&) -> HttpAnswer { return HttpResponse{.status = 200, .headers = {}, .body = "served", .head_length = {}}; });
    ASSERT_TRUE(server);
    // Another local program opens connections and never finishes their headers.
    std::vector<int> held;
    for (int i = 0; i < 1100; ++i) {
        int fd = connect_from("127.0.0.2", (*server)->port());
        if (fd < 0) break;
        (void)::send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
        held.push_back(fd);
    }
    EXPECT_GT(held.size(), 1000u);
    EXPECT_EQ(fetch((*server)->port(), {.target = "/"}).body, "served");
    for (int fd : held) ::close(fd);
}

}  // namespace
}  // namespace nuv::shell::headless
