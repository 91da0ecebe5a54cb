/*
 * Starts child processes with posix_spawn, either detached with a thread that waits for them or
 * captured over pipes under a deadline, and adds helpers for pids, file tails and the executable's
 * folder. Each start fills an Actions with the child's descriptors, calls reset_signals, then
 * spawn, which queues the working folder and the closing of higher descriptors and builds argv and
 * envp. Detached starts hand the pid to a thread that reaps it; the captured run polls, reads and
 * reaps on the calling thread. Wait statuses become exit codes in exit_code_of.
 */
#include "platform/process/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

extern char** environ;

namespace nuv::platform {
namespace {

// Takes the code as an argument because the posix_spawn family returns its error instead of
// setting errno.
Error system_error(int code) { return Error(std::strerror(code)); }

// Closes a descriptor once, on every way out.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// argv and envp of a command, kept alive for posix_spawn.
struct Prepared {
    std::vector<std::string> strings;
    std::vector<std::string> env_strings;
    std::vector<char*> argv;
    std::vector<char*> envp;

    // The pointer vectors are filled only once their string vectors are complete, since a later
    // push_back could reallocate the strings and leave argv or envp dangling. A copy of this
    // object would point into the source's strings.
    explicit Prepared(const Command& c) {
        strings.push_back(c.program.string());
        strings.insert(strings.end(), c.args.begin(), c.args.end());
        for (auto& s : strings) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (char** e = environ; e && *e; ++e) {
            std::string_view entry(*e);
            auto eq = entry.find('=');
            // An entry without '=' gives npos, so the whole entry counts as the name.
            std::string_view name = entry.substr(0, eq);
            bool replaced = false;
            // With LANG=C in c.env, an inherited LANG=de_DE is skipped here and LANG=C is appended
            // below, so the child sees one LANG.
            for (auto& [k, v] : c.env) replaced = replaced || k == name;
            if (!replaced) env_strings.emplace_back(entry);
        }
        for (auto& [k, v] : c.env) env_strings.push_back(k + "=" + v);
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
    }
};

struct Actions {
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    Actions() {
        posix_spawn_file_actions_init(&fa);
        posix_spawnattr_init(&attr);
    }
    ~Actions() {
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
    }
};

// Ignored signals and the blocked mask survive exec, so the child is given default dispositions
// and an empty mask. setflags replaces the whole set, which is why the caller's own flags come in
// as a parameter.
void reset_signals(posix_spawnattr_t& attr, short flags) {
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, flags | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

Result<pid_t> spawn(const Command& command, Actions& actions) {
    // File actions run in the order they were added, so the chdir follows the caller's opens and
    // dup2s, and the closing of descriptors from 3 up comes last, when the dup2s no longer need
    // their sources.
    if (command.working_directory) {
        int rc = posix_spawn_file_actions_addchdir_np(&actions.fa, command.working_directory->c_str());
        if (rc != 0) return fail(system_error(rc));
    }
    // Nothing of ours beyond the three standard streams reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&actions.fa, 3);
    Prepared p(command);
    pid_t pid = 0;
    // The program is taken as a path; PATH is not searched.
    int rc = posix_spawn(&pid, p.argv[0], &actions.fa, &actions.attr, p.argv.data(), p.envp.data());
    if (rc != 0) return fail(system_error(rc));
    return pid;
}

// A child killed by SIGKILL (9) gives 128 + 9 = 137.
std::uint32_t exit_code_of(int status) {
    if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    return 255;
}

// Returns 0 or the errno of the failed wait; a wait interrupted by a signal is repeated.
int wait_child(pid_t pid, int& status) {
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace

bool pid_alive(std::uint32_t pid) {
    // kill treats 0 and negative ids as process groups: 4294967295 would be cast to -1, which
    // addresses every process the caller may signal.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
    // Signal 0 only checks for existence; a child that ended but was not yet waited for still
    // counts.
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
    return errno == EPERM;
}

Result<void> spawn_detached(const Command& command, std::function<void(std::string)> on_wait_error) {
    Actions a;
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&a.fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // A new session has no controlling terminal, so a hangup or Ctrl+C there does not reach the
    // child.
    reset_signals(a.attr, POSIX_SPAWN_SETSID);
    auto pid = spawn(command, a);
    if (!pid) return fail(pid.error());
    // The thread outlives this call, so it owns its copy of the pid and the callback. Without its
    // wait the ended child would stay a zombie.
    std::thread([pid = *pid, on_wait_error = std::move(on_wait_error)] {
        int status = 0;
        if (int rc = wait_child(pid, status); rc != 0 && on_wait_error) on_wait_error(std::strerror(rc));
    }).detach();
    return {};
}

// An empty result means that the child still runs or that waiting for it failed.
std::optional<std::uint32_t> ChildEnd::exit_code() const {
    std::lock_guard lock(mutex_);
    return code_;
}

void ChildEnd::set(std::uint32_t code) {
    std::lock_guard lock(mutex_);
    code_ = code;
}

Result<std::shared_ptr<const ChildEnd>> spawn_detached(const Command& command, std::function<void(std::string)> on_wait_error,
                                                       const std::filesystem::path& standard_error) {
    Actions a;
    Fd err(::open(standard_error.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (err.fd >= 0) (void)::fchmod(err.fd, 0600);  // a file made earlier keeps its mode otherwise
    for (int fd : {0, 1, 2}) {
        if (fd == 2 && err.fd >= 0) {
            posix_spawn_file_actions_adddup2(&a.fa, err.fd, 2);
        } else {
            posix_spawn_file_actions_addopen(&a.fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        }
    }
    reset_signals(a.attr, POSIX_SPAWN_SETSID);
    auto pid = spawn(command, a);
    if (!pid) return fail(pid.error());
    auto end = std::make_shared<ChildEnd>();
    // The thread and the caller share `end`, so either may let go of it first.
    std::thread([pid = *pid, end, on_wait_error = std::move(on_wait_error)] {
        int status = 0;
        if (int rc = wait_child(pid, status); rc != 0) {
            if (on_wait_error) on_wait_error(std::strerror(rc));
            return;
        }
        end->set(exit_code_of(status));
    }).detach();
    return std::shared_ptr<const ChildEnd>(std::move(end));
}

std::string last_lines_of_file(const std::filesystem::path& file, std::size_t max_lines, std::size_t max_bytes) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.fd < 0) return {};
    struct stat info {};
    if (::fstat(fd.fd, &info) != 0 || !S_ISREG(info.st_mode)) return {};
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // With 10000 bytes and max_bytes 4096, start is 5904 and the last 4096 bytes are read.
    const std::uint64_t start = size > max_bytes ? size - max_bytes : 0;
    std::string text(static_cast<std::size_t>(size - start), '\0');
    std::size_t got = 0;
    // pread may return less than asked; a file that shrank meanwhile gives 0, and the text is then
    // cut to what was read.
    while (got < text.size()) {
        const ssize_t n = ::pread(fd.fd, text.data() + got, text.size() - got, static_cast<off_t>(start + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // A cut at the start leaves a partial first line out.
    if (start > 0) {
        // If no line break is left, the last line alone is longer than the bytes read, and the
        // result is empty.
        const auto first = text.find('\n');
        text = first == std::string::npos ? std::string() : text.substr(first + 1);
    }
    // Walks back over line breaks. For "a\nb\nc" and max_lines 2, the break at 3 counts one line,
    // the break at 1 the second, so keep_from becomes 2 and "b\nc" remains.
    std::size_t keep_from = text.size();
    std::size_t lines = 0;
    while (keep_from > 0) {
        const std::size_t line_end = text.rfind('\n', keep_from - 1);
        if (line_end == std::string::npos) {
            keep_from = 0;
        } else if (++lines == max_lines) {
            keep_from = line_end + 1;
            break;
        } else {
            keep_from = line_end;
        }
    }
    text.erase(0, keep_from);
    return text;
}

Result<Captured> run_hidden_captured(const Command& command, std::chrono::milliseconds limit) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return fail(system_error(errno));
    Fd in_r(in[0]), in_w(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0) return fail(system_error(errno));
    Fd out_r(out[0]), out_w(out[1]);
    if (::pipe2(err, O_CLOEXEC) != 0) return fail(system_error(errno));
    Fd err_r(err[0]), err_w(err[1]);

    Actions a;
    posix_spawn_file_actions_adddup2(&a.fa, in_r.fd, 0);
    posix_spawn_file_actions_adddup2(&a.fa, out_w.fd, 1);
    posix_spawn_file_actions_adddup2(&a.fa, err_w.fd, 2);
    // A process group of its own, so that a run past its limit is killed with what it started.
    posix_spawnattr_setpgroup(&a.attr, 0);
    reset_signals(a.attr, POSIX_SPAWN_SETPGROUP);
    auto spawned = NUV_TRY(spawn(command, a));
    pid_t pid = spawned;
    in_r.reset();
    in_w.reset();  // the child reads end of input at once
    // Our copies of the write ends must go, or the reads below would never see end of input.
    out_w.reset();
    err_w.reset();

    Captured result;
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool timed_out = false;
    char buf[65536];
    // Ends when every holder of the write ends has closed them, which may be earlier or later than
    // the child's own exit.
    while (out_r.fd >= 0 || err_r.fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        // poll skips negative descriptors, so a closed output drops out while the other is still
        // drained.
        pollfd fds[2] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}};
        // Waits are capped at a minute to fit poll's int; a wait that ends without data just goes
        // round again.
        int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000 * 60)));
        if (n < 0) {
            if (errno == EINTR) continue;
            // Kept before kill and waitpid can overwrite errno.
            int e = errno;
            ::kill(-pid, SIGKILL);
            int status = 0;
            wait_child(pid, status);
            return fail(system_error(e));
        }
        for (int i = 0; i < 2; ++i) {
            // A hangup without POLLIN is read as well, which yields the remaining bytes and then
            // 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                (i == 0 ? out_r : err_r).reset();
            }
        }
    }
    int status = 0;
    if (!timed_out) {
        // Outputs closed; the child may still run (it closed them itself). The limit holds for its end too.
        while (true) {
            // waitpid has no time limit, so it is polled every 5 ms. It is tried before the clock
            // is checked, so a child that has already ended still counts.
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) return (result.exit_code = exit_code_of(status), result);
            if (r < 0 && errno != EINTR) return fail(system_error(errno));
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ::kill(-pid, SIGKILL);
    // The signal went to the whole group, whose id is the child's pid; this reaps the child
    // itself. Output captured so far is dropped.
    wait_child(pid, status);
    return fail(std::string(RUN_TIMEOUT_TEXT));
}

Result<std::filesystem::path> executable_directory() {
    std::error_code ec;
    // The kernel marks a replaced executable by a suffix on the file name, which parent_path
    // leaves out.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(ec.message());
    return exe.parent_path();
}

}  // namespace nuv::platform
