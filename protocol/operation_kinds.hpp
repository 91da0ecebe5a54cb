#pragma once
// The request kinds without the request itself: the table of the 91 kinds, the argument record of each (the
// kinds of a shared layout named here, the others in their family's header) and the wire name of each record.
// A unit that sends one kind, or names kinds, includes this and its family's header; only a unit that builds
// or reads the whole `Operation` includes protocol/operation.hpp.

#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/error.hpp"
#include "protocol/api_action.hpp"
#include "protocol/json/record.hpp"
#include "protocol/json/write.hpp"
#include "protocol/library_args.hpp"

namespace nuv::protocol {
struct OnlineImportArgs;     // protocol/online_import.hpp
struct AgentArtifactsArgs;   // protocol/agent_artifacts.hpp
struct CliArgs;              // protocol/cli_command.hpp
}  // namespace nuv::protocol

namespace nuv::protocol::operation {

struct Api {
    ApiAction action;
    friend bool operator==(const Api&, const Api&) = default;
};
constexpr auto json_describe(const Api*) {
    return json::struct_variant<Api>("Operation::Api", json::field("action", &Api::action)).no_array_form();
}
using OnlineImport = OnlineImportArgs;
using AgentArtifacts = AgentArtifactsArgs;
using Cli = CliArgs;

}  // namespace nuv::protocol::operation

