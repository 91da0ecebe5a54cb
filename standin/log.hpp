#pragma once
// The stand-in's log: each line goes to standard error and to "nuv-standin.log" in the data directory.

#include <filesystem>
#include <string_view>

namespace nuv::standin {

inline constexpr const char* LOG_FILE = "nuv-standin.log";

void open_log(const std::filesystem::path& data_directory);
void log_line(std::string_view text);

}  // namespace nuv::standin
