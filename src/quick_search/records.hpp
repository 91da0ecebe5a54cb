#pragma once
// The records of quick search that the interface exchanges: the preferences with the shortcut's failure, and
// the request that the quick-search page hands to the main window.

#include <optional>
#include <string>

#include "protocol/candidate.hpp"
#include "protocol/documents.hpp"
#include "protocol/json/record.hpp"
#include "src/quick_search/preferences.hpp"

namespace nuv::quick_search {

// The preferences in force, and why the shortcut could not be registered or the file not be read, if so.
struct QuickSearchState {
    Preferences preferences;
    std::optional<std::string> error;
};
constexpr auto json_describe(const QuickSearchState*) {
    return json::record<QuickSearchState>("QuickSearchState",
                                          json::field("preferences", &QuickSearchState::preferences),
                                          json::field("error", &QuickSearchState::error));
}

// What the quick-search page hands to the main window.
struct OpenRequest {
    std::string query;
    std::optional<protocol::Candidate> candidate;
    std::optional<protocol::Entry> entry;
    bool deep = false;
    friend bool operator==(const OpenRequest&, const OpenRequest&) = default;
};
constexpr auto json_describe(const OpenRequest*) {
    using R = OpenRequest;
    return json::record<R>("OpenRequest", json::field("query", &R::query), json::field("candidate", &R::candidate),
                           json::field("entry", &R::entry).skip_absent(), json::field("deep", &R::deep).or_default())
        .no_array_form();
}

}  // namespace nuv::quick_search
