#include "protocol/snapshot.hpp"

#include "protocol/json/text.hpp"

namespace nuv::protocol {

std::expected<Snapshot, json::ReadError> read_snapshot(std::string_view text) { return json::read_text<Snapshot>(text); }

std::expected<Snapshot, json::ReadError> snapshot_from_value(json::Value&& value) {
    // The value was parsed from the service's reply text, so the text rules hold.
    return json::read_value<Snapshot>(std::move(value), json::Source::Text);
}

void write_snapshot(std::string& out, const Snapshot& snapshot) { json::write(out, snapshot); }

}  // namespace nuv::protocol
