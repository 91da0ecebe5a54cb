#pragma once
// One HTTP request to the loopback bridge with libcurl, for the headless shell's tests.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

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

}  // namespace nuv::shell::headless
