#pragma once
// File helpers of the importers: paths as interface text, links, the relative-path check of the converter's
// files, canonical Base64 with the decoder's messages, and a copy that never leaves a partial file under its name.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/encoding.hpp"
#include "core/error.hpp"

namespace nuv::imports {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The path as text, every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string path_text(const fs::path& path);

// "<message> (os error N)"
Error io_error(const std::error_code& ec);
Error io_error_from_errno(int error);

// Whether the entry itself (not what it points to) is a symbolic link. A missing entry is none.
Result<bool> is_link(const fs::path& path);

// The converter's relative path as its plain components: non-empty, "/" and "\" both separators, repeated
// separators and inner "." dropped; a root, a drive ("C:"), a leading "." or any ".." is refused with
// "导入文件路径无效".
inline constexpr std::string_view INVALID_IMPORT_PATH = "导入文件路径无效";
Result<fs::path> check_relative_import_path(std::string_view path);

// Standard Base64 with "=" padding.
using nuv::base64_encode;
// Canonical standard Base64 only; the failures read "Invalid symbol {}, offset {}.", "Invalid input length:
// {}", "Invalid last symbol {}, offset {}." or "Invalid padding".
Result<std::string> base64_decode(std::string_view text);

// The whole file, read through its open descriptor.
Result<std::string> read_file(const fs::path& path);

// Copies `source` over `target` whole (through `StagedFile`): a failure leaves the earlier content (or nothing)
// under `target`, never a part of the copy.
Result<void> copy_file_replacing(const fs::path& source, const fs::path& target);

// Whether every component of `prefix` equals the leading component of `path` at its place (equal paths
// included), compared exactly.
bool path_starts_with(const fs::path& path, const fs::path& prefix);

// The path with links and dot components resolved as far as it exists (the rest kept as written); the path
// itself when even that fails.
fs::path canonical_or_self(const fs::path& path);

}  // namespace nuv::imports
