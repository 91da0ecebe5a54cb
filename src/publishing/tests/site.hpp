/*
 * Makes black pictures in memory and runs an https and a plain http server in this process, both
 * answering from one table of routes. A test registers routes, gives fetch() to the code it
 * exercises and then reads hits(). The mapping in fetch() sends ordinary addresses on port 443 to
 * the loopback port, so tests need no real hosts. Requests may overlap: routes and hits share one
 * mutex, and the in-flight counters are atomic.
 */
#pragma once
// Test helpers: pictures made with libvips, and a loopback site (https for site.test, media.test and
// pics.test, plain http beside it) answering scripted routes and recording what it was asked.

#include <vips/vips.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "client/tests/support/share_service.hpp"
#include "src/publishing/images.hpp"

namespace nuv::publishing::test {

inline std::string make_image(int width, int height, const char* format) {
    // A local static starts libvips once, on first use, even when threads race here.
    static bool started = (VIPS_INIT("nuv-tests"), true);
    (void)started;
    VipsImage* image = nullptr;
    vips_black(&image, width, height, "bands", 3, nullptr);
    void* buf = nullptr;
    size_t len = 0;
    std::string f = format;
    if (f == "png") vips_pngsave_buffer(image, &buf, &len, nullptr);
    else if (f == "jpg") vips_jpegsave_buffer(image, &buf, &len, nullptr);
    else if (f == "webp") vips_webpsave_buffer(image, &buf, &len, nullptr);
    else if (f == "gif") vips_gifsave_buffer(image, &buf, &len, nullptr);
    // The bytes are copied before g_free releases the buffer libvips allocated.
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    g_object_unref(image);
    return out;
}
// Distinct numbers give distinct pictures.
inline std::string png(int n = 0) { return make_image(4 + n, 3, "png"); }

// host has no port; authorization is empty when the header was absent.
struct Hit {
    std::string host, target, authorization;
    bool https;
};

class LoopbackSite {
public:
    LoopbackSite()
        : https_([this](const testing::PlainRequest& r) { return answer(r, true); }, true),
          http_([this](const testing::PlainRequest& r) { return answer(r, false); }) {}

    // Answers "host/path" (the host without port).
    void route(const std::string& host_path, testing::PlainResponse response) {
        // Routes may change while the servers run; a second one for the same key replaces the
        // first.
        std::lock_guard lock(mutex_);
        routes_[host_path] = std::move(response);
    }
    void picture(const std::string& host_path, std::string bytes) { route(host_path, {200, {}, std::move(bytes)}); }
    std::vector<Hit> hits() const {
        std::lock_guard lock(mutex_);
        return hits_;
    }
    int most_in_flight() const { return most_; }
    std::uint16_t http_port() const { return http_.port(); }
    std::uint16_t https_port() const { return https_.port(); }

    ImageFetchSettings fetch() const {
        ImageFetchSettings s;
        // Loopback addresses would otherwise be refused as not public.
        s.public_only = false;
        for (const char* host : {"site.test", "media.test", "pics.test"})
            s.connect_to.push_back(fmt::format("{}:443:127.0.0.1:{}", host, https_.port()));
        s.connect_to.push_back(fmt::format("127.0.0.1:4191:127.0.0.1:{}", http_.port()));
        s.ca_file = https_.ca_file();
        return s;
    }

private:
    testing::PlainResponse answer(const testing::PlainRequest& r, bool https) {
        int now = ++in_flight_;
        // Raises the maximum without a lock. If another request stores 4 while this one tries 3,
        // the failed exchange reloads m as 4 and the loop ends.
        for (int m = most_; now > m && !most_.compare_exchange_weak(m, now);) {}
        // The pause lets concurrent requests overlap, so the maximum can show them; it is taken
        // outside the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::string host = r.headers.contains("host") ? r.headers.at("host") : "";
        if (auto colon = host.rfind(':'); colon != std::string::npos) host.resize(colon);
        testing::PlainResponse out{404, {}, ""};
        {
            std::lock_guard lock(mutex_);
            auto auth = r.headers.find("authorization");
            // Recorded before the route lookup, so requests answered 404 count as hits too.
            hits_.push_back({host, r.target, auth == r.headers.end() ? "" : auth->second, https});
            if (auto it = routes_.find(host + r.target); it != routes_.end()) out = it->second;
        }
        --in_flight_;
        return out;
    }
    mutable std::mutex mutex_;
    std::map<std::string, testing::PlainResponse> routes_;
    std::vector<Hit> hits_;
    std::atomic<int> in_flight_{0}, most_{0};
    // Declared after the state they use: the servers start once it exists and are destroyed before
    // it.
    testing::PlainHttpServer https_;
    testing::PlainHttpServer http_;
};

}  // namespace nuv::publishing::test
