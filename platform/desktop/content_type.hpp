#pragma once
// What kind of file a file is, by the shared MIME database (shared-mime-info, through GIO): by its first
// bytes alone, and by its name together with those bytes, the way the desktop's default handler judges a
// file before it picks the application for it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace nuv::platform {

// The content type that the file's first bytes give, then one for each of `names` from that name and the
// same bytes (a name the database knows wins there, as it does for the opener). Reads at most 64 KiB,
// following links. Fails with the system's text when the file cannot be read.
Result<std::vector<std::string>> file_content_types(const std::filesystem::path& file,
                                                    const std::vector<std::string>& names);

// True when `type` is `parent`, an alias of it, or derived from it in the database.
bool content_type_is_a(std::string_view type, std::string_view parent);

}  // namespace nuv::platform
