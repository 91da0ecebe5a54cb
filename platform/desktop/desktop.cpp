/*
 * Forwards the client's desktop requests to the shell, the file manager and the process itself.
 * Dialogs block, so each runs on a detached thread that also calls `done`, while the caller
 * returns at once. A restart takes two steps: request_restart sets a flag and ends the shell, and
 * restart_process later replaces the process image using the path saved at program start.
 */
#include "platform/desktop/desktop.hpp"

#include "platform/process/process.hpp"
#include "platform/desktop/file_manager.hpp"
#include "platform/shell/shell.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace nuv::platform {
namespace {

// The program's path as it was started, read before anything could replace the program folder: an update
// exchanges that folder, and the restart must start the new program at the same path, not the old file that
// /proc/self/exe still names.
const std::string LAUNCHED_PROGRAM = [] {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}();

}  // namespace

void ShellDesktop::emit_event(std::string_view name, std::string_view payload_json) {
    // A string_view need not end in a zero byte, so the name is printed with an explicit length.
    if (auto r = shell_.emit(name, payload_json); !r)
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(name.size()), name.data(), r.error().message().c_str());
}

Result<void> ShellDesktop::reveal(const std::filesystem::path& path) { return show_in_file_manager(path); }

void ShellDesktop::message(MessageBox box, std::function<void(bool)> done) {
    shell::MessageOptions options{std::move(box.title), std::move(box.message), shell::MessageKind::Warning,
                                  std::move(box.accept_label), std::move(box.refuse_label), ""};
    // The thread captures `this`, so the desktop and its shell must stay alive until the dialog is
    // answered and `done` has returned.
    std::thread([this, options = std::move(options), done = std::move(done)]() mutable {
        done(shell_.dialogs().message_blocking(std::move(options)));
    }).detach();
}

void ShellDesktop::pick_folder(std::string title, std::function<void(std::optional<std::filesystem::path>)> done) {
    std::thread([this, title = std::move(title), done = std::move(done)]() mutable {
        auto chosen = shell_.dialogs().pick_folders_blocking(shell::FileDialogOptions{std::move(title), {}, {}, false, ""});
        // An error, a missing choice and an empty list all reach the caller as nothing.
        if (!chosen || chosen->empty()) return done(std::nullopt);
        done(std::filesystem::path(chosen->front()));
    }).detach();
}

void ShellDesktop::request_exit(int code) { shell_.exit(code); }

void ShellDesktop::request_restart() {
    // Set before the exit is asked for, so the flag already stands when the shell's run returns.
    restart_ = true;
    shell_.exit(0);
}

Result<std::filesystem::path> ShellDesktop::executable_directory() { return platform::executable_directory(); }

// `argv` must end with a null pointer, as execv requires. On success the process id and the
// environment stay the same, and no destructors run.
Error restart_process(char** argv) {
    ::execv(LAUNCHED_PROGRAM.empty() ? "/proc/self/exe" : LAUNCHED_PROGRAM.c_str(), argv);
    return Error(std::strerror(errno));
}

}  // namespace nuv::platform
