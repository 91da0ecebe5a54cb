/*
 * Turns a Backup into the bytes of a package and back, and moves those bytes to and from disk. On
 * export, write_config_package asks for a destination, has seal_package build the whole package in
 * memory, then passes it to write_file_replacing. On import, read_config_package loads a bounded
 * number of bytes and open_package checks and parses them. The functions share no mutable state;
 * key material and clear JSON travel in local buffers that are overwritten at set points, so the
 * order of wiping, encrypting and parsing matters.
 */
#include "src/config_packages/package.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/encoding.hpp"
#include "core/file.hpp"
#include "protocol/settings_proxy.hpp"

namespace nuv::config_packages {

namespace {

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

std::string at_path(int error, const std::string& path) { return errno_text(error) + " at path \"" + path + "\""; }

// Fills `out` from the kernel's random source.
bool system_random(std::span<unsigned char> out) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // advances by what arrived and retries on EINTR; any other error leaves `out` partly filled
    // and returns false.
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void wipe(std::string& s) {
    // The overwrite must precede clear(), which sets the size to zero. OPENSSL_cleanse is used
    // because a plain memset on a dying buffer may be optimised away.
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

// Clears a secret held by a job when the job ends, on every path.
struct WipeOnExit {
    // A reference, so the guard must be declared after the string it watches and in the same or an
    // inner scope.
    std::string& s;
    ~WipeOnExit() { wipe(s); }
};

std::string header(std::uint8_t form) {
    // Nine magic bytes plus the form byte give the ten of HEADER_SIZE; open_package compares
    // against this same string.
    std::string h(PACKAGE_MAGIC);
    h += static_cast<char>(form);
    return h;
}

// The context may be null when allocation fails, so users test it before the first EVP call;
// freeing null does nothing.
struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// Encrypts `data` in place and returns the tag, or nothing when the library fails.
std::optional<std::array<unsigned char, TAG_SIZE>> gcm_seal(const PackageKey& key, const Nonce& nonce,
                                                            std::string_view aad, std::span<unsigned char> data) {
    CipherContext c;
    int len = 0;
    std::array<unsigned char, TAG_SIZE> tag{};
    // The cipher is chosen first without a key, because the IV length has to be set before the
    // nonce is loaded. A null output buffer marks the associated data. The chain stops at the
    // first failure, when `data` may be partly encrypted, so the caller has to discard it.
    if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, NONCE_SIZE, nullptr) != 1 ||
        EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce.data()) != 1 ||
        EVP_EncryptUpdate(c.ctx, nullptr, &len, bytes_of(aad), static_cast<int>(aad.size())) != 1 ||
        EVP_EncryptUpdate(c.ctx, data.data(), &len, data.data(), static_cast<int>(data.size())) != 1 ||
        EVP_EncryptFinal_ex(c.ctx, data.data() + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, TAG_SIZE, tag.data()) != 1)
        return std::nullopt;
    return tag;
}

// Decrypts `data` in place; false when the tag does not authenticate it (or the library fails).
bool gcm_open(const PackageKey& key, std::span<const unsigned char> nonce, std::string_view aad,
              std::span<unsigned char> data, std::span<const unsigned char> tag) {
    CipherContext c;
    int len = 0;
    // The control call takes a non-const pointer, hence a local copy of the tag; `tag` must hold
    // at least TAG_SIZE bytes.
    std::array<unsigned char, TAG_SIZE> t{};
    std::memcpy(t.data(), tag.data(), TAG_SIZE);
    // The tag is compared only in the final call, after the text has been decrypted in place. On
    // false, `data` therefore holds unauthenticated output that must not be used.
    return c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
           EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, NONCE_SIZE, nullptr) == 1 &&
           EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce.data()) == 1 &&
           EVP_DecryptUpdate(c.ctx, nullptr, &len, bytes_of(aad), static_cast<int>(aad.size())) == 1 &&
           EVP_DecryptUpdate(c.ctx, data.data(), &len, data.data(), static_cast<int>(data.size())) == 1 &&
           EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, TAG_SIZE, t.data()) == 1 &&
           EVP_DecryptFinal_ex(c.ctx, data.data() + len, &len) == 1;
}

