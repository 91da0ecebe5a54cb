#pragma once
// Files the stand-in rewrites: written to a temporary file beside the target and renamed into place, so a
// reader sees the old text or the new one, never a part.

#include "core/error.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace nuv::standin {

// Replaces `target` with `text`; the file gets `mode` (0600 for what only the owner may read). On failure
// the old file stays as it was and the error is `what` with the system's text as its cause.
Result<void> replace_file(const std::filesystem::path& target, std::string_view text, mode_t mode, std::string what);

// The whole content of `file`; the error names the file, with the system's text as its cause.
Result<std::string> read_file(const std::filesystem::path& file);

// Lowercase hexadecimal of the bytes.
std::string to_hex(const unsigned char* bytes, std::size_t size);

}  // namespace nuv::standin
