#pragma once
// The parts of `Service` that its source files share.

#include "protocol/conversation.hpp"
#include "protocol/documents.hpp"
#include "protocol/index_status.hpp"
#include "protocol/folder_index_options.hpp"
#include "protocol/output.hpp"
#include "protocol/query_output.hpp"
#include "standin/service.hpp"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuv::standin {

namespace fs = std::filesystem;

std::int64_t now_ms();
// SHA-256 of the text, in lowercase hexadecimal.
std::string content_hash(std::string_view text);

// The reply whose payload is `payload`: the reply kind follows from the payload's type.
template <class T>
protocol::Output reply(T payload) {
    return protocol::Output(std::in_place_type<T>, std::move(payload));
}
inline protocol::Output unit_reply() { return protocol::Output(protocol::OutputUnit{}); }

std::unexpected<Error> not_provided(std::string_view what);

// One passage of a document, as indexed.
struct Passage {
    std::string heading;
    std::string content;
    std::uint64_t start_line = 0;  // from 1; the passage starts at column 1
    std::uint64_t end_line = 0;    // inclusive
    std::uint64_t start_byte = 0;
    std::uint64_t end_byte = 0;
};

// A place in a text: line and column, both counted from 1, columns in characters.
struct TextPosition {
    std::uint64_t line = 1;
    std::uint64_t column = 1;
};
// The place just past `text`, for a text that starts at `from`.
TextPosition position_after(TextPosition from, std::string_view text);
// The span of the bytes [start, end) of `text`, with the lines and columns of its first byte and of its end.
protocol::SourceSpan span_in(std::string_view text, std::uint64_t start, std::uint64_t end);
// The span of a passage as `split_passages` cuts it: its content is the document's text from the start of its
// first line on.
protocol::SourceSpan passage_span(std::string_view content, std::uint64_t start_byte, std::uint64_t end_byte,
                                  std::uint64_t start_line);

// Cuts a document into passages: one per paragraph, under the heading it stands below; each starts at the
// start of a line and its content is the document's text up to the end of its last line.
std::vector<Passage> split_passages(std::string_view body, bool html);

// A passage as one line of an answer's numbered list: at most `limit` bytes of its text (cut on a character
// boundary), its lines joined by spaces and each line's own block marks (headings, quotes, list and task
// marks, code fences) dropped, so that it stays one item of the list it is put in.
std::string excerpt_line(std::string_view passage, std::size_t limit);

// The search terms of a text: words of letters and digits, lower-cased; runs of CJK characters as they stand.
std::vector<std::string> query_terms(std::string_view text);

// The FTS5 expression for the terms (trigram tokenizer: terms under three characters cannot be matched and are
// searched by substring instead), or empty when none can be matched.
std::string match_expression(const std::vector<std::string>& terms);

struct Service::Impl {
    fs::path data_directory;
    EventSink events;
    Database db;
    std::mutex mutex;  // one user of the database at a time

    std::mutex work_mutex;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> work;  // running questions and graphs, by id

    void emit(protocol::ServiceEvent event, std::optional<std::string> request_id = std::nullopt) {
        if (events) events(protocol::EventEnvelope{std::move(request_id), std::move(event)});
    }

    // ---- state
    Result<void> create_schema();
    Result<std::optional<std::string>> stored_settings_text();
    Result<protocol::Settings> settings();
    Result<void> store_settings(const protocol::Settings& s);
    Result<std::optional<std::string>> meta(std::string_view key);
    Result<void> set_meta(std::string_view key, std::string_view value);

    // ---- indexing
    Result<bool> index_paused();
    // The indexing state: whether it is paused.
    Result<protocol::IndexStatus> index_status();

    // ---- folders and documents
    Result<std::vector<protocol::Root>> roots();
    Result<std::vector<fs::path>> root_paths();
    // The path resolved (symbolic links included) when it lies inside an indexed folder; else the refusal.
    Result<fs::path> inside_roots(std::string_view given);
    Result<fs::path> root_of(const fs::path& resolved);
    // Adds the folder (not yet indexed); the folder as it is on disk.
    Result<fs::path> add_root(std::string_view given, const protocol::FolderIndexOptions& options);
    Result<protocol::FolderIndexOptions> folder_options(const fs::path& root);
    Result<void> index_root(const fs::path& root, const std::string& request_id);
    Result<bool> index_file(const fs::path& root, const fs::path& file);
    // Forgets the folder and its documents; false when it was not added.
    Result<bool> forget_root(const fs::path& root);
    // Takes the document's passages out of the index and the full-text index.
    Result<void> forget_passages(std::int64_t document_id);
    Result<void> forget_document(std::int64_t id);
    Result<std::vector<protocol::FileInfo>> files(bool removed);
    Result<std::optional<protocol::Document>> document_at(const fs::path& resolved);
    Result<protocol::Document> read_document(std::string_view given, bool preview);
    Result<protocol::Document> save_document(std::string_view given, const std::string& body,
                                             const std::optional<std::string>& expected_hash);
    Result<std::vector<protocol::Entry>> list_entries(std::string_view given, bool folder_times);

    // ---- search
    Result<std::vector<protocol::Candidate>> search_passages(const std::vector<std::string>& terms,
                                                              const std::vector<std::string>& scope,
                                                              std::size_t limit, std::size_t offset,
                                                              std::uint64_t* total);
    Result<protocol::Output> search_entries(const std::string& query, const std::vector<std::string>& scope,
                                            std::uint64_t page);
    Result<protocol::Output> search_quick(const std::string& query, const std::vector<std::string>& scope,
                                          std::uint64_t page);

    // ---- conversations, questions
    Result<std::vector<protocol::Conversation>> conversations();
    Result<std::optional<protocol::Conversation>> conversation(const std::string& id);
    Result<void> store_conversation(const protocol::Conversation& c);
    Result<protocol::Output> run_query(const protocol::Query& query, RequestContext& context);

    // ---- drafts, notes
    Result<std::vector<protocol::Draft>> drafts();
    Result<std::vector<protocol::IndexHistory>> history();

    std::shared_ptr<std::atomic<bool>> begin_work(const std::string& id, const RequestContext& context);
    void end_work(const std::string& id);
};

// Registers work that "cancel_query" may stop by its id, for as long as the object lives.
struct WorkGuard {
    WorkGuard(Service::Impl& impl, std::string work_id, const RequestContext& context)
        : s(impl), id(std::move(work_id)), cancelled(s.begin_work(id, context)) {}
    ~WorkGuard() { s.end_work(id); }
    WorkGuard(const WorkGuard&) = delete;
    Service::Impl& s;
    std::string id;
    std::shared_ptr<std::atomic<bool>> cancelled;
};

}  // namespace nuv::standin
