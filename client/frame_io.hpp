#pragma once
// Frames on the wire: a frame's compact JSON is the message that the framing cuts into lines.

#include "client/wire.hpp"
#include "core/error.hpp"
#include "protocol/frame.hpp"

#include <asio.hpp>

#include <optional>
#include <string>

namespace nuv::client {

// The lines of one frame, ready for the stream; fails with the JSON writer's text or a framing limit.
Result<std::string> encode_frame(const protocol::Frame& frame);

template <class Stream>
asio::awaitable<Result<void>> write_frame(Stream& stream, const protocol::Frame& frame) {
    std::string text;
    if (auto w = protocol::serialize_Frame(frame, text); !w) co_return fail(w.error().what());
    co_return co_await write_message(stream, text);
}

// A joined message, followed by json::TEXT_PADDING bytes of room, read in place as one frame: "通信消息格式无效"
// when it is none.
Result<protocol::Frame> decode_padded_frame(std::string_view message);

// One frame; nullopt at the end of the stream between messages. The frame is read from the joined text where
// it lies, and that memory stays with the reader for the next message.
template <class Stream>
asio::awaitable<Result<std::optional<protocol::Frame>>> read_frame(BufferedReader<Stream>& reader) {
    auto joined = co_await join_message(reader);
    if (!joined) co_return fail(std::move(joined.error()));
    if (!*joined) co_return std::optional<protocol::Frame>();
    auto frame = decode_padded_frame(reader.joiner().message());
    reader.joiner().reset();
    if (!frame) co_return fail(std::move(frame.error()));
    co_return std::optional<protocol::Frame>(std::move(*frame));
}

}  // namespace nuv::client