// X(Variant, wire name, shape): shape `unit` carries nothing, `path` a single path text, `profiles` a Docling
// profile list, `search` a search; `own` is the argument record operation::Variant.
#define NUV_OPERATIONS(X)                                                         \
    X(Api, "api", own)                                                            \
    X(OnlineImport, "online_import", own)                                         \
    X(AgentArtifacts, "agent_artifacts", own)                                     \
    X(DoclingStatus, "docling_status", unit)                                      \
    X(InstallDocling, "install_docling", unit)                                    \
    X(ImportDoclingComponent, "import_docling_component", path)                   \
    X(InstallDoclingProfiles, "install_docling_profiles", profiles)               \
    X(InstallDoclingFromResource, "install_docling_from_resource", profiles)      \
    X(CancelDoclingInstall, "cancel_docling_install", unit)                       \
    X(UninstallDocling, "uninstall_docling", unit)                                \
    X(Info, "info", unit)                                                         \
    X(Snapshot, "snapshot", unit)                                                 \
    X(Cli, "cli", own)                                                            \
    X(GetAccess, "get_access", unit)                                              \
    X(SetAccess, "set_access", own)                                               \
    X(ListRoots, "list_roots", unit)                                              \
    X(ListEntries, "list_entries", own)                                           \
    X(SearchQuick, "search_quick", search)                                        \
    X(SearchEntries, "search_entries", search)                                    \
    X(ListFiles, "list_files", unit)                                              \
    X(ReadDocument, "read_document", path)                                        \
    X(PreviewPdfPage, "preview_pdf_page", own)                                    \
    X(PreviewDocument, "preview_document", path)                                  \
    X(ReadHelpDocument, "read_help_document", path)                               \
    X(SaveDocument, "save_document", own)                                         \
    X(GetChatImportFolder, "get_chat_import_folder", unit)                        \
    X(SetChatImportFolder, "set_chat_import_folder", path)                        \
    X(GetChatImportSchedule, "get_chat_import_schedule", own)                     \
    X(SaveChatImportSchedule, "save_chat_import_schedule", own)                   \
    X(ListChatSessions, "list_chat_sessions", own)                                \
    X(PreviewChatImport, "preview_chat_import", own)                              \
    X(ImportChatSessions, "import_chat_sessions", own)                            \
    X(AddRoot, "add_root", path)                                                  \
    X(AddRootWithOptions, "add_root_with_options", own)                           \
    X(GetFolderIndexOptions, "get_folder_index_options", path)                    \
    X(SaveFolderIndexOptions, "save_folder_index_options", own)                   \
    X(RemoveRoot, "remove_root", path)                                            \
    X(TrashFolder, "trash_folder", path)                                          \
    X(RemovedDirectories, "removed_directories", unit)                            \
    X(RemoveIndexedFile, "remove_indexed_file", path)                             \
    X(RemovedFiles, "removed_files", unit)                                        \
    X(RestoreRemovedFile, "restore_removed_file", path)                           \
    X(RefreshRoot, "refresh_root", path)                                          \
    X(ReindexAll, "reindex_all", unit)                                            \
    X(RetryFailedIndexes, "retry_failed_indexes", unit)                           \
    X(ReindexFile, "reindex_file", path)                                          \
    X(ImportFiles, "import_files", own)                                           \
    X(GetIndexStatus, "get_index_status", unit)                                   \
    X(GetIndexHistory, "get_index_history", unit)                                 \
    X(GetIndexHistoryLog, "get_index_history_log", own)                           \
    X(SetConversionWorkers, "set_conversion_workers", own)                        \
    X(AuthorizeIndexHistoryFile, "authorize_index_history_file", own)             \
    X(ClearIndexHistory, "clear_index_history", unit)                             \
    X(SetIndexPaused, "set_index_paused", own)                                    \
    X(RemoveAllRoots, "remove_all_roots", unit)                                   \
    X(PutDraft, "put_draft", own)                                                 \
    X(ListDrafts, "list_drafts", unit)                                            \
    X(DeleteDraft, "delete_draft", path)                                          \
    X(GetSettings, "get_settings", unit)                                          \
    X(RuntimeSchema, "runtime_schema", unit)                                      \
    X(TestProxyConnection, "test_proxy_connection", own)                          \
    X(MineruSchema, "mineru_schema", unit)                                        \
    X(TestMineru, "test_mineru", own)                                             \
    X(ClearMineruKey, "clear_mineru_key", own)                                    \
    X(RegisterDoclingComponent, "register_docling_component", path)               \
    X(SaveSettings, "save_settings", own)                                         \
    X(ClearModelKey, "clear_model_key", own)                                      \
    X(TestModel, "test_model", own)                                               \
    X(ListAnswerModels, "list_answer_models", own)                                \
    X(TestMcp, "test_mcp", own)                                                   \
    X(ListConversations, "list_conversations", unit)                              \
    X(ClearConversations, "clear_conversations", unit)                            \
    X(ClearAllData, "clear_all_data", unit)                                       \
    X(EditConversation, "edit_conversation", own)                                 \
    X(ReplaceMessages, "replace_messages", own)                                   \
    X(RunQuery, "run_query", own)                                                 \
    X(FoldDocument, "fold_document", own)                                         \
    X(SummarizeSearch, "summarize_search", own)                                   \
    X(CancelQuery, "cancel_query", own)                                           \
    X(ResolveToolApproval, "resolve_tool_approval", own)                          \
    X(ExploreOverview, "explore_overview", own)                                   \
    X(ExploreGraph, "explore_graph", own)                                         \
    X(ExploreNeighbors, "explore_neighbors", own)                                 \
    X(ExploreEvidence, "explore_evidence", own)                                   \
    X(AuthorizePath, "authorize_path", path)                                      \
    X(LoadImage, "load_image", path)                                              \
    X(SaveNote, "save_note", own)                                                 \
    X(ListNotes, "list_notes", own)                                               \
    X(GetNote, "get_note", path)                                                  \
    X(VerifyNotes, "verify_notes", own)                                           \
    X(Shutdown, "shutdown", unit)

