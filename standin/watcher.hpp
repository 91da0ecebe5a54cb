#pragma once
// Watching the indexed folders (inotify): every folder of an indexed folder is watched, new ones as they come,
// and what changed is handed on in bursts: the files created, changed, renamed or removed, the folders that
// came or went, or, when the kernel's queue overflowed, the whole folder again. One thread serves them all.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace nuv::standin {

// What changed in one indexed folder since the last report.
struct FolderChanges {
    std::filesystem::path root;
    std::set<std::filesystem::path> files;    // created, changed, renamed (both names) or removed
    std::set<std::filesystem::path> folders;  // created, moved in, moved away or removed: walked again
    bool everything = false;                  // events were lost: the whole folder is passed again
};

class FolderWatcher {
public:
    using Report = std::function<void(FolderChanges)>;
    // Bursts end after `quiet` without an event, or `longest` after their first.
    FolderWatcher(Report report, std::set<std::string> excluded, std::chrono::milliseconds quiet = std::chrono::milliseconds(150),
                  std::chrono::milliseconds longest = std::chrono::milliseconds(1000));
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // Starts or stops watching a folder (the work is done on the watcher's thread).
    void watch(const std::filesystem::path& root);
    void forget(const std::filesystem::path& root);
    // Folder names whose trees are not watched (as indexing skips them).
    void set_excluded(std::set<std::string> names);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace nuv::standin
