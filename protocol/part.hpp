#pragma once
// One piece of a message text on the connection to the local service (see frame.hpp): the framing reads and
// writes pieces without the frames they carry.

#include <string>

#include "protocol/json/record.hpp"

namespace nuv::protocol {

// One piece of a message text; `last` marks the final piece.
struct Part {
    std::string data;
    bool last = false;
    friend bool operator==(const Part&, const Part&) = default;
};
constexpr auto json_describe(const Part*) {
    return json::record<Part>("Part", json::field("data", &Part::data), json::field("last", &Part::last));
}

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/frame.cpp.
NUV_JSON_EXTERN_CODECS(protocol::Part)
