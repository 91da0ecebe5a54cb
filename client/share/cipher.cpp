/*
 * Seals and opens share packages with AES-256-GCM and makes the random values they need. The
 * package-level calls check key, size and algorithm, then hand over to the magic-based pair, which
 * does the cipher work. Sealing stores a fresh nonce behind the magic, so opening needs only the
 * key and the package. A failing random source throws, unlike the other failures, which are
 * returned.
 */
#include "client/share/cipher.hpp"

#include <cstring>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "client/share/records.hpp"
#include "core/encoding.hpp"

namespace nuv::client {
namespace {

// Allocation can give null, so both users test ctx before the first EVP call.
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
    // 28 is nonce plus tag: with an 8-byte magic, 100 plain bytes give 136, ciphertext from 20 and
    // the tag from 120.
    Bytes out(m + 28 + plain.size());
    std::memcpy(out.data(), magic.data(), m);
    std::memcpy(out.data() + m, nonce.data(), 12);
    CipherCtx c;
    int len = 0;
    // The nonce length is set before the nonce goes in. The update with a null output feeds the
    // magic as associated data, which must precede the plaintext.
    bool ok = c.ctx && key.size() == 32 &&
              EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
              EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce.data()) == 1 &&
              EVP_EncryptUpdate(c.ctx, nullptr, &len, out.data(), static_cast<int>(m)) == 1;
    std::size_t done = 0;
    while (ok && done < plain.size()) {
        // EVP takes an int length, so the input goes in pieces of at most 1 GiB: 2.5 GiB takes
        // three.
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
    // The size test comes first: it keeps memcmp inside the input and the subtraction below from
    // wrapping. Exactly m + 28 bytes can hold an empty message.
    if (key.size() != 32 || sealed.size() < m + 28 || std::memcmp(sealed.data(), magic.data(), m) != 0)
        return std::nullopt;
    std::size_t n = sealed.size() - m - 28;
    Bytes plain(n);
    CipherCtx c;
    int len = 0;
    // Empty ciphertext skips its update, because an empty vector's data() may be null, and EVP
    // would take a null output as associated data.
    bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
              EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), sealed.data() + m) == 1 &&
              EVP_DecryptUpdate(c.ctx, nullptr, &len, sealed.data(), static_cast<int>(m)) == 1 &&
              (n == 0 || EVP_DecryptUpdate(c.ctx, plain.data(), &len, sealed.data() + m + 12, static_cast<int>(n)) == 1) &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, 16,
                                  const_cast<std::uint8_t*>(sealed.data() + m + 12 + n)) == 1;
    // The final step compares the tag in constant time.
    if (!ok || EVP_DecryptFinal_ex(c.ctx, plain.data() + n, &len) != 1) {
        // The decrypted bytes failed verification, so they are wiped, not returned.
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
    // Without decryption details only a plain archive will do, held to the smaller zip limit.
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

std::string encode_share_key(std::span<const std::uint8_t> bytes) { return base64_encode(bytes, Base64Form::UrlUnpadded); }

Result<Bytes> decode_share_key(std::string_view text) {
    auto out = base64_decode_bytes(text, Base64Form::UrlUnpadded);
    if (!out) return fail(Error("分享密钥无效", Error("invalid base64url key text")));
    return std::move(*out);
}

std::string Uuid::text() const {
    std::string out = hex_encode(bytes);
    // Positions count the hyphens already inserted, so they must ascend; the result is 8-4-4-4-12
    // digits.
    for (std::size_t at : {8, 13, 18, 23}) out.insert(at, 1, '-');
    return out;
}

Uuid random_uuid() {
    Bytes r = secure_random(16);
    Uuid u{};
    std::memcpy(u.bytes.data(), r.data(), 16);
    // Sets version 4 here and the variant bits below: 0xAB becomes 0x4B, and 0xFF in byte 8
    // becomes 0xBF.
    u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);
    u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);
    return u;
}

}  // namespace nuv::client
