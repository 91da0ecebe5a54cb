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

namespace {

constexpr std::string_view LINE_HEAD = "{\"data\":\"";
constexpr std::string_view LINE_LAST = "\",\"last\":true}\n";
constexpr std::string_view LINE_MORE = "\",\"last\":false}\n";

}  // namespace

Result<void> append_piece_line(std::string& out, std::string_view piece, bool last) {
    const std::size_t mark = out.size();
    // The piece comes from a message the JSON writer made, cut on character boundaries: it is escaped
    // straight into the line, with no second look at its UTF-8.
    out.resize_and_overwrite(mark + LINE_HEAD.size() + 6 * piece.size() + LINE_MORE.size(), [&](char* buf, std::size_t) {
        char* o = buf + mark;
        std::memcpy(o, LINE_HEAD.data(), LINE_HEAD.size());
        o = json::put_escaped(o + LINE_HEAD.size(), piece);
        const std::string_view tail = last ? LINE_LAST : LINE_MORE;
        std::memcpy(o, tail.data(), tail.size());
        return static_cast<std::size_t>(o + tail.size() - buf);
    });
    if (out.size() - mark - 1 > MAX_LINE_BYTES) {
        out.resize(mark);
        return fail(std::string(LINE_TOO_LONG_TO_SEND));
    }
    return {};
}

std::size_t message_lines_capacity(std::size_t message_bytes) noexcept {
    const std::size_t pieces = message_bytes / MAX_PIECE_BYTES + 1;
    // Room for the message, its records, an eighth more for escapes and the worst case of one more piece.
    return message_bytes + message_bytes / 8 + pieces * LINE_MORE.size() * 2 + 6 * MAX_PIECE_BYTES;
}

Result<void> append_message_lines(std::string& out, std::string_view message) {
    if (message.size() > MAX_MESSAGE_BYTES) return fail(std::string(MESSAGE_TOO_LARGE_TO_SEND));
    out.reserve(out.size() + message_lines_capacity(message.size()));
    for (std::size_t start = 0; start < message.size();) {
        std::size_t end = piece_end(message, start);
        NUV_TRY(append_piece_line(out, message.substr(start, end - start), end == message.size()));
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

// Appends the text of a piece in the compact form the writers put down, unescaping the escapes they write
// (\" \\ \/ \b \f \n \r \t and \u00xx below U+0080). False, with `out` as it was, for anything else: a
// quotation mark, a control character, another escape or text that is not UTF-8 is left to the JSON reader.
bool append_compact(std::string& out, std::string_view piece) {
    if (!simdjson::validate_utf8(piece.data(), piece.size())) return false;
    const std::size_t mark = out.size();
    std::size_t plain = json::first_to_escape(piece);
    if (plain == piece.size()) {
        out.append(piece);
        return true;
    }
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    bool ok = true;
    out.resize_and_overwrite(mark + piece.size(), [&](char* buf, std::size_t) {
        char* o = buf + mark;
        while (true) {
            std::memcpy(o, piece.data(), plain);
            o += plain;
            piece.remove_prefix(plain);
            if (piece.empty()) break;
            if (piece[0] != '\\' || piece.size() < 2) {
                ok = false;
                break;
            }
            char c;
            std::size_t used = 2;
            switch (piece[1]) {
                case '"': c = '"'; break;
                case '\\': c = '\\'; break;
                case '/': c = '/'; break;
                case 'b': c = '\b'; break;
                case 'f': c = '\f'; break;
                case 'n': c = '\n'; break;
                case 'r': c = '\r'; break;
                case 't': c = '\t'; break;
                case 'u': {
                    int a = piece.size() >= 6 ? hex(piece[4]) : -1, b = piece.size() >= 6 ? hex(piece[5]) : -1;
                    if (piece.size() < 6 || piece[2] != '0' || piece[3] != '0' || a < 0 || a > 7 || b < 0) {
                        ok = false;
                        break;
                    }
                    c = static_cast<char>(a * 16 + b);
                    used = 6;
                    break;
                }
                default: ok = false; break;
            }
            if (!ok) break;
            *o++ = c;
            piece.remove_prefix(used);
            plain = json::first_to_escape(piece);
        }
        return ok ? static_cast<std::size_t>(o - buf) : mark;
    });
    return ok;
}

// The piece of a line in the compact form the writers put down: its text and whether it is the last.
std::optional<std::pair<std::string_view, bool>> compact_line(std::string_view line) {
    if (!line.starts_with(LINE_HEAD)) return std::nullopt;
    line.remove_prefix(LINE_HEAD.size());
    bool last = line.ends_with(LINE_LAST);
    if (!last && !line.ends_with(LINE_MORE)) return std::nullopt;
    return std::pair{line.substr(0, line.size() - (last ? LINE_LAST : LINE_MORE).size()), last};
}

// Above this (the read buffer's own largest size), the joined text's memory is given back after the message
// rather than kept for the next: a connection that once carried a large message holds no more than a small one.
constexpr std::size_t KEEP_JOINED_BYTES = std::size_t{1} << 20;

}  // namespace

Result<std::optional<std::string>> MessageJoiner::add(Part part) { return add(part.data, part.last); }

Result<std::optional<std::string>> MessageJoiner::add_line(std::string_view line) {
    auto done = NUV_TRY(take_line(line));
    if (!done) return std::optional<std::string>();
    std::string message(gathered_);
    reset();
    return std::optional<std::string>(std::move(message));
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

Result<bool> MessageJoiner::take_line(std::string_view line) {
    const std::size_t mark = gathered_.size();
    bool last;
    if (auto compact = compact_line(line); compact && append_compact(gathered_, compact->first)) {
        last = compact->second;
    } else {
        auto part = NUV_TRY(read_part_line(line));
        if (gathered_.size() + part.data.size() > MAX_MESSAGE_BYTES) return fail(std::string(MESSAGE_TOO_LARGE));
        gathered_.append(part.data);
        last = part.last;
    }
    if (gathered_.size() > MAX_MESSAGE_BYTES) {
        gathered_.resize(mark);
        return fail(std::string(MESSAGE_TOO_LARGE));
    }
    if (!last) return false;
    // Room behind the text for the JSON parser to read it where it is.
    if (gathered_.capacity() < gathered_.size() + json::TEXT_PADDING) gathered_.reserve(gathered_.size() + json::TEXT_PADDING);
    return true;
}

void MessageJoiner::reset() noexcept {
    if (gathered_.capacity() > KEEP_JOINED_BYTES) std::string().swap(gathered_);
    else gathered_.clear();
}

}  // namespace nuv::client
