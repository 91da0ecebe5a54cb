#pragma once
// The local service's reply to one request: 37 kinds, each with its payload record, written
// {"type": name, "data": payload} ({"type": "unit"} for the one kind without payload) and read from that form,
// its members in any order, or from [kind, payload] where the kind may be its order number.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "protocol/chat_import.hpp"
#include "protocol/cli_response.hpp"
#include "protocol/conversation.hpp"
#include "protocol/docling.hpp"
#include "protocol/documents.hpp"
#include "protocol/explore.hpp"
#include "protocol/fold.hpp"
#include "protocol/folder_index_options.hpp"
#include "protocol/index_status.hpp"
#include "protocol/json/record.hpp"
#include "protocol/json/text.hpp"
#include "protocol/json/value.hpp"
#include "protocol/note.hpp"
#include "protocol/query_output.hpp"
#include "protocol/service_info.hpp"
#include "protocol/settings.hpp"
#include "protocol/settings_mcp.hpp"
#include "protocol/snapshot.hpp"

namespace nuv::protocol {

// The reply that carries nothing.
struct OutputUnit {
    friend bool operator==(const OutputUnit&, const OutputUnit&) = default;
};

namespace detail {
using OutputBase = std::variant<ChatCatalog,                    // 0 chat_catalog
                                ChatImportScheduleStatus,       // 1 chat_import_schedule
                                ChatPreview,                    // 2 chat_preview
                                std::vector<ChatImportItem>,    // 3 chat_imports
                                json::Value,                    // 4 api: any JSON value, carried unchanged
                                DoclingStatus,                  // 5 docling
                                IndexStatus,                    // 6 index_status
                                std::vector<IndexHistory>,      // 7 index_history
                                IndexHistoryLog,                // 8 index_history_log
                                FolderIndexOptions,             // 9 folder_index_options
                                OutputUnit,                     // 10 unit
                                ServiceInfo,                    // 11 info
                                Snapshot,                       // 12 snapshot
                                cli::Response,                  // 13 cli
                                Access,                         // 14 access
                                std::vector<Root>,              // 15 roots
                                std::vector<Entry>,             // 16 entries
                                EntrySearch,                    // 17 entry_search
                                QuickSearchPage,                // 18 quick_search
                                std::vector<FileInfo>,          // 19 files
                                Document,                       // 20 document
                                std::vector<std::string>,       // 21 strings
                                std::string,                    // 22 text
                                std::vector<Draft>,             // 23 drafts
                                Settings,                       // 24 settings
                                std::vector<McpToolInfo>,       // 25 mcp_tools
                                std::vector<Conversation>,      // 26 conversations
                                Conversation,                   // 27 conversation
                                QueryOutput,                    // 28 query
                                SearchSummary,                  // 29 search_summary
                                FoldResult,                     // 30 document_fold
                                ExploreOverview,                // 31 overview
                                ExploreGraph,                   // 32 graph
                                ExploreNeighbors,               // 33 neighbors
                                ExploreEvidence,                // 34 evidence
                                NoteDetail,                     // 35 note
                                std::vector<NoteSummary>>;      // 36 notes
}  // namespace detail

inline constexpr std::size_t OUTPUT_KIND_COUNT = std::variant_size_v<detail::OutputBase>;
inline constexpr std::size_t OUTPUT_UNIT_KIND = 10;
static_assert(OUTPUT_KIND_COUNT == 37);
static_assert(std::is_same_v<std::variant_alternative_t<OUTPUT_UNIT_KIND, detail::OutputBase>, OutputUnit>);

struct Output : detail::OutputBase {
    using variant::variant;

    // Copying, moving and destroying visit every kind: compiled once, in output.cpp.
    Output() = default;
    Output(const Output&);
    Output(Output&&) noexcept(std::is_nothrow_move_constructible_v<variant>);
    Output& operator=(const Output&);
    Output& operator=(Output&&) noexcept(std::is_nothrow_move_assignable_v<variant>);
    ~Output();
    // Compiled once too (output_compare.cpp), like the special members.
    friend bool operator==(const Output& a, const Output& b);

    // The kind's order number and its wire name.
    std::size_t kind() const noexcept { return index(); }
    std::string_view type() const;
};

constexpr auto json_describe(const Output*) {
    return json::adjacent<Output>("Output", "type", "data", "chat_catalog", "chat_import_schedule", "chat_preview",
                                  "chat_imports", "api", "docling", "index_status", "index_history",
                                  "index_history_log", "folder_index_options", "unit", "info", "snapshot", "cli",
                                  "access", "roots", "entries", "entry_search", "quick_search", "files",
                                  "document", "strings", "text", "drafts", "settings", "mcp_tools", "conversations",
                                  "conversation", "query", "search_summary", "document_fold", "overview", "graph",
                                  "neighbors", "evidence", "note", "notes")
        .order_numbers_in_arrays();
}

// The wire name of kind `kind`, or empty when there is no such kind.
std::string_view output_kind_name(std::size_t kind);
// The kind that `name` names exactly, or none.
std::optional<std::size_t> output_kind_of(std::string_view name);

// Reads the payload of kind `kind` (below OUTPUT_KIND_COUNT) from its JSON value, on the road `source`; the unit
// reply takes null. A kind out of range, like any payload that does not read, is one error and no reply.
std::expected<Output, json::ReadError> output_content_from(std::size_t kind, json::Value&& payload,
                                                           json::Source source = json::Source::Text);

// Reads the payload of kind `kind` (below OUTPUT_KIND_COUNT, not the unit reply) as output_content_from reads it,
// refusing it with the same error, and keeps the JSON it was read from in `out` instead of the record: a reply
// that only goes on as JSON is checked without being built. The node is one of the text reader's.
bool read_output_payload_json(std::size_t kind, json::DomNode payload, json::Value& out, json::Reader& r);
bool read_output_payload_json(std::size_t kind, json::ValueNode payload, json::Value& out, json::Reader& r);

// Appends the reply's compact JSON form.
void write_output(std::string& out, const Output& output);
// Reads one reply from a text or from a parsed value; any fault is one error and no reply.
std::expected<Output, json::ReadError> read_output(std::string_view text);
inline std::expected<Output, json::ReadError> read_output(const std::string& text) {
    return read_output(std::string_view(text));
}
std::expected<Output, json::ReadError> read_output(json::Value&& value, json::Source source = json::Source::Text);

// Whether the payload of a kind holds a secret that the interface must not see: the model proxy's password, in
// the settings and in the snapshot that holds them.
template <class A>
inline constexpr bool payload_hides_secrets = std::is_same_v<A, Settings> || std::is_same_v<A, Snapshot>;
bool output_kind_hides_secrets(std::size_t kind) noexcept;

// The JSON value that the interface receives for a reply: its payload alone, with the keys of its written form in
// their order and the same members left out; null for the unit reply, the free value of "api" as it came. It
// differs from the written form only where a record holds a secret: then only whether one is set goes on.
// Takes the reply over and releases it, whatever the outcome.
std::expected<json::Value, std::string> output_to_value(Output&& output);
// The same for a reply kept as its kind and the JSON of its payload (already checked against the kind's record,
// null for the unit reply): the payload itself, except for a kind that hides a secret, which is read into its
// record and given as output_to_value gives it.
std::expected<json::Value, std::string> output_payload_to_value(std::size_t kind, json::Value&& payload);

}  // namespace nuv::protocol

// The reply's reader and writer follow its description; they are compiled once, in protocol/codecs/output.cpp, so
// that the frame reader and the tests only call them.
NUV_JSON_EXTERN_CODECS(protocol::Output)
