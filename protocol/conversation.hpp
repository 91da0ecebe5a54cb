#pragma once
// Conversations of the ask view: a titled list of messages, each one question with its answer and all that
// was produced for it. Read from the service's replies and snapshots, handed to the interface, and sent back
// whole when the interface edits a message list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/answer_context.hpp"
#include "protocol/candidate.hpp"
#include "protocol/events.hpp"
#include "protocol/json/record.hpp"
#include "protocol/tool_call.hpp"

namespace nuv::protocol {

// A photo attached to a question.
struct ChatImage {
    std::string id;  // what a question names the photo by
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string path;

    friend bool operator==(const ChatImage&, const ChatImage&) = default;
};

constexpr auto json_describe(const ChatImage*) {
    using C = ChatImage;
    return json::record<C>("ChatImage", json::field("id", &C::id), json::field("name", &C::name),
                           json::field("width", &C::width).or_default(),
                           json::field("height", &C::height).or_default(), json::field("path", &C::path));
}

struct Message {
    bool help = false;  // asked in help mode
    std::optional<std::int64_t> created_at;  // ms since the Unix epoch
    std::string question;
    std::string answer;  // Markdown
    std::vector<ChatImage> images;
    std::string reasoning;
    std::vector<ReasoningBlock> reasoning_blocks;
    std::vector<Candidate> evidence;
    std::string model;
    std::vector<std::string> scope;
    std::vector<std::string> references;
    std::string status;  // "running", "stopped", "complete" or the service's own word
    std::optional<std::string> error;
    std::string retrieval_question;
    std::vector<ToolCallRecord> tool_calls;
    std::optional<AnswerContext> context;
    std::optional<std::string> note_path;  // the note saved from this answer

    friend bool operator==(const Message&, const Message&) = default;
};

// An array that ends early is reported at the first required field it misses, `created_at` taking none.
constexpr auto json_describe(const Message*) {
    using M = Message;
    return json::record<M>("Message", json::field("help", &M::help).when_true(),
                           json::field("created_at", &M::created_at).skip_absent().optional_at_end(),
                           json::field("question", &M::question), json::field("answer", &M::answer),
                           json::field("images", &M::images).skip_empty(),
                           json::field("reasoning", &M::reasoning).skip_empty(),
                           json::field("reasoning_blocks", &M::reasoning_blocks).skip_empty(),
                           json::field("evidence", &M::evidence), json::field("model", &M::model),
                           json::field("scope", &M::scope), json::field("references", &M::references),
                           json::field("status", &M::status), json::field("error", &M::error),
                           json::field("retrieval_question", &M::retrieval_question),
                           json::field("tool_calls", &M::tool_calls).or_default(),
                           json::field("context", &M::context).or_default(),
                           json::field("note_path", &M::note_path).skip_absent().optional_at_end());
}

struct Conversation {
    std::string id;
    std::string title;
    std::vector<Message> messages;  // oldest first
    std::int64_t updated = 0;       // ms since the Unix epoch
    bool deleted = false;

    friend bool operator==(const Conversation&, const Conversation&) = default;
};

constexpr auto json_describe(const Conversation*) {
    using C = Conversation;
    return json::record<C>("Conversation", json::field("id", &C::id), json::field("title", &C::title),
                           json::field("messages", &C::messages), json::field("updated", &C::updated),
                           json::field("deleted", &C::deleted));
}

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/conversation.cpp.
NUV_JSON_EXTERN_CODECS(protocol::ChatImage, protocol::Message, protocol::Conversation)
