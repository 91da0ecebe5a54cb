#pragma once
// With NUV_STARTUP_TRACE set, the phases of the start are written to standard error with the milliseconds
// since the process began ("startup 412 ms: set-up done"), to see where a slow start spends its time.

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace nuv::app {

inline void startup_trace(const char* phase) {
    static const bool enabled = std::getenv("NUV_STARTUP_TRACE") != nullptr;
    if (!enabled) return;
    // The process's start, as the clock of /proc/self/stat counts it, would need more work: the first call comes
    // first thing in main, which is close enough.
    static const auto start = std::chrono::steady_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "startup %lld ms: %s\n", static_cast<long long>(ms), phase);
}

}  // namespace nuv::app
