#pragma once
// The release downloaded between the update commands, and the flag that keeps a download and an
// installation from overlapping. The mutex is held only while the fields are read or changed.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "src/updates/updater.hpp"

namespace nuv::updates {

struct PendingUpdate {
    UpdateRecord update;
    std::shared_ptr<const std::string> bytes;  // verified; shared with a running installation
};

struct UpdateSession {
    std::mutex mutex;
    std::optional<PendingUpdate> pending;
    bool busy = false;
};

}  // namespace nuv::updates
