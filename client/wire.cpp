#include "client/wire.hpp"

#include "protocol/json/text.hpp"
#include "protocol/json/write.hpp"

#include <simdjson.h>

#include <cstdint>
#include <cstring>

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

namespace {

// The piece of a line in the compact form the writers put down, when the piece holds nothing that JSON
// escapes: its text is then the piece itself, taken without a JSON reader. Anything else is left to it.
std::optional<std::pair<std::string_view, bool>> compact_piece(std::string_view line) {
    constexpr std::string_view HEAD = "{\"data\":\"";
    constexpr std::string_view LAST = "\",\"last\":true}\n";
    constexpr std::string_view MORE = "\",\"last\":false}\n";
    if (!line.starts_with(HEAD)) return std::nullopt;
    line.remove_prefix(HEAD.size());
    bool last = line.ends_with(LAST);
    if (!last && !line.ends_with(MORE)) return std::nullopt;
    std::string_view piece = line.substr(0, line.size() - (last ? LAST : MORE).size());
    // No quotation mark, backslash or control character: eight bytes at a time.
    constexpr std::uint64_t ONES = 0x0101010101010101ULL, HIGHS = 0x8080808080808080ULL;
    std::uint64_t found = 0;
    std::size_t i = 0;
    for (; i + 8 <= piece.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, piece.data() + i, 8);
        const std::uint64_t quote = w ^ (ONES * '"'), slash = w ^ (ONES * '\\');
        found |= ((w - ONES * 0x20) & ~w) | ((quote - ONES) & ~quote) | ((slash - ONES) & ~slash);
    }
    if (found & HIGHS) return std::nullopt;
    for (; i < piece.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(piece[i]);
        if (c < 0x20 || c == '"' || c == '\\') return std::nullopt;
    }
    if (!simdjson::validate_utf8(piece.data(), piece.size())) return std::nullopt;
    return std::pair{piece, last};
}

}  // namespace

Result<std::optional<std::string>> MessageJoiner::add(Part part) { return add(part.data, part.last); }

Result<std::optional<std::string>> MessageJoiner::add_line(std::string_view line) {
    if (auto piece = compact_piece(line)) return add(piece->first, piece->second);
    auto part = read_part_line(line);
    if (!part) return fail(std::move(part.error()));
    return add(part->data, part->last);
}

Result<std::optional<std::string>> MessageJoiner::add(std::string_view data, bool last) {
    if (gathered_.size() + data.size() > MAX_MESSAGE_BYTES) return fail(std::string(MESSAGE_TOO_LARGE));
    if (last && gathered_.empty()) return std::optional<std::string>(std::string(data));
    gathered_.append(data);
    if (!last) return std::optional<std::string>();
    std::string message = std::move(gathered_);
    gathered_.clear();
    return std::optional<std::string>(std::move(message));
}

}  // namespace nuv::client
