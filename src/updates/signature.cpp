/*
 * Checks minisign signatures with libsodium. `read_public_key` turns the configured text into a
 * key id and an Ed25519 key, and `verify_signature` uses them to check first the file and then the
 * trusted comment, which it returns only if both hold. `signed_version` merely parses text, so its
 * answer is worth no more than the comment it is given: pass it one that `verify_signature`
 * returned.
 */
#include "src/updates/signature.hpp"
#include "core/encoding.hpp"

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace nuv::updates {
namespace {

constexpr std::string_view UNTRUSTED = "untrusted comment:";
// The final space belongs to the prefix: `verify_signature` cuts off exactly this length, and what
// remains must match the signed comment byte for byte.
constexpr std::string_view TRUSTED = "trusted comment: ";

// Both `read_public_key` and `verify_signature` call this first, so callers need no setup of their
// own, even from several threads.
void sodium_ready() {
    static std::once_flag once;
    std::call_once(once, [] { (void)sodium_init(); });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Splits at line feeds, drops a carriage return before each, and removes empty lines at the end
// only: "a\r\nb\n\n" gives "a" and "b". Empty lines in between stay and count towards the totals
// checked by the callers. The views point into `text`, which must outlive them.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

// The file's text: the text itself when it begins with a comment line, else its Base64 decoding (wrapped
// over lines or not).
Result<std::string> file_text(std::string_view text, std::string_view what) {
    text = trim(text);
    if (text.starts_with(UNTRUSTED)) return std::string(text);
    auto decoded = base64_decode_bytes(text, Base64Form::Standard, "\r\n");
    if (!decoded) return fail(std::string(what) + " is not valid Base64");
    return std::string(decoded->begin(), decoded->end());
}

}  // namespace

// Accepts a bare key line, the text of a public-key file, or that file encoded in Base64.
Result<PublicKey> read_public_key(std::string_view text) {
    sodium_ready();
    if (trim(text).empty()) return fail("no update-signing public key is configured in this build");
    std::string_view key_line = trim(text);
    // Declared outside the branch because `key_line` may become a view into it and is still read
    // after the branch ends.
    std::string file;
    if (!key_line.starts_with("RW")) {  // the key line of an Ed25519 key always begins so
        auto decoded = NUV_TRY(file_text(text, "the update-signing public key"));
        file = std::move(decoded);
        auto all = lines(file);
        if (all.size() != 2 || !all[0].starts_with(UNTRUSTED))
            return fail("the update-signing public key is not a minisign public-key file");
        key_line = trim(all[1]);
    }
    auto raw = base64_decode_bytes(key_line);
    // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets
    // 2 and 10 below.
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return fail("the update-signing public key is not an Ed25519 minisign key");
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

Result<VerifiedSignature> verify_signature(const PublicKey& key, std::string_view signature, std::string_view bytes) {
    sodium_ready();
    auto file = NUV_TRY(file_text(signature, "the signature"));
    auto all = lines(file);
    // The four lines are the untrusted comment, the file's signature, the trusted comment and the
    // signature over that comment. Only the prefix of the first is checked, as its text is not
    // signed.
    if (all.size() != 4 || !all[0].starts_with(UNTRUSTED) || !all[2].starts_with(TRUSTED))
        return fail("the signature is not a minisign signature file");
    auto sig = base64_decode_bytes(trim(all[1]));
    // 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature.
    if (!sig || sig->size() != 74) return fail("the signature line is malformed");
    // "ED": the file is signed through its BLAKE2b-512 hash (minisign's default); "Ed": the file itself
    // (minisign's legacy form, which minisign still verifies).
    const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
    if (!prehashed && !legacy) return fail("the signature does not use minisign's Ed25519 algorithm");
    // The id only selects the key and gives a clearer error; the proof is the signature check that
    // follows.
    if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
        return fail("the signature was made with another key than the configured public key");
    const std::uint8_t* file_sig = sig->data() + 10;

    bool matches = false;
    if (prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                           nullptr, 0);
        matches = crypto_sign_verify_detached(file_sig, hash.data(), hash.size(), key.key.data()) == 0;
    } else {
        matches = crypto_sign_verify_detached(file_sig, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                              key.key.data()) == 0;
    }
    if (!matches) return fail("the signature does not match the downloaded file");

    const std::string_view comment = all[2].substr(TRUSTED.size());
    auto global = base64_decode_bytes(trim(all[3]));
    if (!global || global->size() != crypto_sign_BYTES) return fail("the trusted comment's signature is malformed");
    // The second signature covers the 64 signature bytes followed by the comment. This ties the
    // comment to this file, so one taken from another release's signature fails here.
    std::vector<std::uint8_t> signed_part(file_sig, file_sig + 64);
    signed_part.insert(signed_part.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_part.data(), signed_part.size(), key.key.data()) != 0)
        return fail("the trusted comment's signature does not match");
    return VerifiedSignature{std::string(comment)};
}

// Returns the first field that begins with "version:", where spaces and tabs separate fields:
// "file:a.zip\tversion:1.4.0" gives "1.4.0". Repeated separators yield empty fields that are
// passed over, and a bare "version:" gives an empty string, not an empty optional.
std::optional<std::string> signed_version(std::string_view comment) {
    while (!comment.empty()) {
        auto end = comment.find_first_of(" \t");
        std::string_view field = comment.substr(0, end);
        if (field.starts_with("version:")) return std::string(field.substr(8));
        if (end == std::string_view::npos) break;
        comment.remove_prefix(end + 1);
    }
    return std::nullopt;
}

}  // namespace nuv::updates