namespace nuv::protocol {

namespace operation {
// The kinds of a shared layout get a name of their own: operation::TrashFolder{"/kb/old"}.
#define NUV_OPERATION_ALIAS_own(V)
#define NUV_OPERATION_ALIAS_unit(V) using V = Unit<"Operation::" #V>;
#define NUV_OPERATION_ALIAS_path(V) using V = PathArgs<"Operation::" #V>;
#define NUV_OPERATION_ALIAS_profiles(V) using V = ProfilesArgs<"Operation::" #V>;
#define NUV_OPERATION_ALIAS_search(V) using V = SearchArgs<"Operation::" #V>;
#define NUV_OPERATION_ALIAS(V, W, S) NUV_OPERATION_ALIAS_##S(V)
NUV_OPERATIONS(NUV_OPERATION_ALIAS)
#undef NUV_OPERATION_ALIAS
#undef NUV_OPERATION_ALIAS_own
#undef NUV_OPERATION_ALIAS_unit
#undef NUV_OPERATION_ALIAS_path
#undef NUV_OPERATION_ALIAS_profiles
#undef NUV_OPERATION_ALIAS_search

}  // namespace operation

// The variant name of a request kind's record ("Operation::ListRoots"): its description's, or the layout's.
template <class Op>
struct OperationVariantName {
    static constexpr std::string_view value = json::description_of<Op>.name;
};
template <operation::VariantName N>
struct OperationVariantName<operation::Unit<N>> {
    static constexpr std::string_view value = N.view();
};

namespace detail {
inline constexpr std::string_view VARIANT_PREFIX = "Operation::";
constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
// The wire name's length: the variant's name after "Operation::" in snake case.
constexpr std::size_t snake_length(std::string_view variant) {
    std::string_view v = variant.substr(VARIANT_PREFIX.size());
    std::size_t n = v.size();
    for (std::size_t i = 1; i < v.size(); ++i) n += is_upper(v[i]);
    return n;
}
template <std::size_t N>
constexpr std::array<char, N> snake_case(std::string_view variant) {
    std::string_view v = variant.substr(VARIANT_PREFIX.size());
    std::array<char, N> out{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (is_upper(v[i])) {
            if (i > 0) out[at++] = '_';
            out[at++] = static_cast<char>(v[i] - 'A' + 'a');
        } else {
            out[at++] = v[i];
        }
    }
    return out;
}
template <class Op>
struct OperationWireName {
    static constexpr std::string_view variant = OperationVariantName<Op>::value;
    static constexpr auto text = snake_case<snake_length(variant)>(variant);
    static constexpr std::string_view value{text.data(), text.size()};
};
}  // namespace detail

// The wire name of the request kind whose record is `Op` ("list_roots" for operation::ListRoots): the snake case
// of its variant name, checked against the table for every kind where `Operation` is compiled.
template <class Op>
inline constexpr std::string_view operation_wire_name = detail::OperationWireName<Op>::value;

// True for the kinds without arguments, written {"operation": name} alone.
template <class Op>
inline constexpr bool operation_without_arguments = json::UnitAlternative<Op>;

// The operation of kind `Op` as JSON, byte for byte as the request's writer writes it: {"operation": name,
// "args": record}, the name alone for a kind without arguments. Only the record's own codec runs, so a command
// that sends one kind does not compile the whole `Operation`. Fails only where a text is not UTF-8.
template <class Op>
std::expected<std::string, json::WriteError> operation_json(const Op& op) {
    std::string text = R"({"operation":)";
    json::write_string(text, operation_wire_name<Op>);
    if constexpr (!operation_without_arguments<Op>) {
        text += R"(,"args":)";
        NUV_TRY(json::try_write(text, op));
    }
    text += '}';
    return text;
}

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/operation_kinds.cpp and protocol/codecs/operation.cpp.
NUV_JSON_EXTERN_CODECS(protocol::operation::Api)
namespace nuv::json {
#define NUV_OPERATION_EXTERN_own(V)
#define NUV_OPERATION_EXTERN_unit(V)
#define NUV_OPERATION_EXTERN_path(V) NUV_JSON_EXTERN_CODEC(protocol::operation::V)
#define NUV_OPERATION_EXTERN_profiles(V) NUV_JSON_EXTERN_CODEC(protocol::operation::V)
#define NUV_OPERATION_EXTERN_search(V) NUV_JSON_EXTERN_CODEC(protocol::operation::V)
#define NUV_OPERATION_EXTERN(V, W, S) NUV_OPERATION_EXTERN_##S(V)
NUV_OPERATIONS(NUV_OPERATION_EXTERN)
#undef NUV_OPERATION_EXTERN
#undef NUV_OPERATION_EXTERN_own
#undef NUV_OPERATION_EXTERN_unit
#undef NUV_OPERATION_EXTERN_path
#undef NUV_OPERATION_EXTERN_profiles
#undef NUV_OPERATION_EXTERN_search
}  // namespace nuv::json
