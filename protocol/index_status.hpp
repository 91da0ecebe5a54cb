/*
 * Plain records, each paired with a json_describe that ties its members to JSON keys. IndexStatus
 * is the root of the live state: it holds tasks, a task holds its conversions, and a conversion
 * leads to its segments. IndexHistory and IndexHistoryLog stand outside that tree and describe a
 * single run. Inner types come before the types that hold them, whose members and defaulted
 * comparisons need them complete. A new member joins the comparison by itself, but reaches the
 * JSON description only when json_describe names it too.
 */
#pragma once
// The live state of indexing: whether it is paused, the running index tasks with the files they work on,
// document conversions in progress with their page segments, the conversion state of each converted
// document, and the documents that failed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/json/record.hpp"

namespace nuv::protocol {

// Outcome counts of an index pass.
struct IndexSummary {
    std::uint64_t checked = 0;
    std::uint64_t reused = 0;
    std::uint64_t updated = 0;
    std::uint64_t failed = 0;

    friend bool operator==(const IndexSummary&, const IndexSummary&) = default;
};

// The pointer parameter has no name and is never read: its type alone selects the overload, so a
// description can be had without an IndexSummary object.
constexpr auto json_describe(const IndexSummary*) {
    using S = IndexSummary;
    return json::record<S>("IndexSummary", json::field("checked", &S::checked), json::field("reused", &S::reused),
                           json::field("updated", &S::updated), json::field("failed", &S::failed));
}

// The page segment being converted now.
struct ConversionSegment {
    // Counted in segments, as is total, while start_page and end_page are page numbers; the two
    // pairs must not be mixed when progress is worked out.
    std::uint64_t current = 0;
    std::uint64_t total = 0;
    std::uint32_t start_page = 0;
    std::uint32_t end_page = 0;

    friend bool operator==(const ConversionSegment&, const ConversionSegment&) = default;
};

constexpr auto json_describe(const ConversionSegment*) {
    using S = ConversionSegment;
    return json::record<S>("ConversionSegment", json::field("current", &S::current), json::field("total", &S::total),
                           json::field("start_page", &S::start_page), json::field("end_page", &S::end_page));
}

// One entry of SegmentProgress::active, where several segments can be in work at once. Comparing
// two such lists goes by position, so the same segments in another order make the progress records
// unequal.
struct ActiveSegment {
    std::uint64_t segment_id = 0;
    std::uint32_t start_page = 0;
    std::uint32_t end_page = 0;
    std::string engine;
    std::string phase;  // shown to the user

    friend bool operator==(const ActiveSegment&, const ActiveSegment&) = default;
};

constexpr auto json_describe(const ActiveSegment*) {
    using S = ActiveSegment;
    return json::record<S>("ActiveSegment", json::field("segment_id", &S::segment_id),
                           json::field("start_page", &S::start_page), json::field("end_page", &S::end_page),
                           json::field("engine", &S::engine), json::field("phase", &S::phase));
}

// What the counts of a segment progress count; "page" is the only unit.
enum class SegmentUnit : std::uint8_t { Page };

// Ties the wire word to the enumerator; a further enumerator needs its word added here as well.
constexpr auto json_describe(const SegmentUnit*) { return json::names<SegmentUnit>("SegmentUnit", "page"); }

// Progress over all segments of a file.
struct SegmentProgress {
    // None is a state of its own: two records with the same counts are unequal when one has no
    // unit and the other has Page.
    std::optional<SegmentUnit> unit;
    std::uint64_t total = 0;
    std::uint64_t completed = 0;
    // The number of segments in work is this list's size; unlike the waiting, failed and cancelled
    // segments, they have no count of their own.
    std::vector<ActiveSegment> active;
    std::uint64_t waiting_local = 0;  // waiting for the local parser
    std::uint64_t failed = 0;
    std::uint64_t cancelled = 0;

    friend bool operator==(const SegmentProgress&, const SegmentProgress&) = default;
};

constexpr auto json_describe(const SegmentProgress*) {
    using S = SegmentProgress;
    return json::record<S>("SegmentProgress", json::field("unit", &S::unit).skip_absent().optional_at_end(),
                           json::field("total", &S::total), json::field("completed", &S::completed),
                           json::field("active", &S::active), json::field("waiting_local", &S::waiting_local),
                           json::field("failed", &S::failed), json::field("cancelled", &S::cancelled));
}

// A document conversion in progress.
struct IndexConversion {
    std::string path;
    std::string engine;
    // Independent of segment_progress: either, both or neither may be set, so test each one before
    // reading it. The first describes a single segment, the second the whole file.
    std::optional<ConversionSegment> segment;
    std::optional<SegmentProgress> segment_progress;

    friend bool operator==(const IndexConversion&, const IndexConversion&) = default;
};

constexpr auto json_describe(const IndexConversion*) {
    using C = IndexConversion;
    return json::record<C>("IndexConversion", json::field("path", &C::path), json::field("engine", &C::engine),
                           json::field("segment", &C::segment).skip_absent().optional_at_end(),
                           json::field("segment_progress", &C::segment_progress).skip_absent().optional_at_end());
}

// One running index task.
struct IndexTask {
    std::string id;
    // The same word is given again to or_default in json_describe below; change both together, or
    // a task built in code and one read from JSON could start with different kinds.
    std::string kind = "primary";  // "primary" or "enhancement"
    std::string path;
    std::string stage;
    std::uint64_t completed = 0;
    // Starts at 0, so test for zero before dividing by it. Both counts are integers: 3 completed
    // of 12 gives 0 by plain division, and 0.25 only after a conversion to floating point.
    std::uint64_t total = 0;
    // None differs from a summary whose four counts are 0: the first says there is no outcome to
    // show, the second that there is one and it counted nothing.
    std::optional<IndexSummary> summary;
    std::vector<std::string> files;  // being processed now
    std::vector<IndexConversion> conversions;

