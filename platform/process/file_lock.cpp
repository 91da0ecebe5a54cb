/*
 * Takes whole-file locks with flock, where the lock belongs to the open file and goes when its
 * descriptor is closed, even if the process dies. A FileLock therefore owns just a descriptor,
 * with -1 for none.
 */
#include "platform/process/file_lock.hpp"
#include "core/file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace nuv::platform {

// The answer holds only for the moment of the call: after Free, another process may take the lock
// before the caller does, so only acquire settles who has it.
Result<LockProbe> probe_file_lock(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return LockProbe::Missing;
        return fail(std::strerror(errno));
    }
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    int e = errno;
    ::close(fd);  // releases a lock taken here
    if (rc == 0) return LockProbe::Free;
    if (e == EWOULDBLOCK) return LockProbe::Held;
    return fail(std::strerror(e));
}

// O_CLOEXEC keeps the descriptor out of programs started later, which would otherwise hold the
// lock on after this object is gone.
Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
    // The lock files lie beside the user's own state: nobody else needs to read them.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        return fail(std::strerror(e));
    }
    return FileLock(fd);
}

Result<std::optional<FileLock>> FileLock::acquire_waiting(const std::filesystem::path& path,
                                                         std::optional<std::chrono::milliseconds> at_most) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(os_error(errno));
    const auto deadline = std::chrono::steady_clock::now() + at_most.value_or(std::chrono::milliseconds(0));
    // Without a limit flock itself waits; with one, it is tried about every 10 ms. With 25 ms the
    // tries fall near 0, 10, 20 and 30 ms, and the last one gives up.
    while (::flock(fd, at_most ? LOCK_EX | LOCK_NB : LOCK_EX) != 0) {
        const int e = errno;
        if (e == EINTR) continue;
        if (at_most && e == EWOULDBLOCK && std::chrono::steady_clock::now() < deadline) {
            ::usleep(10'000);
            continue;
        }
        ::close(fd);
        // Running out of time is a success with an empty optional, not an error.
        if (e == EWOULDBLOCK) return std::optional<FileLock>{};
        return fail(os_error(e));
    }
    return std::optional<FileLock>(FileLock(fd));
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    // Moving an object onto itself would otherwise close the descriptor it goes on to keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace nuv::platform
