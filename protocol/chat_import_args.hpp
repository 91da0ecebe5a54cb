#pragma once
// Arguments of the chat-import requests: which assistant's histories, under which data folder, which page of
// its session catalogue, a preview of one session, the import of chosen sessions and the automatic schedule.
// The desktop's chat-import commands read their "source" and "query" arguments with these descriptions too.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/chat_import.hpp"
#include "protocol/json/record.hpp"

namespace nuv::protocol {

// The assistants whose chats can be imported.
enum class ChatSource : std::uint8_t { Claude, ClaudeDesktop, Codex, Workbuddy };
constexpr auto json_describe(const ChatSource*) {
    return json::names<ChatSource>("ChatSource", "claude", "claude_desktop", "codex", "workbuddy");
}

// One page of the session catalogue; every field may be missing.
struct ChatListQuery {
    std::uint64_t page = 0;
    std::string search;   // empty: no text filter
    std::string project;  // empty: every project
    friend bool operator==(const ChatListQuery&, const ChatListQuery&) = default;
};
constexpr auto json_describe(const ChatListQuery*) {
    using Q = ChatListQuery;
    return json::record<Q>("ChatListQuery", json::field("page", &Q::page).or_default(),
                           json::field("search", &Q::search).or_default(),
                           json::field("project", &Q::project).or_default());
}

}  // namespace nuv::protocol

namespace nuv::protocol::operation {

struct GetChatImportSchedule {
    ChatSource source = ChatSource::Claude;
    friend bool operator==(const GetChatImportSchedule&, const GetChatImportSchedule&) = default;
};
constexpr auto json_describe(const GetChatImportSchedule*) {
    return json::struct_variant<GetChatImportSchedule>("Operation::GetChatImportSchedule",
                                                       json::field("source", &GetChatImportSchedule::source))
        .no_array_form();
}

struct SaveChatImportSchedule {
    ChatSource source = ChatSource::Claude;
    ChatImportSchedule schedule;
    friend bool operator==(const SaveChatImportSchedule&, const SaveChatImportSchedule&) = default;
};
constexpr auto json_describe(const SaveChatImportSchedule*) {
    using A = SaveChatImportSchedule;
    return json::struct_variant<A>("Operation::SaveChatImportSchedule", json::field("source", &A::source),
                                   json::field("schedule", &A::schedule))
        .no_array_form();
}

// `source_root` none: the service chooses the data folder and names it in the catalogue.
struct ListChatSessions {
    ChatSource source = ChatSource::Claude;
    std::optional<std::string> source_root;
    ChatListQuery query;
    friend bool operator==(const ListChatSessions&, const ListChatSessions&) = default;
};
constexpr auto json_describe(const ListChatSessions*) {
    using A = ListChatSessions;
    return json::struct_variant<A>("Operation::ListChatSessions", json::field("source", &A::source),
                                   json::field("source_root", &A::source_root),
                                   json::field("query", &A::query).or_default())
        .no_array_form();
}

// One session, given by the data files the catalogue listed for it.
struct PreviewChatImport {
    ChatSource source = ChatSource::Claude;
    std::string source_root;
    std::vector<std::string> paths;
    bool include_tools = false;
    friend bool operator==(const PreviewChatImport&, const PreviewChatImport&) = default;
};
constexpr auto json_describe(const PreviewChatImport*) {
    using A = PreviewChatImport;
    return json::struct_variant<A>("Operation::PreviewChatImport", json::field("source", &A::source),
                                   json::field("source_root", &A::source_root), json::field("paths", &A::paths),
                                   json::field("include_tools", &A::include_tools))
        .no_array_form();
}

struct ImportChatSessions {
    ChatSource source = ChatSource::Claude;
    std::string source_root;
    std::vector<ChatSession> sessions;
    bool include_tools = false;
    friend bool operator==(const ImportChatSessions&, const ImportChatSessions&) = default;
};
constexpr auto json_describe(const ImportChatSessions*) {
    using A = ImportChatSessions;
    return json::struct_variant<A>("Operation::ImportChatSessions", json::field("source", &A::source),
                                   json::field("source_root", &A::source_root),
                                   json::field("sessions", &A::sessions),
                                   json::field("include_tools", &A::include_tools))
        .no_array_form();
}

}  // namespace nuv::protocol::operation

// Compiled once, in protocol/codecs/chat_import_args.cpp.
NUV_JSON_EXTERN_CODECS(
    protocol::ChatListQuery, protocol::operation::GetChatImportSchedule,
    protocol::operation::SaveChatImportSchedule, protocol::operation::ListChatSessions,
    protocol::operation::PreviewChatImport, protocol::operation::ImportChatSessions)
