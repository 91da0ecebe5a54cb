#pragma once
// The agent-artifact action of the "agent_artifacts" request: finding the files that coding and desktop agents
// produced (pages, decks, documents, sheets, PDFs, Markdown, images), listing them page by page, and importing a
// selection into a folder, once or continuously.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/json/path.hpp"
#include "protocol/json/record.hpp"

namespace nuv::protocol {

enum class ArtifactAgent : std::uint8_t { ClaudeCode, Codex, ClaudeDesktop, Workbuddy };
constexpr auto json_describe(const ArtifactAgent*) {
    return json::names<ArtifactAgent>("ArtifactAgent", "claude-code", "codex", "claude-desktop", "workbuddy")
        .alias("work-buddy", 3, true);
}

enum class ArtifactFormat : std::uint8_t { Html, Slides, Word, Spreadsheet, Pdf, Markdown, Image };
constexpr auto json_describe(const ArtifactFormat*) {
    return json::names<ArtifactFormat>("ArtifactFormat", "html", "slides", "word", "spreadsheet", "pdf",
                                       "markdown", "image");
}

// One place to look for an agent's artifacts.
struct ArtifactSource {
    ArtifactAgent agent = ArtifactAgent::ClaudeCode;
    bool enabled = false;
    std::optional<std::filesystem::path> directory;  // absent: the directories the service detects
    friend bool operator==(const ArtifactSource&, const ArtifactSource&) = default;
};
constexpr auto json_describe(const ArtifactSource*) {
    using S = ArtifactSource;
    return json::record<S>("ArtifactSource", json::field("agent", &S::agent), json::field("enabled", &S::enabled),
                           json::field("directory", &S::directory));
}

// What to scan for, and where the imported artifacts go.
struct Options {
    std::vector<ArtifactSource> sources;
    std::vector<ArtifactFormat> formats;
    std::filesystem::path destination;
    friend bool operator==(const Options&, const Options&) = default;
};
constexpr auto json_describe(const Options*) {
    using S = Options;
    return json::record<S>("Options", json::field("sources", &S::sources), json::field("formats", &S::formats),
                           json::field("destination", &S::destination));
}

namespace agent_artifacts {
struct Status {
    ArtifactAgent agent = ArtifactAgent::ClaudeCode;
    friend bool operator==(const Status&, const Status&) = default;
};
struct Scan {
    Options options;
    friend bool operator==(const Scan&, const Scan&) = default;
};
struct Page {
    std::string scan;
    std::uint64_t page = 0;  // from 0
    friend bool operator==(const Page&, const Page&) = default;
};
// Imports the scan's candidates: all but `exceptions`, or with `exclude_all` only `exceptions`.
struct Start {
    std::string scan;
    bool exclude_all = false;
    std::vector<std::string> exceptions;
    bool auto_sync = false;
    friend bool operator==(const Start&, const Start&) = default;
};
struct Stop {
    ArtifactAgent agent = ArtifactAgent::ClaudeCode;
    friend bool operator==(const Stop&, const Stop&) = default;
};

constexpr auto json_describe(const Status*) {
    return json::struct_variant<Status>("Action::Status", json::field("agent", &Status::agent));
}
constexpr auto json_describe(const Scan*) {
    return json::struct_variant<Scan>("Action::Scan", json::field("options", &Scan::options));
}
constexpr auto json_describe(const Page*) {
    return json::struct_variant<Page>("Action::Page", json::field("scan", &Page::scan),
                                      json::field("page", &Page::page));
}
constexpr auto json_describe(const Start*) {
    return json::struct_variant<Start>("Action::Start", json::field("scan", &Start::scan),
                                       json::field("exclude_all", &Start::exclude_all),
                                       json::field("exceptions", &Start::exceptions),
                                       json::field("auto_sync", &Start::auto_sync).or_default());
}
constexpr auto json_describe(const Stop*) {
    return json::struct_variant<Stop>("Action::Stop", json::field("agent", &Stop::agent));
}
}  // namespace agent_artifacts

struct AgentArtifactsAction : std::variant<agent_artifacts::Status, agent_artifacts::Scan, agent_artifacts::Page,
                                           agent_artifacts::Start, agent_artifacts::Stop> {
    using variant::variant;
};
constexpr auto json_describe(const AgentArtifactsAction*) {
    return json::internal<AgentArtifactsAction>("Action", "type", "status", "scan", "page", "start", "stop")
        .order_numbers();
}

// The arguments of the "agent_artifacts" request: {"action": {...}}, always an object. Writing fails (checked
// writers of path.hpp) when a destination or directory is not valid Unicode.
struct AgentArtifactsArgs {
    AgentArtifactsAction action;
    friend bool operator==(const AgentArtifactsArgs&, const AgentArtifactsArgs&) = default;
};
constexpr auto json_describe(const AgentArtifactsArgs*) {
    return json::struct_variant<AgentArtifactsArgs>("Operation::AgentArtifacts",
                                                    json::field("action", &AgentArtifactsArgs::action))
        .no_array_form();
}

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/agent_artifacts.cpp.
NUV_JSON_EXTERN_CODECS(
    protocol::ArtifactSource, protocol::Options, protocol::agent_artifacts::Status, protocol::agent_artifacts::Scan,
    protocol::agent_artifacts::Page, protocol::agent_artifacts::Start, protocol::agent_artifacts::Stop,
    protocol::AgentArtifactsAction, protocol::AgentArtifactsArgs)
