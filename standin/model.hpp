#pragma once
// Calls of an OpenAI-compatible model service: chat completions streamed as server-sent events (the text and
// the reasoning handed on piece by piece), a short call that tests a connection, and the model list. Every
// failure is one sentence the user can act on; the key goes out in its header and nowhere else (it is taken
// out of any text the service sends back).

#include "client/proxy/network_proxy.hpp"
#include "core/error.hpp"
#include "protocol/settings_model.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nuv::standin::model {

// Where and how one model is called.
struct Endpoint {
    std::string url;    // the API base, e.g. "http://127.0.0.1:8080/v1"
    std::string model;  // the model id
    std::optional<std::string> key;  // sent as "Authorization: Bearer"; none for auth_mode "none"
    std::map<std::string, std::string> headers;
    std::optional<client::NetworkProxy> proxy;
    std::chrono::seconds timeout{120};  // the longest wait for the next byte of a reply
    std::optional<protocol::ReasoningEffort> reasoning_effort;
    std::uint64_t max_tokens = 2048;
};

struct ChatMessage {
    std::string role;  // "system", "user" or "assistant"
    std::string content;
};

// One streamed piece: answer text, reasoning text, or both.
struct Delta {
    std::string content;
    std::string reasoning;
};

struct ChatReply {
    std::string text;
    std::string reasoning;
    std::optional<std::uint64_t> input_tokens, output_tokens;  // as the service reported them
    std::uint64_t generation_ms = 0;                           // from the first piece to the last
    bool cancelled = false;                                    // stopped by the caller; the text so far kept
    // The reply broke off before its end: the text so far is kept, and this says why.
    std::optional<std::string> cut_off;
};

// A chat completion, streamed: each piece goes to `on_delta` as it comes. A failure before any text came is
// the error; one after it is a reply cut off. `cancel` stops the exchange within a moment.
Result<ChatReply> chat(const Endpoint& endpoint, const std::vector<ChatMessage>& messages,
                       const std::function<void(const Delta&)>& on_delta, const std::atomic<bool>* cancel);

// A short completion that shows the connection, the key and the model work; the model's first words.
Result<std::string> probe(const Endpoint& endpoint, const std::atomic<bool>* cancel);

// The ids of the models the service offers, sorted.
Result<std::vector<std::string>> list_models(const Endpoint& endpoint, const std::atomic<bool>* cancel);

// The service's address for `path` ("chat/completions", "models") under the API base.
std::string address(const std::string& base, std::string_view path);

// The text with every occurrence of the key replaced by "***".
std::string without_key(std::string text, const std::optional<std::string>& key);

}  // namespace nuv::standin::model
