#pragma once
// Serving the data directory: the instance lock, the loopback listener, the connection record, the handshake
// of every connection, requests answered concurrently on a worker pool, events to every client, and the end
// on "shutdown" or a signal.

#include "standin/scenario.hpp"

#include <filesystem>

namespace nuv::standin {

// Serves until shut down; the process's exit code. Writes its reasons to standard error and the log.
int serve(const std::filesystem::path& data_directory, const Scenario& scenario);

}  // namespace nuv::standin
