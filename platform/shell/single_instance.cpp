// The lock is an flock(2) on "<id>.lock": the kernel drops it when its holder ends, so a crashed instance never
// blocks later starts. The holder listens on "<id>.sock"; a later start sends one message
//   "NUV2", 16 bytes start id, u32 count, then count times (u32 length, bytes): the working directory, then
//   the arguments
// and waits for the one-byte answer (1 taken, 0 refused) before it ends. The start id lets the holder drop a
// start that it took already when the sender, not having seen the answer in time, sends it again.
//
// The folder must be the user's own and closed to everyone else (mode 0700), files are opened without
// following links, and both ends check the other's user id (SO_PEERCRED): another user can neither receive
// a start nor hand one over. The holder serves every client on a thread of its own with a time limit, so a
// slow client holds up nobody else.

#include "platform/shell/single_instance.hpp"

#include "platform/process/known_folders.hpp"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace nuv::shell {

namespace {

using Clock = std::chrono::steady_clock;

// What Linux lets a command line hold: all strings and their pointers together stay below 6 MiB (three
// quarters of the kernel's 8 MiB stack limit), each string below 128 KiB. The limits leave room above that.
constexpr std::uint64_t MAX_MESSAGE = 16u << 20;
constexpr std::uint32_t MAX_COUNT = 2u << 20;
constexpr std::uint32_t MAX_CWD = 1u << 16;
// The whole exchange with one client, on either side.
constexpr auto EXCHANGE_TIME = std::chrono::seconds(5);
// How long a later start keeps trying while the holder sets up or ends.
constexpr auto HAND_OVER_TIME = std::chrono::seconds(10);
// Clients served at once; more wait in the listen queue.
constexpr int MAX_CLIENTS = 16;
// Start ids remembered to drop repeats.
constexpr std::size_t REMEMBERED_STARTS = 256;

using StartId = std::array<unsigned char, 16>;

Error system_error(std::string what, int code = errno) { return Error(std::move(what), Error(std::strerror(code))); }

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// One side of an exchange: everything must be done by `deadline`; a readable `stop` fd ends it early.
struct Exchange {
    int fd;
    Clock::time_point deadline;
    int stop = -1;

    // Waits until `fd` is ready for `events`.
    bool wait(short events) const {
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
            int rc = ::poll(p, stop >= 0 ? 2 : 1, static_cast<int>(left) + 1);
            if (rc < 0 && errno == EINTR) continue;
            if (rc <= 0 || (stop >= 0 && p[1].revents != 0)) return false;
            return true;
        }
    }

