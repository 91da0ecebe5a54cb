/*
 * Carries out the parts of the shell that need no toolkit: one-shot answers, ordered channel
 * messages, blocking dialog calls, invoke-key generation and the external opener. Copies of a
 * responder or channel share one heap-allocated state; an atomic flag lets a single answer
 * through, and the last copy to go sends a failure if none was given. JSON text from the
 * application is checked before it goes on as a result or channel message. The blocking dialog
 * calls wrap the asynchronous virtual ones and wait on a future.
 */
#include "platform/shell/shell.hpp"

#include "platform/shell/ipc.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <sys/random.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. It hands the opener this process's environment.
extern char** environ;

namespace nuv::shell {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The size test comes first so that indexing b with a's positions stays in range. Bytes outside
// A-Z compare exactly, whatever the locale.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        // The view points into `headers`, so it is valid only while that list lives unchanged.
        if (iequals(key, name)) return std::string_view(value);
    }
    return std::nullopt;
}

// --- Responder ----------------------------------------------------------------------------------------------

struct Responder::State {
    std::string command;
    Deliver deliver;
    std::atomic<bool> answered{false};

    ~State() {
        // Runs when the last copy of the responder goes. A default-made Deliver is empty and
        // calling it would throw, hence the second test.
        if (!answered.exchange(true) && deliver) {
            deliver(false, fmt::format("command {} was dropped without an answer", command));
        }
    }
};

Responder::Responder(std::string command, Deliver deliver) : state_(std::make_shared<State>()) {
    state_->command = std::move(command);
    state_->deliver = std::move(deliver);
}

void Responder::resolve(std::string json) {
    // exchange returns the old flag, so of two threads answering at once just one sees false and
    // goes on.
    if (!state_ || state_->answered.exchange(true)) return;
    if (!ipc::is_json(json)) {
        // The answer is already claimed here, so a bad value uses it up: a later reject() with a
        // better text is ignored.
        state_->deliver(false, fmt::format("command {} answered a value that is not JSON", state_->command));
        return;
    }
    state_->deliver(true, std::move(json));
}

void Responder::reject(std::string error_text) {
    if (!state_ || state_->answered.exchange(true)) return;
    state_->deliver(false, std::move(error_text));
}

bool Responder::answered() const noexcept { return state_ && state_->answered.load(); }

// --- Channel ------------------------------------------------------------------------------------------------

struct Channel::State {
    std::uint64_t id = 0;
    Send send;
    std::mutex mutex;  // keeps the index order equal to the sending order
    std::uint64_t next = 0;
};

Channel::Channel(std::uint64_t id, Send send) : state_(std::make_shared<State>()) {
    state_->id = id;
    state_->send = std::move(send);
}

std::uint64_t Channel::id() const noexcept { return state_ ? state_->id : 0; }

Result<void> Channel::send(std::string json) {
    if (!state_ || !state_->send) return fail("channel is not connected to a page");
    // Checked before an index is taken, so a refused message leaves no gap in the numbering.
    if (!ipc::is_json(json)) return fail("channel message is not JSON");
    // Held across the callback as well as the increment; otherwise index 1 could be handed over
    // before index 0. The callback must not send on this same channel, since the mutex is not
    // recursive.
    std::lock_guard lock(state_->mutex);
    state_->send(state_->id, state_->next++, std::move(json));
    return {};
}

// --- SchemeResponder ----------------------------------------------------------------------------------------

struct SchemeResponder::State {
    Deliver deliver;
    std::atomic<bool> answered{false};

    ~State() {
        // Same last-copy rule as for commands, so a handler that loses its responder still ends
        // the request.
        if (!answered.exchange(true) && deliver) deliver(SchemeResponse{.status = 500, .headers = {}, .body = {}});
    }
};

SchemeResponder::SchemeResponder(Deliver deliver) : state_(std::make_shared<State>()) {
    state_->deliver = std::move(deliver);
}

