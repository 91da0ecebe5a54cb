/*
 * Appends each recorded operation as one JSON line to the file the scenario names, doing nothing
 * when it names none.
 */
#include "standin/request_log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

#include "protocol/json/record.hpp"

namespace nuv::standin {

void record_request(const Scenario& scenario, const protocol::Operation& operation) {
    if (!scenario.request_log) return;
    std::string line;
    try {
        json::write(line, operation);
    } catch (const json::WriteError&) {
        line = "\"unwritable request\"";
    }
    line += '\n';
    // Keeps lines from concurrent callers whole and separate within this process.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (std::FILE* f = std::fopen(scenario.request_log->c_str(), "a")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
}

}  // namespace nuv::standin
