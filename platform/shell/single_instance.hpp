#pragma once
// The single-instance guard: the first start of the program holds a lock file and listens on a Unix socket
// beside it; a later start finds the lock taken, hands its command line and working directory to the first
// over the socket and is told to end. Nothing here depends on a window toolkit.

#include "core/error.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nuv::shell {

struct SecondStart {
    std::vector<std::string> args;  // the second start's command line, program name first
    std::string cwd;                // its working directory
};

class SingleInstance {
public:
    // Called on one of the guard's threads, one call at a time, once for each later start; hand it to the
    // main thread (Shell::run_on_main_thread) to act on it.
    using Handler = std::function<void(SecondStart start)>;

    // Becomes the running instance (returns the guard, which listens until it is destroyed), or hands `self`
    // to the instance that runs already (returns nullptr: the caller should end). `directory` holds
    // "<id>.lock" and "<id>.sock"; default_directory() gives the usual place. The folder is made with mode
    // 0700 when missing and refused unless it is the user's own with no access for others.
    static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& directory,
                                                           const std::string& id, const SecondStart& self,
                                                           Handler on_second_start);

    // $XDG_RUNTIME_DIR, else "nuv-davo/instance" in the user's cache folder ($XDG_CACHE_HOME, else ~/.cache),
    // which no other user can create first; empty when there is no home folder either.
    static std::filesystem::path default_directory();

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    struct Impl;

private:
    explicit SingleInstance(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace nuv::shell
