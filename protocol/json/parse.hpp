#pragma once
// Reading JSON text into a Value.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json/value.hpp"

namespace nuv::json {

struct TextPosition {
    std::uint32_t line;    // from 1
    std::uint32_t column;  // from 1
};

// Line and column of a byte offset in `text`.
TextPosition position_of(std::string_view text, std::uint32_t offset);

// One failure of reading JSON: a message and, where the source is text, the position.
struct ReadError {
    std::string message;
    std::optional<TextPosition> position;
    // The message, followed by " at line L column C" where the position is known.
    std::string to_string() const;
};

enum class Duplicates : std::uint8_t {
    Keep,      // repeated keys stay as read
    LastWins,  // a repeated key holds its last occurrence, at the place of the first
};

struct ParseOptions {
    Duplicates duplicates = Duplicates::Keep;
    bool offsets = true;
};

std::expected<Value, ReadError> parse(std::string_view text, ParseOptions options = {});

}  // namespace nuv::json
