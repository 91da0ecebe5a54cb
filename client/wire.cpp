#include "client/wire.hpp"

#include "protocol/json/text.hpp"
#include "protocol/json/write.hpp"

namespace nuv::client {

std::size_t piece_end(std::string_view message, std::size_t start) noexcept {
    std::size_t end = std::min(start + MAX_PIECE_BYTES, message.size());
    while (end < message.size() && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80) --end;
    // Text that is not UTF-8 could back off to the start; such a run is cut where the limit falls.
    return end > start ? end : std::min(start + MAX_PIECE_BYTES, message.size());
}

Result<void> append_piece_line(std::string& out, std::string_view piece, bool last) {
    const std::size_t mark = out.size();
    out.append("{\"data\":");
    json::write_string(out, piece);
    out.append(last ? ",\"last\":true}" : ",\"last\":false}");
    if (out.size() - mark > MAX_LINE_BYTES) {
        out.resize(mark);
        return fail(std::string(LINE_TOO_LONG_TO_SEND));
    }
    out.push_back('\n');
    return {};
}

Result<void> append_message_lines(std::string& out, std::string_view message) {
    if (message.size() > MAX_MESSAGE_BYTES) return fail(std::string(MESSAGE_TOO_LARGE_TO_SEND));
    for (std::size_t start = 0; start < message.size();) {
        std::size_t end = piece_end(message, start);
        if (auto r = append_piece_line(out, message.substr(start, end - start), end == message.size()); !r) return r;
        start = end;
    }
    return {};
}

Result<Part> read_part_line(std::string_view line) {
    auto part = json::read_text<Part>(line);
    if (!part) return fail(std::string(LINE_MALFORMED));
    return std::move(*part);
}

Result<std::optional<std::string>> MessageJoiner::add(Part part) {
    if (gathered_.size() + part.data.size() > MAX_MESSAGE_BYTES) return fail(std::string(MESSAGE_TOO_LARGE));
    gathered_.append(part.data);
    if (!part.last) return std::optional<std::string>();
    std::string message = std::move(gathered_);
    gathered_.clear();
    return std::optional<std::string>(std::move(message));
}

}  // namespace nuv::client
