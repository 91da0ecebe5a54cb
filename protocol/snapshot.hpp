#pragma once
// The whole state the local service hands over after a new connection: folders, files, settings,
// conversations and drafts.

#include <string>
#include <string_view>
#include <vector>

#include "protocol/conversation.hpp"
#include "protocol/documents.hpp"
#include "protocol/json/record.hpp"
#include "protocol/settings.hpp"

namespace nuv::protocol {

struct Snapshot {
    std::vector<Root> roots;
    std::vector<FileInfo> files;
    Settings settings;
    std::vector<Conversation> conversations;
    std::vector<Draft> drafts;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

constexpr auto json_describe(const Snapshot*) {
    using S = Snapshot;
    return json::record<S>("Snapshot", json::field("roots", &S::roots), json::field("files", &S::files),
                           json::field("settings", &S::settings), json::field("conversations", &S::conversations),
                           json::field("drafts", &S::drafts));
}

// The readers of a snapshot reply's payload: from text, and from the parsed value of a reply.
std::expected<Snapshot, json::ReadError> read_snapshot(std::string_view text);
std::expected<Snapshot, json::ReadError> snapshot_from_value(json::Value&& value);
// Appends the snapshot's JSON form.
void write_snapshot(std::string& out, const Snapshot& snapshot);

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/snapshot.cpp.
NUV_JSON_EXTERN_CODECS(protocol::Snapshot)
