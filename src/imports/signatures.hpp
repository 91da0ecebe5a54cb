#pragma once
// The importers' commands as the interface sees them: the arguments each reads and what it answers.
// import_rows() builds the rows from these; tools/records writes the interface's wrappers from them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/chat_import.hpp"
#include "protocol/conversation.hpp"
#include "protocol/json/value.hpp"
#include "protocol/agent_artifacts.hpp"
#include "protocol/chat_import_args.hpp"
#include "protocol/online_import.hpp"
#include "protocol/operation_kinds.hpp"
#include "src/app/signature.hpp"
#include "src/imports/records.hpp"

namespace nuv::imports {

namespace signatures {

namespace op = protocol::operation;
using namespace app::rows;
using Folder = std::optional<std::string>;  // a chosen folder, or none when the dialog was cancelled

inline constexpr auto FORWARDED = make_pack(
    // The folder as a text.
    forward<op::GetChatImportFolder, std::string>("get_chat_import_folder"),
    forward<op::GetChatImportSchedule, protocol::ChatImportScheduleStatus>(
        "get_chat_import_schedule", req("source", &op::GetChatImportSchedule::source)),
    forward<op::SaveChatImportSchedule>("save_chat_import_schedule", req("source", &op::SaveChatImportSchedule::source),
                                        req("schedule", &op::SaveChatImportSchedule::schedule)),
    forward<op::ListChatSessions, protocol::ChatCatalog>("list_chat_sessions",
                                                         req("source", &op::ListChatSessions::source),
                                                         opt("sourceRoot", &op::ListChatSessions::source_root),
                                                         req("query", &op::ListChatSessions::query)),
    forward<op::PreviewChatImport, protocol::ChatPreview>("preview_chat_import",
                                                          req("source", &op::PreviewChatImport::source),
                                                          req("sourceRoot", &op::PreviewChatImport::source_root),
                                                          req("paths", &op::PreviewChatImport::paths),
                                                          req("includeTools", &op::PreviewChatImport::include_tools)),
    forward<op::ImportChatSessions, std::vector<protocol::ChatImportItem>>(
        "import_chat_sessions", req("source", &op::ImportChatSessions::source),
        req("sourceRoot", &op::ImportChatSessions::source_root), req("sessions", &op::ImportChatSessions::sessions),
        req("includeTools", &op::ImportChatSessions::include_tools)),
    // The service's free JSON answers to the actions.
    forward<op::AgentArtifacts, json::Value>("agent_artifacts", req("action", &op::AgentArtifacts::action)),
    forward<op::OnlineImport, json::Value>("online_import", req("action", &op::OnlineImport::action)));

// Note-import sessions; "session" is the number that "prepare_note_import" gave.
inline constexpr auto CHOOSE_NOTE_IMPORT_FOLDER = local<Folder>("choose_note_import_folder");
inline constexpr auto PREPARE_NOTE_IMPORT =
    local<PreparedNoteImport>("prepare_note_import", arg<std::string>("source"),
                              optional_arg<std::string>("destination"), optional_arg<std::string>("applePath"));
// The rows of the statement, one object each, keyed by column name.
inline constexpr auto QUERY_APPLE_NOTES =
    local<json::Array>("query_apple_notes", arg<std::uint64_t>("session"), arg<std::string>("sql"),
                       arg<json::Array>("params"));
// The attachment's bytes as Base64.
inline constexpr auto READ_APPLE_ATTACHMENT =
    local<std::string>("read_apple_attachment", arg<std::uint64_t>("session"), arg<std::string>("account"),
                       arg<std::string>("path"));
inline constexpr auto WRITE_NOTE_IMPORT_FILE =
    local<NoValue>("write_note_import_file", arg<std::uint64_t>("session"), arg<std::string>("path"),
                   arg<std::string>("data"));
inline constexpr auto READ_NOTE_IMPORT_FILES =
    local<std::vector<ImportedFile>>("read_note_import_files", arg<std::uint64_t>("session"));
// The import folder.
inline constexpr auto FINISH_NOTE_IMPORT = local<std::string>("finish_note_import", arg<std::uint64_t>("session"));
inline constexpr auto CLOSE_NOTE_IMPORT = local<NoValue>("close_note_import", arg<std::uint64_t>("session"));

// The chat-import folder as the service stored it, or none when the dialog was cancelled.
inline constexpr auto CHOOSE_CHAT_IMPORT_FOLDER = local<Folder>("choose_chat_import_folder");
inline constexpr auto CHOOSE_ARTIFACT_DIRECTORY = local<Folder>("choose_artifact_directory", arg<std::string>("title"));

// Photos of a question.
inline constexpr auto SAVE_CHAT_IMAGE = local<protocol::ChatImage>("save_chat_image", arg<std::string>("path"));
inline constexpr auto SAVE_CHAT_IMAGE_DATA =
    local<protocol::ChatImage>("save_chat_image_data", arg<std::string>("name"), arg<std::string>("data"));

// The clippings folder and the web-clipper packages; a saved package's path, or none when cancelled.
inline constexpr auto ADD_WEB_CLIPPER_FOLDER = local<Folder>("add_web_clipper_folder");
inline constexpr auto EXPORT_WEB_CLIPPER = local<Folder>("export_web_clipper", arg<std::string>("browser"));
inline constexpr auto GET_WEB_CLIPPER = local<ClipperPackages>("get_web_clipper");

inline constexpr auto ALL = concat_packs(
    FORWARDED, make_pack(CHOOSE_NOTE_IMPORT_FOLDER, PREPARE_NOTE_IMPORT, QUERY_APPLE_NOTES,
                         READ_APPLE_ATTACHMENT, WRITE_NOTE_IMPORT_FILE, READ_NOTE_IMPORT_FILES,
                         FINISH_NOTE_IMPORT, CLOSE_NOTE_IMPORT, CHOOSE_CHAT_IMPORT_FOLDER,
                         CHOOSE_ARTIFACT_DIRECTORY, SAVE_CHAT_IMAGE, SAVE_CHAT_IMAGE_DATA,
                         ADD_WEB_CLIPPER_FOLDER, EXPORT_WEB_CLIPPER, GET_WEB_CLIPPER));

}  // namespace signatures

// The importers: a module of the command table (app::ModuleList).
struct Module {
    static constexpr std::string_view NAME = "imports";
    static constexpr const auto& SIGNATURES = signatures::ALL;
    static const app::Feature& feature();
};

}  // namespace nuv::imports
