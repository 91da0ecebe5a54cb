/*
 * Defines the JSON shape of a note at two levels of detail. Each struct is plain data with a
 * json_describe overload that ties its members to keys; the overload is selected by the type of
 * its pointer argument, which is unnamed and never read. NoteDetail joins a NoteSummary with a
 * list of NoteSourceStatus, and each status keeps the NoteSource as saved beside what the latest
 * check found. A new member has to be added to the struct and to its description, while the
 * defaulted comparison picks it up by itself.
 */
#pragma once
// Notes: saved answers with the passages they cite, and the verification state of each citation against the
// current documents. Optional fields are left out when none, never written as null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/candidate.hpp"
#include "protocol/json/record.hpp"

namespace nuv::protocol {

// Intact is the value zero, so members of this type name Unverified as their default; without
// that, a value-initialised record would claim a check that never took place.
enum class NoteState : std::uint8_t { Intact, Moved, Changed, Missing, Unverified };

constexpr auto json_describe(const NoteState*) {
    // The names follow the order of the enumerators, the third, "changed", standing for
    // NoteState::Changed. A new state goes to the same position in both lists.
    return json::names<NoteState>("NoteState", "intact", "moved", "changed", "missing", "unverified");
}

struct NoteSummary {
    std::string path;
    std::string title;
    std::string question;
    // None means that no time is known, which differs from 0, the epoch itself.
    std::optional<std::int64_t> asked_at;  // ms since the Unix epoch
    std::string model;
    std::vector<std::string> scope;
    NoteState state = NoteState::Unverified;
    std::uint64_t source_count = 0;
    std::uint64_t attention = 0;  // citations that need attention
    std::optional<std::int64_t> checked_at;
    std::optional<std::string> parse_error;

    friend bool operator==(const NoteSummary&, const NoteSummary&) = default;
};

constexpr auto json_describe(const NoteSummary*) {
    using S = NoteSummary;
    // asked_at is left out when none although required fields follow it, whereas checked_at and
    // parse_error form the optional end of the record. `model` and `scope` may be missing when
    // read and are then empty.
    return json::record<S>("NoteSummary", json::field("path", &S::path), json::field("title", &S::title),
                           json::field("question", &S::question),
                           json::field("asked_at", &S::asked_at).skip_absent(),
                           json::field("model", &S::model).or_default(), json::field("scope", &S::scope).or_default(),
                           json::field("state", &S::state), json::field("source_count", &S::source_count),
                           json::field("attention", &S::attention),
                           json::field("checked_at", &S::checked_at).skip_absent().optional_at_end(),
                           json::field("parse_error", &S::parse_error).skip_absent().optional_at_end());
}

// One citation as it was saved.
struct NoteSource {
    std::uint64_t id = 0;  // the citation's number in the note
    std::string path;
    std::optional<std::string> display_path;
    std::string hash;
    std::uint64_t start_byte = 0;
    std::uint64_t end_byte = 0;
    std::uint64_t start_line = 0;
    std::uint64_t end_line = 0;
    std::string text;

    friend bool operator==(const NoteSource&, const NoteSource&) = default;
};

constexpr auto json_describe(const NoteSource*) {
    using S = NoteSource;
    // Apart from display_path, every field is expected, so a zero position is written out like any
    // other number.
    return json::record<S>("NoteSource", json::field("id", &S::id), json::field("path", &S::path),
                           json::field("display_path", &S::display_path).skip_absent(), json::field("hash", &S::hash),
                           json::field("start_byte", &S::start_byte), json::field("end_byte", &S::end_byte),
                           json::field("start_line", &S::start_line), json::field("end_line", &S::end_line),
                           json::field("text", &S::text));
}

// One citation with the result of its latest verification.
struct NoteSourceStatus {
    // The saved citation stays unchanged here; the findings go into the fields beside it, so old
    // and current text can be compared.
    NoteSource source;
    NoteState state = NoteState::Unverified;
    std::optional<std::string> reason;
    std::optional<SourceSpan> current;  // where the cited text stands now
    std::optional<std::string> current_hash;
    std::optional<std::string> current_text;
    // The defaulted comparison uses the exact double, so two statuses whose similarity differs
    // only by rounding are unequal.
    std::optional<double> similarity;  // a fraction of 1
    std::optional<std::int64_t> checked_at;

    friend bool operator==(const NoteSourceStatus&, const NoteSourceStatus&) = default;
};

constexpr auto json_describe(const NoteSourceStatus*) {
    using S = NoteSourceStatus;
    // The optional end starts after `state`. A status that was never checked is therefore written
    // with just `source` and `state`.
    return json::record<S>("NoteSourceStatus", json::field("source", &S::source), json::field("state", &S::state),
                           json::field("reason", &S::reason).skip_absent().optional_at_end(),
                           json::field("current", &S::current).skip_absent().optional_at_end(),
                           json::field("current_hash", &S::current_hash).skip_absent().optional_at_end(),
                           json::field("current_text", &S::current_text).skip_absent().optional_at_end(),
                           json::field("similarity", &S::similarity).skip_absent().optional_at_end(),
                           json::field("checked_at", &S::checked_at).skip_absent().optional_at_end());
}

struct NoteDetail {
    // The counts in the summary are stored values, not derived from `sources`, so whoever builds a
    // detail sets both.
    NoteSummary summary;
    std::vector<NoteSourceStatus> sources;

    friend bool operator==(const NoteDetail&, const NoteDetail&) = default;
};

constexpr auto json_describe(const NoteDetail*) {
    return json::record<NoteDetail>("NoteDetail", json::field("summary", &NoteDetail::summary),
                                    json::field("sources", &NoteDetail::sources));
}

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/note.cpp.
NUV_JSON_EXTERN_CODECS(protocol::NoteSummary, protocol::NoteSource, protocol::NoteSourceStatus, protocol::NoteDetail)
