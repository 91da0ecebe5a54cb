// Fuzz target: the event-envelope and snapshot readers on JSON text, and on the value parsed from it. Whatever
// a reader accepts must write a text that reads back and writes the same text again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/events.hpp"
#include "protocol/json/parse.hpp"
#include "protocol/json/text.hpp"
#include "protocol/snapshot.hpp"

namespace {

// Aborts by itself rather than through assert, so the checks still hold in a build with NDEBUG;
// the fuzzer sees the abort as a crash.
void check(bool ok) {
    if (!ok) std::abort();
}

template <class T, class ReadText, class ReadValue>
void round_trip(std::string_view text, ReadText read_text, ReadValue read_value) {
    auto record = read_text(text);
    if (record) {
        const std::string written = nuv::json::to_text(*record);
        auto again = read_text(written);
        check(again.has_value());
        // Records are compared through their written text, so T needs no operator==. The input is
        // not compared, as its spacing may differ from what to_text writes.
        check(nuv::json::to_text(*again) == written);
        auto from_value = read_value(nuv::json::to_value(*record));
        check(from_value.has_value());
        check(nuv::json::to_text(*from_value) == written);
    }
    // Runs even when read_text refused the input, so the value reader is tried on its own;
    // whatever it accepts must still be written as text that read_text takes.
    if (auto parsed = nuv::json::parse(text, {nuv::json::Duplicates::Keep, false})) {
        if (auto from_value = read_value(std::move(*parsed))) {
            const std::string written = nuv::json::to_text(*from_value);
            auto again = read_text(written);
            check(again.has_value());
            check(nuv::json::to_text(*again) == written);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace nuv::protocol;
    round_trip<EventEnvelope>(
        text, [](std::string_view t) { return read_event_envelope(t); },
        [](nuv::json::Value&& v) { return event_envelope_from_value(std::move(v)); });
    // Both readers get the same whole input, with no byte spent on choosing one, so a plain JSON
    // file can serve as a seed.
    round_trip<Snapshot>(
        text, [](std::string_view t) { return read_snapshot(t); },
        [](nuv::json::Value&& v) { return snapshot_from_value(std::move(v)); });
    return 0;
}
