#pragma once
// One HTTP request to the loopback bridge with libcurl, or a raw exchange as any local program could make it,
// for the headless shell's tests.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nuv::shell::headless {

struct Fetched {
    long status = 0;
    std::string headers;
    std::string body;

    bool has_header(std::string_view line) const { return headers.find(line) != std::string::npos; }
};

inline std::size_t append_to(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

struct Request {
    std::string host;  // "nuv", "ipc", "nuv-media", ...: sent as "Host: {host}.localhost:{port}"; empty: none
    std::string target = "/";
    std::vector<std::string> headers;
    std::string method = "GET";
    std::string body;
};

inline Fetched fetch(std::uint16_t port, const Request& request) {
    Fetched out;
    CURL* curl = curl_easy_init();
    std::string url = fmt::format("http://127.0.0.1:{}{}", port, request.target);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_slist* list = nullptr;
    if (!request.host.empty())
        list = curl_slist_append(list, fmt::format("Host: {}.localhost:{}", request.host, port).c_str());
    for (const auto& h : request.headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (!request.body.empty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(request.body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append_to);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &append_to);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &out.headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK) << url;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return out;
}

// A connection from the loopback address `from` (any 127.x.y.z, as any local program may choose), or -1.
inline int connect_from(const char* from, std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `text` and gives the status line of the answer, without sending anything more ("" when none came
// within a generous bound).
inline std::string status_line(std::uint16_t port, const std::string& text) {
    int fd = connect_from("127.0.0.1", port);
    std::string answer;
    if (fd >= 0 && ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) {
        pollfd p{fd, POLLIN, 0};
        char buffer[1024];
        while (answer.find("\r\n") == std::string::npos && ::poll(&p, 1, 30000) > 0) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    if (fd >= 0) ::close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

}  // namespace nuv::shell::headless