Result<std::string> seal_json(std::string json, std::string_view password, const Salt& salt, const Nonce& nonce) {
    PackageKey key = derive_package_key(password, salt);
    std::string out = header(FORM_ENCRYPTED);
    // Reserving the final size keeps the appends from reallocating, which would free a buffer
    // still holding the clear JSON without overwriting it.
    out.reserve(HEADER_SIZE + SALT_SIZE + NONCE_SIZE + json.size() + TAG_SIZE);
    out.append(reinterpret_cast<const char*>(salt.data()), salt.size());
    out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    // The body starts at 10 + 16 + 12 = 38; everything before it stays readable, since opening
    // needs the salt and nonce to decrypt.
    const std::size_t body = out.size();
    out += json;
    // From here the only clear copy in this function is the one inside `out`, which the next step
    // encrypts in place.
    wipe(json);
    const auto tag = gcm_seal(key, nonce, std::string_view(out).substr(0, HEADER_SIZE),
                              std::span(bytes_of(out) + body, out.size() - body));
    // Cleared before the result is tested, so success and failure both drop the key.
    OPENSSL_cleanse(key.data(), key.size());
    if (!tag) {
        // After a failed seal the buffer may still contain clear JSON.
        wipe(out);
        return fail(std::string(TEXT_CANNOT_ENCRYPT));
    }
    out.append(reinterpret_cast<const char*>(tag->data()), tag->size());
    return out;
}

// A package being written has a temporary name of its own (or none) in the chosen folder, where it may hold a
// whole package in the clear: one that a writer left behind (a crash, a power cut) is removed by the next write.
constexpr FileOptions PACKAGE_FILE{.mode = 0600, .temporary_prefix = ".nuvconfig-", .temporary_suffix = ".tmp"};

// Closes the descriptor on every early return; -1 means there is nothing to close.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

void wipe_secret(std::string& secret) { wipe(secret); }

void wipe_secrets(Backup& backup) {
    // Values are overwritten before the map entries go, because clear() alone would release their
    // memory with the contents intact. The loops bind by reference; a copy would be wiped in place
    // of the original.
    for (std::string* key : {&backup.answer, &backup.qip, &backup.mineru}) wipe(*key);
    for (auto& [id, credentials] : backup.mcp)
        for (auto* values : {&credentials.env, &credentials.headers})
            for (auto& [name, value] : *values) wipe(value);
    backup.mcp.clear();
}

PackageKey derive_package_key(std::string_view password, std::span<const unsigned char, SALT_SIZE> salt) {
    // The caller owns the key and must cleanse it. The round count is not stored in the package,
    // so changing KEY_ROUNDS would make existing encrypted packages impossible to open.
    PackageKey key{};
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), SALT_SIZE, KEY_ROUNDS,
                      EVP_sha256(), key.size(), key.data());
    return key;
}

bool has_package_extension(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // "/a.nuvconfig/file" has no dot in its last component and "/x/.nuvconfig" has one only at
    // position 0; both are refused.
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view ext = name.substr(dot + 1);
    constexpr std::string_view want = "nuvconfig";
    if (ext.size() != want.size()) return false;
    for (std::size_t i = 0; i < ext.size(); ++i) {
        char c = ext[i];
        // Folds ASCII letters by hand, so the result doesn't depend on the locale: "My.NuvConfig"
        // passes, "my.nuvconfig.bak" fails on length.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != want[i]) return false;
    }
    return true;
}

// Taken over the stored bytes, so sealing the same backup again with a new salt gives a different
// revision.
std::string package_revision(std::string_view bytes) { return sha256_hex(bytes); }

