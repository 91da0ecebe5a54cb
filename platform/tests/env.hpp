#pragma once
// Environment variables set for one test; the old values come back when the object goes.

#include <cstdlib>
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

// This process's environment with one variable set to `value`, for a child started with posix_spawn.
class ChildEnvironment {
public:
    ChildEnvironment(std::string_view name, const std::string& value) {
        const std::string prefix = std::string(name) + "=";
        for (char** e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with(prefix)) text_.emplace_back(*e);
        text_.push_back(prefix + value);
        for (auto& e : text_) pointers_.push_back(e.data());
        pointers_.push_back(nullptr);
    }
    char** get() { return pointers_.data(); }

private:
    std::vector<std::string> text_;
    std::vector<char*> pointers_;
};

}  // namespace nuv::platform::testing
