/*
 * Maps a service event to the name and payload the interface receives, and carries event envelopes
 * between JSON and C++. Envelopes arrive either as text or as an already parsed value, and a
 * failed read comes back as the error side of std::expected, so callers must test the result
 * before using the envelope.
 */
#include "protocol/events.hpp"

#include "protocol/json/text.hpp"

namespace nuv::protocol {

// The returned name views a string literal, so it stays valid after the event is gone.
InterfaceEvent interface_event(const ServiceEvent& event) {
    return std::visit(
        []<class E>(const E& e) -> InterfaceEvent {
            using namespace service_event;
            // A lost connection and an AppError share one name, so the interface sees both as the
            // same kind of event with a text.
            if constexpr (std::is_same_v<E, ServiceDisconnected>) return {"app-error", json::Value(e.message)};
            else if constexpr (std::is_same_v<E, DataChanged>) return {"data-changed", std::nullopt};
            else if constexpr (std::is_same_v<E, SettingsChanged>) return {"settings-changed", std::nullopt};
            else if constexpr (std::is_same_v<E, HistoryChanged>) return {"history-changed", std::nullopt};
            else if constexpr (std::is_same_v<E, IndexEvent>) return {"index-progress", json::to_value(e)};
            else if constexpr (std::is_same_v<E, AppError>) return {"app-error", json::Value(e.message)};
            else if constexpr (std::is_same_v<E, Progress>) return {"query-progress", json::to_value(e)};
            else if constexpr (std::is_same_v<E, FoldProgress>) return {"document-fold-progress", json::to_value(e)};
            else return {"tool-approval", json::to_value(e)};
        },
        static_cast<const ServiceEvent::variant&>(event));
}

std::expected<EventEnvelope, json::ReadError> read_event_envelope(std::string_view text) {
    return json::read_text<EventEnvelope>(text);
}

// Takes the value by rvalue and moves it on, so the caller should not use its contents afterwards.
std::expected<EventEnvelope, json::ReadError> event_envelope_from_value(json::Value&& value) {
    // The value was parsed from the service's frame text, so the text rules hold (repeated keys seen).
    return json::read_value<EventEnvelope>(std::move(value), json::Source::Text);
}

void write_event_envelope(std::string& out, const EventEnvelope& envelope) { json::write(out, envelope); }

}  // namespace nuv::protocol
