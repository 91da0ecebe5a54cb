#include "client/share/cipher.hpp"

#include <cstring>
#include <stdexcept>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "client/share/records.hpp"

namespace nuv::client {
namespace {

constexpr std::string_view B64URL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view B64STD = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encode(std::span<const std::uint8_t> in, std::string_view alphabet, bool pad) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    std::size_t rest = in.size() - i;
    if (rest == 1) {
        std::uint32_t v = in[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

// Canonical decoding: no characters outside the alphabet, unused bits zero.
std::optional<Bytes> decode(std::string_view text, std::string_view alphabet) {
    if (text.size() % 4 == 1) return std::nullopt;
    Bytes out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        auto pos = alphabet.find(c);
        if (pos == std::string_view::npos) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(pos);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

Bytes secure_random(std::size_t n) {
    Bytes out(n);
    if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1)
        throw std::runtime_error("the secure random source failed");
    return out;
}

Result<Bytes> seal_with_magic(std::string_view magic, std::span<const std::uint8_t> plain,
                              std::span<const std::uint8_t> key) {
    const std::size_t m = magic.size();
    Bytes nonce = secure_random(12);
    Bytes out(m + 28 + plain.size());
    std::memcpy(out.data(), magic.data(), m);
    std::memcpy(out.data() + m, nonce.data(), 12);
    CipherCtx c;
    int len = 0;
    bool ok = c.ctx && key.size() == 32 &&
              EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
              EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce.data()) == 1 &&
              EVP_EncryptUpdate(c.ctx, nullptr, &len, out.data(), static_cast<int>(m)) == 1;
    std::size_t done = 0;
    while (ok && done < plain.size()) {
        int piece = static_cast<int>(std::min<std::size_t>(plain.size() - done, 1 << 30));
        ok = EVP_EncryptUpdate(c.ctx, out.data() + m + 12 + done, &len, plain.data() + done, piece) == 1;
        done += static_cast<std::size_t>(len);
    }
    ok = ok && EVP_EncryptFinal_ex(c.ctx, out.data() + m + 12 + done, &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + m + 12 + plain.size()) == 1;
    if (!ok) return fail("分享文件加密失败");
    return out;
}

std::optional<Bytes> open_with_magic(std::string_view magic, std::span<const std::uint8_t> sealed,
                                     std::span<const std::uint8_t> key) {
    const std::size_t m = magic.size();
    if (key.size() != 32 || sealed.size() < m + 28 || std::memcmp(sealed.data(), magic.data(), m) != 0)
        return std::nullopt;
    std::size_t n = sealed.size() - m - 28;
    Bytes plain(n);
    CipherCtx c;
    int len = 0;
    bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
              EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), sealed.data() + m) == 1 &&
              EVP_DecryptUpdate(c.ctx, nullptr, &len, sealed.data(), static_cast<int>(m)) == 1 &&
              (n == 0 || EVP_DecryptUpdate(c.ctx, plain.data(), &len, sealed.data() + m + 12, static_cast<int>(n)) == 1) &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, 16,
                                  const_cast<std::uint8_t*>(sealed.data() + m + 12 + n)) == 1;
    // The final step compares the tag in constant time.
    if (!ok || EVP_DecryptFinal_ex(c.ctx, plain.data() + n, &len) != 1) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

Result<Bytes> encrypt_share_package(std::span<const std::uint8_t> plain, std::span<const std::uint8_t> key) {
    if (key.size() != 32) return fail("分享密钥无效");
    if (plain.size() > (std::uint64_t{1} << 36)) return fail("分享文件加密失败");
    return seal_with_magic(SHARE_MAGIC, plain, key);
}

Result<Bytes> open_share_package(std::span<const std::uint8_t> package, const EncryptionInfo* encryption) {
    bool has_magic = package.size() >= 8 && std::memcmp(package.data(), SHARE_MAGIC.data(), 8) == 0;
    if (encryption == nullptr) {
        if (package.size() > MAX_SHARE_ZIP || has_magic) return fail("分享缺少解密信息");
        return Bytes(package.begin(), package.end());
    }
    if (encryption->algorithm != "AES-256-GCM") return fail("不支持的分享加密格式");
    auto key = decode_share_key(encryption->key);
    if (!key) return fail(std::move(key.error()));
    if (package.size() < SHARE_OVERHEAD || package.size() > MAX_SHARE_PACKAGE || !has_magic)
        return fail("加密分享文件格式无效");
    if (key->size() != 32) return fail("分享密钥无效");
    auto plain = open_with_magic(SHARE_MAGIC, package, *key);
    if (!plain) return fail("分享文件解密校验失败");
    return std::move(*plain);
}

std::string encode_share_key(std::span<const std::uint8_t> bytes) { return encode(bytes, B64URL, false); }

Result<Bytes> decode_share_key(std::string_view text) {
    auto out = decode(text, B64URL);
    if (!out) return fail(Error("分享密钥无效", Error("invalid base64url key text")));
    return std::move(*out);
}

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, B64STD, true); }

std::optional<Bytes> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    return decode(text.substr(0, text.size() - pad), B64STD);
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    std::string out;
    out.reserve(64);
    for (std::uint8_t b : digest) out += fmt::format("{:02x}", b);
    return out;
}

std::string Uuid::text() const {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += fmt::format("{:02x}", bytes[i]);
    }
    return out;
}

Uuid random_uuid() {
    Bytes r = secure_random(16);
    Uuid u{};
    std::memcpy(u.bytes.data(), r.data(), 16);
    u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);
    u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);
    return u;
}

}  // namespace nuv::client
