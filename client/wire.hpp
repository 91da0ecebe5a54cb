#pragma once
// How one message (the compact JSON text of a frame) travels on the byte stream: cut into pieces of at most
// 32 KiB on character boundaries, each piece one line holding the record {"data": piece, "last": flag}.

#include "core/error.hpp"
#include "protocol/part.hpp"

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuv::client {

inline constexpr std::size_t MAX_MESSAGE_BYTES = 64u << 20;
inline constexpr std::size_t MAX_PIECE_BYTES = 32768;
inline constexpr std::size_t MAX_LINE_BYTES = 131072;
inline constexpr std::chrono::seconds PIECE_TIMEOUT{10};
inline constexpr std::size_t READ_BUFFER_BYTES = 8192;
// What the read buffer grows to once a message takes more than one line, so that large messages are read in
// large blocks.
inline constexpr std::size_t LARGE_READ_BYTES = std::size_t{1} << 20;

inline constexpr std::string_view MESSAGE_TOO_LARGE_TO_SEND = "消息超过 64 MiB，请缩小文件或查询范围";
inline constexpr std::string_view LINE_TOO_LONG_TO_SEND = "通信帧超过上限";
inline constexpr std::string_view PIECE_TIMED_OUT = "分块传输超时";
inline constexpr std::string_view MESSAGE_CUT_OFF = "分块传输未完成，连接已断开";
inline constexpr std::string_view LINE_BROKEN = "通信帧不完整或超过上限";
inline constexpr std::string_view LINE_MALFORMED = "通信帧格式无效";
inline constexpr std::string_view MESSAGE_TOO_LARGE = "消息超过 64 MiB";
inline constexpr std::string_view MESSAGE_MALFORMED = "通信消息格式无效";

// The chunk record of one line.
using protocol::Part;

// Where the piece that starts at `start` ends: at most MAX_PIECE_BYTES on, never inside a character.
std::size_t piece_end(std::string_view message, std::size_t start) noexcept;

// Appends the line of one piece, with its line feed; fails with "通信帧超过上限", appending nothing, when the
// record's text would pass MAX_LINE_BYTES.
Result<void> append_piece_line(std::string& out, std::string_view piece, bool last);

// Room enough for the lines of a message of this size, unless many of its bytes need escapes.
std::size_t message_lines_capacity(std::size_t message_bytes) noexcept;

// Cuts a whole message into its lines, appending them to `out`. A message over 64 MiB fails before anything
// is appended; a line over the limit fails with the lines before it appended.
Result<void> append_message_lines(std::string& out, std::string_view message);

// Reads one line (its line feed included) as a chunk record.
Result<Part> read_part_line(std::string_view line);

// Joins the pieces of one message. Lines in the compact form the writers put down are unescaped straight into
// the joined text; any other form of the record goes through the JSON reader.
class MessageJoiner {
public:
    bool empty() const noexcept { return gathered_.empty(); }
    // Reads one line as a chunk record and adds its piece; true after the last one, when message() holds the
    // whole text, followed by json::TEXT_PADDING bytes of room, until reset().
    Result<bool> take_line(std::string_view line);
    std::string_view message() const noexcept { return gathered_; }
    // Empties the joined text for the next message, keeping its memory unless it grew large.
    void reset() noexcept;
    // Adds a piece; gives the whole message after the last one.
    Result<std::optional<std::string>> add(Part part);
    // Reads one line as a chunk record and adds its piece.
    Result<std::optional<std::string>> add_line(std::string_view line);

private:
    Result<std::optional<std::string>> add(std::string_view data, bool last);
    std::string gathered_;
};

// A read buffer over the receiving side of a stream; lines are found inside the buffer, so the stream is
// read in blocks. Bytes buffered beyond one message stay for the next read.
template <class Stream>
class BufferedReader {
public:
    explicit BufferedReader(Stream& stream) : stream_(stream) { buffer_.resize(READ_BUFFER_BYTES); }

    Stream& stream() noexcept { return stream_; }
    // The joined text of the message being read, kept with the buffer so its memory serves the next message.
    MessageJoiner& joiner() noexcept { return joiner_; }

    // One line with its line feed; nullopt at a clean end of stream (no byte of a line read); an error for
    // a stream failure, a line longer than MAX_LINE_BYTES with its line feed, or an end inside a line.
    // With a deadline, the line must be complete by then ("分块传输超时"), bytes already here counting first.
    asio::awaitable<Result<std::optional<std::string_view>>> read_line(
        std::optional<std::chrono::steady_clock::time_point> deadline) {
        using namespace asio::experimental::awaitable_operators;
        std::size_t scanned = 0;
        while (true) {
            const char* base = buffer_.data() + begin_;
            std::size_t have = end_ - begin_;
            if (const void* nl = std::memchr(base + scanned, '\n', have - scanned)) {
                std::size_t len = static_cast<const char*>(nl) - base + 1;
                if (len > MAX_LINE_BYTES) co_return fail(std::string(LINE_BROKEN));
                begin_ += len;
                co_return std::optional<std::string_view>(std::string_view(base, len));
            }
            scanned = have;
            if (have > MAX_LINE_BYTES) co_return fail(std::string(LINE_BROKEN));
            make_room(deadline.has_value());
            base = buffer_.data() + begin_;
            asio::error_code ec;
            std::size_t got = 0;
            auto read = stream_.async_read_some(asio::buffer(buffer_.data() + end_, buffer_.size() - end_),
                                                asio::redirect_error(asio::use_awaitable, ec));
            if (deadline) {
                asio::steady_timer timer(co_await asio::this_coro::executor, *deadline);
                auto r = co_await (std::move(read) || timer.async_wait(asio::use_awaitable));
                if (r.index() == 1) co_return fail(std::string(PIECE_TIMED_OUT));
                got = std::get<0>(r);
            } else {
                got = co_await std::move(read);
            }
            if (ec == asio::error::eof) {
                if (have == 0) co_return std::optional<std::string_view>();
                co_return fail(std::string(LINE_BROKEN));
            }
            if (ec) co_return fail(ec.message());
            end_ += got;
        }
    }

    // Whether bytes beyond the last line read are buffered.
    bool has_buffered() const noexcept { return end_ > begin_; }

private:
    // Moves the unread bytes to the front and grows the buffer when a line fills it (up to one line more), or
    // to LARGE_READ_BYTES inside a message of several lines.
    void make_room(bool inside_message) {
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        std::size_t want = buffer_.size();
        if (end_ == buffer_.size()) want = std::max(want, std::min(buffer_.size() * 2, MAX_LINE_BYTES + READ_BUFFER_BYTES));
        if (inside_message) want = std::max(want, LARGE_READ_BYTES);
        if (want > buffer_.size()) buffer_.resize(want);
    }

    Stream& stream_;
    MessageJoiner joiner_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// Reads the lines of one message into the reader's joiner: true when message() holds it, false at the end
// of the stream between messages, or an error carrying one text.
template <class Stream>
asio::awaitable<Result<bool>> join_message(BufferedReader<Stream>& reader) {
    MessageJoiner& joiner = reader.joiner();
    joiner.reset();
    while (true) {
        std::optional<std::chrono::steady_clock::time_point> deadline;
        if (!joiner.empty()) deadline = std::chrono::steady_clock::now() + PIECE_TIMEOUT;
        auto line = co_await reader.read_line(deadline);
        if (!line) co_return fail(std::move(line.error()));
        if (!*line) {
            if (joiner.empty()) co_return false;
            co_return fail(std::string(MESSAGE_CUT_OFF));
        }
        auto done = joiner.take_line(**line);
        if (!done) co_return fail(std::move(done.error()));
        if (*done) co_return true;
    }
}

// Reads one message: its text, nullopt at end of stream between messages, or an error carrying one text.
template <class Stream>
asio::awaitable<Result<std::optional<std::string>>> read_message(BufferedReader<Stream>& reader) {
    auto joined = co_await join_message(reader);
    if (!joined) co_return fail(std::move(joined.error()));
    if (!*joined) co_return std::optional<std::string>();
    std::string message(reader.joiner().message());
    reader.joiner().reset();
    co_return std::optional<std::string>(std::move(message));
}

// Writes every line of one message; earlier lines stay written when a later one fails.
template <class Stream>
asio::awaitable<Result<void>> write_message(Stream& stream, std::string_view message) {
    if (message.size() > MAX_MESSAGE_BYTES) co_return fail(std::string(MESSAGE_TOO_LARGE_TO_SEND));
    // Lines go out in batches, so a large message needs few writes.
    constexpr std::size_t BATCH = 1u << 20;
    std::string out;
    out.reserve(std::min(message_lines_capacity(message.size()), BATCH + message_lines_capacity(MAX_PIECE_BYTES)));
    auto flush = [&]() -> asio::awaitable<Result<void>> {
        asio::error_code ec;
        if (!out.empty())
            co_await asio::async_write(stream, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
        out.clear();
        if (ec) co_return fail(ec.message());
        co_return Result<void>{};
    };
    for (std::size_t start = 0; start < message.size();) {
        std::size_t end = piece_end(message, start);
        if (auto line = append_piece_line(out, message.substr(start, end - start), end == message.size()); !line) {
            if (auto sent = co_await flush(); !sent) co_return sent;
            co_return line;
        }
        if (out.size() >= BATCH)
            if (auto sent = co_await flush(); !sent) co_return sent;
        start = end;
    }
    co_return co_await flush();
}

}  // namespace nuv::client
