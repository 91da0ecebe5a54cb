#pragma once
// The ".nuvconfig" package file. Ten header bytes ("NUVCONFIG" and a form byte), then either
//   form 1: salt (16) | nonce (12) | AES-256-GCM ciphertext of the Backup JSON | tag (16),
//           key by PBKDF2-HMAC-SHA256 (600,000 rounds) from the password and the salt, the header as
//           associated data;
//   form 2: SHA-256 of the JSON (32) | the Backup JSON in the clear.
// A package is at most 64 MiB. Its revision is the SHA-256 of the whole file, in lower-case hexadecimal.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"
#include "platform/shell/shell.hpp"
#include "src/config_packages/backup.hpp"

namespace nuv::config_packages {

inline constexpr std::string_view PACKAGE_MAGIC = "NUVCONFIG";
inline constexpr std::uint8_t FORM_ENCRYPTED = 1;
inline constexpr std::uint8_t FORM_PLAIN = 2;
inline constexpr std::size_t HEADER_SIZE = 10;
inline constexpr std::size_t SALT_SIZE = 16;
inline constexpr std::size_t NONCE_SIZE = 12;
inline constexpr std::size_t TAG_SIZE = 16;
inline constexpr std::size_t DIGEST_SIZE = 32;
inline constexpr std::size_t PACKAGE_LIMIT = 64 * 1024 * 1024;
inline constexpr std::uint32_t KEY_ROUNDS = 600'000;
inline constexpr std::size_t MIN_PASSWORD_CHARS = 8;

// The texts of the package jobs, which the interface's dictionaries are keyed by.
inline constexpr std::string_view TEXT_WRONG_EXTENSION = "请选择 .nuvconfig 文件";
inline constexpr std::string_view TEXT_TOO_LARGE = "配置文件超过 64 MB";
inline constexpr std::string_view TEXT_SHORT_PASSWORD = "备份密码至少需要 8 个字符";
inline constexpr std::string_view TEXT_CANNOT_ENCRYPT = "无法加密配置";
inline constexpr std::string_view TEXT_UNSUPPORTED = "配置文件格式或版本不受支持";
inline constexpr std::string_view TEXT_DAMAGED = "密码错误或配置文件已损坏";

using PackageKey = std::array<unsigned char, 32>;
using Salt = std::array<unsigned char, SALT_SIZE>;
using Nonce = std::array<unsigned char, NONCE_SIZE>;

// The AES-256-GCM key from the password's bytes exactly as typed.
PackageKey derive_package_key(std::string_view password, std::span<const unsigned char, SALT_SIZE> salt);

// True when the last component's extension (after its last dot, a leading dot not counting) is "nuvconfig"
// in any ASCII letter case.
bool has_package_extension(std::string_view path);

struct OpenedPackage {
    Backup backup;
    std::string revision;
};
// The file is encrypted and no password was given.
struct PasswordRequired {
    friend bool operator==(PasswordRequired, PasswordRequired) = default;
};
using OpenOutcome = std::variant<OpenedPackage, PasswordRequired>;

// The bytes of a package holding `backup`: plain when `password` is empty, else encrypted with a new salt
// and nonce from the system's random source.
Result<std::string> seal_package(const Backup& backup, std::string_view password);
// The same with the salt and nonce given (sealing is otherwise deterministic, which tests rely on).
Result<std::string> seal_package(const Backup& backup, std::string_view password, const Salt& salt,
                                 const Nonce& nonce);
// Checks and opens the bytes of a package file.
Result<OpenOutcome> open_package(std::string bytes, std::string_view password);

// Overwrites the bytes of a secret held in memory and empties it.
void wipe_secret(std::string& secret);
// The keys and MCP credentials of a Backup, wiped the same way.
void wipe_secrets(Backup& backup);

// Lower-case hexadecimal SHA-256 of `bytes`.
std::string package_revision(std::string_view bytes);

// Replaces the file at `path` whole with `bytes`: written to a file of the same folder, flushed to the disk
// and renamed into place, so that a failure leaves an existing file as it was.
Result<void> write_file_replacing(const std::string& path, std::string_view bytes);

// The jobs, each run on the blocking pool. The write job asks for the destination through the save dialog
// and yields false when the user closes it; the read job reads at most 64 MiB + 1 bytes.
Result<bool> write_config_package(Backup backup, shell::Dialogs& dialogs, std::string password);
Result<OpenOutcome> read_config_package(std::string path, std::string password);

}  // namespace nuv::config_packages
