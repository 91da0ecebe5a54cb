// Feeds arbitrary bytes to read_frame as the stream of a connection, in reads of a size the input chooses
// (its first byte), and reads frames until the end or the first error. Every failure carries its text, and
// every frame read travels again: its lines read back as the same frame. Each line of the input is also read
// on its own, where the joiner's reading of the compact form must agree with the JSON reader's.

#include "client/frame_io.hpp"
#include "fuzz_check.hpp"

#include <asio.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// A read stream over a byte string, handing out at most `chunk` bytes a read.
class MemoryStream {
public:
    using executor_type = asio::any_io_executor;
    MemoryStream(executor_type ex, std::string_view data, std::size_t chunk) : ex_(ex), data_(data), chunk_(chunk) {}
    executor_type get_executor() const { return ex_; }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(asio::error_code, std::size_t)>(
            [this](auto handler, const Buffers& b) {
                std::size_t n = asio::buffer_copy(b, asio::buffer(data_.substr(0, chunk_)));
                data_.remove_prefix(n);
                asio::error_code ec = n == 0 ? asio::error_code(asio::error::eof) : asio::error_code();
                auto work = asio::get_associated_executor(handler, ex_);
                asio::post(work, [h = std::move(handler), ec, n]() mutable { h(ec, n); });
            },
            token, buffers);
    }

private:
    executor_type ex_;
    std::string_view data_;
    std::size_t chunk_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t chunk = 1 + data[0] % 64 * 257;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (std::string_view rest = bytes; !rest.empty();) {
        const std::size_t end = std::min(rest.find('\n'), rest.size() - 1) + 1;
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end);
        nuv::client::MessageJoiner joiner;
        auto joined = joiner.take_line(line);
        auto part = nuv::client::read_part_line(line);
        FUZZ_CHECK(joined.has_value() == part.has_value());
        if (part) {
            FUZZ_CHECK(*joined == part->last);
            FUZZ_CHECK(joiner.message() == part->data);
        }
    }
    asio::io_context io;
    MemoryStream stream(io.get_executor(), bytes, chunk);
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        nuv::client::BufferedReader<MemoryStream> reader(stream);
        for (int i = 0; i < 1000; ++i) {
            auto frame = co_await nuv::client::read_frame(reader);
            if (!frame) {
                FUZZ_CHECK(!frame.error().message().empty());
                break;
            }
            if (!*frame) break;
            auto lines = nuv::client::encode_frame(**frame);
            FUZZ_CHECK(lines.has_value());
            MemoryStream again(stream.get_executor(), *lines, lines->size());
            nuv::client::BufferedReader<MemoryStream> again_reader(again);
            auto back = co_await nuv::client::read_frame(again_reader);
            FUZZ_CHECK(back && *back);
            auto relines = nuv::client::encode_frame(**back);
            FUZZ_CHECK(relines && *relines == *lines);
        }
    }, asio::detached);
    io.run();
    return 0;
}