    bool write_all(const void* data, std::size_t size) const {
        auto* p = static_cast<const char*>(data);
        while (size > 0) {
            if (!wait(POLLOUT)) return false;
            ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return false;
            }
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    bool read_all(void* data, std::size_t size) const {
        auto* p = static_cast<char*>(data);
        while (size > 0) {
            if (!wait(POLLIN)) return false;
            ssize_t n = ::recv(fd, p, size, MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return false;
            }
            if (n == 0) return false;
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
};

// True when the process at the other end of the Unix socket runs as this user.
bool peer_is_us(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && size == sizeof cred && cred.uid == ::geteuid();
}

std::string encode(const StartId& id, const SecondStart& start) {
    std::string out = "NUV2";
    out.append(reinterpret_cast<const char*>(id.data()), id.size());
    auto put = [&out](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put(static_cast<std::uint32_t>(start.args.size() + 1));
    put(static_cast<std::uint32_t>(start.cwd.size()));
    out += start.cwd;
    for (const auto& arg : start.args) {
        put(static_cast<std::uint32_t>(arg.size()));
        out += arg;
    }
    return out;
}

struct Received {
    StartId id{};
    SecondStart start;
};

enum class Outcome { Taken, Refused, Broken };

// Reads one start; Refused when it is well-formed so far but beyond the limits, Broken when the exchange
// failed (the client sees no answer either way but Refused).
Outcome receive(const Exchange& io, Received& out) {
    char magic[4];
    std::uint32_t count = 0;
    if (!io.read_all(magic, 4) || std::memcmp(magic, "NUV2", 4) != 0) return Outcome::Broken;
    if (!io.read_all(out.id.data(), out.id.size()) || !io.read_all(&count, sizeof count)) return Outcome::Broken;
    if (count == 0 || count > MAX_COUNT) return Outcome::Refused;
    std::uint64_t total = 0;
    std::vector<std::string> texts;
    texts.reserve(std::min<std::uint32_t>(count, 4096));
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t size = 0;
        if (!io.read_all(&size, sizeof size)) return Outcome::Broken;
        total += size;
        if (total > MAX_MESSAGE || (i == 0 && size > MAX_CWD)) return Outcome::Refused;
        std::string text(size, '\0');
        if (size > 0 && !io.read_all(text.data(), size)) return Outcome::Broken;
        texts.push_back(std::move(text));
    }
    out.start.cwd = std::move(texts.front());
    out.start.args.assign(std::make_move_iterator(texts.begin() + 1), std::make_move_iterator(texts.end()));
    return Outcome::Taken;
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return fail(fmt::format("socket path too long: {}", text));
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// The answer of one hand-over attempt.
enum class HandOver { Taken, Refused, Retry };

// Sends `self` to the running instance; Retry when nobody answers (yet).
HandOver hand_over(const sockaddr_un& address, const StartId& id, const SecondStart& self, Error& why) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        why = system_error("cannot create socket");
        return HandOver::Retry;
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        why = system_error("cannot reach the running instance");
        return HandOver::Retry;
    }
    if (!peer_is_us(fd.get())) {
        why = Error("the running instance belongs to another user");
        return HandOver::Refused;
    }
    const std::string message = encode(id, self);
    const Exchange io{fd.get(), Clock::now() + EXCHANGE_TIME};
    char answer = 0;
    if (!io.write_all(message.data(), message.size()) || !io.read_all(&answer, 1)) {
        why = Error("the running instance did not take the start");
        return HandOver::Retry;
    }
    if (answer != 1) {
        why = Error("the running instance refused the start (command line too long)");
        return HandOver::Refused;
    }
    return HandOver::Taken;
}

// Makes `directory` if needed (mode 0700) and checks that it is a real folder of this user that nobody else
// may enter.
Result<void> check_directory(const std::filesystem::path& directory) {
    std::error_code ec;
    if (directory.has_parent_path()) std::filesystem::create_directories(directory.parent_path(), ec);
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(system_error(fmt::format("cannot create {}", directory.string())));
    }
    struct stat info{};
    if (::lstat(directory.c_str(), &info) != 0) return fail(system_error(fmt::format("cannot examine {}", directory.string())));
    if (!S_ISDIR(info.st_mode)) return fail(fmt::format("{} is not a folder", directory.string()));
    if (info.st_uid != ::geteuid()) return fail(fmt::format("{} belongs to another user", directory.string()));
    if ((info.st_mode & 077) != 0) {
        return fail(fmt::format("{} is open to other users (mode {:o}, 700 needed)", directory.string(), info.st_mode & 0777));
    }
    return {};
}

}  // namespace

struct SingleInstance::Impl {
    Fd lock;
    Fd listener;
    Fd wake_read;
    Fd wake_write;
    std::filesystem::path socket_path;
    Handler handler;
    std::thread thread;

    std::mutex mutex;  // guards what follows, and serialises the handler
    std::condition_variable idle;
    int clients = 0;
    std::deque<StartId> taken;

    // True the first time `id` is seen.
    bool first_time(const StartId& id) {
        if (std::find(taken.begin(), taken.end(), id) != taken.end()) return false;
        taken.push_back(id);
        if (taken.size() > REMEMBERED_STARTS) taken.pop_front();
        return true;
    }

