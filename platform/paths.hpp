#pragma once
// Paths compared by their components, without touching the file system.

#include <filesystem>

namespace nuv::platform {

// Whether every component of `folder` starts `path` (the folder itself counts as within). A trailing
// separator of `folder` does not count; neither path is resolved, so callers pass resolved paths where
// links or ".." parts matter.
inline bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

}  // namespace nuv::platform
