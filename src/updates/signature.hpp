#pragma once
// Release signatures in minisign's format: Ed25519 over the BLAKE2b-512 hash of the file (or, in minisign's
// legacy form, over the file itself), with a trusted comment that a second signature binds to the first. The
// public key is a build setting (the Base64 text of a minisign public-key file); the signature travels in the
// release manifest as the Base64 text of a minisign signature file. Either Base64 text may be wrapped over
// lines.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace nuv::updates {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Reads the configured key: Base64 of a public-key file (an "untrusted comment:" line, then the key line),
// or the key line itself.
Result<PublicKey> read_public_key(std::string_view text);

struct VerifiedSignature {
    std::string trusted_comment;
};

// Verifies `bytes` against the signature (Base64 of a signature file, or the file's text itself): the key id
// must be the key's, the file signature must hold for the BLAKE2b-512 hash of the bytes ("ED") or for the
// bytes themselves ("Ed"), and the global signature must hold for the file signature followed by the trusted
// comment.
Result<VerifiedSignature> verify_signature(const PublicKey& key, std::string_view signature, std::string_view bytes);

// The version that a trusted comment names as its "version:<text>" field, or nothing.
std::optional<std::string> signed_version(std::string_view trusted_comment);

}  // namespace nuv::updates
