#pragma once
// Outside programs for the tests that need another producer's files (Info-ZIP's zip, Python's zipfile,
// minisign): found on the PATH, run without a shell. A test whose program is absent skips.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nuv::testing {

// Whether `program` is an executable file in a folder of the PATH.
inline bool have_tool(std::string_view program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (true) {
        auto colon = rest.find(':');
        std::filesystem::path dir(std::string(rest.substr(0, colon)));
        if (!dir.empty() && ::access((dir / std::string(program)).c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

// Runs `argv` (its program looked up on the PATH) in `dir` with `env` ("NAME=value") added to the
// environment, its standard output discarded; its exit code, or -1 when it did not run to an end.
inline int run_tool(const std::vector<std::string>& argv, const std::filesystem::path& dir = {},
                    const std::vector<std::string>& env = {}) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(127);
        for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
        if (FILE* null = std::fopen("/dev/null", "w")) ::dup2(::fileno(null), 1);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace nuv::testing
