#pragma once
// What the service client needs of the desktop around it: interface events to every window, the file
// manager, a message box and a folder picker, exit and restart of the application, and the program's folder.
// ShellDesktop serves them through the web-view shell; tests use RecordingDesktop.

#include "core/error.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nuv::shell {
class Shell;
}

namespace nuv::platform {

struct MessageBox {
    std::string title;
    std::string message;
    std::string accept_label;
    std::string refuse_label;
};

class Desktop {
public:
    virtual ~Desktop() = default;

    // Sends the named interface event with its JSON payload ("null" for none) to every window. A failure is
    // written to standard error as the event name, ": " and the shell's message, and goes no further.
    virtual void emit_event(std::string_view name, std::string_view payload_json) = 0;
    // Opens a folder in the file manager, or shows a file in its folder; does not wait for the file manager.
    virtual Result<void> reveal(const std::filesystem::path& path) = 0;
    // A warning box with two buttons; `done` runs once, on another thread, with true for the accept button.
    virtual void message(MessageBox box, std::function<void(bool accepted)> done) = 0;
    // A folder chooser; `done` runs once, on another thread, with the folder or nothing when cancelled.
    virtual void pick_folder(std::string title, std::function<void(std::optional<std::filesystem::path>)> done) = 0;
    // Ends the application with `code`.
    virtual void request_exit(int code) = 0;
    // Ends the application and starts it again in a fresh process.
    virtual void request_restart() = 0;
    // The folder of the running program's executable.
    virtual Result<std::filesystem::path> executable_directory() = 0;
};

// The desktop of a running web-view shell. The shell must outlive it.
class ShellDesktop final : public Desktop {
public:
    explicit ShellDesktop(shell::Shell& shell) : shell_(shell) {}

    void emit_event(std::string_view name, std::string_view payload_json) override;
    Result<void> reveal(const std::filesystem::path& path) override;
    void message(MessageBox box, std::function<void(bool)> done) override;
    void pick_folder(std::string title, std::function<void(std::optional<std::filesystem::path>)> done) override;
    void request_exit(int code) override;
    void request_restart() override;
    Result<std::filesystem::path> executable_directory() override;

    // After the shell's run returned: whether a restart was asked for.
    bool restart_requested() const noexcept { return restart_; }

private:
    shell::Shell& shell_;
    bool restart_ = false;
};

// Replaces the running process with a fresh start of its own executable and arguments. Returns only when
// that fails, with the system's text.
Error restart_process(char** argv);

}  // namespace nuv::platform
