// The connection's reader of the service's messages beside the frame reader: it takes what the frame reader
// takes and refuses what it refuses, with the same error; a reply's kind and payload read back into the same
// typed reply, and the interface's value of a kind that hides a secret is the typed reply's.

#include <string>

#include "client/service_message.hpp"
#include "fuzz_check.hpp"
#include "protocol/frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    namespace pr = nuv::protocol;
    const std::string_view text = nuv::fuzz::text_of(data, size);
    auto message = nuv::client::read_service_message_text(text);
    auto frame = pr::deserialize_Frame(text);
    FUZZ_CHECK(message.has_value() == frame.has_value());
    if (!frame) {
        FUZZ_CHECK(message.error().to_string() == frame.error().to_string());
        return 0;
    }
    if (auto* event = std::get_if<pr::frame::Event>(&*frame)) {
        auto* envelope = std::get_if<pr::EventEnvelope>(&*message);
        FUZZ_CHECK(envelope && *envelope == event->envelope);
        return 0;
    }
    auto* response = std::get_if<pr::frame::Response>(&*frame);
    auto* read = std::get_if<nuv::client::ServiceResponse>(&*message);
    FUZZ_CHECK((response != nullptr) == (read != nullptr));
    if (!response) return 0;
    FUZZ_CHECK(read->id == response->id && read->ok() == response->result.ok());
    if (!read->ok()) {
        FUZZ_CHECK(std::get<std::string>(read->result) == std::get<std::string>(response->result));
        return 0;
    }
    const pr::Output& typed = std::get<pr::Output>(response->result);
    const auto& reply = std::get<nuv::client::ReplyJson>(read->result);
    FUZZ_CHECK(reply.kind == typed.kind());
    auto again = pr::output_content_from(reply.kind, nuv::json::Value(reply.payload));
    FUZZ_CHECK(again && *again == typed);
    auto shown = pr::output_payload_to_value(reply.kind, nuv::json::Value(reply.payload));
    FUZZ_CHECK(shown.has_value());
    if (pr::output_kind_hides_secrets(reply.kind)) FUZZ_CHECK(*shown == pr::output_to_value(pr::Output(typed)).value());
    else FUZZ_CHECK(*shown == reply.payload);
    return 0;
}