    friend bool operator==(const IndexTask&, const IndexTask&) = default;
};

constexpr auto json_describe(const IndexTask*) {
    using T = IndexTask;
    return json::record<T>("IndexTask", json::field("id", &T::id).or_default(),
                           json::field("kind", &T::kind).or_default("primary"), json::field("path", &T::path),
                           json::field("stage", &T::stage), json::field("completed", &T::completed),
                           json::field("total", &T::total),
                           json::field("summary", &T::summary).skip_absent().optional_at_end(),
                           json::field("files", &T::files), json::field("conversions", &T::conversions).skip_empty());
}

// The conversion state of one converted document.
struct ConversionState {
    std::string source;
    std::string root;
    std::string status;
    bool searchable = false;
    // Kept apart from status and searchable: no rule here links the three, so read each for
    // itself. None and an empty text compare as different.
    std::optional<std::string> error;

    friend bool operator==(const ConversionState&, const ConversionState&) = default;
};

constexpr auto json_describe(const ConversionState*) {
    using S = ConversionState;
    return json::record<S>("ConversionState", json::field("source", &S::source), json::field("root", &S::root),
                           json::field("status", &S::status), json::field("searchable", &S::searchable),
                           json::field("error", &S::error));
}

// Carries the same path and root pairing for a failed document as ConversionState does with source
// and root, but its error is plain text and so cannot be absent.
struct IndexFailure {
    std::string path;
    std::string root;
    std::string error;

    friend bool operator==(const IndexFailure&, const IndexFailure&) = default;
};

constexpr auto json_describe(const IndexFailure*) {
    using F = IndexFailure;
    return json::record<F>("IndexFailure", json::field("path", &F::path), json::field("root", &F::root),
                           json::field("error", &F::error));
}

struct IndexStatus {
    bool paused = false;
    std::vector<IndexTask> tasks;
    // A count held separately from failed_documents. Nothing here keeps it equal to that list's
    // size, so do not work out one from the other.
    std::uint64_t failed_files = 0;
    std::vector<ConversionState> conversion_states;
    std::vector<IndexFailure> failed_documents;

    friend bool operator==(const IndexStatus&, const IndexStatus&) = default;
};

// The tasks, conversion states and failures are described by their own json_describe overloads, so
// a change to one of those records changes the JSON of the whole status.
constexpr auto json_describe(const IndexStatus*) {
    using S = IndexStatus;
    return json::record<S>("IndexStatus", json::field("paused", &S::paused), json::field("tasks", &S::tasks),
                           json::field("failed_files", &S::failed_files).or_default(),
                           json::field("conversion_states", &S::conversion_states).or_default(),
                           json::field("failed_documents", &S::failed_documents).skip_empty());
}

// One index run over a folder, as the service keeps it.
struct IndexHistory {
    std::int64_t id = 0;
    std::string path;
    std::string name;
    std::int64_t started_at = 0;   // ms since the Unix epoch
    // Signed like started_at, so the length of a run is a plain difference in milliseconds: 1000
    // and 4500 give 3500. A default record has 0 in both.
    std::int64_t finished_at = 0;  // ms since the Unix epoch
    std::uint64_t completed = 0;
    std::uint64_t total = 0;
    std::optional<IndexSummary> summary;
    // Held as text and not as an enum, so a word outside the four is kept as it came; code that
    // branches on it needs a case for other words.
    std::string status;  // "ready", "partial", "stopped", "error" or the service's own word
    std::optional<std::string> error;

    friend bool operator==(const IndexHistory&, const IndexHistory&) = default;
};

constexpr auto json_describe(const IndexHistory*) {
    using H = IndexHistory;
    return json::record<H>("IndexHistory", json::field("id", &H::id), json::field("path", &H::path),
                           json::field("name", &H::name), json::field("started_at", &H::started_at),
                           json::field("finished_at", &H::finished_at), json::field("completed", &H::completed),
                           json::field("total", &H::total),
                           json::field("summary", &H::summary).skip_absent().optional_at_end(),
                           json::field("status", &H::status), json::field("error", &H::error));
}

// The per-file log of one run, JSON Lines as the service wrote it; none when it kept no detail.
struct IndexHistoryLog {
    // Held as one undivided text: whoever shows it must split it into lines and parse each line as
    // JSON. Inside the JSON string its line breaks are written as escapes.
    std::optional<std::string> raw;

    friend bool operator==(const IndexHistoryLog&, const IndexHistoryLog&) = default;
};

constexpr auto json_describe(const IndexHistoryLog*) {
    return json::record<IndexHistoryLog>("IndexHistoryLog", json::field("raw", &IndexHistoryLog::raw));
}

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/index_status.cpp.
NUV_JSON_EXTERN_CODECS(
    protocol::IndexSummary, protocol::ConversionSegment, protocol::ActiveSegment, protocol::SegmentProgress,
    protocol::IndexConversion, protocol::IndexTask, protocol::ConversionState, protocol::IndexFailure,
    protocol::IndexStatus, protocol::IndexHistory, protocol::IndexHistoryLog)
