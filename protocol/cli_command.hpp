#pragma once
// The command of the "cli" request: what the command-line tool asks the local service to do (status, folders,
// checks, the qip model configuration, adding and removing folders, semantic search, line matching). The desktop
// never sends one; it writes and reads it as one kind of the request enum.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/json/path.hpp"
#include "protocol/json/record.hpp"
#include "protocol/settings_model.hpp"

namespace nuv::protocol {

enum class SearchMode : std::uint8_t { Deep, Fast };
constexpr auto json_describe(const SearchMode*) { return json::names<SearchMode>("SearchMode", "deep", "fast"); }

enum class MatchMode : std::uint8_t { Regex, Fixed };
constexpr auto json_describe(const MatchMode*) { return json::names<MatchMode>("MatchMode", "regex", "fixed"); }

enum class MatchOutputKind : std::uint8_t { Lines, OnlyMatching, Files, Count, Quiet };
constexpr auto json_describe(const MatchOutputKind*) {
    return json::names<MatchOutputKind>("MatchOutputKind", "lines", "only_matching", "files", "count", "quiet");
}

// A file-name rule; the last rule that matches a file decides.
struct MatchFilter {
    bool include = false;
    std::string pattern;
    friend bool operator==(const MatchFilter&, const MatchFilter&) = default;
};
constexpr auto json_describe(const MatchFilter*) {
    return json::record<MatchFilter>("MatchFilter", json::field("include", &MatchFilter::include),
                                     json::field("pattern", &MatchFilter::pattern));
}

struct MatchOptions {
    bool ignore_case = false;
    bool word_regexp = false;
    bool line_regexp = false;
    bool invert_match = false;
    std::uint64_t before_context = 0;
    std::uint64_t after_context = 0;
    MatchOutputKind output = MatchOutputKind::Lines;
    std::vector<MatchFilter> filters;
    friend bool operator==(const MatchOptions&, const MatchOptions&) = default;
};
constexpr auto json_describe(const MatchOptions*) {
    using S = MatchOptions;
    return json::record<S>("MatchOptions", json::field("ignore_case", &S::ignore_case),
                           json::field("word_regexp", &S::word_regexp), json::field("line_regexp", &S::line_regexp),
                           json::field("invert_match", &S::invert_match),
                           json::field("before_context", &S::before_context),
                           json::field("after_context", &S::after_context), json::field("output", &S::output),
                           json::field("filters", &S::filters));
}

// The fields of the match command, which stand beside its tag.
struct MatchRequest {
    std::vector<std::filesystem::path> paths;  // empty: the request's path
    std::vector<std::string> patterns;
    MatchMode mode = MatchMode::Regex;
    std::optional<std::uint64_t> max_results;  // none: the service's default
    bool content = false;
    std::uint64_t timeout = 0;  // seconds
    MatchOptions options;
    friend bool operator==(const MatchRequest&, const MatchRequest&) = default;
};
constexpr auto json_describe(const MatchRequest*) {
    using S = MatchRequest;
    return json::record<S>("MatchRequest", json::field("paths", &S::paths).skip_empty(),
                           json::field("patterns", &S::patterns), json::field("mode", &S::mode),
                           json::field("max_results", &S::max_results), json::field("content", &S::content),
                           json::field("timeout", &S::timeout), json::field("options", &S::options));
}

namespace command {
struct Status {
    friend bool operator==(const Status&, const Status&) = default;
};
struct List {
    friend bool operator==(const List&, const List&) = default;
};
struct Check {
    friend bool operator==(const Check&, const Check&) = default;
};
// A change of the qip model configuration; nothing in a field leaves that part unchanged. `key` is a secret.
struct Configure {
    bool enable = false;  // true turns CLI access on; there is no request to turn it off
    std::optional<std::string> url;
    std::optional<std::string> model;
    std::optional<std::string> key;
    std::optional<AuthMode> auth_mode;  // "none": no authentication
    friend bool operator==(const Configure&, const Configure&) = default;
};
struct Add {
    friend bool operator==(const Add&, const Add&) = default;
};
struct AddWithTypes {
    std::vector<std::string> extensions;
    friend bool operator==(const AddWithTypes&, const AddWithTypes&) = default;
};
struct Remove {
    friend bool operator==(const Remove&, const Remove&) = default;
};
struct Search {
    std::vector<std::filesystem::path> paths;  // empty: the request's path
    std::vector<std::string> exclude;
    std::string query;
    std::uint64_t max_results = 0;
    bool content = false;
    std::uint64_t timeout = 0;  // seconds
    SearchMode mode = SearchMode::Deep;
    std::optional<std::uint64_t> max_hops;
    friend bool operator==(const Search&, const Search&) = default;
};

constexpr auto json_describe(const Configure*) {
    using S = Configure;
    return json::struct_variant<S>("Command::Configure", json::field("enable", &S::enable).or_default(),
                                   json::field("url", &S::url), json::field("model", &S::model),
                                   json::field("key", &S::key), json::field("auth_mode", &S::auth_mode).or_default());
}
constexpr auto json_describe(const AddWithTypes*) {
    return json::struct_variant<AddWithTypes>("Command::AddWithTypes",
                                              json::field("extensions", &AddWithTypes::extensions));
}
constexpr auto json_describe(const Search*) {
    using S = Search;
    return json::struct_variant<S>("Command::Search", json::field("paths", &S::paths).skip_empty(),
                                   json::field("exclude", &S::exclude).or_default(), json::field("query", &S::query),
                                   json::field("max_results", &S::max_results), json::field("content", &S::content),
                                   json::field("timeout", &S::timeout),
                                   json::field("mode", &S::mode).or_default(SearchMode::Deep).skip_default(),
                                   json::field("max_hops", &S::max_hops).or_default().skip_default());
}
}  // namespace command

struct Command : std::variant<command::Status, command::List, command::Check, command::Configure, command::Add,
                              command::AddWithTypes, command::Remove, command::Search, MatchRequest> {
    using variant::variant;
};
constexpr auto json_describe(const Command*) {
    return json::internal<Command>("Command", "command", "status", "list", "check", "configure", "add",
                                   "add_with_types", "remove", "search", "match")
        .order_numbers();
}

// The arguments of the "cli" request: the path the command concerns, then the command; always an object.
// Writing fails (checked writers of path.hpp) when a path is not valid Unicode.
struct CliArgs {
    std::filesystem::path path;
    Command command;
    friend bool operator==(const CliArgs&, const CliArgs&) = default;
};
constexpr auto json_describe(const CliArgs*) {
    return json::struct_variant<CliArgs>("Operation::Cli", json::field("path", &CliArgs::path),
                                         json::field("command", &CliArgs::command))
        .no_array_form();
}

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/cli_command.cpp.
NUV_JSON_EXTERN_CODECS(
    protocol::MatchFilter, protocol::MatchOptions, protocol::MatchRequest, protocol::command::Configure,
    protocol::command::AddWithTypes, protocol::command::Search, protocol::Command, protocol::CliArgs)
