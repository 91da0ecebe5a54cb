#pragma once
// Serving the data directory: the instance lock, the loopback listener, the connection record, the handshake
// of every connection, requests answered concurrently on a worker pool, events to every client, and the end
// on "shutdown" or a signal.

#include "standin/scenario.hpp"

#include <chrono>
#include <filesystem>

namespace nuv::standin {

// How long a new connection may take to send its hello before it is closed.
inline constexpr std::chrono::seconds HELLO_LIMIT{10};
// The pauses before another accept after one failed (no descriptor left): from the first to the longest.
inline constexpr std::chrono::milliseconds ACCEPT_PAUSE_MIN{10};
inline constexpr std::chrono::milliseconds ACCEPT_PAUSE_MAX{1000};

// Serves until shut down; the process's exit code. Writes its reasons to standard error and the log.
int serve(const std::filesystem::path& data_directory, const Scenario& scenario);

}  // namespace nuv::standin
