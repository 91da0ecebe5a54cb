#pragma once
// With NUV_STARTUP_TRACE set, the phases of the start are written to standard error with the milliseconds
// since the process began ("startup 412 ms: set-up done"), to see where a slow start spends its time. A value
// that is a number is the monotonic clock's reading (nanoseconds) when the process was started, as the
// start-up benchmark passes it: the times then count from there, the loading of the program included.

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace nuv::app {

inline long long monotonic_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

inline void startup_trace(const char* phase) {
    static const char* value = std::getenv("NUV_STARTUP_TRACE");
    if (value == nullptr) return;
    // Without a number from the starter, the first call (first thing in main) is the start.
    static const long long start = [] {
        char* end = nullptr;
        const long long given = std::strtoll(value, &end, 10);
        return end != value && *end == '\0' && given > 1'000'000'000 ? given : monotonic_ns();
    }();
    std::fprintf(stderr, "startup %lld ms: %s\n", (monotonic_ns() - start) / 1'000'000, phase);
}

}  // namespace nuv::app
