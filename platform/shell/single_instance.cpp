// The lock is an flock(2) on "<id>.lock": the kernel drops it when its holder ends, so a crashed instance never
// blocks later starts. The holder listens on "<id>.sock"; a later start sends one message
//   "NUV1", u32 count, then count times (u32 length, bytes): the working directory, then the arguments
// and waits for the one-byte acknowledgement before it ends.

#include "platform/shell/single_instance.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace nuv::shell {

namespace {

constexpr std::uint32_t MAX_MESSAGE = 1 << 20;
constexpr int IO_TIMEOUT_MS = 5000;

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

// Waits until `fd` is ready for `events`, at most `timeout_ms`.
bool wait_for(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        int rc = ::poll(&p, 1, timeout_ms);
        if (rc < 0 && errno == EINTR) continue;
        return rc > 0;
    }
}

bool write_all(int fd, const void* data, std::size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        if (!wait_for(fd, POLLOUT, IO_TIMEOUT_MS)) return false;
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool read_all(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        if (!wait_for(fd, POLLIN, IO_TIMEOUT_MS)) return false;
        ssize_t n = ::recv(fd, p, size, 0);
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

std::string encode(const SecondStart& start) {
    std::string out = "NUV1";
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

std::optional<SecondStart> receive(int fd) {
    char magic[4];
    std::uint32_t count = 0;
    if (!read_all(fd, magic, 4) || std::memcmp(magic, "NUV1", 4) != 0) return std::nullopt;
    if (!read_all(fd, &count, sizeof count) || count == 0 || count > 65536) return std::nullopt;
    std::uint64_t total = 0;
    std::vector<std::string> texts;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t size = 0;
        if (!read_all(fd, &size, sizeof size)) return std::nullopt;
        total += size;
        if (total > MAX_MESSAGE) return std::nullopt;
        std::string text(size, '\0');
        if (size > 0 && !read_all(fd, text.data(), size)) return std::nullopt;
        texts.push_back(std::move(text));
    }
    SecondStart start;
    start.cwd = std::move(texts.front());
    start.args.assign(std::make_move_iterator(texts.begin() + 1), std::make_move_iterator(texts.end()));
    return start;
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return fail(fmt::format("socket path too long: {}", text));
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Sends `self` to the running instance. Fails when nobody listens (yet).
Result<void> hand_over(const sockaddr_un& address, const SecondStart& self) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail(system_error("cannot create socket"));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return fail(system_error("cannot reach the running instance"));
    }
    std::string message = encode(self);
    char ack = 0;
    if (!write_all(fd.get(), message.data(), message.size()) || !read_all(fd.get(), &ack, 1) || ack != 1) {
        return fail("the running instance did not take the start");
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

    void serve() {
        for (;;) {
            pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
            int rc = ::poll(fds, 2, -1);
            if (rc < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            if ((fds[0].revents & POLLIN) == 0) continue;
            Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client) continue;
            auto start = receive(client.get());
            if (!start) continue;
            const char ack = 1;
            (void)write_all(client.get(), &ack, 1);
            client.reset();
            if (handler) handler(std::move(*start));
        }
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
    return std::filesystem::temp_directory_path() / fmt::format("nuv-{}", ::getuid());
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::filesystem::path& directory,
                                                                 const std::string& id, const SecondStart& self,
                                                                 Handler on_second_start) {
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) return fail(Error(fmt::format("cannot create {}", directory.string()), Error(ec.message())));
    const auto lock_path = directory / (id + ".lock");
    const auto socket_path = directory / (id + ".sock");
    auto address = socket_address(socket_path);
    if (!address) return fail(address.error());

    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) return fail(system_error(fmt::format("cannot open {}", lock_path.string())));

    // Another start holds the lock: hand over to it. It may still be setting up its socket, or may be ending;
    // keep trying for a few seconds, and take over when the lock comes free.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK && errno != EINTR) return fail(system_error(fmt::format("cannot lock {}", lock_path.string())));
        auto handed = hand_over(*address, self);
        if (handed) return std::unique_ptr<SingleInstance>();
        if (std::chrono::steady_clock::now() > deadline) return fail(handed.error());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    auto impl = std::make_unique<Impl>();
    impl->lock = std::move(lock);
    impl->socket_path = socket_path;
    impl->handler = std::move(on_second_start);
    std::filesystem::remove(socket_path, ec);
    impl->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!impl->listener) return fail(system_error("cannot create socket"));
    if (::bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return fail(system_error(fmt::format("cannot listen on {}", socket_path.string())));
    }
    ::chmod(socket_path.c_str(), 0600);
    if (::listen(impl->listener.get(), 8) != 0) return fail(system_error("cannot listen"));
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(system_error("cannot create pipe"));
    impl->wake_read = Fd(pipe_fds[0]);
    impl->wake_write = Fd(pipe_fds[1]);
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->serve(); });
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
}

}  // namespace nuv::shell
