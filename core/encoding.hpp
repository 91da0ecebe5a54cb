#pragma once
// Base64, hexadecimal and SHA-256, once for the whole program (libsodium's codecs, OpenSSL's digest).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nuv {

enum class Base64Form {
    Standard,     // "+/" with "=" padding
    UrlUnpadded,  // "-_" without padding
};

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Form form = Base64Form::Standard);
inline std::string base64_encode(std::string_view bytes, Base64Form form = Base64Form::Standard) {
    return base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, form);
}

// Canonical text of the form only (its padding exactly, the unused bits of the last symbol zero); nothing for
// any other. `ignore` names characters skipped between the symbols (line breaks of a wrapped text).
std::optional<std::string> base64_decode(std::string_view text, Base64Form form = Base64Form::Standard,
                                         const char* ignore = nullptr);
std::optional<std::vector<std::uint8_t>> base64_decode_bytes(std::string_view text,
                                                             Base64Form form = Base64Form::Standard,
                                                             const char* ignore = nullptr);

// Lower-case hexadecimal.
std::string hex_encode(std::span<const std::uint8_t> bytes);
inline std::string hex_encode(std::string_view bytes) {
    return hex_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}
// The value of a hexadecimal digit of either case; -1 for any other character.
constexpr int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

using Sha256Digest = std::array<std::uint8_t, 32>;
Sha256Digest sha256(std::span<const std::uint8_t> bytes);
inline Sha256Digest sha256(std::string_view bytes) {
    return sha256({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}
// The digest in lower-case hexadecimal.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
inline std::string sha256_hex(std::string_view bytes) {
    return sha256_hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

}  // namespace nuv
