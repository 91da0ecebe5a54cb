#pragma once
// The result of folding a document into reading levels: per unit of the request its key text, takeaway,
// topic, supporting sentences, role and display hints; per section its takeaway and topic.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/json/record.hpp"

namespace nuv::protocol {

struct FoldedUnit {
    std::uint64_t id = 0;                  // the unit's id in the request
    std::vector<std::uint64_t> evidence;  // positions of the unit's sentences the key rests on
    std::string key;
    std::string takeaway;  // the first sentence of `key`
    std::string topic;
    std::string role;
    bool local = false;       // made from the unit's own sentences, not by the model
    bool suppressed = false;  // shown without key, evidence and topic
    bool hide_takeaway = false;
    std::string glue;  // joined before the unit's first shown word

    friend bool operator==(const FoldedUnit&, const FoldedUnit&) = default;
};

constexpr auto json_describe(const FoldedUnit*) {
    using U = FoldedUnit;
    return json::record<U>("FoldedUnit", json::field("id", &U::id), json::field("evidence", &U::evidence),
                           json::field("key", &U::key), json::field("takeaway", &U::takeaway),
                           json::field("topic", &U::topic), json::field("role", &U::role),
                           json::field("local", &U::local), json::field("suppressed", &U::suppressed),
                           json::field("hide_takeaway", &U::hide_takeaway), json::field("glue", &U::glue));
}

struct FoldedSection {
    std::uint64_t id = 0;  // the section's id in the request
    std::string takeaway;
    std::string topic;

    friend bool operator==(const FoldedSection&, const FoldedSection&) = default;
};

constexpr auto json_describe(const FoldedSection*) {
    using S = FoldedSection;
    return json::record<S>("FoldedSection", json::field("id", &S::id), json::field("takeaway", &S::takeaway),
                           json::field("topic", &S::topic));
}

struct FoldResult {
    std::vector<FoldedUnit> units;
    std::vector<FoldedSection> sections;
    std::vector<std::string> warnings;

    friend bool operator==(const FoldResult&, const FoldResult&) = default;
};

constexpr auto json_describe(const FoldResult*) {
    using R = FoldResult;
    return json::record<R>("FoldResult", json::field("units", &R::units), json::field("sections", &R::sections),
                           json::field("warnings", &R::warnings));
}

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/fold.cpp.
NUV_JSON_EXTERN_CODECS(protocol::FoldedUnit, protocol::FoldedSection, protocol::FoldResult)
