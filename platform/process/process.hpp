#pragma once
// Processes of the CLI: liveness of a process id, a detached start with a thread that reaps the child, and
// runs whose outputs are captured under a time limit.

#include "core/error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nuv::platform {

// Whether a process with this id runs. Id 0 never does; a process of another user counts as running.
bool pid_alive(std::uint32_t pid);

// A program to run: its path, its arguments (without the program itself), variables set on top of the
// calling process's environment, and the working folder (the caller's when absent).
struct Command {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::filesystem::path> working_directory;
};

// Starts `command` in a session of its own with its standard streams on /dev/null and no other descriptor
// of ours, and returns once it exists. A detached thread waits for it to end; when that wait fails,
// `on_wait_error` is called on that thread with the system's text.
Result<void> spawn_detached(const Command& command, std::function<void(std::string)> on_wait_error);

// The end of a detached child, as the thread that waits for it saw it. Any thread.
class ChildEnd {
public:
    // The exit code (128 plus the signal's number for a child ended by a signal), once the child has ended.
    std::optional<std::uint32_t> exit_code() const;
    void set(std::uint32_t code);

private:
    mutable std::mutex mutex_;
    std::optional<std::uint32_t> code_;
};

// As above, with the child's standard error going to `standard_error` (created or emptied, owner-only, never
// through a symbolic link; /dev/null when it cannot be opened), and its end told through the result.
Result<std::shared_ptr<const ChildEnd>> spawn_detached(const Command& command, std::function<void(std::string)> on_wait_error,
                                                       const std::filesystem::path& standard_error);

// The last `max_lines` lines of a text file, at most `max_bytes` of its end, without the final line end;
// empty when the file cannot be read.
std::string last_lines_of_file(const std::filesystem::path& file, std::size_t max_lines, std::size_t max_bytes);

// The outcome of a finished run. A child ended by a signal reports 128 plus the signal's number.
struct Captured {
    std::uint32_t exit_code = 0;
    std::string out;
    std::string err;
};

// The text of a run that passed its time limit and was killed.
inline constexpr std::string_view RUN_TIMEOUT_TEXT = "NUV 命令运行超时，已终止";

// Runs `command` with its standard input closed at once and both outputs drained together, and waits for it.
// A child (and whatever it started in its process group) that runs past `limit` is killed and the run fails
// with RUN_TIMEOUT_TEXT. A program that cannot be started fails with the system's text. Blocking.
Result<Captured> run_hidden_captured(const Command& command, std::chrono::milliseconds limit);

// The folder of the running program's executable.
Result<std::filesystem::path> executable_directory();

}  // namespace nuv::platform
