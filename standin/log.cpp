/*
 * Stamps each message with the UTC time and writes it under one mutex, so lines from several
 * threads do not mix. Standard error gets the line even before open_log has run or after it
 * failed.
 */
#include "standin/log.hpp"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <mutex>
#include <string>

namespace nuv::standin {

namespace {
std::mutex log_mutex;
std::FILE* log_file = nullptr;
}  // namespace

void open_log(const std::filesystem::path& data_directory) {
    std::lock_guard lock(log_mutex);
    // A second call keeps the first file, whatever directory it names.
    if (log_file) return;
    // Readable by its owner alone: the log names the user's folders and files.
    int fd = ::open((data_directory / LOG_FILE).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    log_file = ::fdopen(fd, "a");
    if (!log_file) ::close(fd);
}

void log_line(std::string_view text) {
    // Flooring to milliseconds makes %S print three decimals, as in 05.042.
    auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    std::string line = fmt::format("{:%Y-%m-%dT%H:%M:%S}Z nuv (stand-in) {}\n", now, text);
    std::lock_guard lock(log_mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    if (log_file) {
        std::fwrite(line.data(), 1, line.size(), log_file);
        std::fflush(log_file);
    }
}

}  // namespace nuv::standin