    void serve_client(Fd client) {
        Received received;
        const Exchange io{client.get(), Clock::now() + EXCHANGE_TIME, wake_read.get()};
        const Outcome outcome = peer_is_us(client.get()) ? receive(io, received) : Outcome::Broken;
        if (outcome == Outcome::Refused) {
            const char no = 0;
            (void)io.write_all(&no, 1);
        } else if (outcome == Outcome::Taken) {
            // Delivered once the client has its answer; a repeat of a start taken before is answered again
            // and dropped.
            const char yes = 1;
            if (io.write_all(&yes, 1)) {
                std::lock_guard lock(mutex);
                if (first_time(received.id) && handler) handler(std::move(received.start));
            }
        }
        client.reset();
        std::lock_guard lock(mutex);
        --clients;
        idle.notify_all();
    }

    void serve() {
        for (;;) {
            {
                std::unique_lock lock(mutex);
                idle.wait(lock, [&] { return clients < MAX_CLIENTS; });
            }
            pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
            int rc = ::poll(fds, 2, -1);
            if (rc < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents != 0) break;
            if ((fds[0].revents & POLLIN) == 0) continue;
            Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client) continue;
            {
                std::lock_guard lock(mutex);
                ++clients;
            }
            std::thread([this, c = std::move(client)]() mutable { serve_client(std::move(c)); }).detach();
        }
        std::unique_lock lock(mutex);
        idle.wait(lock, [&] { return clients == 0; });
    }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SingleInstance::~SingleInstance() {
    if (!impl_) return;
    if (impl_->thread.joinable()) {
        const char byte = 1;
        (void)!::write(impl_->wake_write.get(), &byte, 1);
        impl_->thread.join();
    }
    impl_->listener.reset();
    std::error_code ignored;
    std::filesystem::remove(impl_->socket_path, ignored);
}

std::filesystem::path SingleInstance::default_directory() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
        return std::filesystem::path(runtime);
    }
    // Without a runtime folder: one below the user's own cache folder, which no other user can create first
    // (a folder of the shared temporary directory could be, and would then keep the application from starting).
    std::filesystem::path cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/') {
        cache = xdg;
    } else if (auto home = platform::home_folder()) {
        cache = *home / ".cache";
    } else {
        return {};
    }
    return cache / "nuv-davo" / "instance";
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::filesystem::path& directory,
                                                                 const std::string& id, const SecondStart& self,
                                                                 Handler on_second_start) {
    if (directory.empty()) return fail("no folder for the single-instance lock: neither XDG_RUNTIME_DIR nor a home folder is known");
    NUV_TRY(check_directory(directory));
    const auto lock_path = directory / (id + ".lock");
    const auto socket_path = directory / (id + ".sock");
    auto address = NUV_TRY(socket_address(socket_path));

    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return fail(system_error(fmt::format("cannot open {}", lock_path.string())));

    // Another start holds the lock: hand over to it. It may still be setting up its socket, or may be ending;
    // keep trying for a few seconds, and take over when the lock comes free.
    StartId start_id{};
    if (::getrandom(start_id.data(), start_id.size(), 0) != static_cast<ssize_t>(start_id.size())) {
        return fail(system_error("cannot draw a start id"));
    }
    const auto deadline = Clock::now() + HAND_OVER_TIME;
    for (;;) {
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK && errno != EINTR) return fail(system_error(fmt::format("cannot lock {}", lock_path.string())));
        Error why("");
        const HandOver handed = hand_over(address, start_id, self, why);
        if (handed == HandOver::Taken) return std::unique_ptr<SingleInstance>();
        if (handed == HandOver::Refused || Clock::now() > deadline) return fail(std::move(why));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    auto impl = std::make_unique<Impl>();
    impl->lock = std::move(lock);
    impl->socket_path = socket_path;
    impl->handler = std::move(on_second_start);
    std::error_code ec;
    std::filesystem::remove(socket_path, ec);
    impl->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!impl->listener) return fail(system_error("cannot create socket"));
    if (::bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return fail(system_error(fmt::format("cannot listen on {}", socket_path.string())));
    }
    ::chmod(socket_path.c_str(), 0600);
    if (::listen(impl->listener.get(), 64) != 0) return fail(system_error("cannot listen"));
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(system_error("cannot create pipe"));
    impl->wake_read = Fd(pipe_fds[0]);
    impl->wake_write = Fd(pipe_fds[1]);
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->serve(); });
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
}

}  // namespace nuv::shell