void SchemeResponder::respond(SchemeResponse response) {
    if (!state_ || state_->answered.exchange(true)) return;
    state_->deliver(std::move(response));
}

bool SchemeResponder::answered() const noexcept { return state_ && state_->answered.load(); }

// --- Dialogs: blocking forms ----------------------------------------------------------------------------------

Result<std::vector<std::string>> Dialogs::open_files_blocking(FileDialogOptions options) {
    // The promise stays on this stack frame and the callback holds a reference, because
    // std::function needs a copyable callable and a promise can only be moved. get() keeps the
    // frame alive until the result is set. On the main thread it would block the very loop that
    // has to run the dialog.
    std::promise<Result<std::vector<std::string>>> promise;
    auto future = promise.get_future();
    open_files(std::move(options), [&promise](Result<std::vector<std::string>> chosen) { promise.set_value(std::move(chosen)); });
    return future.get();
}

Result<std::vector<std::string>> Dialogs::pick_folders_blocking(FileDialogOptions options) {
    std::promise<Result<std::vector<std::string>>> promise;
    auto future = promise.get_future();
    pick_folders(std::move(options), [&promise](Result<std::vector<std::string>> chosen) { promise.set_value(std::move(chosen)); });
    return future.get();
}

Result<std::optional<std::string>> Dialogs::save_file_blocking(FileDialogOptions options) {
    std::promise<Result<std::optional<std::string>>> promise;
    auto future = promise.get_future();
    save_file(std::move(options), [&promise](Result<std::optional<std::string>> chosen) { promise.set_value(std::move(chosen)); });
    return future.get();
}

bool Dialogs::message_blocking(MessageOptions options) {
    std::promise<bool> promise;
    auto future = promise.get_future();
    message(std::move(options), [&promise](bool accepted) { promise.set_value(accepted); });
    return future.get();
}

// --- Shell ----------------------------------------------------------------------------------------------------

Result<Shortcut> Shell::parse_shortcut(std::string_view text) const {
    // Qualified because the member's name hides the free function.
    return nuv::shell::parse_shortcut(text, shortcut_report_address_);
}

// --- invoke key -----------------------------------------------------------------------------------------------

Result<std::string> make_invoke_key() {
    std::uint8_t bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
        // continues from `got` until all 16 are filled.
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error("cannot read random bytes", Error(std::strerror(errno))));
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr std::string_view Z85 =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
    std::string key;
    for (std::size_t i = 0; i < sizeof bytes; i += 4) {
        // Each group of four bytes is read big-endian as one 32-bit number. Five base-85 digits
        // suffice, since 85^5 exceeds 2^32.
        std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                              (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
        char chunk[5];
        // Digits come out lowest first, so the chunk is filled from the end: 86 gives 1, 1, 0, 0,
        // 0 and is stored as "00011".
        for (int j = 4; j >= 0; --j) {
            chunk[j] = Z85[value % 85];
            value /= 85;
        }
        key.append(chunk, 5);
    }
    return key;
}

// --- opener ---------------------------------------------------------------------------------------------------

Result<void> open_with_default_handler(std::string_view url_or_path) {
    std::string program = "xdg-open";
    std::string target(url_or_path);
    char* argv[] = {program.data(), target.data(), nullptr};
    pid_t pid = 0;
    // No shell is involved, so spaces and quotes in the target stay within one argument. The error
    // number is the return value, not errno.
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) return fail(Error(fmt::format("cannot start {}", program), Error(std::strerror(rc))));
    int status = 0;
    // Waiting also reaps the child; a signal arriving meanwhile just restarts the wait.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(Error(fmt::format("cannot wait for {}", program), Error(std::strerror(errno))));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    // A child killed by a signal has no exit code, so it is reported the way shells do: signal 15
    // gives 143.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return fail(fmt::format("opener exited with code {}", code));
}

}  // namespace nuv::shell
