#pragma once
// One request to the local service: 91 kinds, each named on the wire by its snake-case name and numbered by
// its place in the table below. Written {"operation": name, "args": {...}}, and {"operation": name} alone for
// the 26 kinds without arguments; read also from the array [name or number, args].
//
// The table is the only list of the kinds: the alternatives of `Operation`, its wire names, its variant names
// and `OperationKind` all come from it.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "protocol/agent_artifacts.hpp"
#include "protocol/api_action.hpp"
#include "protocol/chat_import_args.hpp"
#include "protocol/cli_command.hpp"
#include "protocol/conversation_args.hpp"
#include "protocol/explore_args.hpp"
#include "protocol/json/record.hpp"
#include "protocol/library_args.hpp"
#include "protocol/online_import.hpp"
#include "protocol/settings_args.hpp"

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

template <class Ignored, class... A>
struct VariantOf {
    using type = std::variant<A...>;
};
}  // namespace operation

enum class OperationKind : std::uint8_t {
#define NUV_OPERATION_KIND(V, W, S) V,
    NUV_OPERATIONS(NUV_OPERATION_KIND)
#undef NUV_OPERATION_KIND
};

#define NUV_OPERATION_TYPE(V, W, S) , operation::V
struct Operation : operation::VariantOf<void NUV_OPERATIONS(NUV_OPERATION_TYPE)>::type {
    using variant::variant;

    // Copying, moving and destroying visit every kind: compiled once (operation.cpp, operation_copy.cpp,
    // operation_assign.cpp).
    Operation() = default;
    Operation(const Operation&);
    Operation(Operation&&) noexcept(std::is_nothrow_move_constructible_v<variant>);
    Operation& operator=(const Operation&);
    Operation& operator=(Operation&&) noexcept(std::is_nothrow_move_assignable_v<variant>);
    ~Operation();
};
#undef NUV_OPERATION_TYPE

// Named by its wire name; the array form may give the kind's number instead, from any source.
#define NUV_OPERATION_WIRE(V, W, S) , W
constexpr auto json_describe(const Operation*) {
    return json::adjacent<Operation>("Operation", "operation", "args" NUV_OPERATIONS(NUV_OPERATION_WIRE))
        .order_numbers_in_arrays();
}
#undef NUV_OPERATION_WIRE

inline constexpr std::size_t OPERATION_KIND_COUNT = std::variant_size_v<json::variant_base_t<Operation>>;
static_assert(OPERATION_KIND_COUNT == 91);

// The wire names in kind order.
inline constexpr const auto& OPERATION_NAMES = json::description_of<Operation>.names;

inline constexpr std::array<std::string_view, OPERATION_KIND_COUNT> OPERATION_VARIANT_NAMES = {
#define NUV_OPERATION_VARIANT_NAME(V, W, S) "Operation::" #V,
    NUV_OPERATIONS(NUV_OPERATION_VARIANT_NAME)
#undef NUV_OPERATION_VARIANT_NAME
};

constexpr std::size_t index_of(OperationKind kind) { return static_cast<std::size_t>(kind); }
inline OperationKind kind_of(const Operation& op) { return static_cast<OperationKind>(op.index()); }
constexpr std::string_view wire_name(OperationKind kind) { return OPERATION_NAMES[index_of(kind)]; }
constexpr std::string_view variant_name(OperationKind kind) { return OPERATION_VARIANT_NAMES[index_of(kind)]; }

// True for the kinds without arguments.
bool is_unit_kind(OperationKind kind);

// The kind of a wire name (exact, case included), else "unknown variant `x`, expected one of …".
std::expected<OperationKind, std::string> operation_kind_named(std::string_view name);
// The kind numbered `index`, else "invalid value: integer `91`, expected variant index 0 <= i < 91".
std::expected<OperationKind, std::string> operation_kind_at(std::uint64_t index);

}  // namespace nuv::protocol

// Compiled once: the dispatch over the kinds in protocol/codecs/operation*.cpp, the kinds of a shared layout in
// protocol/codecs/operation_kinds.cpp, each kind of its own argument record in its family's unit.
NUV_JSON_EXTERN_CODECS(protocol::operation::Api, protocol::Operation)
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
