#pragma once
// What the importers' command tests share: the application on the headless shell with the stand-in service
// writing down every request it receives, and small readers of answers and requests.

#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <string>
#include <vector>

#include "protocol/json/parse.hpp"
#include "protocol/json/write.hpp"
#include "src/app/tests/harness.hpp"
#include "src/imports/commands.hpp"

namespace nuv::imports::testing {

namespace fs = std::filesystem;
using app::testing::Answer;
using app::testing::Folder;
using app::testing::Harness;

inline json::Value parse(const std::string& text) {
    auto v = json::parse(text, json::ParseOptions{json::Duplicates::Keep, false});
    return v ? *v : json::Value("unparsable: " + text);
}

// While it lives, writes past `bytes` in any file of this process fail (EFBIG), as a full disk would make
// them fail halfway.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit small = old_;
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }
    FileSizeLimit(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
};

// A JSON string of the text.
inline std::string jstr(std::string_view text) { return json::to_text(json::Value(std::string(text))); }

// The application with the stand-in writing its requests to "requests.jsonl" beside the data directory.
class Logged {
public:
    explicit Logged(const fs::path& root) : log(root / "requests.jsonl"), harness(root, scenario(root / "requests.jsonl")) {}

    // The operations received so far, in order, as {"operation", "args"} values.
    std::vector<json::Value> requests() const {
        std::vector<json::Value> out;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(parse(line));
        return out;
    }
    // The requests of one kind.
    std::vector<json::Value> requests(std::string_view operation) const {
        std::vector<json::Value> out;
        for (auto& r : requests())
            if (const auto* name = r.find("operation"); name && name->is_string() && name->as_string() == operation)
                out.push_back(r);
        return out;
    }
    std::size_t count() const { return requests().size(); }

    fs::path log;
    Harness harness;

private:
    static std::string scenario(const fs::path& log) { return "{\"request_log\":" + jstr(log.string()) + "}"; }
};

// The args of a logged request as JSON text.
inline std::string args_text(const json::Value& request) {
    const json::Value* args = request.find("args");
    return args ? json::to_text(*args) : "none";
}

}  // namespace nuv::imports::testing
