#pragma once
// Environment variables set for one test; the old values come back when the object goes.

#include <fcntl.h>
#include <spawn.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nuv::platform::testing {

class Env {
public:
    // A null value unsets the variable.
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~Env() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            it->second ? ::setenv(it->first.c_str(), it->second->c_str(), 1) : ::unsetenv(it->first.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// This process's environment with variables set to values, for a child started with posix_spawn.
class ChildEnvironment {
public:
    ChildEnvironment(std::string_view name, const std::string& value)
        : ChildEnvironment(std::vector<std::pair<std::string, std::string>>{{std::string(name), value}}) {}
    explicit ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& variables) {
        for (char** e = environ; *e; ++e) {
            const std::string_view entry(*e);
            bool replaced = false;
            for (const auto& [name, value] : variables) replaced = replaced || entry.substr(0, entry.find('=')) == name;
            if (!replaced) text_.emplace_back(entry);
        }
        for (const auto& [name, value] : variables) text_.push_back(name + "=" + value);
        for (auto& e : text_) pointers_.push_back(e.data());
        pointers_.push_back(nullptr);
    }
    char** get() { return pointers_.data(); }

private:
    std::vector<std::string> text_;
    std::vector<char*> pointers_;
};

// Starts `argv` (found on PATH) with `variables` set on top of this process's environment, its standard
// output and error into the files named (created or emptied), else /dev/null. The child's id, or -1.
inline pid_t spawn_child(std::vector<std::string> argv, const std::vector<std::pair<std::string, std::string>>& variables,
                         const std::filesystem::path& out = {}, const std::filesystem::path& err = {}) {
    ChildEnvironment environment(variables);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.empty() ? "/dev/null" : err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environment.get()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace nuv::platform::testing
