#pragma once
// Reading JSON text into the owned value.
//
// Strict RFC 8259: the text must be valid UTF-8, escapes of lone surrogates are refused, arrays and objects
// nest at most 127 levels deep, and nothing but white space may follow the value. Numbers keep the kind they
// were written in (see value.hpp); "-0" reads as the float -0.0. A float reads as the double nearest to its
// decimal text, however many digits it has (one too small for a double reads as zero); a number beyond the
// double range is refused ("Number too big to be stored in double").

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json/value.hpp"

namespace nuv::json {

// The deepest nesting of arrays and objects a text may have.
inline constexpr std::uint32_t MAX_DEPTH = 127;

// A place in a text; line and column both count from 1, the column in bytes.
struct TextPosition {
    std::uint32_t line;
    std::uint32_t column;
    friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

// The line and column of the byte at `offset` in `text` (an offset past the end stands at the end).
TextPosition position_of(std::string_view text, std::uint32_t offset);

// One failure of reading JSON: a message and, where the source is text, the position.
struct ReadError {
    std::string message;
    std::optional<TextPosition> position;
    // The message, or the message followed by " at line L column C".
    std::string to_string() const;
};

// Keep: every member as written, repeated keys included. LastWins: a repeated key holds its last
// occurrence, at the place of the first.
enum class Duplicates : std::uint8_t { Keep, LastWins };

struct ParseOptions {
    Duplicates duplicates = Duplicates::Keep;
    // Give every value the byte offset at which it starts in the text.
    bool offsets = true;
};

std::expected<Value, ReadError> parse(std::string_view text, ParseOptions options = {});

}  // namespace nuv::json
