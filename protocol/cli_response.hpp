#pragma once
// The reply of the "cli" request: what the local service answers the command-line tool, one kind per command
// and "error" for any. The desktop reads and writes it only as one kind of the service reply; nothing in the
// desktop looks inside it.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/documents.hpp"
#include "protocol/json/record.hpp"
#include "protocol/settings_model.hpp"

namespace nuv::protocol::cli {

struct Status {
    std::uint32_t protocol_version = 0;
    bool connected = false;
    bool enabled = false;         // CLI access
    bool qip_configured = false;  // the model semantic search needs
    friend bool operator==(const Status&, const Status&) = default;
};
constexpr auto json_describe(const Status*) {
    using S = Status;
    return json::record<S>("Status", json::field("protocol_version", &S::protocol_version),
                           json::field("connected", &S::connected), json::field("enabled", &S::enabled),
                           json::field("qip_configured", &S::qip_configured));
}

// How the registered folders cover a directory.
enum class Coverage : std::uint8_t { Included, Partial, Excluded, None };
constexpr auto json_describe(const Coverage*) {
    return json::names<Coverage>("Coverage", "included", "partial", "excluded", "none").order_numbers();
}

struct CheckOutput {
    std::optional<std::vector<std::string>> extensions;  // for an included directory
    std::string path;
    Coverage coverage = Coverage::None;
    bool index_ready = false;
    bool enabled = false;
    std::uint64_t indexed_files = 0;
    std::vector<Root> roots;
    friend bool operator==(const CheckOutput&, const CheckOutput&) = default;
};
constexpr auto json_describe(const CheckOutput*) {
    using S = CheckOutput;
    return json::record<S>("CheckOutput", json::field("extensions", &S::extensions).skip_absent(),
                           json::field("path", &S::path), json::field("coverage", &S::coverage),
                           json::field("index_ready", &S::index_ready), json::field("enabled", &S::enabled),
                           json::field("indexed_files", &S::indexed_files), json::field("roots", &S::roots));
}

struct AddOutput {
    std::string path;
    std::string index_status;
    bool cli_authorized = false;
    friend bool operator==(const AddOutput&, const AddOutput&) = default;
};
constexpr auto json_describe(const AddOutput*) {
    using S = AddOutput;
    return json::record<S>("AddOutput", json::field("path", &S::path), json::field("index_status", &S::index_status),
                           json::field("cli_authorized", &S::cli_authorized));
}

// The payload of "removed"; only ever an object.
struct Removed {
    std::string path;
    friend bool operator==(const Removed&, const Removed&) = default;
};
constexpr auto json_describe(const Removed*) {
    return json::struct_variant<Removed>("Response::Removed", json::field("path", &Removed::path)).no_array_form();
}

// One passage, line or fragment of a file.
struct SearchResult {
    std::string heading;
    std::string path;  // as displayed, relative to the tool's working directory
    std::string absolute_path;
    std::uint64_t start_line = 0;
    std::uint64_t end_line = 0;
    std::optional<std::string> content;
    std::vector<std::uint64_t> matched_lines;  // in a context range, the lines that matched
    friend bool operator==(const SearchResult&, const SearchResult&) = default;
};
constexpr auto json_describe(const SearchResult*) {
    using S = SearchResult;
    return json::record<S>("SearchResult", json::field("heading", &S::heading).skip_empty(),
                           json::field("path", &S::path), json::field("absolute_path", &S::absolute_path),
                           json::field("start_line", &S::start_line), json::field("end_line", &S::end_line),
                           json::field("content", &S::content).skip_absent(),
                           json::field("matched_lines", &S::matched_lines).skip_empty());
}

struct MatchFile {
    std::string path;
    std::string absolute_path;
    std::optional<std::uint64_t> count;
    friend bool operator==(const MatchFile&, const MatchFile&) = default;
};
constexpr auto json_describe(const MatchFile*) {
    using S = MatchFile;
    return json::record<S>("MatchFile", json::field("path", &S::path),
                           json::field("absolute_path", &S::absolute_path),
                           json::field("count", &S::count).skip_absent());
}

struct SearchOutput {
    std::uint32_t protocol_version = 0;
    std::string scope;
    std::vector<std::string> scopes;
    std::vector<SearchResult> results;
    bool truncated = false;
    std::vector<std::string> warnings;
    friend bool operator==(const SearchOutput&, const SearchOutput&) = default;
};
constexpr auto json_describe(const SearchOutput*) {
    using S = SearchOutput;
    return json::record<S>("SearchOutput", json::field("protocol_version", &S::protocol_version),
                           json::field("scope", &S::scope), json::field("scopes", &S::scopes).or_default(),
                           json::field("results", &S::results), json::field("truncated", &S::truncated),
                           json::field("warnings", &S::warnings).skip_empty());
}

struct MatchOutput {
    std::uint32_t protocol_version = 0;
    std::string scope;
    std::vector<std::string> scopes;
    std::vector<SearchResult> results;
    std::vector<MatchFile> files;
    bool matched = false;
    bool truncated = false;
    friend bool operator==(const MatchOutput&, const MatchOutput&) = default;
};
constexpr auto json_describe(const MatchOutput*) {
    using S = MatchOutput;
    return json::record<S>("MatchOutput", json::field("protocol_version", &S::protocol_version),
                           json::field("scope", &S::scope), json::field("scopes", &S::scopes).or_default(),
                           json::field("results", &S::results), json::field("files", &S::files),
                           json::field("matched", &S::matched), json::field("truncated", &S::truncated));
}

// The CLI reply: {"type": kind, "data": payload}; the kind may also be given by its order number, and the
// whole as [kind, payload]. The payload of "configured" is the qip model configuration after the change (it tells
// whether a key is set, never the key); the payload of "error" is the failure's text.
struct Response : std::variant<Status, std::vector<Root>, CheckOutput, ModelConfig, AddOutput, Removed,
                               SearchOutput, MatchOutput, std::string> {
    using variant::variant;
};
constexpr auto json_describe(const Response*) {
    return json::adjacent<Response>("Response", "type", "data", "status", "roots", "checked", "configured",
                                    "added", "removed", "search", "matches", "error")
        .order_numbers();
}

}  // namespace nuv::protocol::cli

// Compiled once, in protocol/codecs/cli_response.cpp.
NUV_JSON_EXTERN_CODECS(
    protocol::cli::Status, protocol::cli::CheckOutput, protocol::cli::AddOutput, protocol::cli::Removed,
    protocol::cli::SearchResult, protocol::cli::MatchFile, protocol::cli::SearchOutput, protocol::cli::MatchOutput,
    protocol::cli::Response)