Result<std::string> seal_package(const Backup& backup, std::string_view password, const Salt& salt,
                                 const Nonce& nonce) {
    std::string json = backup_to_json(backup);
    if (password.empty()) {
        // Leaves room for header and digest: 67,108,864 - 10 - 32 = 67,108,822 bytes of JSON at
        // most.
        if (json.size() > PACKAGE_LIMIT - HEADER_SIZE - DIGEST_SIZE) {
            wipe(json);
            return fail(std::string(TEXT_TOO_LARGE));
        }
        std::string out = header(FORM_PLAIN);
        const auto digest = sha256(json);
        out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
        out += json;
        wipe(json);
        return out;
    }
    // Only a non-empty password reaches this test, so a short one is refused and never falls back
    // to the plain form.
    if (protocol::trimmed_char_count(password) < MIN_PASSWORD_CHARS) {
        wipe(json);
        return fail(std::string(TEXT_SHORT_PASSWORD));
    }
    // Ciphertext and tag must fit beside the header, salt and nonce; tested before the costly derivation.
    if (json.size() + TAG_SIZE > PACKAGE_LIMIT - HEADER_SIZE - SALT_SIZE - NONCE_SIZE) {
        wipe(json);
        return fail(std::string(TEXT_TOO_LARGE));
    }
    return seal_json(std::move(json), password, salt, nonce);
}

Result<std::string> seal_package(const Backup& backup, std::string_view password) {
    Salt salt{};
    Nonce nonce{};
    // With an empty password salt and nonce stay zero, and the plain form ignores them. A short
    // password also skips the draw and is left for the other overload to refuse, so its message
    // comes from one place.
    if (!password.empty()) {
        std::array<unsigned char, SALT_SIZE + NONCE_SIZE> r{};
        // The password rule comes before the random draw; an empty text never draws.
        if (protocol::trimmed_char_count(password) >= MIN_PASSWORD_CHARS && !system_random(r))
            return fail(std::string(TEXT_CANNOT_ENCRYPT));
        // One draw of 28 bytes serves both: the first 16 become the salt, the last 12 the nonce.
        std::memcpy(salt.data(), r.data(), SALT_SIZE);
        std::memcpy(nonce.data(), r.data() + SALT_SIZE, NONCE_SIZE);
    }
    return seal_package(backup, password, salt, nonce);
}

Result<OpenOutcome> open_package(std::string bytes, std::string_view password) {
    if (bytes.size() > PACKAGE_LIMIT) return fail(std::string(TEXT_TOO_LARGE));
    const std::string_view head = std::string_view(bytes).substr(0, HEADER_SIZE);
    // Answered from the header alone, before hashing or length checks, so even a ten-byte file
    // with the encrypted header asks for a password.
    if (head == header(FORM_ENCRYPTED) && password.empty()) return PasswordRequired{};
    // Must be computed before decryption, which overwrites part of `bytes`.
    std::string revision = package_revision(bytes);
    if (bytes.size() < HEADER_SIZE || head.substr(0, PACKAGE_MAGIC.size()) != PACKAGE_MAGIC)
        return fail(std::string(TEXT_UNSUPPORTED));

    std::string_view json;
    const auto form = static_cast<std::uint8_t>(head[PACKAGE_MAGIC.size()]);
    // The smallest plain package has 10 + 32 = 42 bytes. A password given for this form is
    // ignored.
    if (form == FORM_PLAIN && bytes.size() >= HEADER_SIZE + DIGEST_SIZE) {
        json = std::string_view(bytes).substr(HEADER_SIZE + DIGEST_SIZE);
        const auto digest = sha256(json);
        if (std::memcmp(digest.data(), bytes.data() + HEADER_SIZE, DIGEST_SIZE) != 0)
            return fail(std::string(TEXT_DAMAGED));
    } else if (form == FORM_ENCRYPTED && bytes.size() >= HEADER_SIZE + SALT_SIZE + NONCE_SIZE + TAG_SIZE) {
        const auto* b = bytes_of(bytes);
        PackageKey key = derive_package_key(password, std::span<const unsigned char, SALT_SIZE>(b + HEADER_SIZE, SALT_SIZE));
        const std::size_t body = HEADER_SIZE + SALT_SIZE + NONCE_SIZE;
        // The length test above keeps this from wrapping: the minimum of 54 bytes gives 54 - 38 -
        // 16 = 0.
        const std::size_t n = bytes.size() - body - TAG_SIZE;
        const bool ok = gcm_open(key, std::span(b + HEADER_SIZE + SALT_SIZE, NONCE_SIZE), head,
                                 std::span(bytes_of(bytes) + body, n), std::span(b + body + n, TAG_SIZE));
        OPENSSL_cleanse(key.data(), key.size());
        // A wrong password and altered bytes both show up as a tag mismatch and cannot be told
        // apart, hence one text for both.
        if (!ok) return fail(std::string(TEXT_DAMAGED));
        json = std::string_view(bytes).substr(body, n);
    } else {
        return fail(std::string(TEXT_UNSUPPORTED));
    }
    // `json` is a view into `bytes`, so parsing has to finish before the wipe.
    auto backup = json_as_backup(json);
    wipe(bytes);
    if (!backup) return fail(std::string(TEXT_UNSUPPORTED));
    return OpenedPackage{std::move(*backup), std::move(revision)};
}

