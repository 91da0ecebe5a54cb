#pragma once
// The encrypted share container ("NUVENC01", 12-byte nonce, AES-256-GCM ciphertext, 16-byte tag, the magic as
// associated data), the key text (base64url without padding) and the secure random source.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace nuv::client {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view SHARE_MAGIC = "NUVENC01";
inline constexpr std::size_t SHARE_OVERHEAD = 36;                  // magic, nonce and tag
inline constexpr std::uint64_t MAX_SHARE_ZIP = 52'428'800;          // 50 MiB
inline constexpr std::uint64_t MAX_SHARE_PACKAGE = MAX_SHARE_ZIP + SHARE_OVERHEAD;

// `n` bytes from the operating system's cryptographic random source.
Bytes secure_random(std::size_t n);

// "分享密钥无效" for a key that is not 32 bytes, "分享文件加密失败" when the cipher refuses.
Result<Bytes> encrypt_share_package(std::span<const std::uint8_t> plain, std::span<const std::uint8_t> key);

// The ZIP archive inside a downloaded package: decrypted with `encryption` (algorithm, key text) when given,
// otherwise the bytes themselves when they can be a plain archive. The messages of the reading rules.
struct EncryptionInfo;
Result<Bytes> open_share_package(std::span<const std::uint8_t> package, const EncryptionInfo* encryption);

// magic | 12-byte nonce | AES-256-GCM ciphertext | 16-byte tag, the magic as associated data; and back
// (nothing when the magic, the key length or the tag is wrong).
Result<Bytes> seal_with_magic(std::string_view magic, std::span<const std::uint8_t> plain,
                              std::span<const std::uint8_t> key);
std::optional<Bytes> open_with_magic(std::string_view magic, std::span<const std::uint8_t> sealed,
                                     std::span<const std::uint8_t> key);

std::string encode_share_key(std::span<const std::uint8_t> bytes);
// Canonical base64url without padding only.
Result<Bytes> decode_share_key(std::string_view text);

// A version-4 UUID: its 16 bytes and its 36-character lower-case text.
struct Uuid {
    std::array<std::uint8_t, 16> bytes;
    std::string text() const;
};
Uuid random_uuid();

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace nuv::client
