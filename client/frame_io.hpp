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

// A message read as one frame: "通信消息格式无效" when it is none.
Result<std::optional<protocol::Frame>> decode_frame(Result<std::optional<std::string>> message);

template <class Stream>
asio::awaitable<Result<void>> write_frame(Stream& stream, const protocol::Frame& frame) {
    std::string text;
    if (auto w = protocol::serialize_Frame(frame, text); !w) co_return fail(w.error().what());
    co_return co_await write_message(stream, text);
}

// One frame; nullopt at the end of the stream between messages.
template <class Stream>
asio::awaitable<Result<std::optional<protocol::Frame>>> read_frame(BufferedReader<Stream>& reader) {
    co_return decode_frame(co_await read_message(reader));
}

}  // namespace nuv::client
