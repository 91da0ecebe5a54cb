/*
 * Wraps libsodium's text codecs and OpenSSL's digest in functions that return owned strings,
 * vectors or arrays. Both Base64 decoders share one template, which sizes the output first and
 * trims it after decoding.
 */
#include "core/encoding.hpp"

#include <openssl/evp.h>
#include <sodium.h>

namespace nuv {

namespace {

int variant(Base64Form form) {
    return form == Base64Form::Standard ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_URLSAFE_NO_PADDING;
}

template <class Out>
std::optional<Out> decode(std::string_view text, Base64Form form, const char* ignore) {
    // An upper bound, since the length is known only after decoding: 7 unpadded symbols hold 5
    // bytes and get 7 / 4 * 3 + 3 = 6.
    Out out(text.size() / 4 * 3 + 3, {});
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium can succeed while stopping at a foreign character, so the
    // end must also be compared with the end of the text.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), ignore,
                          &length, &end, variant(form)) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Form form) {
    const int v = variant(form);
    std::string out(sodium_base64_encoded_len(bytes.size(), v), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), v);
    out.pop_back();  // the terminating zero
    return out;
}

std::optional<std::string> base64_decode(std::string_view text, Base64Form form, const char* ignore) {
    return decode<std::string>(text, form, ignore);
}

std::optional<std::vector<std::uint8_t>> base64_decode_bytes(std::string_view text, Base64Form form,
                                                             const char* ignore) {
    return decode<std::vector<std::uint8_t>>(text, form, ignore);
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
    // sodium_bin2hex writes a terminating zero as well: 2 bytes take 5 characters, and pop_back
    // leaves 4.
    std::string out(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
    out.pop_back();
    return out;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    Sha256Digest digest{};
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
    return digest;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return hex_encode(sha256(bytes)); }

}  // namespace nuv
