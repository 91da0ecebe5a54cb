#pragma once
// What the local service reports about importing AI agents' chat sessions (catalogue pages, previews, import
// outcomes) and the schedule that repeats the import. Every field is written; none as null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/json/record.hpp"

namespace nuv::protocol {

struct ChatSession {
    std::string id;
    std::string title;
    std::string project;  // empty when the session has none
    std::string updated;  // ISO 8601 date-time
    std::vector<std::string> paths;

    friend bool operator==(const ChatSession&, const ChatSession&) = default;
};

constexpr auto json_describe(const ChatSession*) {
    using S = ChatSession;
    return json::record<S>("ChatSession", json::field("id", &S::id), json::field("title", &S::title),
                           json::field("project", &S::project), json::field("updated", &S::updated),
                           json::field("paths", &S::paths));
}

// A session file that failed to read.
struct ChatImportIssue {
    std::string path;
    std::string error;

    friend bool operator==(const ChatImportIssue&, const ChatImportIssue&) = default;
};

constexpr auto json_describe(const ChatImportIssue*) {
    return json::record<ChatImportIssue>("ChatImportIssue", json::field("path", &ChatImportIssue::path),
                                         json::field("error", &ChatImportIssue::error));
}

// One page of the sessions found in a source folder; `page` counts from 0.
struct ChatCatalog {
    std::string source_root;
    std::vector<ChatSession> sessions;
    std::vector<ChatImportIssue> issues;
    std::uint64_t total = 0;
    std::uint64_t page = 0;
    std::uint64_t page_size = 0;
    std::vector<std::string> projects;

    friend bool operator==(const ChatCatalog&, const ChatCatalog&) = default;
};

constexpr auto json_describe(const ChatCatalog*) {
    using C = ChatCatalog;
    return json::record<C>("ChatCatalog", json::field("source_root", &C::source_root),
                           json::field("sessions", &C::sessions), json::field("issues", &C::issues),
                           json::field("total", &C::total), json::field("page", &C::page),
                           json::field("page_size", &C::page_size), json::field("projects", &C::projects));
}

// The document one session would become.
struct ChatPreview {
    std::string title;
    std::string body;  // Markdown

    friend bool operator==(const ChatPreview&, const ChatPreview&) = default;
};

constexpr auto json_describe(const ChatPreview*) {
    return json::record<ChatPreview>("ChatPreview", json::field("title", &ChatPreview::title),
                                     json::field("body", &ChatPreview::body));
}

// The outcome of importing one session.
struct ChatImportItem {
    std::string path;
    std::string status;  // "imported", "updated", "skipped", "failed" or the service's own word
    std::optional<std::string> error;

    friend bool operator==(const ChatImportItem&, const ChatImportItem&) = default;
};

constexpr auto json_describe(const ChatImportItem*) {
    using I = ChatImportItem;
    return json::record<I>("ChatImportItem", json::field("path", &I::path), json::field("status", &I::status),
                           json::field("error", &I::error));
}

struct ChatImportSchedule {
    bool enabled = false;
    std::string time;                              // "HH:MM", 24-hour clock
    std::optional<std::uint16_t> interval_minutes;  // none: once a day at `time`
    std::optional<std::string> source_root;
    bool include_tools = false;

    friend bool operator==(const ChatImportSchedule&, const ChatImportSchedule&) = default;
};

constexpr auto json_describe(const ChatImportSchedule*) {
    using S = ChatImportSchedule;
    return json::record<S>("ChatImportSchedule", json::field("enabled", &S::enabled), json::field("time", &S::time),
                           json::field("interval_minutes", &S::interval_minutes),
                           json::field("source_root", &S::source_root),
                           json::field("include_tools", &S::include_tools));
}

// The outcome of the last scheduled run.
struct ChatImportRun {
    std::uint64_t changed = 0;
    std::uint64_t failed = 0;
    std::optional<std::string> error;

    friend bool operator==(const ChatImportRun&, const ChatImportRun&) = default;
};

constexpr auto json_describe(const ChatImportRun*) {
    using R = ChatImportRun;
    return json::record<R>("ChatImportRun", json::field("changed", &R::changed), json::field("failed", &R::failed),
                           json::field("error", &R::error));
}

struct ChatImportScheduleStatus {
    ChatImportSchedule schedule;
    std::optional<std::int64_t> last_run_at;  // ms since the Unix epoch
    std::optional<ChatImportRun> last_run;

    friend bool operator==(const ChatImportScheduleStatus&, const ChatImportScheduleStatus&) = default;
};

constexpr auto json_describe(const ChatImportScheduleStatus*) {
    using S = ChatImportScheduleStatus;
    return json::record<S>("ChatImportScheduleStatus", json::field("schedule", &S::schedule),
                           json::field("last_run_at", &S::last_run_at), json::field("last_run", &S::last_run));
}

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/chat_import.cpp.
NUV_JSON_EXTERN_CODECS(
    protocol::ChatSession, protocol::ChatImportIssue, protocol::ChatCatalog, protocol::ChatPreview,
    protocol::ChatImportItem, protocol::ChatImportSchedule, protocol::ChatImportRun,
    protocol::ChatImportScheduleStatus)