Result<void> write_file_replacing(const std::string& path, std::string_view bytes) {
    const auto slash = path.rfind('/');
    // "a.nuvconfig" gives ".", "/a.nuvconfig" gives "/", and "/home/a.nuvconfig" gives "/home".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // Runs before this write opens its own temporary file.
    remove_abandoned_temporaries(dir, PACKAGE_FILE);

    const auto text = [](const FileFailure& f) {
        switch (f.step) {
            case FileFailure::Create:
            case FileFailure::Write: return at_path(f.code, f.path.string());
            case FileFailure::Sync: return errno_text(f.code);
            case FileFailure::Place: return "failed to persist temporary file: " + errno_text(f.code);
        }
        // Reached only for a step value outside the listed cases.
        return errno_text(f.code);
    };
    auto file = StagedFile::open(path, PACKAGE_FILE);
    if (!file) return fail(text(file.error()));
    if (auto w = file->write(bytes); !w) return fail(text(w.error()));
    if (auto c = file->commit(); !c) return fail(text(c.error()));
    return {};
}

Result<bool> write_config_package(Backup backup, shell::Dialogs& dialogs, std::string password) {
    // Both guards act on every exit, including a closed dialog and the early returns inside
    // NUV_TRY.
    const WipeOnExit wipe_password{password};
    struct WipeBackup {
        Backup& b;
        ~WipeBackup() { wipe_secrets(b); }
    } const wipe_backup{backup};

    shell::FileDialogOptions options;
    options.default_path = "NUV Davo.nuvconfig";
    options.filters = {shell::FileFilter{"NUV Davo", {"nuvconfig"}}};
    auto chosen = NUV_TRY(dialogs.save_file_blocking(std::move(options)));
    if (!chosen) return false;
    const std::string& path = *chosen;
    if (path.find("://") != std::string::npos && !path.starts_with('/')) return fail("URL is not a valid path");
    if (!has_package_extension(path)) return fail(std::string(TEXT_WRONG_EXTENSION));

    auto bytes = NUV_TRY(seal_package(backup, password));
    auto written = write_file_replacing(path, bytes);
    // Wiped before the outcome is checked, since a plain package holds the JSON in the clear.
    wipe(bytes);
    if (!written) return fail(std::move(written.error()));
    return true;
}

Result<OpenOutcome> read_config_package(std::string path, std::string password) {
    const WipeOnExit wipe_password{password};

    if (!has_package_extension(path)) return fail(std::string(TEXT_WRONG_EXTENSION));
    Fd file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) return fail(errno_text(errno));
    // At most one byte beyond the limit, which shows that the file is too large.
    std::string bytes;
    std::size_t used = 0;
    while (used <= PACKAGE_LIMIT) {
        // Grows only when full: 64 KiB, then doubling up to 64 MiB, and finally by a single byte.
        // If that byte gets filled, the loop ends and open_package reports the file as too large.
        if (bytes.size() == used) bytes.resize(std::min(PACKAGE_LIMIT + 1, std::max<std::size_t>(used * 2, 65536)));
        const ssize_t n = ::read(file.fd, bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text(errno));
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    // Cuts off the zero-filled tail, which would otherwise count as file content in the digest,
    // tag and revision.
    bytes.resize(used);
    ::close(file.fd);
    // Keeps the destructor from closing the same descriptor number a second time.
    file.fd = -1;
    return open_package(std::move(bytes), password);
}

}  // namespace nuv::config_packages
